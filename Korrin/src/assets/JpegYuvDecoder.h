#pragma once

#include "assets/PlaneAllocator.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace Korrin {

// Decodes a JPEG with libturbojpeg straight into 4:2:0 planes (Y, U, V), as the WebP encoder takes them,
// skipping the conversion to RGB and back. Only JPEGs stored with 4:2:0 chroma take this road.
class JpegYuvDecoder {
public:
    struct Planes {
        int width = 0;
        int height = 0;
        int yStride = 0;
        int uvStride = 0;
        std::vector<uint8_t, PlaneAllocator<uint8_t>> y, u, v;
    };

    // False when the data is no 4:2:0 JPEG, is larger than pixelBudget pixels, or fails to decode.
    static bool decode(const QByteArray& jpeg, int64_t pixelBudget, Planes& planes);
};

} // namespace Korrin
