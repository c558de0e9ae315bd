/*
 * Finds or makes the model that answers a caller's request, so that repeated requests share one
 * model. A subscribe call picks the registry for the document type and looks for a record under
 * the caller's key; on a miss a factory builds the model, which goes through record() and
 * insert(). Where the server or the account store must answer first, the rest runs in a
 * continuation on the main thread, which checks that the registry still lives and looks again,
 * because other requests ran meanwhile. Lookups refresh lastAccess, and those for models tied to a
 * connection also drop records whose connection failed for good.
 */
#include "Calloway/registry/ModelRegistry.h"

#include "Calloway/registry/CanvasView.h"
#include "Calloway/rest/RestapiError.h"
#include "Calloway/registry/ConnectionOwner.h"
#include "Calloway/rest/DocumentTypeNames.h"

#include "accounts/UserManager.h"
#include "client/ClientToServerConnection.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "core/DocumentState.h"
#include "client/Documents.h"
#include "ferrow/ThreadAffinity.h"
#include "quillon/documents/SharedCanvas.h"
#include "ferrow/Trace.h"
#include "quillon/serverindex/ServerIndex.h"

namespace Calloway {

using namespace RegistryIndex;

namespace {

// Answers for a model kind whose factory or check was not set in ModelFactories. The error travels
// in the future, so the caller handles it like a failure from the server.
template <class T>
Futures::Future<T> notImplemented()
{
    return Futures::makeFuture<T>(RestapiError(QStringLiteral("Not implemented"), GCI_NOT_IMPLEMENTED));
}

// Thrown into a continuation that runs after the registry is gone; nothing is answered for it then.
void requireAlive(const std::weak_ptr<void>& alive)
{
    // A continuation must call this before it touches its captured `this`. Testing without locking
    // is enough because the registry and its continuations share the main thread, so the registry
    // cannot go away between the test and the end of the continuation.
    if (alive.expired())
        throw std::runtime_error("The model registry has stopped");
}

template <class T>
Futures::Future<T> failed(const QString& message, FxErrorCodeEnum code)
{
    return Futures::makeFuture<T>(RestapiError(message, code));
}

// Both types are served by the one server index model of a caller, so the lookups treat them
// alike.
bool isServerIndexType(FxDocumentType type)
{
    return type == GCI_SERVER_INDEX || type == GCI_SERVER_INDEX_PERMISSIONS;
}

} // namespace

ModelRegistry::ModelRegistry(Services services)
    : m_services(std::move(services)), m_now([] { return RegistryClock::now(); })
{
}

// Releasing m_alive here is what makes continuations still waiting stop in requireAlive instead of
// using a destroyed registry.
ModelRegistry::~ModelRegistry() = default;

// The values follow the field order of ModelRecord, so a field added there must be added here in
// the same place. The owner is left empty: callers whose model depends on a connection set it
// before insert(), since without it dropIfOwnerFailed cannot notice that the connection failed.
// The current m_viewEdits marks the changes made before this record as already heard by the model.
DocInfo ModelRegistry::record(const Korrin::TokenHash& hash, const QByteArray& remoteAddr, Model model) const
{
    return DocInfo{hash, remoteAddr, m_now(), std::move(model), {}, m_viewEdits};
}

DocListInfo ModelRegistry::record(const Korrin::TokenHash& hash, const QByteArray& remoteAddr, ListModel model) const
{
    return DocListInfo{hash, remoteAddr, m_now(), std::move(model), {}, 0};
}

// Looks up the exact caller and document, and treats an archived model or one with a failed
// connection as a miss. The registries keyed by token only pass an empty address, which matches
// the empty address their records were stored with.
ModelRegistry::Model ModelRegistry::findLive(DocInfoRegistry& registry, const QString& hash, const QByteArray& addr,
                                            const QString& docId)
{
    auto& index = registry.get<byIpTokenAndDocId>();
    // The tuple must keep the order of the composite key: token text, address, document id.
    auto it = index.find(std::make_tuple(hash, addr, docId));
    // The archived test comes first, so an archived record stays in place for the clean-up.
    // dropIfOwnerFailed takes an iterator of the container's first index, hence the projection to
    // byModel. When it returns true the record is erased and `it` is no longer valid, so nothing
    // may read it after that.
    if (it == index.end() || it->model->hasBeenArchived() || dropIfOwnerFailed(registry, registry.project<byModel>(it)))
        return {};
    it->lastAccess = m_now();
    return it->model;
}

ModelRegistry::Model ModelRegistry::insert(DocInfoRegistry& registry, DocInfo record)
{
    // The record is copied in, not moved, because it may be inserted a second time and its model
    // is read below. On a clash `it` points to the record that holds the unique key; if that one's
    // connection has failed, it is dropped and the insertion tried again. The document id in the
    // key comes from the model's docId(), not from the text of the request.
    auto [it, inserted] = registry.insert(record);
    if (!inserted && dropIfOwnerFailed(registry, it))
        std::tie(it, inserted) = registry.insert(record);
    // A request that missed while another one made the same model uses the registered one; an archived
    // model keeps its record until the collector drops it, and the new model serves only its request.
    if (inserted || it->model->hasBeenArchived())
        return record.model;
    it->lastAccess = m_now();
    return it->model;
}

ModelRegistry::ListModel ModelRegistry::insert(DocListInfoRegistry& registry, DocListInfo record)
{
    // The clash here is on token and address, or on the token alone where the address is empty.
    // Unlike for documents there is no archived case, so the caller gets either its own model or
    // the registered one.
    auto [it, inserted] = registry.insert(record);
    if (!inserted && dropIfOwnerFailed(registry, it))
        std::tie(it, inserted) = registry.insert(record);
    if (inserted)
        return record.model;
    it->lastAccess = m_now();
    return it->model;
}

// Chooses the registry by document type. Kinds kept per connection get the whole owner, while
// groups, tokens, server configuration and audit log get only the token hash, so one token shares
// those models across addresses. Canvases, the server index and their permission types take the
// default branch.
Futures::Future<ModelRegistry::Model> ModelRegistry::subscribeDocument(const Owner& owner, const Korrin::User& user,
                                                                     const QString& docId, FxDocumentType type)
{
    FERROW_ASSERT_MAIN_THREAD();
    switch (type) {
    case GCI_CLIENT: {
        // The online check runs before the lookup in subscribeClientState, so a model registered
        // earlier is not handed out once the client has gone offline. A missing check reports "Not
        // implemented"; with the check set, a missing connection is reported as an offline client.
        const auto connection = owner->connection();
        if (connection && m_factories.isClientOnline && m_factories.isClientOnline(connection->documents(), docId))
            return subscribeClientState(docId, user, owner);
        if (!m_factories.isClientOnline)
            return notImplemented<Model>();
        return failed<Model>(QStringLiteral("Client %1 is offline").arg(docId), GCI_NOT_FOUND);
    }
    case GCI_USER:
        return failed<Model>(QStringLiteral("GCI_USER doesn't have document model"), GCI_INTERNAL_SERVER_ERROR);
    case GCI_GROUP:
        return subscribeGroupMembers(docId, user, owner->tokenHash());
    case GCI_SERVER_CONFIG:
        return subscribeServerConfig(user, owner->tokenHash());
    case GCI_API_TOKENS:
        return subscribeApiTokens(docId, user, owner->tokenHash());
    case GCI_AUDIT_LOG:
        return subscribeAuditLog(user, owner->tokenHash());
    default:
        return subscribeCanvasOrIndex(owner, user, docId, type);
    }
}

Futures::Future<ModelRegistry::Model> ModelRegistry::subscribeCanvasOrIndex(const Owner& owner, const Korrin::User& user,
                                                                          const QString& docId, FxDocumentType type)
{
    if (auto model = findDocumentModelById(docId, owner, type)) {
        // The right may have changed since the model subscribed: its next refusal follows the server's.
        const auto caller = owner->connection();
        if (type == GCI_CANVAS && caller && m_mayEditCanvas) {
            // An empty answer means the server cannot tell, and the model then keeps the right it
            // had.
            if (const std::optional<bool> editable = m_mayEditCanvas(*caller, docId.toUtf8()))
                model->setEditable(*editable);
        }
        return Futures::makeFuture(std::move(model));
    }

    const auto connection = owner->connection();
    // Both values go into a single arg() call, so a document id that itself contains "%2" is not
    // substituted again.
    const QString notFound = QStringLiteral("%1 %2 was not found").arg(fxDoctypeDisplayName(type), docId);
    if (!connection)
        return failed<Model>(notFound, GCI_NOT_FOUND);

    // The lambda runs at once, so capturing by reference is fine here, unlike in the continuation
    // below, which copies what it needs. A canvas is subscribed by its id alone; the other types
    // first need their document info.
    Futures::Future<std::shared_ptr<Korrin::DocumentConnection>> subscription = [&] {
        if (type == GCI_CANVAS)
            return connection->subscribeCanvas(docId.toUtf8());
        const auto info = findDocumentInfoById(docId.toUtf8(), owner, type);
        if (!info)
            return Futures::makeFuture<std::shared_ptr<Korrin::DocumentConnection>>(RestapiError(notFound, GCI_NOT_FOUND));
        // An id may exist but belong to another kind of document. Refusing it here keeps
        // addDocumentConnection, which goes by the document's real type, from registering a model
        // of a kind the caller did not ask for.
        if (info->documentType() != fxDocTypeToQuillon(type))
            return Futures::makeFuture<std::shared_ptr<Korrin::DocumentConnection>>(RestapiError(
                QStringLiteral("%1 is not a %2").arg(docId, fxDoctypeDisplayName(type)), GCI_NOT_FOUND));
        return connection->subscribeDocument(info, QString(), Korrin::MainPassword, true);
    }();

    // The continuation holds its own copy of the owner, which keeps the caller's connection owner
    // alive during the wait. Errors are thrown here rather than returned, because the continuation
    // yields a plain model.
    return std::move(subscription)
        .via(m_services.mainThread)
        .thenValue([this, alive = std::weak_ptr<void>(m_alive), owner, user, docId,
                    type](std::shared_ptr<Korrin::DocumentConnection> documentConnection) {
            requireAlive(alive);
            if (!documentConnection)
                throw RestapiError(QStringLiteral("Document %1 could not be subscribed to").arg(docId), GCI_NOT_FOUND);
            // Another request may have registered the model while this one waited for the document.
            if (auto model = findDocumentModelById(docId, owner, type))
                return model;
            return addDocumentConnection(documentConnection, owner, user);
        });
}

// Finds the caller's registered model without opening anything; empty means the caller has none
// that can be used. A canvas and its permissions share one model, so a request for either finds
// the model made for the other.
ModelRegistry::Model ModelRegistry::findDocumentModelById(const QString& docId, const Owner& owner,
                                                           FxDocumentType type)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto key = std::make_tuple(owner->tokenHash().text(), owner->remoteAddr());
    if (isServerIndexType(type)) {
        // The document id is ignored for the server index: a caller has one such model, found by
        // token and address. This is why subscribeCanvasList can ask for it with an empty id.
        auto& index = m_serverIndexModels.get<byIpToken>();
        auto it = index.find(key);
        if (it == index.end() || dropIfOwnerFailed(m_serverIndexModels, m_serverIndexModels.project<byModel>(it)))
            return {};
        it->lastAccess = m_now();
        return it->model;
    }
    if (type == GCI_CANVAS || type == GCI_CANVAS_PERMISSIONS)
        return findLive(m_canvasModels, owner->tokenHash().text(), owner->remoteAddr(), docId);
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "Unexpected document type %d", int(type));
    return {};
}

std::shared_ptr<Korrin::DocumentInfo> ModelRegistry::findDocumentInfoById(const QByteArray& docId, const Owner& owner,
                                                                         FxDocumentType type) const
{
    const auto connection = owner->connection();
    const auto documents = connection ? connection->documents() : nullptr;
    if (!documents)
        return {};
    if (isServerIndexType(type)) {
        // The id is not used here either; the first server index in the ActiveAutosave state is
        // taken, and others are passed over.
        for (const auto& info : documents->documentsByType(Quillon::ServerIndex::documentType())) {
            if (info->documentState() == Korrin::ActiveAutosave)
                return info;
        }
        Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "There's no active server-index on the server");
        return {};
    }
    return documents->findDocumentInfoById(docId);
}

// Wraps an opened document in the model for its actual type and registers it. The returned model
// may differ from the one built here, when insert() finds another already registered. A missing
// factory throws, which becomes a failed future inside a continuation but reaches a direct caller
// as an exception. An unsupported type gives an empty model.
ModelRegistry::Model ModelRegistry::addDocumentConnection(const std::shared_ptr<Korrin::DocumentConnection>& connection,
                                                         const Owner& owner, const Korrin::User& user)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto info = connection->documentInfo();
    const QByteArray type = info ? info->documentType() : QByteArray();
    if (type == Quillon::SharedCanvas::documentType()) {
        if (!m_factories.widgetTreeModel)
            throw RestapiError(QStringLiteral("Not implemented"), GCI_NOT_IMPLEMENTED);
        auto rec = record(owner->tokenHash(), owner->remoteAddr(), m_factories.widgetTreeModel(owner, user, connection));
        // Set before insert(), because the registry stores a copy of the record and the owner set
        // afterwards would not reach it.
        rec.owner = owner;
        return insert(m_canvasModels, std::move(rec));
    }
    if (type == Quillon::ServerIndex::documentType()) {
        if (!m_factories.serverIndexModel)
            throw RestapiError(QStringLiteral("Not implemented"), GCI_NOT_IMPLEMENTED);
        auto rec = record(owner->tokenHash(), owner->remoteAddr(),
                          m_factories.serverIndexModel(owner, user, connection, m_services.authHandler));
        rec.owner = owner;
        return insert(m_serverIndexModels, std::move(rec));
    }
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "Document %s has unsupported type %s",
                            info ? info->documentId().constData() : "", type.constData());
    return {};
}

Futures::Future<ModelRegistry::ListModel> ModelRegistry::subscribeDocumentList(const Owner& owner,
                                                                             const Korrin::User& user,
                                                                             FxDocumentType type)
{
    FERROW_ASSERT_MAIN_THREAD();
    switch (type) {
    case GCI_CANVAS:
    case GCI_CANVAS_PERMISSIONS:
        return subscribeCanvasList(owner, user);
    case GCI_CLIENT:
        return subscribeClientList(owner, user);
    case GCI_USER:
        return subscribeUsersList(owner, user);
    case GCI_GROUP:
        return subscribeGroupsList(owner, user);
    default:
        return failed<ListModel>(QStringLiteral("Unsupported document type: %1").arg(int(type)),
                                 GCI_INTERNAL_SERVER_ERROR);
    }
}

// The list counterpart of findLive: the key has no document id, and only a connection that failed
// for good turns a found record into a miss.
ModelRegistry::ListModel ModelRegistry::findListByAddress(DocListInfoRegistry& registry, const Owner& owner)
{
    auto& index = registry.get<byIpToken>();
    auto it = index.find(std::make_tuple(owner->tokenHash().text(), owner->remoteAddr()));
    if (it == index.end() || dropIfOwnerFailed(registry, registry.project<byModel>(it)))
        return {};
    it->lastAccess = m_now();
    return it->model;
}

Futures::Future<ModelRegistry::ListModel> ModelRegistry::subscribeCanvasList(const Owner& owner,
                                                                           const Korrin::User& user)
{
    if (auto model = findListByAddress(m_canvasListModels, owner))
        return Futures::makeFuture(std::move(model));
    // Tested before the server index is requested, so no document is opened for a list that could
    // not be built.
    if (!m_factories.canvasListModel)
        return notImplemented<ListModel>();
    // Going through subscribeDocument registers the server index model as well, so later requests
    // of this caller for the index reuse it.
    return subscribeDocument(owner, user, QString(), GCI_SERVER_INDEX)
        .via(m_services.mainThread)
        .thenValue([this, alive = std::weak_ptr<void>(m_alive), owner, user](Model serverIndex) {
            requireAlive(alive);
            // Without an isServerIndexModel check, any model that is not empty is accepted.
            const bool isIndex = serverIndex && (!m_factories.isServerIndexModel ||
                                                 m_factories.isServerIndexModel(*serverIndex));
            if (!isIndex)
                throw RestapiError(QStringLiteral("Unexpected model type for server index"), GCI_INTERNAL_SERVER_ERROR);
            // Another request of this caller may have made the list while the folder tree was opened.
            if (auto model = findListByAddress(m_canvasListModels, owner))
                return model;
            auto rec = record(owner->tokenHash(), owner->remoteAddr(),
                              m_factories.canvasListModel(owner, user, serverIndex, m_services.authHandler));
            rec.owner = owner;
            return insert(m_canvasListModels, std::move(rec));
        });
}

Futures::Future<ModelRegistry::ListModel> ModelRegistry::subscribeClientList(const Owner& owner,
                                                                           const Korrin::User& user)
{
    if (auto model = findListByAddress(m_clientListModels, owner))
        return Futures::makeFuture(std::move(model));
    if (!m_factories.clientListModel)
        return notImplemented<ListModel>();
    // Nothing waits between the lookup above and this insertion, so no second lookup is needed,
    // unlike in subscribeCanvasList.
    auto rec = record(owner->tokenHash(), owner->remoteAddr(), m_factories.clientListModel(owner, user));
    rec.owner = owner;
    return Futures::makeFuture(insert(m_clientListModels, std::move(rec)));
}

namespace {

// The first record of a registry keyed by token only, its access time refreshed.
template <class Registry, class Now>
auto findByToken(Registry& registry, const Korrin::TokenHash& hash, const Now& now)
    -> decltype(registry.begin()->model)
{
    auto& index = registry.template get<byToken>();
    auto it = index.find(hash.text());
    if (it == index.end())
        return {};
    it->lastAccess = now();
    return it->model;
}

} // namespace

// Finds or makes a model kept once per token: two requests with one token from different addresses
// get the same model, because both use an empty address. The type make() returns selects the
// record() and insert() overloads. The return type is deduced, so this definition must stay above
// its callers.
template <class Registry, class Make>
auto ModelRegistry::subscribeByToken(Registry& registry, const Korrin::TokenHash& hash, bool hasFactory, Make make)
{
    using Found = decltype(make());
    if (auto model = findByToken(registry, hash, m_now))
        return Futures::makeFuture<Found>(std::move(model));
    // hasFactory is passed apart from make because make is a lambda that can always be called,
    // while the std::function inside it would throw if it were empty.
    if (!hasFactory)
        return notImplemented<Found>();
    return Futures::makeFuture<Found>(insert(registry, record(hash, QByteArray(), make())));
}

Futures::Future<ModelRegistry::ListModel> ModelRegistry::subscribeUsersList(const Owner& owner,
                                                                          const Korrin::User& user)
{
    return subscribeByToken(m_usersListModels, owner->tokenHash(), bool(m_factories.usersModel), [&] {
        return m_factories.usersModel(user, m_services.authHandler, m_services.userManager);
    });
}

Futures::Future<ModelRegistry::ListModel> ModelRegistry::subscribeGroupsList(const Owner& owner,
                                                                           const Korrin::User& user)
{
    return subscribeByToken(m_groupsListModels, owner->tokenHash(), bool(m_factories.groupsModel), [&] {
        return m_factories.groupsModel(user, m_services.authHandler, m_services.userManager);
    });
}

Futures::Future<ModelRegistry::Model> ModelRegistry::subscribeServerConfig(const Korrin::User& user,
                                                                         const Korrin::TokenHash& hash)
{
    return subscribeByToken(m_serverConfigModels, hash, bool(m_factories.serverConfigModel),
                            [&] { return m_factories.serverConfigModel(user); });
}

Futures::Future<ModelRegistry::Model> ModelRegistry::subscribeAuditLog(const Korrin::User& user,
                                                                     const Korrin::TokenHash& hash)
{
    return subscribeByToken(m_auditLogModels, hash, bool(m_factories.auditLogModel),
                            [&] { return m_factories.auditLogModel(user); });
}

Futures::Future<ModelRegistry::Model> ModelRegistry::subscribeClientState(const QString& clientId,
                                                                        const Korrin::User& user, const Owner& owner)
{
    if (auto model = findLive(m_clientStateModels, owner->tokenHash().text(), owner->remoteAddr(), clientId))
        return Futures::makeFuture(std::move(model));
    if (!m_factories.clientStateModel)
        return notImplemented<Model>();
    auto rec = record(owner->tokenHash(), owner->remoteAddr(), m_factories.clientStateModel(owner, user, clientId));
    rec.owner = owner;
    return Futures::makeFuture(insert(m_clientStateModels, std::move(rec)));
}

// Serves models whose document id is a number, making one only after lookUp has succeeded; if it
// fails, the continuation is skipped and the caller gets that error. An id that is not a number is
// refused before the factory is tested, so it gives a bad request even where the kind is not
// implemented.
Futures::Future<ModelRegistry::Model> ModelRegistry::subscribeNumbered(
    DocInfoRegistry& registry, const QString& id, const Korrin::TokenHash& hash, const QString& notANumber,
    const std::function<Futures::Future<Futures::Unit>(int)>& lookUp, const std::function<Model(int)>& make)
{
    if (auto model = findLive(registry, hash.text(), QByteArray(), id))
        return Futures::makeFuture(std::move(model));
    bool ok = false;
    // toInt also fails on values outside the range of int: "2147483648" is refused like "abc".
    const int number = id.toInt(&ok);
    if (!ok)
        return failed<Model>(notANumber.arg(id), GCI_BAD_REQUEST);
    if (!make)
        return notImplemented<Model>();
    // lookUp is called right away and need not outlive this call, while make is copied because it
    // runs later. The registry is captured by reference, which holds because it is a member of
    // this object and requireAlive runs first.
    return lookUp(number)
        .via(m_services.mainThread)
        .thenValue([this, alive = std::weak_ptr<void>(m_alive), &registry, hash, number, make](Futures::Unit) {
            requireAlive(alive);
            // The look-up let other requests run: one of them may have registered the model meanwhile.
            if (auto model = findLive(registry, hash.text(), QByteArray(), QString::number(number)))
                return model;
            // The second lookup uses the number's plain form. For "007" the first lookup searches
            // "007" and misses, toInt gives 7, and the second searches "7", so it finds a model
            // whose docId() is "7".
            return insert(registry, record(hash, QByteArray(), make(number)));
        });
}

Futures::Future<ModelRegistry::Model> ModelRegistry::subscribeGroupMembers(const QString& id, const Korrin::User& user,
                                                                         const Korrin::TokenHash& hash)
{
    // Stays empty when there is no factory, which subscribeNumbered reports as "Not implemented".
    // The user is captured by value because make runs after the look-up, when the caller's
    // reference may be gone.
    std::function<Model(int)> make;
    if (m_factories.groupMembersModel)
        make = [this, user](int groupId) {
            return m_factories.groupMembersModel(user, m_services.authHandler, m_services.userManager, groupId);
        };
    return subscribeNumbered(
        m_groupMembersModels, id, hash, QStringLiteral("Group ID %1 is not an integer"),
        [this](int groupId) { return m_services.userManager->findGroupById(groupId).thenValue([](const Korrin::Group&) {}); },
        make);
}

Futures::Future<ModelRegistry::Model> ModelRegistry::subscribeApiTokens(const QString& id, const Korrin::User& user,
                                                                      const Korrin::TokenHash& hash)
{
    std::function<Model(int)> make;
    if (m_factories.apiTokensModel)
        make = [this, user](int userId) { return m_factories.apiTokensModel(user, m_services.authHandler, userId); };
    return subscribeNumbered(
        m_apiTokensModels, id, hash, QStringLiteral("User ID %1 is not an integer"),
        [this](int userId) { return m_services.userManager->findUserById(userId).thenValue([](const Korrin::User&) {}); },
        make);
}

Futures::Future<ModelRegistry::Model> ModelRegistry::subscribeGuestServerConfig()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_guestServerConfigModel) {
        if (!m_factories.serverConfigModel)
            return notImplemented<Model>();
        // This model is held by the member and not by a registry, so it has no token, address or
        // access time.
        m_guestServerConfigModel = m_factories.serverConfigModel(Korrin::UserManager::defaultGuestUserWithoutGroups());
    }
    // A copy of the pointer goes into the future, so the member keeps the model for the next call.
    return Futures::makeFuture(Model(m_guestServerConfigModel));
}

Futures::Future<ModelRegistry::ListModel> ModelRegistry::subscribeGuestUsersModel()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_guestUsersModel) {
        if (!m_factories.usersModel)
            return notImplemented<ListModel>();
        m_guestUsersModel = m_factories.usersModel(Korrin::UserManager::defaultGuestUserWithoutGroups(),
                                                   m_services.authHandler, m_services.userManager);
    }
    return Futures::makeFuture(ListModel(m_guestUsersModel));
}

} // namespace Calloway

namespace Calloway {

// Returns true only when the record was erased, and then the iterator must not be used again.
// Records without an owner, and connections in any state other than a permanent failure, are left
// alone, so a connection that may still recover keeps its model and subscriptions.
template <class Registry>
bool ModelRegistry::dropIfOwnerFailed(Registry& registry, typename Registry::iterator it)
{
    const auto owner = it->owner.lock();
    const auto connection = owner ? owner->connection() : nullptr;
    if (!connection || connection->state() != Korrin::ConnectionFailedPermanent)
        return false;
    // The subscriptions are ended before the erase, because the record may hold the last reference
    // to the model. Each subscriber gets the error status, so no stream is left waiting on a dead
    // connection.
    endSubscriptions(*it->model, GCI_INTERNAL_SERVER_ERROR,
                     QStringLiteral("Unexpected disconnection of the internal server connection"));
    registry.erase(it);
    return true;
}

// The template is defined in this source file, so these instantiations make it available to other
// source files for both registry types.
template bool ModelRegistry::dropIfOwnerFailed(DocInfoRegistry&, DocInfoRegistry::iterator);
template bool ModelRegistry::dropIfOwnerFailed(DocListInfoRegistry&, DocListInfoRegistry::iterator);

} // namespace Calloway
