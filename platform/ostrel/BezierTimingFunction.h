#pragma once

namespace Ostrel {

// Timing curve of a value transition: a cubic Bézier from (0, 0) to (1, 1) with the inner control points
// (x1, y1) and (x2, y2). The default (0, 0, 1, 1) is linear.
struct BezierTimingFunction
{
    float x1 = 0.0f;
    float y1 = 0.0f;
    float x2 = 1.0f;
    float y2 = 1.0f;

    // The eased fraction at time fraction x, solved in single precision with at most five damped Newton steps.
    float y(float x) const;
};

} // namespace Ostrel
