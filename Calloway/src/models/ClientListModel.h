#pragma once

#include "Calloway/rest/Request.h"
#include "Calloway/registry/DocumentListModel.h"

#include "accounts/User.h"
#include "ostrel/Node.h"
#include "ostrel/Reference.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace Korrin {
class ClientToServerConnection;
class DocumentInfo;
class Documents;
} // namespace Korrin

namespace Calloway {

class ModelHost;
class ConnectionOwner;

// One connected client as its client-state document's name tells it.
struct ClientInfo {
    QString clientId;
    QString version;
    QString installationName;
    QString state;
    bool readOnly = true;
    int userId = 0;

    QJsonObject toJson() const;
    // The user id takes part in neither.
    friend bool operator==(const ClientInfo& a, const ClientInfo& b);
    friend bool operator<(const ClientInfo& a, const ClientInfo& b);
};

// Client id to record, ordered by id; equal ids keep their order of insertion.
class ClientsList : public std::multimap<QString, ClientInfo> {
public:
    QJsonArray toJson() const;
};

// The REST model of the clients connected to the server: the client-state documents that the caller's
// connection lists, as records, in reads and in streams of the whole list or of one client. Client-state
// documents are never created, changed or deleted through it. Main thread only.
class ClientListModel : public DocumentListModel, public Ostrel::Node {
public:
    ClientListModel(ModelHost& backEnd, std::shared_ptr<ConnectionOwner> owner, const Korrin::User& user);
    ~ClientListModel() override;

    void setActingUser(const Korrin::User& user) override { m_user = user; }
    const Korrin::User& actingUser() const override { return m_user; }
    bool hasSubscribers() const override { return !m_listSubscribers.empty() || !m_clientSubscribers.empty(); }
    bool hasSubscriber(int requestId) const override
    {
        return hasListSubscriber(requestId) || hasClientSubscriber(requestId);
    }
    bool hasUploadingAssets() const override { return false; }
    std::set<int> subscribers() const override;
    bool hasListSubscriber(int requestId) const { return m_listSubscribers.count(requestId) > 0; }
    bool hasClientSubscriber(int requestId) const { return m_clientSubscribers.count(requestId) > 0; }

    void getDocumentList(const Request& request, const QVariantMap& parameters) override;
    void subscribeDocumentList(const Request& request, const QVariantMap& parameters) override;
    void unsubscribe(int requestId) override;
    void getDocument(const Request& request, const QString& clientId, const QVariantMap& parameters) override;
    void subscribeDocument(const Request& request, const QString& clientId, const QVariantMap& parameters) override;
    void createDocument(const Request& request, const QVariantMap& parameters) override;
    void setDocument(const Request& request, const QString& clientId, const QVariantMap& parameters) override;
    void deleteDocument(const Request& request, const QString& clientId, const QVariantMap& parameters) override;

    // The record of a client-state document; false (logged) for a name that does not decode.
    static bool docInfoToClientInfo(const Korrin::DocumentInfo& info, ClientInfo& record);
    // The client-state documents that are not archived and decode, with their records, in list order.
    static std::vector<std::pair<QByteArray, ClientInfo>> listClientStateDocuments(const Korrin::Documents& documents);
    // The record of the first listed client-state document of the client, if any.
    static std::optional<ClientInfo> findClient(const Korrin::Documents* documents, const QString& clientId);
    static bool isClientOnline(const std::shared_ptr<Korrin::Documents>& documents, const QString& clientId);
    // Equal records under one client id are held once.
    static ClientsList buildClientList(const std::vector<std::pair<QByteArray, ClientInfo>>& pairs);
    // The clients that left, marked "deleted", and the clients that came or changed. A client whose
    // record changed is held only with its new record: it has not left.
    static ClientsList clientListDiff(const ClientsList& before, const ClientsList& after);

private:
    ClientsList currentList() const;
    void subscribeListIfNecessary();
    void unsubscribeListIfNecessary();
    void subscribeForChanges(const std::shared_ptr<Korrin::DocumentInfo>& info);
    void unsubscribeList();
    void onDocumentAdded(const QByteArray& documentId);
    void onDocumentChanged(const QByteArray& documentId);
    void notifySubscribersOnDoc(const std::shared_ptr<Korrin::DocumentInfo>& info);

    ModelHost& m_backEnd;
    std::shared_ptr<ConnectionOwner> m_owner;
    Korrin::User m_user;
    std::shared_ptr<Korrin::ClientToServerConnection> m_connection;
    std::shared_ptr<Korrin::Documents> m_documents;
    std::set<int> m_listSubscribers;
    ClientsList m_cachedList;
    // Request id to client id.
    std::map<int, QString> m_clientSubscribers;
    bool m_listening = false;
    int64_t m_addedListener = -1;
    // The documents whose name and state the model follows, each once.
    std::map<QByteArray, std::weak_ptr<Korrin::DocumentInfo>> m_followed;
    Ostrel::Reference m_lifetime;
};

} // namespace Calloway
