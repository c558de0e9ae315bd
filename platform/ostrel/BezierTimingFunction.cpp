#include "ostrel/BezierTimingFunction.h"

#include <cmath>

namespace Ostrel {

namespace {

float cubic(float t, float p1, float p2)
{
    const float u = 1.0f - t;
    return 3.0f * u * u * t * p1 + 3.0f * u * t * t * p2 + t * t * t;
}

float cubicSlope(float t, float p1, float p2)
{
    return 3.0f * p1 * (1.0f - 4.0f * t + 3.0f * t * t) + 3.0f * p2 * (2.0f * t - 3.0f * t * t) + 3.0f * t * t;
}

} // namespace

float BezierTimingFunction::y(float x) const
{
    float t = x;
    for (int step = 0; step < 5; ++step) {
        const float error = x - cubic(t, x1, x2);
        if (std::fabs(error) < 0.0001f)
            break;
        t += 0.9f * error / cubicSlope(t, x1, x2);
        if (t < 0.0f)
            t = 0.0f;
        else if (t > 1.0f)
            t = 1.0f;
    }
    return cubic(t, y1, y2);
}

} // namespace Ostrel
