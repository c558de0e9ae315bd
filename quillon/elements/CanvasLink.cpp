/*
 * Gives links to other canvases their own starting size and default title, and copies the title
 * after the item values.
 */
#include "quillon/elements/CanvasLink.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"

namespace Quillon {

CanvasLink::CanvasLink() : CanvasItem(0)
{
    // Replaces the 100 x 100 default of CanvasItem. As a user-layer value it is also passed on by
    // copyValues.
    size = Zephrin::SizeT<float>(225.0f, 331.0f);
}

CanvasLink::~CanvasLink() = default;

bool CanvasLink::copyValues(const CanvasElement& other)
{
    const auto* source = dynamic_cast<const CanvasLink*>(&other);
    if (!source)
        return false;
    const bool result = CanvasItem::copyValues(other);
    copyAttributeIfDefinedOnUserLayer(title, source->title);
    return result;
}

QString CanvasLink::uiTitleDefault() const
{
    return QStringLiteral("Link to canvas");
}

} // namespace Quillon
