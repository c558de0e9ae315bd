/*
 * Draws test pictures in planar 4:2:0 and measures how far two pictures differ, for instance
 * before and after a codec. The image class allocates the three planes and hands their addresses
 * to its base, through which the drawing and comparing code reaches the pixels.
 */
#include "support/SyntheticVideo.h"

#include <cstdlib>

namespace TestSupport {

// Chroma sizes round up, so a 5x3 picture has 3x2 chroma planes. m_v takes its size from m_u,
// which must therefore be declared first. The vectors must not be resized later, as the planes
// point into them.
OwnedVideoImage::OwnedVideoImage(int width, int height)
    : m_y(size_t(width) * height)
    , m_u(size_t((width + 1) / 2) * ((height + 1) / 2))
    , m_v(m_u.size())
{
    const int chromaWidth = (width + 1) / 2;
    setPlane(0, {m_y.data(), width, PLANE_Y});
    setPlane(1, {m_u.data(), chromaWidth, PLANE_U});
    setPlane(2, {m_v.data(), chromaWidth, PLANE_V});
    setFormat(FORMAT_YUV420P);
    setSize(width, height);
}

std::shared_ptr<OwnedVideoImage> makePatternImage(int width, int height, int frame)
{
    auto image = std::make_shared<OwnedVideoImage>(width, height);
    const int square = height / 4;
    // Needs width greater than height / 4, or the divisor is zero or negative. At 640x480 the
    // square is 120 wide and left wraps at 520: frame 64 gives 512, frame 65 gives 0.
    const int left = (frame * 8) % (width - square);
    const int top = height / 3;
    uint8_t* y = image->plane(0).data;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const bool inSquare = column >= left && column < left + square && row >= top && row < top + square;
            // The gradient stays below 16 + 160 + 40 = 216, so the square at 235 stands out
            // everywhere.
            y[row * image->plane(0).lineSize + column] =
                inSquare ? 235 : uint8_t(16 + (column * 160 / width + row * 40 / height));
        }
    }
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    for (int row = 0; row < chromaHeight; ++row) {
        for (int column = 0; column < chromaWidth; ++column) {
            image->plane(1).data[row * image->plane(1).lineSize + column] = uint8_t(64 + column * 128 / chromaWidth);
            image->plane(2).data[row * image->plane(2).lineSize + column] = uint8_t(192 - row * 128 / chromaHeight);
        }
    }
    return image;
}

namespace {

// Steps through both pictures by their own lineSize, so their row padding may differ.
double planeDifference(const Ferrow::VideoImage& a, const Ferrow::VideoImage& b, int plane, int width, int height)
{
    uint64_t sum = 0;
    for (int row = 0; row < height; ++row) {
        const uint8_t* pa = a.plane(plane).data + row * a.plane(plane).lineSize;
        const uint8_t* pb = b.plane(plane).data + row * b.plane(plane).lineSize;
        for (int column = 0; column < width; ++column)
            sum += uint64_t(std::abs(int(pa[column]) - int(pb[column])));
    }
    return double(sum) / (double(width) * height);
}

} // namespace

// Formats are not compared, so both must be 4:2:0. Identical pictures give 0; chroma differences
// of 2 and 4 give 3.
PlaneDifference meanAbsoluteDifference(const Ferrow::VideoImage& a, const Ferrow::VideoImage& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.width() <= 0 || a.height() <= 0)
        return {};
    const int chromaWidth = (a.width() + 1) / 2;
    const int chromaHeight = (a.height() + 1) / 2;
    PlaneDifference result;
    result.luma = planeDifference(a, b, 0, a.width(), a.height());
    result.chroma = (planeDifference(a, b, 1, chromaWidth, chromaHeight)
                     + planeDifference(a, b, 2, chromaWidth, chromaHeight)) / 2;
    return result;
}

} // namespace TestSupport
