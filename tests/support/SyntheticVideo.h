#pragma once

#include "ferrow/VideoImage.h"

#include <memory>
#include <vector>

namespace TestSupport {

// A planar 4:2:0 picture that owns its pixels, for feeding encoders in tests and benchmarks.
class OwnedVideoImage : public Ferrow::VideoImage
{
public:
    OwnedVideoImage(int width, int height);

private:
    std::vector<uint8_t> m_y;
    std::vector<uint8_t> m_u;
    std::vector<uint8_t> m_v;
};

// A moving pattern of smooth gradients and a bright square that the codec keeps well; frame picks
// the position, so consecutive frames differ a little, as camera frames do.
std::shared_ptr<OwnedVideoImage> makePatternImage(int width, int height, int frame);

// The mean absolute difference of the luma, and of both chroma planes together, of two 4:2:0
// pictures of one size; -1 when the sizes differ.
struct PlaneDifference
{
    double luma = -1;
    double chroma = -1;
};
PlaneDifference meanAbsoluteDifference(const Ferrow::VideoImage& a, const Ferrow::VideoImage& b);

} // namespace TestSupport
