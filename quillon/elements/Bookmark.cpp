/*
 * Sets up a bookmark and copies its address, title and ordering number from another one. The
 * source's class is checked before anything is written.
 */
#include "quillon/elements/Bookmark.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"

namespace Quillon {

Bookmark::Bookmark() : CanvasElement(Korrin::Element::FLAG_IGNORE_HOST_CHANGES)
{
}

Bookmark::~Bookmark() = default;

bool Bookmark::copyValues(const CanvasElement& other)
{
    const auto* source = dynamic_cast<const Bookmark*>(&other);
    if (!source)
        return false;
    copyAttributeIfDefinedOnUserLayer(url, source->url);
    copyAttributeIfDefinedOnUserLayer(title, source->title);
    copyAttributeIfDefinedOnUserLayer(order, source->order);
    // The base step is not called, as CanvasElement::copyValues copies nothing.
    return true;
}

} // namespace Quillon
