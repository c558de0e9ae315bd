#pragma once

#include "ferrow/FlagsT.h"
#include "futures/Future.h"
#include "futures/SharedPromise.h"
#include "futures/Try.h"
#include "futures/Unit.h"
#include "ostrel/Reference.h"

#include <QByteArray>
#include <QHash>

#include <atomic>
#include <memory>
#include <vector>

namespace Korrin {

class AssetMigration;
class PermissionManager;
class ServerDocument;
class ServerIndexGuidMap;
class ServerIndexHost;
class ServerNode;
class TreeEventsListener;
struct ActingUser;
struct Group;
struct User;

// The server's one folder tree of all canvases: a document of type "server-index" whose stored tree
// holds folders and canvas entries and whose transient part mirrors users and groups. Finds the
// fixed folders (home, trash, templates), files canvases, keeps the mirrors in step and repairs the
// tree when it opens. Qt main thread only; look-ups by GUID use a map kept in step with the tree,
// the others walk the tree depth first in name order.
class ServerIndex
{
public:
    enum class CreateFlag : unsigned int {
        SkipPermissionCheck = 1,
        AllowDuplicateName = 2,
        RenameOnDuplicateName = 4,
    };
    using CreateFlags = Ferrow::FlagsT<CreateFlag, unsigned int>;

    ServerIndex(const std::shared_ptr<ServerIndexHost>& server, const std::shared_ptr<ServerDocument>& document);
    ServerIndex(const ServerIndex&) = delete;
    ServerIndex& operator=(const ServerIndex&) = delete;
    ~ServerIndex();

    // Wraps an index document, loading its tree when needed; ready once the tree is there.
    static std::unique_ptr<ServerIndex> open(const std::shared_ptr<ServerIndexHost>& server,
                                             const std::shared_ptr<ServerDocument>& document);
    // A new, stored, empty index document, opened (and ready) at once.
    static std::unique_ptr<ServerIndex> create(const std::shared_ptr<ServerIndexHost>& server);
    // Keeps the index document with the most valid canvases, carries over what only the others hold,
    // deletes the others and opens the survivor. Waits on the main thread for the documents to load.
    static std::unique_ptr<ServerIndex> merge(const std::shared_ptr<ServerIndexHost>& server,
                                              const std::vector<std::shared_ptr<ServerDocument>>& documents);

    std::shared_ptr<ServerIndexHost> server() const { return m_server.lock(); }
    const std::shared_ptr<ServerDocument>& document() const { return m_document; }

    std::shared_ptr<ServerNode> rootFolder() const;
    std::shared_ptr<ServerNode> homeFolder(int userId) const;
    std::shared_ptr<ServerNode> trashFolder(int userId) const;
    std::shared_ptr<ServerNode> templatesFolder() const;
    std::shared_ptr<ServerNode> findNodeByGuid(const QByteArray& guid) const;
    std::shared_ptr<ServerNode> findNodeByName(const QByteArray& name) const;
    std::shared_ptr<ServerNode> findFolderByGuid(const QByteArray& guid) const;
    std::shared_ptr<ServerNode> findFolderByName(const QByteArray& name) const;
    std::shared_ptr<ServerNode> findNodeForCanvas(const QByteArray& canvasId) const;

    // The user id a trash folder's name carries, 0 for any other node.
    static int isTrashFolder(const ServerNode* node);
    // isTrashFolder of the nearest trash folder above the node, 0 when there is none.
    static int isInTrashFolder(const ServerNode* node);
    static bool isTemplatesFolder(const ServerNode* node);
    static bool isHomeFolder(const ServerNode* node);

    std::shared_ptr<ServerNode> createHomeFolder(const User& user);
    void renameHomeFolder(const User& user);
    // Repairs home and trash folders of the listed users later on the main thread; returns at once.
    void fixHomeFolders();
    std::shared_ptr<ServerNode> createTrashFolder(const std::shared_ptr<ServerNode>& homeFolder, int userId);
    void fixTrashFolder(const std::shared_ptr<ServerNode>& homeFolder, int userId);
    std::shared_ptr<ServerNode> createTemplatesFolder();
    void migrateTemplates();
    void addTrashFolderListener(const std::shared_ptr<ServerNode>& trashFolder);
    void addTrashFolderListeners();
    // Deletes the user's canvases and empty folders; folders still holding others' content pass to user 1.
    void deleteUserContent(int userId);

    // Files a canvas in the folder (the root for an empty GUID); errors are returned, never thrown.
    Futures::Try<std::shared_ptr<ServerNode>> createCanvasDocument(const std::shared_ptr<ServerDocument>& canvas,
                                                                  const ActingUser& actingUser,
                                                                  const QByteArray& folderGuid, CreateFlags flags);

    // The mirrors of accounts, documents and permissions; started once by open.
    void syncUsers();
    void syncGroups();
    void syncDocuments();
    void syncPermissions();
    static void syncUser(const std::shared_ptr<ServerNode>& node, const User& user);
    static void syncGroup(const std::shared_ptr<ServerNode>& node, const Group& group);
    static void syncNodePermissions(const std::shared_ptr<ServerNode>& node, PermissionManager& permissions);

    // The repairs run when the index opens.
    void migrateGuestDocuments();
    void migrateInternalServer();
    void migratePreview(const AssetMigration& migration, const std::shared_ptr<ServerNode>& entry,
                        const QByteArray& canvasId);
    void migratePasswordProtectedCanvas(const std::shared_ptr<ServerDocument>& canvas,
                                        const std::shared_ptr<ServerNode>& entry);

    // Completes once the index is ready; continuations run on the thread that makes it ready.
    Futures::Future<Futures::Unit> whenReady();
    bool isReady() const { return m_ready; }

    const std::shared_ptr<TreeEventsListener>& treeEventsListener() const { return m_treeEventsListener; }

private:
    // A remembered node when it still carries the key and hangs below this index's root.
    std::shared_ptr<ServerNode> cachedCanvas(const QByteArray& canvasId) const;
    // Walks the tree below node, remembering each canvas entry not remembered yet; found becomes the first
    // entry of canvasId.
    void rememberCanvases(const std::shared_ptr<ServerNode>& node, const QByteArray& canvasId,
                          std::shared_ptr<ServerNode>& found) const;
    void readyStep(const std::shared_ptr<TreeEventsListener>& listener);
    void removeMirroredNode(const QByteArray& containerName, int id, const char* errorFormat);
    std::shared_ptr<ServerNode> mirrorContainer(const QByteArray& name) const;
    void deleteDetachedCanvas(const std::shared_ptr<ServerDocument>& canvas);

    std::weak_ptr<ServerIndexHost> m_server;
    std::shared_ptr<ServerDocument> m_document;
    Futures::SharedPromise<Futures::Unit> m_readyPromise;
    bool m_ready = false;
    std::shared_ptr<TreeEventsListener> m_treeEventsListener;
    std::atomic<bool> m_deletingDetachedCanvas{false};
    // Every stored node by GUID, in step with the tree; nodes met by earlier walks by canvas id,
    // checked before use, so that a look-up of a canvas that is there costs the climb to the root.
    std::shared_ptr<ServerIndexGuidMap> m_guidMap;
    mutable QHash<QByteArray, std::weak_ptr<ServerNode>> m_byCanvas;
    // Last, so that the listeners it owns fall silent before the members above go.
    Ostrel::Reference m_lifetimeToken;
};

} // namespace Korrin
