/*
 * Copies a browser widget's page settings on top of the values every canvas item has, and supplies
 * its default title.
 */
#include "quillon/elements/Browser.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"

namespace Quillon {

Browser::Browser() : CanvasItem(0)
{
}

Browser::~Browser() = default;

bool Browser::copyValues(const CanvasElement& other)
{
    const auto* from = dynamic_cast<const Browser*>(&other);
    if (!from)
        return false;
    // Brings over location, depth, size and scale; the cast above already proves that the source
    // passes the base class's own check.
    const bool result = CanvasItem::copyValues(other);
    copyAttributeIfDefinedOnUserLayer(source, from->source);
    copyAttributeIfDefinedOnUserLayer(title, from->title);
    copyAttributeIfDefinedOnUserLayer(transparentMode, from->transparentMode);
    copyAttributeIfDefinedOnUserLayer(mainFrameScrollOffset, from->mainFrameScrollOffset);
    return result;
}

QString Browser::uiTitleDefault() const
{
    return QStringLiteral("Web browser");
}

} // namespace Quillon
