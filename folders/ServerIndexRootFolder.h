#pragma once

#include "folders/ServerIndexFolder.h"

#include <QByteArray>
#include <QHash>

#include <cstdint>
#include <memory>

namespace Korrin {
class ClientToServerConnection;
class DocumentConnection;
} // namespace Korrin

namespace Quillon {
class ServerIndex;
} // namespace Quillon

namespace Brevia {

// The root of the folder tree over one server-index replica: the registry of live folder objects (held
// weakly, one per folder id), look-ups of home, trash and any folder by id, the forwarding of the index's
// events to the live folders, and the connection's state as message and validity. Made only through
// create; main thread only.
class ServerIndexRootFolder : public ServerIndexFolder
{
public:
    static std::shared_ptr<ServerIndexRootFolder> create(Quillon::ServerIndex* index);
    ~ServerIndexRootFolder() override;

    QString folderName() const override;
    QString folderTitle() const override;
    bool isValid() const override;

    // User id 0 means this connection's user.
    std::shared_ptr<Folder> homeFolder(uint32_t userId);
    std::shared_ptr<Folder> trashFolder();
    std::shared_ptr<Folder> findSubfolder(const QString& id);
    // The folder object of a folder node, made with its missing ancestors.
    std::shared_ptr<Folder> folderFromQuillon(Quillon::ServerIndexFolder* node);

    std::shared_ptr<ServerIndexFolder> findFromCache(const QByteArray& id) const;
    std::shared_ptr<ServerIndexFolder> findFromCache(const Quillon::ServerIndexFolder* node) const;
    void addToCache(const std::shared_ptr<ServerIndexFolder>& folder);
    void removeFromCache(const QByteArray& id);
    bool isBeingDestroyed() const { return m_destroying; }

    // The root of folder's tree when that is a server-index root, else null.
    static std::shared_ptr<ServerIndexRootFolder> findRoot(const std::shared_ptr<Folder>& folder);

    std::shared_ptr<Korrin::ClientToServerConnection> connection() const;
    std::shared_ptr<Korrin::DocumentConnection> documentConnection() const { return m_documentConnection; }
    Quillon::ServerIndex* index() const { return m_index; }
    // ErrorMessage with the connection's latest error text while there is one, else NoMessage.
    void updateMessage();

private:
    explicit ServerIndexRootFolder(Quillon::ServerIndex* index);
    void listen();
    // The live object of the folder that hosts node, or null.
    std::shared_ptr<ServerIndexFolder> parentObject(const Korrin::Element* node) const;

    Quillon::ServerIndex* m_index;
    std::shared_ptr<Korrin::DocumentConnection> m_documentConnection;
    QHash<QByteArray, std::weak_ptr<ServerIndexFolder>> m_cache;
    bool m_destroying = false;
};

} // namespace Brevia
