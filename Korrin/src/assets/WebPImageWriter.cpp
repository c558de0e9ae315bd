/*
 * Turns a QImage or ready-made 4:2:0 planes into a WebP file. Both entry points fill a
 * WebPPicture, one with planes converted from the pixels, the other with the caller's own planes,
 * and pass it to encode(), which streams the encoder's output through writeToFile() into a QFile.
 * Size and planes must be set before encode() runs.
 */
#include "assets/WebPImageWriter.h"

#include <QFile>

#include <webp/encode.h>

#include <memory>

namespace Korrin {

namespace {

// A short write returns 0, which makes WebPEncode() fail.
int writeToFile(const uint8_t* data, size_t size, const WebPPicture* picture)
{
    auto* file = static_cast<QFile*>(picture->custom_ptr);
    return file->write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) == static_cast<qint64>(size);
}

// Fills the picture from 32-bit pixels in memory order B, G, R, A (Qt's RGB32/ARGB32 on little-endian).
bool importPixels(WebPPicture& picture, const QImage& image)
{
    const auto* bits = image.constBits();
    // Rows are stepped by stride, not width: QImage pads the rows it allocates to 4 bytes, so 5
    // RGB888 pixels take 15 bytes but the stride is 16.
    const int stride = static_cast<int>(image.bytesPerLine());
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    if (image.format() == QImage::Format_RGB32)
        return WebPPictureImportBGRX(&picture, bits, stride);
    if (image.format() == QImage::Format_ARGB32)
        return WebPPictureImportBGRA(&picture, bits, stride);
#endif
    if (image.format() == QImage::Format_RGBX8888)
        return WebPPictureImportRGBX(&picture, bits, stride);
    if (image.format() == QImage::Format_RGBA8888)
        return WebPPictureImportRGBA(&picture, bits, stride);
    if (image.format() == QImage::Format_RGB888)
        return WebPPictureImportRGB(&picture, bits, stride);
    // A null image left by a failed conversion ends here too, so write() returns false.
    return false;
}

} // namespace

bool WebPImageWriter::write(const QImage& source, const QString& path) const
{
    if (source.isNull() || source.width() > kMaxSide || source.height() > kMaxSide)
        return false;
    // Other formats (premultiplied, indexed, 16-bit...) are converted once.
    QImage converted;
    const QImage* image = &source;
    const auto format = source.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 && format != QImage::Format_RGBX8888 &&
        format != QImage::Format_RGBA8888 && format != QImage::Format_RGB888) {
        converted = source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        image = &converted;
    }

    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        return false;
    std::unique_ptr<WebPPicture, void (*)(WebPPicture*)> owned(&picture, WebPPictureFree);
    picture.use_argb = 0;
    picture.width = image->width();
    picture.height = image->height();
    if (!importPixels(picture, *image))
        return false;
    // This frees the converted copy before encoding. image may point at it, so the size is read
    // above and image must not be used below.
    converted = QImage(); // the picture holds its own planes from here on
    return encode(picture, path);
}

bool WebPImageWriter::writeYuv420(const JpegYuvDecoder::Planes& planes, const QString& path) const
{
    if (planes.width <= 0 || planes.height <= 0 || planes.width > kMaxSide || planes.height > kMaxSide)
        return false;
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        return false;
    // The picture points at the decoder's planes; nothing is copied or converted. Freeing it releases
    // only what the encoder allocated itself.
    std::unique_ptr<WebPPicture, void (*)(WebPPicture*)> owned(&picture, WebPPictureFree);
    picture.use_argb = 0;
    picture.colorspace = WEBP_YUV420;
    picture.width = planes.width;
    picture.height = planes.height;
    // The casts only suit WebPPicture's non-const fields. Chroma sides are half the image's,
    // rounded up: a 5x3 image needs 3x2 samples in each of u and v.
    picture.y = const_cast<uint8_t*>(planes.y.data());
    picture.u = const_cast<uint8_t*>(planes.u.data());
    picture.v = const_cast<uint8_t*>(planes.v.data());
    picture.y_stride = planes.yStride;
    picture.uv_stride = planes.uvStride;
    return encode(picture, path);
}

bool WebPImageWriter::encode(WebPPicture& picture, const QString& path) const
{
    WebPConfig config;
    // The preset fills the whole config, so the settings below must follow it. A quality outside 0
    // to 100 fails here, before the file is truncated.
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(m_quality)))
        return false;
    config.method = 0;
    config.thread_level = 1;
    if (!WebPValidateConfig(&config))
        return false;

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    picture.writer = writeToFile;
    picture.custom_ptr = &file;
    const bool encoded = WebPEncode(&config, &picture) != 0;
    file.close();
    // close() flushes buffered bytes, so a full disk may show up only in the error state read
    // after it.
    if (!encoded || file.error() != QFile::NoError) {
        file.remove();
        return false;
    }
    return true;
}

} // namespace Korrin
