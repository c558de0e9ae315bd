/*
 * Announces a folder to its server index. A change of folderName leads to changedOrAdded(), which
 * ends in onAdded() the first time and in onChanged() later. A folder is entered in the index
 * before its added event and taken out after its erased event.
 */
#include "quillon/serverindex/ServerIndexFolder.h"

#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"

namespace Quillon {

ServerIndexFolder::ServerIndexFolder()
{
    folderName.addListener([this](Ostrel::Attribute*, int) { changedOrAdded(); }, ROLE_CHANGE);
}

ServerIndexFolder::~ServerIndexFolder()
{
    // Has to run here, not in the base destructor: erased() calls onErased(), whose override is
    // out of reach once this destructor is done.
    erased();
}

QSet<QString> ServerIndexFolder::lowerCaseFolderNames() const
{
    QSet<QString> names;
    for (const ServerIndexNode* child : children()) {
        if (const auto* folder = dynamic_cast<const ServerIndexFolder*>(child))
            names.insert(folder->folderName.value().trimmed().toLower());
    }
    return names;
}

QSet<QString> ServerIndexFolder::lowerCaseCanvasNames() const
{
    QSet<QString> names;
    for (const ServerIndexNode* child : children()) {
        if (const auto* canvas = dynamic_cast<const CanvasDocument*>(child))
            names.insert(canvas->canvasName.value().trimmed().toLower());
    }
    return names;
}

void ServerIndexFolder::onChanged(ServerIndex& index)
{
    index.folderChanged.raise(this);
}

void ServerIndexFolder::onAdded(ServerIndex& index)
{
    index.addToIndex(this);
    index.folderAdded.raise(this);
}

void ServerIndexFolder::onReparented(ServerIndex& index, const QByteArray& oldParentId)
{
    // A folder not yet announced is announced now if it has a name.
    if (isAdded())
        index.folderReparented.raise(this, oldParentId);
    else if (!folderName.value().isEmpty())
        changedOrAdded();
}

void ServerIndexFolder::onErased(ServerIndex& index, ServerIndexFolder* parent)
{
    index.folderErased.raise(this, parent);
    index.removeFromIndex(this);
}

} // namespace Quillon
