#pragma once

#include "Calloway/registry/ModelFactories.h"
#include "Calloway/registry/ModelRecord.h"

#include "futures/Future.h"
#include "interop/gantry.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace Futures {
class Executor;
}

namespace Korrin {
class ClientToServerConnection;
class DocumentInfo;
class UserManager;
} // namespace Korrin

namespace Calloway {

class CanvasView;

// The REST back end's eleven model registries: every request of one caller (token hash, and for most
// kinds the client address and the document id) is served by the same model, made on the first request
// and dropped when it has been idle for a while or its document is archived. Revoked tokens and users
// lose their subscriptions here. Everything runs on the main thread: the lookups inside the document
// operations, the clean-up tick and the account event listeners, so nothing is locked.
class ModelRegistry {
public:
    using Owner = std::shared_ptr<ConnectionOwner>;
    using Model = std::shared_ptr<DocumentModel>;
    using ListModel = std::shared_ptr<DocumentListModel>;

    struct Services {
        Futures::Executor* mainThread = nullptr;
        Korrin::UserManager* userManager = nullptr;
        std::shared_ptr<Korrin::AuthHandler> authHandler;
        // Ends a request with a status (the back end's error reply).
        std::function<void(int requestId, FxErrorCodeEnum code, const QString& message)> sendErrorStatus;
    };

    explicit ModelRegistry(Services services);
    ~ModelRegistry();
    ModelRegistry(const ModelRegistry&) = delete;
    ModelRegistry& operator=(const ModelRegistry&) = delete;

    ModelFactories& factories() { return m_factories; }
    const ModelFactories& factories() const { return m_factories; }
    // Whether the sync server would give the caller's connection that canvas (its subscription's checks,
    // run without subscribing); without one, every read subscribes.
    using CanvasReadCheck = std::function<bool(const Korrin::ClientToServerConnection& caller, const QByteArray& canvasId)>;
    void setCanvasReadCheck(CanvasReadCheck check) { m_mayReadCanvas = std::move(check); }
    // Whether the caller's acting user may now change that canvas, as the server checks each change; empty when
    // the server cannot tell. A caller's canvas model is given it on each request it serves.
    using CanvasEditCheck =
        std::function<std::optional<bool>(const Korrin::ClientToServerConnection& caller, const QByteArray& canvasId)>;
    void setCanvasEditCheck(CanvasEditCheck check) { m_mayEditCanvas = std::move(check); }
    // Tests move time on by hand; the default is the monotonic clock.
    void setClock(std::function<RegistryClock::time_point()> now) { m_now = std::move(now); }

    // The model of a document (may complete with an empty model for a document of an unserved type).
    Futures::Future<Model> subscribeDocument(const Owner& owner, const Korrin::User& user, const QString& docId,
                                             FxDocumentType type);
    Futures::Future<ListModel> subscribeDocumentList(const Owner& owner, const Korrin::User& user, FxDocumentType type);
    // The model that answers a read (one element, a list) without a stream: for a canvas the caller holds no
    // model of, the model of another caller of that canvas once the caller passes the server's checks, so
    // that one copy of a canvas serves all its readers; otherwise subscribeDocument's model.
    Futures::Future<Model> readDocument(const Owner& owner, const Korrin::User& user, const QString& docId,
                                        FxDocumentType type);
    // Answers a plain read of a canvas from the registry's one view of it (kept while readers use it), when the
    // caller holds no model of the canvas and passes the server's checks, before the view loads the canvas and
    // again after: completes with whether read answered the request. False means nothing was sent, and a model
    // must answer it (readDocument's).
    Futures::Future<bool> readFromView(const Owner& owner, const QString& docId,
                                       std::function<bool(CanvasView&)> read);
    // A change of a canvas by a caller who holds no model of it, offered to the registry's view of the canvas
    // as readFromView offers a read, with the caller's current right to edit it: completes with whether edit
    // answered the request. False means nothing was sent or changed, and the caller's model must make it.
    Futures::Future<bool> editFromView(const Owner& owner, const QString& docId,
                                       std::function<bool(CanvasView&, bool mayEdit)> edit);
    // A stream of one widget of a canvas, opened from the registry's view of it on the terms of readFromView:
    // completes with whether open answered the request. The registry ends a stream so opened as a model's:
    // when its caller's token or user is revoked, and when the caller goes (unsubscribe). The idle sweep
    // keeps a view while it feeds streams (ModelRegistryStreams.cpp). open gets the two checks that
    // CanvasView::answerStream takes.
    using StreamOpen = std::function<bool(CanvasView& view, std::function<bool()> mayRead,
                                          std::function<Futures::Future<Futures::Unit>()> caughtUp)>;
    Futures::Future<bool> streamFromView(const Owner& owner, const QString& docId, int requestId, StreamOpen open);
    size_t canvasViewCount() const { return m_canvasViews.size(); }
    // Whether reads share another caller's model (process-wide, on by default); off, every read subscribes,
    // which is how the shared answers are checked against the caller's own.
    static void setSharingReads(bool share);
    static bool sharingReads();
    Model findDocumentModelById(const QString& docId, const Owner& owner, FxDocumentType type);
    std::shared_ptr<Korrin::DocumentInfo> findDocumentInfoById(const QByteArray& docId, const Owner& owner,
                                                              FxDocumentType type) const;
    Model addDocumentConnection(const std::shared_ptr<Korrin::DocumentConnection>& connection, const Owner& owner,
                                const Korrin::User& user);
    // The two models of the built-in guest, made on first use and kept for the registry's life.
    Futures::Future<Model> subscribeGuestServerConfig();
    Futures::Future<ListModel> subscribeGuestUsersModel();

    // Ends the subscription of that request id wherever a registered model holds it.
    void unsubscribe(int requestId);
    std::set<int> subscribers() const;
    const std::set<int>& endedSubscriptions() const { return m_endedSubscriptions; }

    // Drops the models idle for maxIdleSeconds or more that nothing uses, then the archived ones.
    void unsubscribeUnusedDocuments(int maxIdleSeconds);
    void unsubscribeArchivedDocuments();
    // Keeps the tokens of live subscriptions valid with the authentication service.
    void renewActiveSubscribersTokens() const;

    void onAuthTokenRevoked(const Korrin::TokenHash& hash);
    void onUserRevoked(int userId);
    void onUserUpdated(const Korrin::User& user);
    // The user manager's change event: a forced password reset ends the user's users list too.
    void onUserChanged(const Korrin::User& user, bool forced);

    size_t modelCount() const;

private:
    Futures::Future<ListModel> subscribeCanvasList(const Owner& owner, const Korrin::User& user);
    Futures::Future<ListModel> subscribeClientList(const Owner& owner, const Korrin::User& user);
    Futures::Future<ListModel> subscribeUsersList(const Owner& owner, const Korrin::User& user);
    Futures::Future<ListModel> subscribeGroupsList(const Owner& owner, const Korrin::User& user);
    Futures::Future<Model> subscribeClientState(const QString& clientId, const Korrin::User& user, const Owner& owner);
    Futures::Future<Model> subscribeGroupMembers(const QString& id, const Korrin::User& user,
                                                 const Korrin::TokenHash& hash);
    Futures::Future<Model> subscribeApiTokens(const QString& id, const Korrin::User& user,
                                              const Korrin::TokenHash& hash);
    // The model of a registry keyed by a number that the account store looks up before the model is made.
    Futures::Future<Model> subscribeNumbered(DocInfoRegistry& registry, const QString& id, const Korrin::TokenHash& hash,
                                             const QString& notANumber,
                                             const std::function<Futures::Future<Futures::Unit>(int)>& lookUp,
                                             const std::function<Model(int)>& make);
    Futures::Future<Model> subscribeServerConfig(const Korrin::User& user, const Korrin::TokenHash& hash);
    Futures::Future<Model> subscribeAuditLog(const Korrin::User& user, const Korrin::TokenHash& hash);
    Futures::Future<Model> subscribeCanvasOrIndex(const Owner& owner, const Korrin::User& user, const QString& docId,
                                                  FxDocumentType type);

    // A live canvas model of another caller that this caller may read from; null when there is none or the
    // caller must subscribe (ModelRegistryReads.cpp).
    Model findSharedCanvasModel(const Owner& owner, const QString& docId);
    // The shared model once its copy has heard of every change the caller made through the view: at once
    // when it has, else after a flush of its connection, which completes once the server's messages sent
    // before it are applied. Without it the caller's read after its own change could miss that change.
    Futures::Future<Model> afterCallersViewEdits(const Owner& owner, Model model);
    Model findLive(DocInfoRegistry& registry, const QString& hash, const QByteArray& addr, const QString& docId);
    ListModel findListByAddress(DocListInfoRegistry& registry, const Owner& owner);
    // A model whose connection failed for good can serve nothing: its record is dropped, its
    // subscriptions ended, and the next request of the caller opens a new model on a new connection.
    template <class Registry>
    bool dropIfOwnerFailed(Registry& registry, typename Registry::iterator it);
    template <class Registry>
    void removeFailedOwners(Registry& registry);
    // Registers the record unless its unique key is taken, and returns the model now registered there.
    Model insert(DocInfoRegistry& registry, DocInfo record);
    ListModel insert(DocListInfoRegistry& registry, DocListInfo record);
    DocInfo record(const Korrin::TokenHash& hash, const QByteArray& remoteAddr, Model model) const;
    DocListInfo record(const Korrin::TokenHash& hash, const QByteArray& remoteAddr, ListModel model) const;
    // The token's model in the registry, else the one make() builds, registered under the token; "Not
    // implemented" when no factory was given.
    template <class Registry, class Make>
    auto subscribeByToken(Registry& registry, const Korrin::TokenHash& hash, bool hasFactory, Make make);

    template <class Fn>
    void forEachRegistry(Fn&& fn);
    template <class Fn>
    void forEachRegistry(Fn&& fn) const;
    template <class Registry>
    void removeUnused(Registry& registry, int maxIdleSeconds);
    void removeArchived(DocInfoRegistry& registry);
    template <class Registry>
    void revokeByToken(Registry& registry, const Korrin::TokenHash& hash);
    template <class Registry>
    void revokeByUserId(Registry& registry, int userId);
    template <class Registry>
    void updateUser(Registry& registry, const Korrin::User& user);
    template <class Registry>
    bool unsubscribe(Registry& registry, int requestId);
    template <class Registry>
    static void getSubscribers(const Registry& registry, std::set<int>& ids);
    template <class Registry>
    static void getTokens(const Registry& registry, std::set<QString>& hashes);
    // Ends every subscription of the model, in ascending request id order, with the status.
    template <class ModelT>
    void endSubscriptions(ModelT& model, FxErrorCodeEnum code, const QString& message)
    {
        for (int id : model.subscribers()) {
            model.unsubscribe(id);
            m_endedSubscriptions.insert(id);
            if (m_services.sendErrorStatus)
                m_services.sendErrorStatus(id, code, message);
        }
    }

    // Continuations on the main thread that outlive the registry (at shutdown) find this expired.
    std::shared_ptr<void> m_alive = std::make_shared<int>(0);
    Services m_services;
    ModelFactories m_factories;
    std::function<RegistryClock::time_point()> m_now;
    CanvasReadCheck m_mayReadCanvas;
    CanvasEditCheck m_mayEditCanvas;

    DocListInfoRegistry m_canvasListModels;
    DocListInfoRegistry m_clientListModels;
    DocListInfoRegistry m_usersListModels;
    DocListInfoRegistry m_groupsListModels;
    DocInfoRegistry m_canvasModels;
    DocInfoRegistry m_clientStateModels;
    DocInfoRegistry m_serverIndexModels;
    DocInfoRegistry m_groupMembersModels;
    DocInfoRegistry m_apiTokensModels;
    DocInfoRegistry m_serverConfigModels;
    DocInfoRegistry m_auditLogModels;
    struct CanvasViewRecord {
        std::shared_ptr<CanvasView> view;
        RegistryClock::time_point lastAccess;
    };
    std::map<QString, CanvasViewRecord> m_canvasViews;
    // The connection of a caller served by a view or by another caller's model holds no model to keep it
    // open, so it is kept here until the caller has been idle as long as a model may be: without it every
    // such request would open a connection and log in anew.
    struct KeptReader {
        Owner owner;
        RegistryClock::time_point lastAccess;
        // The number of the caller's last change made through the view (m_viewEdits then), 0 for none.
        uint64_t lastViewEdit = 0;
    };
    std::map<const ConnectionOwner*, KeptReader> m_keptReaders;
    // Changes answered through the views so far; a model's record and a kept reader note where they stand.
    uint64_t m_viewEdits = 0;
    void keepReader(const Owner& owner);
    // The streams that views feed, by request id, with the view and the caller's connection.
    struct ViewStream {
        std::shared_ptr<CanvasView> view;
        Owner owner;
    };
    std::map<int, ViewStream> m_viewStreams;
    // Ends the open view streams whose caller matches, in ascending request id order, with the status.
    void endViewStreams(const std::function<bool(const ConnectionOwner& owner)>& match, FxErrorCodeEnum code,
                        const QString& message);
    bool unsubscribeViewStream(int requestId);
    void getViewStreams(std::set<int>& ids) const;
    std::set<int> m_endedSubscriptions;
    Model m_guestServerConfigModel;
    ListModel m_guestUsersModel;
};

} // namespace Calloway
