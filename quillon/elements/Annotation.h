#pragma once

#include "quillon/elements/CanvasLocation.h"

#include "ferrow/ColorPMA.h"
#include "glenmar/BezierNode.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeT.h"
#include "ostrel/AttributeVectorContainer.h"

namespace Quillon {

// One pen stroke on a canvas: its page, line width and colour and its path of Bezier nodes. Placed
// but not sized; moves to another parent are not followed.
class Annotation : public CanvasLocation
{
public:
    Annotation();
    ~Annotation() override;

    // The location step, the three scalar values by the user-layer rule, and the points always (they
    // have no layers).
    bool copyValues(const CanvasElement& other) override;

    Ostrel::AttributeT<int> annotationPage{this, QByteArrayLiteral("annotation-page"), -1};
    Ostrel::AttributeT<float> lineWidth{this, QByteArrayLiteral("line-width"), 1.0f};
    Ostrel::AttributeT<Ferrow::ColorPMA> lineColor{this, QByteArrayLiteral("line-color"),
                                                   Ferrow::ColorPMA(1.0f, 1.0f, 1.0f, 1.0f)};
    Ostrel::AttributeVectorContainer<Glenmar::BezierNode> points{this, QByteArrayLiteral("points")};
};

} // namespace Quillon
