// The back end's side of the model registry: the front end's unsubscribe, the clean-up timer's slots and
// the account events that end subscriptions.
#include "Calloway/gateway/Calloway.h"

#include "ferrow/Trace.h"

namespace Calloway {

namespace {
constexpr int kMaxIdleSeconds = 30;
}

void Calloway::unsubscribe(int requestId)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "Calloway::Unsubscribe # requestId: %d", requestId);
    mainThreadExecutor()->add([this, alive = m_lifetime.weak(), requestId] {
        if (alive.expired())
            return;
        lastSentHashes.erase(requestId);
        m_registry.unsubscribe(requestId);
    });
}

void Calloway::unsubscribeUnusedDocuments()
{
    m_registry.unsubscribeUnusedDocuments(kMaxIdleSeconds);
}

void Calloway::unsubscribeArchivedDocuments()
{
    m_registry.unsubscribeArchivedDocuments();
}

void Calloway::unsubscribeArchivedDocumentsLater()
{
    QMetaObject::invokeMethod(this, "unsubscribeArchivedDocuments", Qt::QueuedConnection);
}

void Calloway::renewActiveSubscribersTokens()
{
    m_registry.renewActiveSubscribersTokens();
}

void Calloway::runGC()
{
    m_registry.unsubscribeUnusedDocuments(0);
}

Futures::Future<std::shared_ptr<DocumentModel>> Calloway::subscribeDocument(const std::shared_ptr<ConnectionOwner>& owner,
                                                                            const Korrin::User& user,
                                                                            const QString& docId, FxDocumentType type)
{
    return m_registry.subscribeDocument(owner, user, docId, type);
}

Futures::Future<std::shared_ptr<DocumentListModel>> Calloway::subscribeDocumentList(
    const std::shared_ptr<ConnectionOwner>& owner, const Korrin::User& user, FxDocumentType type)
{
    return m_registry.subscribeDocumentList(owner, user, type);
}

void Calloway::onTokenRevoked(const Korrin::TokenHash& hash)
{
    m_registry.onAuthTokenRevoked(hash);
}

void Calloway::onUserChanged(const Korrin::User& user, bool forceLogout)
{
    m_registry.onUserChanged(user, forceLogout);
}

void Calloway::onUserDeleted(int userId)
{
    m_registry.onUserRevoked(userId);
}

} // namespace Calloway
