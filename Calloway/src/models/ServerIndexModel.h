#pragma once

#include "Calloway/rest/Request.h"
#include "Calloway/rest/ResourcePermissions.h"
#include "Calloway/models/ServerLevelModels.h"
#include "Calloway/registry/DocumentModel.h"

#include "accounts/User.h"
#include "folders/Folder.h"
#include "futures/Future.h"
#include "ostrel/Reference.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>
#include <set>
#include <typeindex>

namespace Brevia {
class ServerIndexRootFolder;
} // namespace Brevia

namespace Korrin {
class AuthHandler;
class DocumentConnection;
} // namespace Korrin

namespace Quillon {
class ServerIndex;
class ServerIndexFolder;
} // namespace Quillon

namespace Calloway {

class ModelHost;
class ConnectionOwner;

// The "action" parameter of the folder requests.
enum class FolderTreeAction { None = 0, Rename = 1, Move = 2, Copy = 3, Duplicate = 4, Permissions = 5, Children = 6 };

// The REST model of one caller's folder tree: reads, streams and changes of the folders of the caller's own
// copy of the server index, through the folder tree library. Every answer goes through the back end's
// replies. It listens to the index only while a stream is open. Main thread only.
class ServerIndexModel : public DocumentModel, public std::enable_shared_from_this<ServerIndexModel> {
public:
    ServerIndexModel(ModelHost& backEnd, std::shared_ptr<ConnectionOwner> owner, const Korrin::User& user,
                     const std::shared_ptr<Korrin::DocumentConnection>& connection,
                     std::shared_ptr<Korrin::AuthHandler> authHandler);
    ~ServerIndexModel() override;

    void setActingUser(const Korrin::User& user) override { m_user = user; }
    const Korrin::User& actingUser() const override { return m_user; }
    QString docId() const override;
    QByteArray docType() const override { return QByteArrayLiteral("server-index"); }
    bool hasUploadingAssets() const override { return false; }
    bool hasBeenArchived() const override { return false; }
    bool hasSubscribers() const override;
    bool hasSubscriber(int requestId) const override;
    std::set<int> subscribers() const override;
    bool hasListSubscriber(int requestId) const { return m_listSubscribers.count(requestId) > 0; }
    bool hasFolderSubscriber(int requestId) const { return m_folderSubscribers.count(requestId) > 0; }
    bool hasPermissionsSubscriber(int requestId) const { return m_permissionsSubscribers.count(requestId) > 0; }
    // Whether the model's listeners are on the index.
    bool isListening() const { return m_listening; }

    std::shared_ptr<Brevia::ServerIndexRootFolder> rootFolder() const { return m_root; }

    void getElementList(const Request& request, std::type_index type, const QVariantMap& parameters) override;
    void subscribeElementList(const Request& request, std::type_index type, const QVariantMap& parameters) override;
    void unsubscribe(int requestId) override;
    void getElement(const Request& request, std::type_index type, const QString& id,
                    const QVariantMap& parameters) override;
    void subscribeElement(const Request& request, std::type_index type, const QString& id,
                          const QVariantMap& parameters) override;
    void getAsset(const Request& request, std::type_index type, const QString& id) override;
    void createElement(const Request& request, std::type_index type, const QVariantMap& parameters) override;
    void setElement(const Request& request, std::type_index type, const QString& id,
                    const QVariantMap& parameters) override;
    void deleteElement(const Request& request, std::type_index type, const QString& id,
                       const QVariantMap& parameters) override;

    // Folder permissions: the change of a request body, and the read of one folder's permission object.
    void setPermissions(const Request& request, const QString& folderId, const QVariantMap& parameters);
    void setPermissions(const Request& request, const QString& folderId, const ResourcePermissions& change);
    Futures::Future<QJsonObject> getPermissions(const QString& folderId);

    // The folder object of the REST API, and the whole tree in pre-order from the root.
    static QJsonObject toJson(const Quillon::ServerIndexFolder& folder);
    QJsonArray folderList() const;
    static FolderTreeAction parseAction(const QVariantMap& parameters);

private:
    using Use = ModelUse<ServerIndexModel>;

    Futures::Future<QJsonObject> getFolderImpl(const QString& folderId) const;
    Quillon::ServerIndex* index() const;
    // Ends the request with status 1 unless the type is the folder type.
    bool acceptType(const Request& request, std::type_index type);
    void sendFailure(int requestId, const Futures::exception_wrapper& failure);
    // The folder object of the target's sub-folder that a change left there (folders absent from before
    // first, then the first one with the title), or status 3.
    void applyChange(int requestId, FolderTreeAction action, const std::shared_ptr<Brevia::Folder>& parent,
                     const std::shared_ptr<Brevia::Folder>& target, const Brevia::Folder::Entry& entry,
                     const QString& title, Brevia::Folder::ConflictResolutionStrategy strategy,
                     const QString& newName);
    void answerChangedFolder(int requestId, const std::shared_ptr<Brevia::Folder>& target, const QString& title,
                             const std::set<QString>& before, const QString& ownId);
    void answerPermissions(const Request& request, const QString& folderId);

    void subscribeTreeIfNecessary();
    void unsubscribeTreeIfNecessary();
    void notifySubscribers(const QByteArray& folderId, const QJsonObject& object);
    void notifySubscribersOnFolder(Quillon::ServerIndexFolder* folder);
    void notifySubscribersOnFolderErased(const QByteArray& folderId);

    ModelHost& m_backEnd;
    std::shared_ptr<Korrin::AuthHandler> m_authHandler;
    std::shared_ptr<ConnectionOwner> m_owner;
    Korrin::User m_user;
    std::shared_ptr<Brevia::ServerIndexRootFolder> m_root;
    std::weak_ptr<void> m_indexLifetime;
    std::set<int> m_listSubscribers;
    // Request id to folder id: a request id is held once; a folder's subscribers are found by scanning.
    std::map<int, QByteArray> m_folderSubscribers;
    std::map<int, QByteArray> m_permissionsSubscribers;
    bool m_listening = false;
    Ostrel::Reference m_lifetime;
};

} // namespace Calloway
