#pragma once

#include <array>
#include <cstdint>

namespace Ferrow {

// A planar video picture: up to four planes, each a data pointer, a line size in bytes and a kind,
// with an image format and a size in pixels. It describes pixels that someone else owns; subclasses
// keep them alive for as long as the image lives.
class VideoImage
{
public:
    enum PlaneType : int {
        PLANE_NONE = 0,
        PLANE_Y = 10, // luma
        PLANE_U = 11, // first chroma plane
        PLANE_V = 12, // second chroma plane
    };

    enum ImageFormat : int {
        FORMAT_UNKNOWN = 0,
        FORMAT_YUV420P = 13, // planar 4:2:0
        FORMAT_YUV422P = 15, // planar 4:2:2
    };

    struct Plane
    {
        uint8_t* data = nullptr;
        int lineSize = 0;
        PlaneType type = PLANE_NONE;
    };

    static constexpr int kPlaneCount = 4;

    VideoImage() = default;
    VideoImage(const VideoImage&) = default;
    VideoImage& operator=(const VideoImage&) = default;
    virtual ~VideoImage();

    const Plane& plane(int index) const { return m_planes[index]; }
    void setPlane(int index, const Plane& plane) { m_planes[index] = plane; }

    ImageFormat format() const { return m_format; }
    void setFormat(ImageFormat format) { m_format = format; }

    int width() const { return m_width; }
    int height() const { return m_height; }
    void setSize(int width, int height)
    {
        m_width = width;
        m_height = height;
    }

private:
    std::array<Plane, kPlaneCount> m_planes{};
    ImageFormat m_format = FORMAT_UNKNOWN;
    int m_width = 0;
    int m_height = 0;
};

} // namespace Ferrow
