/*
 * Decodes a JPEG in two steps: the header decides whether the data qualifies, then the planes are
 * sized from it and libturbojpeg fills them. A header that is refused leaves planes untouched,
 * while a failure in the second step leaves them resized with unusable content, so the caller may
 * use them only after true.
 */
#include "assets/JpegYuvDecoder.h"

#include <turbojpeg.h>

#include <memory>

namespace Korrin {

bool JpegYuvDecoder::decode(const QByteArray& jpeg, int64_t pixelBudget, Planes& planes)
{
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    if (!handle)
        return false;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.constData());
    const auto size = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0)
        return false;
    // The pixel budget is checked from the header, before anything is allocated.
    if (subsampling != TJSAMP_420 || colorspace != TJCS_YCbCr || width <= 0 || height <= 0
        || int64_t(width) * height > pixelBudget)
        return false;
    // The planes are padded to whole chroma blocks, as the decoder writes them.
    planes.width = width;
    planes.height = height;
    // A 5x3 image gets a luma plane padded to 6x4 and two chroma planes of 3x2.
    planes.yStride = tjPlaneWidth(0, width, TJSAMP_420);
    planes.uvStride = tjPlaneWidth(1, width, TJSAMP_420);
    planes.y.resize(size_t(planes.yStride) * tjPlaneHeight(0, height, TJSAMP_420));
    planes.u.resize(size_t(planes.uvStride) * tjPlaneHeight(1, height, TJSAMP_420));
    planes.v.resize(size_t(planes.uvStride) * tjPlaneHeight(2, height, TJSAMP_420));
    unsigned char* out[3] = {planes.y.data(), planes.u.data(), planes.v.data()};
    int strides[3] = {planes.yStride, planes.uvStride, planes.uvStride};
    return tjDecompressToYUVPlanes(handle.get(), data, size, out, width, strides, height, TJFLAG_FASTDCT) == 0;
}

} // namespace Korrin
