#include "client/ClientDocumentHandler.h"

#include "client/ClientToServerConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "core/KorrinErrors.h"
#include "core/DocumentStateNames.h"
#include "protocol/MessageDocumentChangeName.h"
#include "protocol/MessageDocumentChangePassword.h"
#include "protocol/MessageDocumentChangeResponse.h"
#include "protocol/MessageDocumentChangeState.h"
#include "protocol/MessageDocumentDelete.h"
#include "protocol/MessageDocumentJSONRequest.h"
#include "protocol/MessageDocumentJSONResponse.h"
#include "protocol/MessageDocumentLoadFromStorage.h"
#include "protocol/MessageDocumentSaveToStorage.h"
#include "protocol/MessageDocumentVerifyPassword.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <QElapsedTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Korrin {

namespace {

constexpr int64_t kRequestTimeoutMs = 120000;

int64_t steadyMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// Fills the common request fields and returns the message.
template <typename Message>
Message passwordRequest(const QByteArray& documentId, const QString& password, DocumentPasswordType passwordType)
{
    Message message;
    message.documentId = documentId;
    message.password = password;
    message.passwordType = passwordType;
    return message;
}

} // namespace

Futures::Future<Futures::Unit> ClientDocumentHandler::sendGenericRequest(MessageObject& message,
                                                                         uint32_t& requestIdField,
                                                                         const QByteArray& documentId)
{
    const int32_t requestId = allocateRequestId();
    requestIdField = static_cast<uint32_t>(requestId);
    sendMessage(message);
    return createGenericRequestFuture(documentId, requestId);
}

Futures::Future<Futures::Unit> ClientDocumentHandler::changeDocumentNameOnServer(DocumentInfo& info, const QString& name,
                                                                                 const QString& password)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageDocumentChangeName message;
    message.documentId = info.documentId();
    message.name = name;
    message.password = password;
    return sendGenericRequest(message, message.requestId, message.documentId);
}

Futures::Future<Futures::Unit> ClientDocumentHandler::setDocumentPassword(const QByteArray& documentId,
                                                                          const QString& currentPassword,
                                                                          const QString& newPassword,
                                                                          DocumentPasswordType passwordType)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageDocumentChangePassword message;
    message.documentId = documentId;
    message.currentPassword = currentPassword;
    message.newPassword = newPassword;
    message.passwordType = passwordType;
    return sendGenericRequest(message, message.requestId, documentId);
}

Futures::Future<Futures::Unit> ClientDocumentHandler::verifyPassword(const QByteArray& documentId,
                                                                     const QString& password,
                                                                     DocumentPasswordType passwordType)
{
    FERROW_ASSERT_MAIN_THREAD();
    auto message = passwordRequest<MessageDocumentVerifyPassword>(documentId, password, passwordType);
    return sendGenericRequest(message, message.requestId, documentId);
}

Futures::Future<Futures::Unit> ClientDocumentHandler::saveDocumentToPersistentStorage(const QByteArray& documentId,
                                                                                      const QString& password,
                                                                                      DocumentPasswordType passwordType)
{
    FERROW_ASSERT_MAIN_THREAD();
    auto message = passwordRequest<MessageDocumentSaveToStorage>(documentId, password, passwordType);
    return sendGenericRequest(message, message.requestId, documentId);
}

Futures::Future<Futures::Unit> ClientDocumentHandler::loadDocumentFromPersistentStorage(const QByteArray& documentId,
                                                                                        const QString& password,
                                                                                        DocumentPasswordType passwordType)
{
    FERROW_ASSERT_MAIN_THREAD();
    auto message = passwordRequest<MessageDocumentLoadFromStorage>(documentId, password, passwordType);
    return sendGenericRequest(message, message.requestId, documentId);
}

Futures::Future<Futures::Unit> ClientDocumentHandler::documentStateUpdated(DocumentInfo& info,
                                                                           DocumentStateChangeFlags flags,
                                                                           const QString& password,
                                                                           DocumentPasswordType passwordType)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageDocumentChangeState message;
    message.documentId = info.documentId();
    message.stateName = toStateString(info.documentState());
    message.flags = flags;
    message.password = password;
    message.passwordType = passwordType;
    return sendGenericRequest(message, message.requestId, message.documentId);
}

Futures::Future<Futures::Unit> ClientDocumentHandler::documentDeleted(DocumentInfo& info, const QString& password,
                                                                      DocumentPasswordType passwordType)
{
    FERROW_ASSERT_MAIN_THREAD();
    auto message = passwordRequest<MessageDocumentDelete>(info.documentId(), password, passwordType);
    return sendGenericRequest(message, message.requestId, message.documentId);
}

Futures::Future<Futures::Unit> ClientDocumentHandler::createGenericRequestFuture(const QByteArray& documentId,
                                                                                 int32_t requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_connection.state() == ConnectionFailedPermanent)
        return Futures::makeFuture<Futures::Unit>(std::runtime_error("Connection failed"));
    GenericRequest request;
    request.promise = std::make_shared<Futures::Promise<Futures::Unit>>();
    request.documentId = documentId;
    request.requestId = requestId;
    request.startedMs = m_requestClock ? m_requestClock() : steadyMs();
    Futures::Future<Futures::Unit> future = request.promise->getFuture();
    m_genericRequests.push_back(std::move(request));
    return future;
}

void ClientDocumentHandler::processPromisedResponse(const MessageDocumentChangeResponse& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = std::find_if(m_genericRequests.begin(), m_genericRequests.end(), [&](const GenericRequest& r) {
        return r.requestId == static_cast<int32_t>(message.requestId);
    });
    if (it == m_genericRequests.end())
        return;
    // Taken off the list first: a continuation may make a new request.
    const std::shared_ptr<Futures::Promise<Futures::Unit>> promise = it->promise;
    m_genericRequests.erase(it);
    const QString text = QString::fromUtf8(message.errorText);
    if (message.result == MessageDocumentChangeResponse::Success)
        promise->setValue(Futures::Unit());
    else if (message.result == MessageDocumentChangeResponse::PermissionDenied)
        promise->setException(PermissionDeniedError(text.isEmpty() ? "Permission denied" : text.toStdString()));
    else
        promise->setException(std::runtime_error(text.isEmpty() ? "Operation failed" : text.toStdString()));
}

void ClientDocumentHandler::failTimedOutGenericRequests()
{
    FERROW_ASSERT_MAIN_THREAD();
    const int64_t now = m_requestClock ? m_requestClock() : steadyMs();
    std::vector<std::shared_ptr<Futures::Promise<Futures::Unit>>> timedOut;
    for (auto it = m_genericRequests.begin(); it != m_genericRequests.end();) {
        if (now - it->startedMs <= kRequestTimeoutMs) {
            ++it;
            continue;
        }
        Ferrow::Trace::error("ClientDocumentHandler::failTimedOutGenericRequests # Request %d for document %s got no "
                             "server reply in %d s, failing it",
                             it->requestId, it->documentId.constData(), static_cast<int>(kRequestTimeoutMs / 1000));
        timedOut.push_back(it->promise);
        it = m_genericRequests.erase(it);
    }
    for (const auto& promise : timedOut)
        promise->setException(std::runtime_error("Request to server timed out"));
}

Futures::Future<DocumentJSON> ClientDocumentHandler::requestDocumentAsJSON(const std::shared_ptr<DocumentInfo>& info,
                                                                           const QString& password,
                                                                           DocumentPasswordType passwordType)
{
    FERROW_ASSERT_MAIN_THREAD();
    auto message = passwordRequest<MessageDocumentJSONRequest>(info ? info->documentId() : QByteArray(), password,
                                                               passwordType);
    const int32_t requestId = allocateRequestId();
    message.requestId = static_cast<uint32_t>(requestId);
    sendMessage(message);
    // A connection failed for good never answers: the request fails instead of waiting for ever.
    if (m_connection.state() == ConnectionFailedPermanent)
        return Futures::makeFuture<DocumentJSON>(std::runtime_error("Connection failed"));
    DocumentJSONRequest request;
    request.promise = std::make_shared<Futures::Promise<DocumentJSON>>();
    request.requestId = requestId;
    Futures::Future<DocumentJSON> future = request.promise->getFuture();
    m_jsonRequests.push_back(std::move(request));
    return future;
}

void ClientDocumentHandler::processDocumentJSONResponse(const MessageDocumentJSONResponse& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = std::find_if(m_jsonRequests.begin(), m_jsonRequests.end(), [&](const DocumentJSONRequest& r) {
        return r.requestId == static_cast<int32_t>(message.requestId);
    });
    if (it == m_jsonRequests.end())
        return;
    const std::shared_ptr<Futures::Promise<DocumentJSON>> promise = it->promise;
    m_jsonRequests.erase(it);
    if (message.status != MessageDocumentJSONResponse::Success) {
        promise->setException(std::invalid_argument(message.message.toStdString()));
        return;
    }
    DocumentJSON document;
    document.info = message.metadata;
    document.nodes = message.nodes;
    document.assets = QList<AssetInfo>(message.assets.begin(), message.assets.end());
    promise->setValue(std::move(document));
}

void ClientDocumentHandler::failPendingRequests()
{
    auto generic = std::exchange(m_genericRequests, {});
    for (GenericRequest& request : generic)
        request.promise->setException(std::runtime_error("Connection failed"));
    auto json = std::exchange(m_jsonRequests, {});
    for (DocumentJSONRequest& request : json)
        request.promise->setException(std::runtime_error("Connection failed"));
    auto imports = std::exchange(m_imports, {});
    for (DocumentImportRequest& request : imports)
        request.promise->setException(std::runtime_error("Connection failed"));
}

} // namespace Korrin
