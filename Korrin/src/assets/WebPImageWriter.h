#pragma once

#include "assets/JpegYuvDecoder.h"

#include <QImage>
#include <QString>

struct WebPPicture;

namespace Korrin {

// Encodes images as lossy WebP through libwebp at its fastest method on several threads, reading the
// image's pixels in place (32-bit formats need no copy).
class WebPImageWriter {
public:
    static constexpr int kMaxSide = 16383;

    explicit WebPImageWriter(int quality) : m_quality(quality) {}

    // Writes the file; false (with the file removed) when the image cannot be encoded or written.
    bool write(const QImage& image, const QString& path) const;
    // The same from 4:2:0 planes, encoded in place.
    bool writeYuv420(const JpegYuvDecoder::Planes& planes, const QString& path) const;

private:
    bool encode(WebPPicture& picture, const QString& path) const;

    int m_quality;
};

} // namespace Korrin
