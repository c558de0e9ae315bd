/*
 * Registers the event that a folder sends on destruction, and copies name and order from another
 * folder only.
 */
#include "quillon/elements/Folder.h"

#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"

namespace Quillon {

Folder::Folder() : CanvasElement(0)
{
    eventAddOut(QByteArrayLiteral("folder-deleted"));
}

Folder::~Folder()
{
    // Member attributes are destroyed after this body, so listeners can still read them during the
    // send.
    eventSend("folder-deleted");
}

bool Folder::copyValues(const CanvasElement& other)
{
    const auto* source = dynamic_cast<const Folder*>(&other);
    if (!source)
        return false;
    copyAttributeIfDefinedOnUserLayer(folderName, source->folderName);
    copyAttributeIfDefinedOnUserLayer(order, source->order);
    return true;
}

} // namespace Quillon
