// The frame of every document operation: who the caller is, the admin check, the caller's connection
// owner, the operation on the main thread, and one status for every failure.
#include "Calloway/gateway/Calloway.h"
#include "Calloway/rest/RestapiError.h"
#include "Calloway/gateway/TokenCache.h"
#include "Calloway/registry/ConnectionOwner.h"

#include "accounts/ActingUser.h"
#include "accounts/AuthHandler.h"
#include "accounts/Permission.h"
#include "accounts/UserManager.h"
#include "server/KorrinServer.h"

#include <stdexcept>

namespace Calloway {

namespace {

// The token's text: its bytes up to the first zero byte, read as UTF-8.
QString tokenText(const QByteArray& token)
{
    const int end = token.indexOf('\0');
    return QString::fromUtf8(end < 0 ? token : token.left(end));
}

// The back end was destroyed while the request waited; nobody is left to answer.
class BackEndGone : public std::runtime_error {
public:
    BackEndGone() : std::runtime_error("The REST back end has stopped") {}
};

} // namespace

bool Calloway::requiresAdmin(FxDocumentType type)
{
    return type == GCI_AUDIT_LOG;
}

bool Calloway::requiresConnection(FxDocumentType type)
{
    return !(type >= GCI_USER && type <= GCI_AUDIT_LOG);
}

Futures::Future<Korrin::UserAndToken> Calloway::identify(const Request& request, const DocumentLocator& locator)
{
    if (!request.authToken.isEmpty() || locator.docType != GCI_CANVAS)
        return m_tokenCache->validate(tokenText(request.authToken));
    return identifyGuest(request, locator);
}

Futures::Future<Korrin::UserAndToken> Calloway::identifyGuest(const Request& request, const DocumentLocator& locator)
{
    Korrin::UserManager* users = m_server.userManager();
    if (!users)
        return Futures::makeFuture<Korrin::UserAndToken>(std::runtime_error("No user manager"));
    const QByteArray canvasId = locator.docId.toUtf8();
    const QByteArray remoteAddr = request.remoteAddr;
    return users->guestUser()
        .thenValue([](Korrin::User guest) {
            if (guest.blocked || guest.needEmailConfirmation || !guest.approved)
                throw RestapiError(QStringLiteral("Guest user is disabled. The request should be authenticated"),
                                   GCI_UNAUTHORIZED);
            return guest;
        })
        .via(mainThreadExecutor())
        .thenValue([this, alive = std::weak_ptr<void>(m_lifetime.weak()), canvasId, remoteAddr](Korrin::User guest) {
            if (alive.expired())
                throw BackEndGone();
            Korrin::ActingUser acting;
            acting.user = guest;
            acting.ipAddress = remoteAddr;
            acting.linkCanvasIds.insert(canvasId);
            const auto auth = m_server.authHandler();
            if (!auth)
                throw std::runtime_error("No authentication handler");
            return auth->canvasLinkPermission(canvasId, acting).thenValue([guest](Korrin::Permission permission) {
                if (permission != Korrin::Permission::View && permission != Korrin::Permission::Edit)
                    throw RestapiError(QStringLiteral("The request should be authenticated"), GCI_UNAUTHORIZED);
                Korrin::UserAndToken identity;
                identity.user = guest;
                identity.token.userId = guest.id;
                return identity;
            });
        });
}

void Calloway::validateToken(Request request, DocumentLocator locator, Operation operation)
{
    Futures::Executor* main = mainThreadExecutor();
    const QString plainToken = tokenText(request.authToken);
    const int requestId = request.requestId;
    // The steps on the main thread go on only while the back end exists: one destroyed at shutdown
    // leaves its continuations nothing to answer to.
    const std::weak_ptr<void> alive = m_lifetime.weak();
    identify(request, locator)
        .via(main)
        .thenValue([this, alive, main, request, locator, operation = std::move(operation),
                    plainToken](Korrin::UserAndToken identity) {
            if (alive.expired())
                throw BackEndGone();
            if (requiresAdmin(locator.docType) && !identity.user.admin)
                throw RestapiError(QStringLiteral("Admin access is required"), GCI_FORBIDDEN);
            Futures::Future<std::shared_ptr<ConnectionOwner>> owner =
                requiresConnection(locator.docType)
                    ? m_connectionManager.connect(Korrin::PlainUserToken{identity.token, plainToken}, request.remoteAddr)
                    : Futures::makeFuture(
                          std::make_shared<ConnectionOwner>(identity.token.tokenHash, request.remoteAddr));
            // The caller's connection is usually open already: the operation then runs in this same pass,
            // not one executor tick later.
            if (owner.isReady() && owner.hasValue())
                return operation(std::move(owner).value(), identity);
            return std::move(owner).via(main).thenValue(
                [alive, operation, identity](std::shared_ptr<ConnectionOwner> o) {
                    if (alive.expired())
                        throw BackEndGone();
                    return operation(std::move(o), identity);
                });
        })
        .thenError([this, alive, requestId](Futures::exception_wrapper&& failure) {
            if (!alive.expired())
                sendErrorStatus(requestId, failure);
        });
}

void Calloway::checkToken(Request request)
{
    const int requestId = request.requestId;
    const std::weak_ptr<void> alive = m_lifetime.weak();
    m_tokenCache->validate(tokenText(request.authToken))
        .thenValue([this, alive, requestId](const Korrin::UserAndToken&) {
            if (!alive.expired())
                sendOkStatus(requestId);
        })
        .thenError([this, alive, requestId](Futures::exception_wrapper&& failure) {
            if (!alive.expired())
                sendErrorStatus(requestId, failure);
        });
}

} // namespace Calloway
