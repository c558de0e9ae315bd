/*
 * Keeps the held element reachable under one fixed child name and copies an entry in two depths.
 * copyValues takes the entry's own values and preview, while cloneElement starts from that and
 * then clones the canvas-element children, passing the same factory down.
 */
#include "quillon/elements/FolderItem.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"

namespace Quillon {

namespace {

// The child that holds the item's element.
constexpr const char* kContentName = "content";

} // namespace

FolderItem::FolderItem() : CanvasElement(0)
{
}

FolderItem::~FolderItem() = default;

void FolderItem::initialize(Korrin::DocumentConnection& connection)
{
    preview.initialize(connection);
}

CanvasElement* FolderItem::content() const
{
    return dynamic_cast<CanvasElement*>(attribute(kContentName));
}

bool FolderItem::copyValues(const CanvasElement& other)
{
    const auto* source = dynamic_cast<const FolderItem*>(&other);
    if (!source)
        return false;
    copyAttributeIfDefinedOnUserLayer(folderItemName, source->folderItemName);
    copyAttributeIfDefinedOnUserLayer(order, source->order);
    // Unlike the two attributes above, the preview is set whatever layer the source's values are
    // on.
    preview.setAsset(source->preview.storeItem());
    return true;
}

Korrin::Element* FolderItem::cloneElement(std::shared_ptr<Korrin::ElementFactory> factory) const
{
    auto* copy = new FolderItem();
    copy->initName();
    copy->copyValues(*this);
    for (Ostrel::Attribute* child : attributes()) {
        const auto* element = dynamic_cast<const CanvasElement*>(child);
        // Children that are not canvas elements are skipped; the name, order and preview came over
        // through copyValues.
        if (!element)
            continue;
        Korrin::Element* clone = element->cloneElement(factory);
        if (!clone)
            continue;
        // content() finds the held element by this name alone, so its clone has to be added under
        // it.
        if (element->name() == kContentName)
            copy->addAttribute(kContentName, clone);
        else
            copy->addAttribute(clone);
    }
    return copy;
}

} // namespace Quillon
