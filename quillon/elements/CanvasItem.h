#pragma once

#include "quillon/elements/CanvasLocation.h"

#include "ostrel/AttributeSizeT.h"
#include "ostrel/AttributeT.h"
#include "zephrin/SizeT.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace Quillon {

// A placed element with an extent: "size" (components "width" and "height"), "scale" and "pinned".
// Declares the outgoing event "lock-status-change", which the client document sends with the name of an
// attribute whose lock status changed.
class CanvasItem : public CanvasLocation
{
public:
    // attributeCount as for CanvasElement.
    explicit CanvasItem(int32_t flags, size_t attributeCount = 0);
    ~CanvasItem() override;

    // The location step, then "size" and "scale"; "pinned" is never copied.
    bool copyValues(const CanvasElement& other) override;

    // "location", "size", "scale", "depth": the attributes that move together (a lock group).
    static const QList<QByteArray>& movementAttributeNames();

    Ostrel::AttributeT<Zephrin::SizeT<float>> size{this, QByteArrayLiteral("size"),
                                                   {100.0f, 100.0f}, QByteArrayLiteral("width"),
                                                    QByteArrayLiteral("height")};
    Ostrel::AttributeT<float> scale{this, QByteArrayLiteral("scale"), 1.0f};
    Ostrel::AttributeT<bool> pinned{this, QByteArrayLiteral("pinned"), false};
};

} // namespace Quillon
