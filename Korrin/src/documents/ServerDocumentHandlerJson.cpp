#include "documents/ServerDocumentHandler.h"

#include "documents/DocumentChannelConnection.h"
#include "documents/DocumentChannelServer.h"
#include "documents/DocumentJSON.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"

#include "protocol/MessageDocumentJSONImportResponse.h"
#include "protocol/MessageDocumentJSONResponse.h"

#include "ferrow/Trace.h"

namespace Korrin {

void ServerDocumentHandler::processDocumentJSONRequest(const MessageDocumentJSONRequest& message)
{
    const auto server = m_connection.server();
    const auto documents = server ? server->documents() : nullptr;
    if (!documents)
        return;
    MessageDocumentJSONResponse reply;
    reply.requestId = message.requestId;
    const auto refuse = [&](MessageDocumentJSONResponse::Status status, const QString& text) {
        reply.status = status;
        reply.message = text;
        sendMessage(reply);
    };
    const auto document = documents->findDocumentById(message.documentId);
    if (!document)
        return refuse(MessageDocumentJSONResponse::Failure,
                      QStringLiteral("Missing document %1").arg(QString::fromUtf8(message.documentId)));
    if (!isAllowed(*server, DocumentAction::Copy, *document))
        return refuse(MessageDocumentJSONResponse::Failure, QStringLiteral("Permission denied"));
    if (!document->passwords().checkPassword(message.password, message.passwordType)) {
        Ferrow::Trace::warning("ServerDocumentHandler::processDocumentJSONRequest # Invalid password");
        return refuse(MessageDocumentJSONResponse::InvalidPassword, QStringLiteral("Invalid password"));
    }
    std::weak_ptr<ServerDocumentHandler> weakSelf = weak_from_this();
    const uint32_t requestId = message.requestId;
    server->requestDocumentJSON(document, [weakSelf, requestId](const DocumentJSON& json) {
        if (const auto self = weakSelf.lock())
            self->sendDocumentJSONResponse(json, requestId);
    });
}

void ServerDocumentHandler::sendDocumentJSONResponse(const DocumentJSON& json, uint32_t requestId)
{
    MessageDocumentJSONResponse reply;
    reply.requestId = requestId;
    reply.status = MessageDocumentJSONResponse::Success;
    reply.metadata = json.info;
    reply.nodes = json.nodes;
    reply.assets = QVector<AssetInfo>(json.assets.begin(), json.assets.end());
    sendMessage(reply);
}

void ServerDocumentHandler::processDocumentJSONImport(const MessageDocumentJSONImport& message)
{
    // The conversion of imported data into a document is not part of this server yet: the client
    // is told that the data could not be taken, rather than left waiting.
    if (!m_connection.server())
        return;
    MessageDocumentJSONImportResponse reply;
    reply.requestId = message.requestId;
    reply.success = false;
    reply.errorText = QStringLiteral("Could not convert the data");
    sendMessage(reply);
}

} // namespace Korrin
