#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace TestSupport {

// Encodes a moving test pattern as H.264 with FFmpeg's libx264 (baseline, no B-frames, low latency) and
// decodes H.264 back with FFmpeg's own decoder, to check the pictures that crossed a WebRTC path. Frames
// are access units whose NAL units each follow the start code 00 00 00 01.
class H264TestEncoder
{
public:
    H264TestEncoder(int width, int height, int keyframeInterval = 60);
    ~H264TestEncoder();
    H264TestEncoder(const H264TestEncoder&) = delete;
    H264TestEncoder& operator=(const H264TestEncoder&) = delete;

    // The access unit of pattern picture index; a key frame when asked for.
    std::vector<uint8_t> encode(int index, bool keyframe = false);

    // The luma value of the pattern at a pixel of picture index.
    static uint8_t patternLuma(int index, int x, int y);

    class Impl;

private:
    std::unique_ptr<Impl> d;
};

class H264TestDecoder
{
public:
    H264TestDecoder();
    ~H264TestDecoder();
    H264TestDecoder(const H264TestDecoder&) = delete;
    H264TestDecoder& operator=(const H264TestDecoder&) = delete;

    // Decodes one access unit; the mean absolute luma difference from pattern picture index, or -1 when
    // it gave no picture.
    double decode(const std::vector<uint8_t>& accessUnit, int index);
    int width() const { return m_width; }
    int height() const { return m_height; }

    class Impl;

private:
    std::unique_ptr<Impl> d;
    int m_width = 0;
    int m_height = 0;
};

} // namespace TestSupport
