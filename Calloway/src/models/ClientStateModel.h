#pragma once

#include "Calloway/rest/Request.h"
#include "Calloway/models/ServerLevelModels.h"
#include "Calloway/registry/DocumentModel.h"

#include "accounts/User.h"
#include "futures/SharedPromise.h"
#include "futures/Unit.h"
#include "ostrel/Node.h"
#include "ostrel/Reference.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <typeindex>
#include <vector>

namespace Korrin {
class ClientToServerConnection;
class DocumentConnection;
class Documents;
} // namespace Korrin

namespace Quillon {
class VideoInput;
class VideoOutputSink2;
class Workspace;
} // namespace Quillon

namespace Calloway {

class ModelHost;
class ConnectionOwner;

// The workspace attributes whose changes the client-state model sends on.
extern const std::vector<QByteArray> sWorkspaceTrackedAttributes;

// The REST model of one connected client's state: the workspaces, video outputs and video inputs that
// the client publishes in its client-state documents, read once or streamed, and the changes a caller
// asks of them (workspace settings, opening a canvas, a video output's source). The model follows the
// client's documents from its construction on: it subscribes those it finds, follows new ones and lets
// go of those that are archived or invalidated. Main thread only.
class ClientStateModel : public DocumentModel, public std::enable_shared_from_this<ClientStateModel> {
public:
    enum class Action { None = 0, SetWorkspace = 1, OpenCanvas = 2 };

    ClientStateModel(ModelHost& backEnd, std::shared_ptr<ConnectionOwner> owner, const Korrin::User& user,
                     const QString& clientId);
    ~ClientStateModel() override;

    void setActingUser(const Korrin::User& user) override { m_user = user; }
    const Korrin::User& actingUser() const override { return m_user; }
    QString docId() const override { return m_clientId; }
    QByteArray docType() const override;
    bool hasUploadingAssets() const override { return false; }
    bool hasBeenArchived() const override;
    bool hasSubscribers() const override { return !m_listSubscribers.empty() || !m_workspaceSubscribers.empty(); }
    bool hasSubscriber(int requestId) const override;
    std::set<int> subscribers() const override;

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

    // The held client-state document with the lowest id, or null.
    std::shared_ptr<Korrin::DocumentConnection> getROClientState() const;
    // The held document of the acting user; else the last one of the shared user 100; else null.
    std::shared_ptr<Korrin::DocumentConnection> getRWClientState() const;
    // The workspaces of every held document, sorted by index and then by location x.
    std::vector<Quillon::Workspace*> getWorkspaces() const;

    static Action parseAction(const QVariantMap& parameters);
    // The workspaces among the document root's direct children, in child order.
    static std::vector<Quillon::Workspace*> rootWorkspaces(const Korrin::DocumentConnection& clientState);

private:
    using Use = ModelUse<ClientStateModel>;
    struct WorkspaceSubscription {
        std::shared_ptr<Korrin::DocumentConnection> clientState;
        Quillon::Workspace* workspace = nullptr;
    };

    // Runs work once the documents found at construction are held; a standard exception that escapes
    // the work ends the request with status 1 and its text.
    void whenReady(int requestId, std::function<void(ClientStateModel&)> work);
    bool isReady() const { return m_readyDone; }
    // Follows every document held, then runs the work waiting for the model.
    void becomeReady();
    // Holds a document whose subscription has completed; false when it was removed meanwhile.
    bool keepClientState(const QByteArray& documentId, const std::shared_ptr<Korrin::DocumentConnection>& clientState);
    void refuseType(int requestId, std::type_index type);

    void onDocumentAdded(const QByteArray& documentId);
    void onDocumentRemoved(const QByteArray& documentId);
    void onDocumentStateChanged(const QByteArray& documentId);
    void onClientStateAdded(const std::shared_ptr<Korrin::DocumentConnection>& clientState);
    void onClientStateRemoved(const std::shared_ptr<Korrin::DocumentConnection>& clientState);
    void dropClientState(const QByteArray& documentId);
    void onWorkspaceAdded(Quillon::Workspace* workspace);
    void onWorkspaceChanged(Quillon::Workspace* workspace);
    void onWorkspaceRemoved(Quillon::Workspace* workspace);
    void watchWorkspace(Quillon::Workspace* workspace);
    void unwatchWorkspace(Quillon::Workspace* workspace);
    void endWorkspaceStreams(Quillon::Workspace* workspace, int index);

    Quillon::Workspace* findWorkspace(const QString& id) const;
    // The workspace of that id; none, with the request refused as a bad request or as not found, when the id
    // is not a number or no held workspace has it.
    Quillon::Workspace* workspaceOrRefuse(int requestId, const QString& id);
    void readElement(int requestId, std::type_index type, const QString& id);
    void streamWorkspace(int requestId, const QString& id);
    void changeElement(int requestId, std::type_index type, const QString& id, const QVariantMap& parameters);
    void setWorkspace(int requestId, Quillon::Workspace* workspace, const QVariantMap& parameters);
    void openCanvas(int requestId, Quillon::Workspace* workspace, const QVariantMap& parameters);
    void setVideoOutput(int requestId, const QString& id, const QVariantMap& parameters);

    ModelHost& m_backEnd;
    std::shared_ptr<ConnectionOwner> m_owner;
    Korrin::User m_user;
    std::shared_ptr<Korrin::ClientToServerConnection> m_connection;
    QString m_clientId;
    std::shared_ptr<Korrin::Documents> m_documents;
    Futures::SharedPromise<Futures::Unit> m_ready;
    bool m_readyDone = false;
    // The documents whose subscription is under way.
    std::set<QByteArray> m_subscribing;
    std::map<QByteArray, std::shared_ptr<Korrin::DocumentConnection>> m_clientStates;
    std::map<Quillon::Workspace*, int> m_workspaceIndexes;
    // The workspaces whose attributes and deletion the model listens to, each once.
    std::set<Quillon::Workspace*> m_watched;
    std::set<int> m_listSubscribers;
    std::map<int, WorkspaceSubscription> m_workspaceSubscribers;
    Ostrel::Node m_listenerNode;
    Ostrel::Reference m_lifetime;
    std::vector<int64_t> m_documentListeners;
};

} // namespace Calloway
