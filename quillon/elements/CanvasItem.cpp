/*
 * Extends placed elements with an extent, copying size and scale after the location step, and
 * names the attributes that move together.
 */
#include "quillon/elements/CanvasItem.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"

namespace Quillon {

CanvasItem::CanvasItem(int32_t flags, size_t attributeCount) : CanvasLocation(flags, attributeCount)
{
    eventAddOut(QByteArrayLiteral("lock-status-change"));
}

CanvasItem::~CanvasItem() = default;

bool CanvasItem::copyValues(const CanvasElement& other)
{
    // Checked before the base step, so a source that is merely a CanvasLocation is refused
    // outright instead of passing on its location and depth.
    const auto* source = dynamic_cast<const CanvasItem*>(&other);
    if (!source)
        return false;
    const bool result = CanvasLocation::copyValues(other);
    copyAttributeIfDefinedOnUserLayer(size, source->size);
    copyAttributeIfDefinedOnUserLayer(scale, source->scale);
    return result;
}

const QList<QByteArray>& CanvasItem::movementAttributeNames()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid.
    static const QList<QByteArray> names{"location", "size", "scale", "depth"};
    return names;
}

} // namespace Quillon
