#pragma once

#include "quillon/elements/CanvasElement.h"

#include "ostrel/AttributeLocation2f.h"
#include "ostrel/AttributeT.h"

#include <cstddef>
#include <cstdint>

namespace Quillon {

// A canvas element placed on the canvas: its "location" and its "depth" among its siblings.
class CanvasLocation : public CanvasElement
{
public:
    // attributeCount as for CanvasElement.
    explicit CanvasLocation(int32_t flags, size_t attributeCount = 0);
    ~CanvasLocation() override;

    // "location", then "depth", by the user-layer copy rule.
    bool copyValues(const CanvasElement& other) override;

    // Renumbers the depths of the canvas-location children of root and of every element below it, so
    // that siblings are ordered by depth with gaps of at least one half; writes on the user layer.
    static void normalizeDepth(Korrin::Element& root);

    Ostrel::AttributeLocation2f location{this, QByteArrayLiteral("location"), {0.0f, 0.0f}};
    Ostrel::AttributeT<float> depth{this, QByteArrayLiteral("depth"), 0.0f};
};

} // namespace Quillon
