/*
 * Settles a client's request on a document: it looks the document up, checks the permission and,
 * for a protected document, the password, then runs the request and sends a response. Failed
 * look-ups, refused permissions and unprotected documents are answered at once on the main thread.
 * For a protected document the password is compared on the background executor, and a second task
 * on the main thread runs the request and replies. The reply object is moved along that chain,
 * while the handler and the document are held weakly and may vanish on the way.
 */
#include "documents/ServerDocumentRequestGate.h"

#include "documents/DocumentChannelConnection.h"
#include "documents/DocumentChannelServer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentHandler.h"
#include "documents/ServerDocuments.h"

#include "accounts/PermissionManager.h"
#include "protocol/MessageDocumentChangeResponse.h"

#include "ferrow/ThreadAffinity.h"
#include "futures/Executor.h"

#include <exception>

namespace Korrin {

namespace {

// Actions 0-9 whose bit is set compare the main password whatever type the client states.
constexpr unsigned kMainPasswordActions = 0x3AB;

// Turns a std::exception thrown by the request into a Failure reply with its text, so the caller
// still has an answer to send. On a normal return the reply keeps the Success it was given at the
// start.
void runRequest(const ServerDocumentHandler::DocumentRequest& request, const std::shared_ptr<ServerDocument>& document,
                MessageDocumentChangeResponse& reply)
{
    try {
        request(document);
    } catch (const std::exception& e) {
        reply.result = MessageDocumentChangeResponse::Failure;
        reply.errorText = QByteArray(e.what());
    }
}

} // namespace

DocumentPasswordType gatedPasswordType(DocumentAction action, DocumentPasswordType stated)
{
    const int value = static_cast<int>(action);
    // 0x3AB has bits 0, 1, 3, 5, 7, 8 and 9 set, so action 3 yields MainPassword while actions 2,
    // 4 and 6 keep the stated type. The range test comes first, since shifting by a negative or
    // too large count is undefined.
    if (value >= 0 && value <= 9 && (kMainPasswordActions & (1u << value)) != 0)
        return MainPassword;
    return stated;
}

void ServerDocumentHandler::handleDocumentRequest(const QByteArray& documentId, uint32_t requestId,
                                                  const QString& password, DocumentPasswordType passwordType,
                                                  DocumentAction action, DocumentRequest request)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageDocumentChangeResponse reply;
    reply.documentId = documentId;
    reply.requestId = requestId;
    reply.result = MessageDocumentChangeResponse::Success;

    const auto server = m_connection.server();
    const auto documents = server ? server->documents() : nullptr;
    if (!documents) {
        reply.result = MessageDocumentChangeResponse::Failure;
        reply.errorText = "Server is shutting down";
        sendMessage(reply);
        return;
    }
    const auto document = documents->findDocumentById(documentId);
    if (!document) {
        reply.result = MessageDocumentChangeResponse::Failure;
        reply.errorText = "Document not found";
        sendMessage(reply);
        return;
    }
    if (!isAllowed(*server, action, *document)) {
        reply.result = MessageDocumentChangeResponse::PermissionDenied;
        sendMessage(reply);
        return;
    }
    // A copy taken on the main thread; the background task compares against it and never touches
    // the document itself.
    const ServerDocumentPasswords passwords = document->passwords();
    if (!passwords.isProtected()) {
        runRequest(request, document, reply);
        sendMessage(reply);
        return;
    }
    const DocumentPasswordType compared = gatedPasswordType(action, passwordType);
    const std::weak_ptr<Futures::Executor> mainThread = server->channelMainThreadExecutor();
    std::weak_ptr<ServerDocumentHandler> weakSelf = weak_from_this();
    std::weak_ptr<ServerDocument> weakDocument = document;
    server->channelBackgroundExecutor()->add([passwords, password, compared, mainThread, weakSelf, weakDocument,
                                       reply = std::move(reply), request = std::move(request)]() mutable {
        const bool matches = passwords.checkPassword(password, compared);
        const auto executor = mainThread.lock();
        if (!executor)
            return;
        executor->add([matches, weakSelf, weakDocument, reply = std::move(reply), request = std::move(request)]() mutable {
            // With the handler gone there is nobody to reply to, so the request is dropped without
            // being run, even when the password matched.
            const auto self = weakSelf.lock();
            if (!self)
                return;
            if (!matches) {
                reply.result = MessageDocumentChangeResponse::PermissionDenied;
                reply.errorText = "Wrong password";
            } else if (const auto document = weakDocument.lock()) {
                runRequest(request, document, reply);
            } else {
                reply.result = MessageDocumentChangeResponse::Failure;
                reply.errorText = "Document not found";
            }
            self->sendMessage(reply);
        });
    });
}

} // namespace Korrin
