#pragma once

#include "quillon/serverindex/ServerIndexNode.h"

#include "ostrel/AttributeT.h"

#include <QSet>
#include <QString>

namespace Quillon {

// A folder of the server index: a user's home folder (named by the user id), a trash folder ("trash."
// and the user id) or one that a user made. Its folder id is its node name. Main thread only.
class ServerIndexFolder : public ServerIndexNode
{
public:
    ServerIndexFolder();
    ~ServerIndexFolder() override;

    // The display names of the child folders, or of the child canvas entries, trimmed and in lower case.
    QSet<QString> lowerCaseFolderNames() const;
    QSet<QString> lowerCaseCanvasNames() const;

    Ostrel::AttributeT<QString> folderName{this, "folder-name"};

protected:
    void onChanged(ServerIndex& index) override;
    void onAdded(ServerIndex& index) override;
    void onReparented(ServerIndex& index, const QByteArray& oldParentId) override;
    void onErased(ServerIndex& index, ServerIndexFolder* parent) override;
};

} // namespace Quillon
