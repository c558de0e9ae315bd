/*
 * Collects unused models, ends subscriptions when a token or user is revoked, and finds
 * subscriptions by request ID. Several entry points hand a helper to forEachRegistry, and the
 * helper walks the index that suits it: by model for sweeps, by token or user for revocation.
 * Canvas views, view streams and kept readers live in maps of their own and are handled beside the
 * registries. Revocation leaves the model records in place for a later collection, while the
 * archive sweep erases records and notes the cut-off subscriber IDs in m_endedSubscriptions, which
 * unsubscribe consults last.
 */
#include "Calloway/registry/ModelRegistry.h"

#include "Calloway/registry/CanvasView.h"
#include "Calloway/registry/ConnectionOwner.h"

#include "accounts/AuthHandler.h"
#include "client/ClientToServerConnection.h"
#include "ferrow/StringUtils.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <chrono>
#include <iterator>
#include <typeinfo>

namespace Calloway {

using namespace RegistryIndex;

// The order in which collection and revocation visit the registries.
template <class Fn>
void ModelRegistry::forEachRegistry(Fn&& fn)
{
    // A registry left out of this list would miss idle collection, token renewal, revocation and
    // the counts. unsubscribe(int) and unsubscribeArchivedDocuments name their registries
    // themselves, so a new registry has to be considered there too.
    fn(m_canvasListModels);
    fn(m_clientListModels);
    fn(m_clientStateModels);
    fn(m_canvasModels);
    fn(m_serverIndexModels);
    fn(m_groupMembersModels);
    fn(m_apiTokensModels);
    fn(m_usersListModels);
    fn(m_groupsListModels);
    fn(m_serverConfigModels);
    fn(m_auditLogModels);
}

template <class Fn>
void ModelRegistry::forEachRegistry(Fn&& fn) const
{
    // One list serves both overloads: the cast gives up const, and the lambda's const parameter
    // restores it before fn sees a registry.
    const_cast<ModelRegistry*>(this)->forEachRegistry([&](const auto& registry) { fn(registry); });
}

// Idle time is cut to whole seconds and an entry becomes removable once it reaches maxIdleSeconds.
// With a limit of 60, an entry last used 59.9 s ago counts as 59 and stays, and at 60 s it may go.
// The archive sweep at the end ignores this limit.
void ModelRegistry::unsubscribeUnusedDocuments(int maxIdleSeconds)
{
    FERROW_ASSERT_MAIN_THREAD();
    forEachRegistry([&](auto& registry) { removeUnused(registry, maxIdleSeconds); });
    const auto now = m_now();
    // Erasing drops the registry's reference only. A read still waiting for the view to load holds
    // its own, which is why streamFromView looks the view up again before it records a stream.
    for (auto it = m_canvasViews.begin(); it != m_canvasViews.end();) {
        const long long idle = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.lastAccess).count();
        // A view that feeds streams is in use.
        const bool used = idle < maxIdleSeconds || it->second.view->hasStreams();
        it = used ? std::next(it) : m_canvasViews.erase(it);
    }
    for (auto it = m_keptReaders.begin(); it != m_keptReaders.end();) {
        const long long idle = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.lastAccess).count();
        // An owner without a connection does not count as failed, so such a reader leaves by idle
        // time.
        const auto connection = it->second.owner->connection();
        // A connection that failed serves nothing more: the caller's next request opens a new one.
        const bool failed = connection && connection->state() == Korrin::ConnectionFailedPermanent;
        // The whole condition comes before the "?": a reader stays while it is both recent and not
        // failed. One idle for 5 s under a limit of 60 is still erased if its connection failed
        // for good.
        it = idle < maxIdleSeconds && !failed ? std::next(it) : m_keptReaders.erase(it);
    }
    unsubscribeArchivedDocuments();
}

template <class Registry>
void ModelRegistry::removeUnused(Registry& registry, int maxIdleSeconds)
{
    const auto now = m_now();
    auto& index = registry.template get<byModel>();
    for (auto it = index.begin(); it != index.end();) {
        const long long idle = std::chrono::duration_cast<std::chrono::seconds>(now - it->lastAccess).count();
        const auto& model = *it->model;
        // One of these reasons is enough to keep a model, so a model idle for an hour stays while
        // it has a single subscriber or an upload in progress.
        if (idle < maxIdleSeconds || model.hasSubscribers() || model.hasUploadingAssets() || !model.isGcAllowed()) {
            ++it;
            continue;
        }
        // Traced before the erase, because the reference to the model may not outlive its record.
        Ferrow::Trace::traceMsg("RestapiGC", Ferrow::Trace::Debug,
                                "%s (%p) was not accessed for the %lld seconds and will be deallocated",
                                Ferrow::StringUtils::demangle(typeid(model)).constData(),
                                static_cast<const void*>(&model), idle);
        it = index.erase(it);
    }
}

// Unlike the idle sweep, neither pass here looks at the last access or is held back by
// subscribers. Uploads in progress and isGcAllowed still protect a model in both.
void ModelRegistry::unsubscribeArchivedDocuments()
{
    FERROW_ASSERT_MAIN_THREAD();
    removeArchived(m_canvasModels);
    removeArchived(m_clientStateModels);
    removeArchived(m_serverIndexModels);
    removeArchived(m_groupMembersModels);
    removeArchived(m_apiTokensModels);
    removeFailedOwners(m_canvasListModels);
    removeFailedOwners(m_clientListModels);
    removeFailedOwners(m_clientStateModels);
    removeFailedOwners(m_canvasModels);
    removeFailedOwners(m_serverIndexModels);
}

void ModelRegistry::removeArchived(DocInfoRegistry& registry)
{
    auto& index = registry.get<byModel>();
    for (auto it = index.begin(); it != index.end();) {
        const auto& model = *it->model;
        if (!model.hasBeenArchived() || model.hasUploadingAssets() || !model.isGcAllowed()) {
            ++it;
            continue;
        }
        // The model has told its subscribers that its document is gone; the front end ends them.
        const auto ids = model.subscribers();
        // These IDs no longer belong to a model, yet their holders may still unsubscribe. If 7 and
        // 9 are noted here, a later unsubscribe(7) removes 7 from the set without an error, and a
        // second unsubscribe(7) is traced as unknown.
        m_endedSubscriptions.insert(ids.begin(), ids.end());
        it = index.erase(it);
    }
}

template <class Registry>
void ModelRegistry::removeFailedOwners(Registry& registry)
{
    auto& index = registry.template get<byModel>();
    for (auto it = index.begin(); it != index.end();) {
        // The successor is taken first, since dropIfOwnerFailed may remove the record that the
        // current iterator points to.
        auto next = std::next(it);
        if (!it->model->hasUploadingAssets() && it->model->isGcAllowed())
            dropIfOwnerFailed(registry, it);
        it = next;
    }
}

// Keeps tokens valid while somebody still listens through them. The set merges duplicates, so
// three subscribed models under two tokens lead to two validations.
void ModelRegistry::renewActiveSubscribersTokens() const
{
    std::set<QString> hashes;
    forEachRegistry([&](const auto& registry) { getTokens(registry, hashes); });
    for (const auto& [requestId, stream] : m_viewStreams) {
        // An entry can outlast its stream in the view, and a stream that is no longer fed must not
        // prolong its token.
        if (stream.view->feedsStream(requestId))
            hashes.insert(stream.owner->tokenHash().text());
    }
    if (!m_services.authHandler)
        return;
    for (const QString& hash : hashes) {
        // The outcome is not examined: the service moves a live token's end of validity forward.
        (void)m_services.authHandler->validateTokenHash(Korrin::TokenHash::fromStored(hash));
    }
}

template <class Registry>
void ModelRegistry::getTokens(const Registry& registry, std::set<QString>& hashes)
{
    for (const auto& record : registry.template get<byModel>()) {
        // A cached model without subscribers does not extend the life of its token.
        if (record.model->hasSubscribers())
            hashes.insert(record.tokenHash.text());
    }
}

void ModelRegistry::onAuthTokenRevoked(const Korrin::TokenHash& hash)
{
    FERROW_ASSERT_MAIN_THREAD();
    forEachRegistry([&](auto& registry) { revokeByToken(registry, hash); });
    endViewStreams([&hash](const ConnectionOwner& owner) { return owner.tokenHash().text() == hash.text(); },
                   GCI_UNAUTHORIZED, QStringLiteral("Invalid token"));
    // A kept reader holds its owner strongly, so the entry goes too and the registry stops keeping
    // that owner alive.
    std::erase_if(m_keptReaders, [&hash](const auto& kept) {
        return kept.second.owner->tokenHash().text() == hash.text();
    });
}

void ModelRegistry::onUserRevoked(int userId)
{
    FERROW_ASSERT_MAIN_THREAD();
    forEachRegistry([&](auto& registry) {
        // The users list is spared here, and a forced onUserChanged ends it separately. The lambda
        // is instantiated for different registry types, so the addresses are compared as void
        // pointers.
        if (&registry != static_cast<void*>(&m_usersListModels))
            revokeByUserId(registry, userId);
    });
    endViewStreams(
        [userId](const ConnectionOwner& owner) {
            // The user is known through the connection alone, so an owner that has none does not
            // match.
            const auto connection = owner.connection();
            return connection && connection->userId() == static_cast<unsigned int>(userId);
        },
        GCI_UNAUTHORIZED, QStringLiteral("Invalid user"));
    std::erase_if(m_keptReaders, [userId](const auto& kept) {
        const auto connection = kept.second.owner->connection();
        return connection && connection->userId() == static_cast<unsigned int>(userId);
    });
}

void ModelRegistry::onUserUpdated(const Korrin::User& user)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Models receive the new user data before a blocked user's subscriptions are ended.
    forEachRegistry([&](auto& registry) { updateUser(registry, user); });
    if (user.blocked)
        onUserRevoked(user.id);
}

void ModelRegistry::onUserChanged(const Korrin::User& user, bool forced)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!forced) {
        onUserUpdated(user);
        return;
    }
    // A forced change skips updateUser and ends the users list subscriptions as well, whether or
    // not the user is blocked.
    revokeByUserId(m_usersListModels, user.id);
    onUserRevoked(user.id);
}

template <class Registry>
void ModelRegistry::revokeByToken(Registry& registry, const Korrin::TokenHash& hash)
{
    // An unknown token gives an empty range, and the loop does nothing.
    auto range = registry.template get<byToken>().equal_range(hash.text());
    for (auto it = range.first; it != range.second; ++it)
        endSubscriptions(*it->model, GCI_UNAUTHORIZED, QStringLiteral("Invalid token"));
}

template <class Registry>
void ModelRegistry::revokeByUserId(Registry& registry, int userId)
{
    auto range = registry.template get<byUserId>().equal_range(userId);
    for (auto it = range.first; it != range.second; ++it)
        endSubscriptions(*it->model, GCI_UNAUTHORIZED, QStringLiteral("Invalid user"));
}

template <class Registry>
void ModelRegistry::updateUser(Registry& registry, const Korrin::User& user)
{
    auto range = registry.template get<byUserId>().equal_range(user.id);
    for (auto it = range.first; it != range.second; ++it)
        it->model->setActingUser(user);
}

void ModelRegistry::unsubscribe(int requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The chain stops at the first holder of the ID, so an ID is expected to live in one place.
    // View streams are tried after the registries.
    const bool found = unsubscribe(m_canvasListModels, requestId) || unsubscribe(m_clientListModels, requestId) ||
                       unsubscribe(m_clientStateModels, requestId) || unsubscribe(m_serverIndexModels, requestId) ||
                       unsubscribe(m_usersListModels, requestId) || unsubscribe(m_groupsListModels, requestId) ||
                       unsubscribe(m_serverConfigModels, requestId) || unsubscribe(m_auditLogModels, requestId) ||
                       unsubscribe(m_canvasModels, requestId) || unsubscribe(m_groupMembersModels, requestId) ||
                       unsubscribe(m_apiTokensModels, requestId) || unsubscribeViewStream(requestId);
    if (found)
        return;
    if (m_endedSubscriptions.erase(requestId) == 0)
        Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "No subscription with ID %d found", requestId);
}

template <class Registry>
bool ModelRegistry::unsubscribe(Registry& registry, int requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The request ID is not a key of this index, so the search is linear.
    for (const auto& record : registry.template get<byModel>()) {
        if (record.model->hasSubscriber(requestId)) {
            // The idle period restarts when a subscriber leaves. With a limit of 60, a model
            // followed for an hour remains for about another minute instead of going in the next
            // sweep.
            record.lastAccess = m_now();
            record.model->unsubscribe(requestId);
            return true;
        }
    }
    return false;
}

std::set<int> ModelRegistry::subscribers() const
{
    std::set<int> ids;
    forEachRegistry([&](const auto& registry) { getSubscribers(registry, ids); });
    // Streams fed by views count as subscribers, while IDs in m_endedSubscriptions do not.
    getViewStreams(ids);
    return ids;
}

template <class Registry>
void ModelRegistry::getSubscribers(const Registry& registry, std::set<int>& ids)
{
    for (const auto& record : registry.template get<byModel>()) {
        if (record.model->hasSubscribers()) {
            // Kept in a local so that begin and end come from the same container.
            const auto own = record.model->subscribers();
            ids.insert(own.begin(), own.end());
        }
    }
}

size_t ModelRegistry::modelCount() const
{
    size_t count = 0;
    // Counts records with or without subscribers, but not views, streams or kept readers.
    forEachRegistry([&](const auto& registry) { count += registry.size(); });
    return count;
}

} // namespace Calloway
