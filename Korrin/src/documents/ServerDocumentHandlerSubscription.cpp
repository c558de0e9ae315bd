/*
 * Subscribes a client to a document and binds it to the wire id the client chose. The main thread
 * looks up the document, settles permission and view-only mode, and refuses archived documents.
 * The password is checked on the background executor, and a second hop to the main thread binds
 * the wire id, links node sync and sends the document. The reply is built up along this path and
 * moved from step to step. Document and handler are held weakly between the hops, so each is
 * checked again before use.
 */
#include "core/DocumentState.h"
#include "documents/ServerDocumentHandler.h"

#include "documents/DocumentChannelConnection.h"
#include "documents/DocumentChannelNodeSync.h"
#include "documents/DocumentChannelServer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"

#include "accounts/PermissionManager.h"
#include "accounts/PermissionNode.h"
#include "ferrow/ThreadAffinity.h"
#include "protocol/MessageDocumentSubscribeResponse.h"

#include "ferrow/Trace.h"
#include "futures/Executor.h"

namespace Korrin {

void ServerDocumentHandler::processDocumentSubscribe(const MessageDocumentSubscribe& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto server = m_connection.server();
    if (!server) {
        Ferrow::Trace::error("ServerDocumentHandler::processDocumentSubscribe # Null server");
        return;
    }
    MessageDocumentSubscribeResponse reply;
    reply.documentId = message.documentId;
    // Serves the refusals made before the first hop. Later steps change the moved reply directly.
    const auto answer = [&](int32_t result, const QString& text) {
        reply.result = result;
        reply.message = text;
        sendMessage(reply);
    };
    const auto documents = server->documents();
    if (!documents || !server->hasServerIndex())
        return answer(MessageDocumentSubscribeResponse::ServerFailure, QStringLiteral("Server has null server index"));
    const auto document = documents->findDocumentById(message.documentId);
    if (!document)
        return answer(MessageDocumentSubscribeResponse::NoSuchDocument,
                      QStringLiteral("No document with id %1").arg(QString::fromUtf8(message.documentId)));
    // Null for a document that is not a canvas. A canvas in the trash folder is reported as
    // archived even if its own state is not Archived, which is tested separately further down.
    if (const auto canvasNode = server->findNodeForCanvas(message.documentId)) {
        if (canvasNode->isInTrashFolder())
            return answer(MessageDocumentSubscribeResponse::DocumentArchived,
                          QStringLiteral("Document %1 has been archived").arg(document->name()));
        m_connection.addKnownCanvasDocument(message.documentId);
    }
    // Editing is asked first: a user who may edit gets a full link, one who may only view gets
    // viewOnly, and one who may do neither is refused. Without a permission manager the link is a
    // full one.
    bool viewOnly = false;
    if (server->permissionManager()) {
        if (!isAllowed(*server, DocumentAction::EditContent, *document)) {
            if (!isAllowed(*server, DocumentAction::ViewContent, *document))
                return answer(MessageDocumentSubscribeResponse::PermissionDenied, QStringLiteral("Permission denied"));
            viewOnly = true;
        }
    }
    if (document->documentState() == Archived)
        return answer(MessageDocumentSubscribeResponse::DocumentArchived,
                      QStringLiteral("Document %1 has been archived").arg(document->name()));
    Ferrow::Trace::info("Client %u (%s) is requesting document %s (%s), view only: %s", m_connection.connectionId(),
                        m_connection.peerText().constData(), message.documentId.constData(),
                        document->documentType().constData(), viewOnly ? "true" : "false");
    if (viewOnly)
        reply.connectionFlags |= MessageDocumentSubscribeResponse::kViewOnly;

    // The background task gets a copy of the passwords, so it does not read the document away from
    // the main thread.
    const ServerDocumentPasswords passwords = document->passwords();
    const std::weak_ptr<Futures::Executor> mainThread = server->channelMainThreadExecutor();
    std::weak_ptr<ServerDocumentHandler> weakSelf = weak_from_this();
    // Held weakly so that a waiting subscription does not keep a deleted document alive.
    std::weak_ptr<ServerDocument> weakDocument = document;
    // The closure is mutable because it changes its own reply and moves it into the next one; in a
    // const closure the move would become a copy.
    server->channelBackgroundExecutor()->add([passwords, message, mainThread, weakSelf, weakDocument, viewOnly,
                                       reply = std::move(reply)]() mutable {
        if (passwords.checkPassword(message.password, message.passwordType)) {
            reply.result = MessageDocumentSubscribeResponse::Subscribed;
        } else {
            // Shares its result code with a missing permission, so only the text tells the client
            // that the password was wrong.
            reply.result = MessageDocumentSubscribeResponse::PermissionDenied;
            reply.message = QStringLiteral("Invalid password for document %1").arg(QString::fromUtf8(message.documentId));
        }
        const auto executor = mainThread.lock();
        if (!executor)
            return;
        executor->add([message, weakSelf, weakDocument, viewOnly, reply = std::move(reply)]() mutable {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            // After a wrong password nothing is bound or sent, and control goes straight to the
            // reply at the end.
            if (reply.result == MessageDocumentSubscribeResponse::Subscribed) {
                const auto document = weakDocument.lock();
                const auto nodeSync = self->m_nodeSync.lock();
                if (!document) {
                    reply.result = MessageDocumentSubscribeResponse::NoSuchDocument;
                    reply.message = QStringLiteral("Lost document with id %1").arg(QString::fromUtf8(message.documentId));
                } else if (const auto item = self->m_connection.documentMap().findByWireId(message.documentWireId);
                           item && item->document != document) {
                    // A wire id names one document; another one under it would mix their changes.
                    reply.result = MessageDocumentSubscribeResponse::ServerFailure;
                    reply.message = QStringLiteral("Document wire id %1 already exists").arg(message.documentWireId);
                } else {
                    // Reached if the wire id is free or already names this very document, so
                    // subscribing again under the same id is accepted.
                    self->m_connection.documentMap().setDocumentWireId(message.documentWireId, message.documentId,
                                                                       document);
                    if (!nodeSync) {
                        reply.result = MessageDocumentSubscribeResponse::ServerFailure;
                        reply.message = QStringLiteral(
                            "ServerDocumentHandler::processDocumentSubscribe # Sync handler is gone");
                    } else {
                        // viewOnly was settled before the password check and is carried through
                        // both hops, so the link matches the flag in the reply.
                        const auto connection = nodeSync->findOrCreateDocumentSyncHandler(message.documentWireId,
                                                                                          viewOnly);
                        // A refused link ends the request without an answer.
                        if (!connection)
                            return;
                        // The document is handed to the new link before the reply is sent.
                        document->sendDocumentToNewSubscriber(connection.get());
                    }
                }
            }
            // Common exit for success and failure. A step that failed has replaced Subscribed with
            // its own result by the time it gets here.
            self->sendMessage(reply);
        });
    });
}

} // namespace Korrin
