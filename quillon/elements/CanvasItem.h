#pragma once

#include "quillon/elements/CanvasLocation.h"

#include "ostrel/AttributeSizeT.h"
#include "ostrel/AttributeT.h"
#include "zephrin/SizeT.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace Quillon {

// A placed element with an extent: "size" (components "width" and "height"), "scale" and "pinned".
// Declares the outgoing event "lock-status-change", which the client document sends with the name of an
// attribute whose lock status changed.
class CanvasItem : public CanvasLocation
{
public:
    explicit CanvasItem(int32_t flags);
    ~CanvasItem() override;

    // The location step, then "size" and "scale"; "pinned" is never copied.
    bool copyValues(const CanvasElement& other) override;

    // "location", "size", "scale", "depth": the attributes that move together (a lock group).
    static const QList<QByteArray>& movementAttributeNames();

    Ostrel::AttributeT<Zephrin::SizeT<float>> size{this, "size", {100.0f, 100.0f}, "width", "height"};
    Ostrel::AttributeT<float> scale{this, "scale", 1.0f};
    Ostrel::AttributeT<bool> pinned{this, "pinned", false};
};

} // namespace Quillon
