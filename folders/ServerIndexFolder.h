#pragma once

#include "folders/Folder.h"

#include <QByteArray>
#include <QHash>
#include <QMap>

#include <functional>
#include <memory>
#include <vector>

namespace Korrin {
class ClientToServerConnection;
class DocumentInfo;
} // namespace Korrin

namespace Quillon {
class CanvasDocument;
class ServerIndexFolder;
} // namespace Quillon

namespace Brevia {

class CopyState;
class ServerIndexRootFolder;

// The folder of one folder node of a server-index replica: its entries follow the node's announced children
// as the root folder forwards the index's events, and its operations change the index through node
// transactions on the replica's document connection. Made only through create; main thread only.
class ServerIndexFolder : public Folder
{
public:
    enum MergeType : int32_t { Copy = 0, Move = 1 };
    // Canvas id (UTF-8) to password.
    using Passwords = QHash<QByteArray, QString>;

    ServerIndexFolder(ServerIndexRootFolder* root, std::shared_ptr<Folder> parent, Quillon::ServerIndexFolder* node);
    ~ServerIndexFolder() override;

    // The cached object of the node, else a new one filed in the root's cache.
    static std::shared_ptr<ServerIndexFolder> create(ServerIndexRootFolder* root, std::shared_ptr<Folder> parent,
                                                     Quillon::ServerIndexFolder* node);

    QString folderTitle() const override;
    bool isValid() const override;
    QList<Entry> cachedEntries() const override;
    boost::optional<Entry> entry(const QString& id) const override;
    std::shared_ptr<Folder> subfolder(const QString& id, bool byTitle) override;
    Futures::Future<Futures::Unit> eraseEntryRecursively(const QString& id, DeleteType deleteType,
                                                         const PasswordRequestCallback& passwordRequest) override;
    Futures::Future<Futures::Unit> moveTo(const std::shared_ptr<Folder>& target, const QList<Entry>& entries,
                                          const PasswordRequestCallback& passwordRequest,
                                          ConflictResolutionStrategy strategy) override;
    Futures::Future<Futures::Unit> copyTo(const std::shared_ptr<Folder>& target, const QList<Entry>& entries,
                                          const PasswordRequestCallback& passwordRequest,
                                          ConflictResolutionStrategy strategy) override;
    Futures::Future<Futures::Unit> changeTitle(const QString& id, const QString& title,
                                               const PasswordRequestCallback& passwordRequest) override;
    Futures::Future<std::shared_ptr<Folder>> createSubfolder(const QString& title) override;
    QUrl url() const override;
    Korrin::Element* asElement() const override;
    bool isTrash() const override;
    bool isTrashOrInsideTrash() const override;
    bool supportsTrash() const override;

    // The entry handlers that the root folder calls for the index's events.
    void folderAdded(Quillon::ServerIndexFolder* child);
    void folderChanged(Quillon::ServerIndexFolder* child);
    void folderErased(Quillon::ServerIndexFolder* child);
    void canvasAdded(Quillon::CanvasDocument* child);
    void canvasChanged(Quillon::CanvasDocument* child);
    void canvasErased(Quillon::CanvasDocument* child);

    static Entry makeCanvasEntry(Quillon::CanvasDocument* canvas);
    static Entry makeFolderEntry(Quillon::ServerIndexFolder* folder);

    std::shared_ptr<Korrin::ClientToServerConnection> connection() const;
    std::shared_ptr<ServerIndexRootFolder> root() const;
    Quillon::ServerIndexFolder* node() const { return m_node; }
    // The connection of the tree any folder belongs to; null (logged) without a server-index root.
    static std::shared_ptr<Korrin::ClientToServerConnection> getFolderConnection(const std::shared_ptr<Folder>& folder);
    // Lets go of the node.
    void clearFolder();

    // Name rules: names compare trimmed and in lower case, within one entry type.
    static bool isUniqueName(const Quillon::ServerIndexFolder& node, int32_t type, const QString& name);
    static bool isUniqueName(const std::shared_ptr<Folder>& folder, int32_t type, const QString& name);
    static QString makeUniqueName(const Quillon::ServerIndexFolder& node, int32_t type, const QString& name,
                                  UniqueNameType style, const std::shared_ptr<CopyState>& state);
    static QString makeUniqueName(const std::shared_ptr<Folder>& folder, int32_t type, const QString& name,
                                  UniqueNameType style, const std::shared_ptr<CopyState>& state);
    static Quillon::CanvasDocument* canvasByTitle(const std::shared_ptr<Folder>& folder, const QString& title);

    // The number of canvases of target whose names the moved entries would take, through equally named
    // folders at any depth.
    static Futures::Future<uint64_t> detectMoveOrCopyConflicts(const std::shared_ptr<Folder>& source,
                                                               const std::shared_ptr<Folder>& target,
                                                               QList<Entry> entries);

    // Moves or copies the folder entries that have a namesake in target into that namesake (a moved folder
    // is then deleted); yields the entries left to the caller. Fails when a merge failed.
    static Futures::Future<QList<Entry>> mergeFolders(const std::shared_ptr<Folder>& source,
                                                      const std::shared_ptr<Folder>& target, const QList<Entry>& entries,
                                                      MergeType type, const PasswordRequestCallback& passwordRequest,
                                                      ConflictResolutionStrategy strategy);

    static Futures::Future<Futures::Unit> changeDocumentTitle(Quillon::CanvasDocument* canvas, const QString& title,
                                                              const PasswordRequestCallback& passwordRequest,
                                                              const std::shared_ptr<CopyState>& state);
    static Futures::Future<Futures::Unit> moveToTrash(Korrin::Element* element,
                                                      const PasswordRequestCallback& passwordRequest,
                                                      const std::shared_ptr<CopyState>& state);
    static Futures::Future<Futures::Unit> deleteNode(Korrin::Element* element,
                                                     const PasswordRequestCallback& passwordRequest,
                                                     const std::shared_ptr<CopyState>& state);

    // A new folder of the source's name under targetNode with copies of everything below source; done
    // when every copy has arrived. A copy into the source's own parent takes a copy-style name.
    static Futures::Future<Futures::Unit> duplicateFolder(
        const std::shared_ptr<Korrin::ClientToServerConnection>& sourceConnection,
        const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection,
        const PasswordRequestCallback& passwordRequest, const std::shared_ptr<Folder>& targetFolder,
        Quillon::ServerIndexFolder* source, Quillon::ServerIndexFolder* targetNode,
        const std::shared_ptr<CopyState>& state);
    // A copy of the canvas in targetNode, its title conflict with targetFolder settled by the state's
    // strategy; done when the target connection's index lists the copy.
    static Futures::Future<Futures::Unit> duplicateDocument(
        const std::shared_ptr<Korrin::ClientToServerConnection>& sourceConnection,
        const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection,
        const PasswordRequestCallback& passwordRequest, const QByteArray& documentId,
        const std::shared_ptr<Folder>& targetFolder, Quillon::ServerIndexFolder* targetNode,
        const std::shared_ptr<CopyState>& state);
    // Exports the canvas through its own connection into a fresh temporary directory and imports the file
    // under targetNode on the target connection (named newName unless that is empty); the new canvas's id.
    static Futures::Future<QByteArray> duplicateDocumentImpl(
        const std::shared_ptr<Korrin::DocumentInfo>& info,
        const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection, const QString& password,
        Korrin::DocumentPasswordType passwordType, Quillon::ServerIndexFolder* targetNode, const QString& newName);
    static Futures::Future<QByteArray> importExportedDocument(
        const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection, const QString& path,
        Quillon::ServerIndexFolder* targetNode, const QString& name);

    // Moves between connections: the folder or canvas is copied to the target connection, and the source
    // is deleted on its own connection once the copy has arrived.
    static Futures::Future<Futures::Unit> moveFolder(
        const std::shared_ptr<Korrin::ClientToServerConnection>& sourceConnection,
        const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection,
        const PasswordRequestCallback& passwordRequest, const std::shared_ptr<Folder>& targetFolder,
        Quillon::ServerIndexFolder* folder, Quillon::ServerIndexFolder* targetNode,
        const std::shared_ptr<CopyState>& state);
    // Throws std::runtime_error when the canvas has no document information or is archived.
    static Futures::Future<Futures::Unit> moveDocument(
        const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection,
        const PasswordRequestCallback& passwordRequest, Quillon::CanvasDocument* canvas,
        const std::shared_ptr<Folder>& targetFolder, Quillon::ServerIndexFolder* targetNode,
        const std::shared_ptr<CopyState>& state);

    // The passwords of the protected canvases at and below element: known ones from the state, the others
    // asked for through the request.
    static Futures::Future<Passwords> collectPasswords(Korrin::Element* element,
                                                       const PasswordRequestCallback& passwordRequest,
                                                       const std::shared_ptr<CopyState>& state);
    // Calls function for every canvas entry at and below node, depth first.
    static void forEachCanvas(Ostrel::Node* node, const std::function<void(Quillon::CanvasDocument*)>& function);

protected:
    // The root folder lets go of its own root reference before its parts are destroyed.
    void detachRoot();

private:
    enum class Removal { Trash, Delete };
    // The source canvases whose copies have arrived, so that a failed folder move deletes only those.
    using CopiedCanvases = std::vector<Ostrel::WeakNodePtrT<Quillon::CanvasDocument>>;
    struct CanvasCopy;

    // duplicateDocument; without a folder to check titles in (the copy goes into a new folder) the copy
    // keeps its name and meets no conflict.
    static Futures::Future<Futures::Unit> copyCanvas(const std::shared_ptr<Korrin::ClientToServerConnection>& sourceConnection,
                                                     const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection,
                                                     const PasswordRequestCallback& passwordRequest,
                                                     const QByteArray& documentId,
                                                     const std::shared_ptr<Folder>& titleFolder,
                                                     Quillon::ServerIndexFolder* targetNode,
                                                     const std::shared_ptr<CopyState>& state);
    static Futures::Future<Futures::Unit> duplicateFolderInto(
        const std::shared_ptr<Korrin::ClientToServerConnection>& sourceConnection,
        const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection,
        const PasswordRequestCallback& passwordRequest, const std::shared_ptr<Folder>& targetFolder,
        Quillon::ServerIndexFolder* source, Quillon::ServerIndexFolder* targetNode,
        const std::shared_ptr<CopyState>& state, const std::shared_ptr<CopiedCanvases>& copied);
    // Export, import and the wait for the index entry of one canvas copy; a replaced namesake is deleted
    // only after the copy has arrived, in the transaction that gives the copy its final name.
    static Futures::Future<Futures::Unit> placeCopy(const std::shared_ptr<CanvasCopy>& copy,
                                                    const QString& password, Korrin::DocumentPasswordType passwordType);
    // Calls respond at once when the canvas has no main password or the state knows it, else asks the
    // request; false when there is nobody to ask.
    static bool obtainPassword(const std::shared_ptr<Korrin::DocumentInfo>& info,
                               const PasswordRequestCallback& passwordRequest, const std::shared_ptr<CopyState>& state,
                               const PasswordResponder& respond);
    // Completes once the index lists a canvas entry of that canvas id.
    static Futures::Future<Futures::Unit> waitForCanvasEntry(Quillon::ServerIndexFolder* node, const QByteArray& canvasId);
    // The re-parenting of the entries left after the merge, in one transaction, with their conflicts settled.
    Futures::Future<Futures::Unit> moveOnConnection(const std::shared_ptr<Folder>& target,
                                                    Quillon::ServerIndexFolder* targetNode, const QList<Entry>& entries,
                                                    bool intoTrash, const PasswordRequestCallback& passwordRequest,
                                                    ConflictResolutionStrategy strategy,
                                                    const std::shared_ptr<CopyState>& state);
    // Starts a move of every node to the target connection and joins their outcomes.
    static Futures::Future<Futures::Unit> moveAcross(
        const std::shared_ptr<Korrin::ClientToServerConnection>& sourceConnection,
        const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection, const std::shared_ptr<Folder>& target,
        Quillon::ServerIndexFolder* targetNode, const QList<Entry>& entries,
        const PasswordRequestCallback& passwordRequest, const std::shared_ptr<CopyState>& state);
    static Futures::Future<Futures::Unit> removeNode(Korrin::Element* element,
                                                     const PasswordRequestCallback& passwordRequest,
                                                     const std::shared_ptr<CopyState>& state, Removal removal);
    void storeEntry(const QByteArray& id, Entry entry, const QByteArray& event);
    void eraseEntry(const QByteArray& id, int32_t type);

    ServerIndexRootFolder* m_root;
    Quillon::ServerIndexFolder* m_node;
    QMap<QByteArray, Entry> m_entries;
};

} // namespace Brevia
