/*
 * Exports a document as JSON to a client and creates a document from JSON that a client sends. An
 * export passes lookup, permission and password checks, then replies from a callback once the
 * server has produced the JSON. An import changes threads twice: the main thread checks the id and
 * creates an empty document, a background executor converts the text, and the main thread fills,
 * files, registers and saves the document. The reply to an import also names the assets whose
 * bytes the server still lacks. Both paths hold the handler weakly while they wait, so a handler
 * destroyed meanwhile ends the work without a reply.
 */
#include "documents/ServerDocumentHandler.h"

#include "documents/DocumentChannelConnection.h"
#include "documents/DocumentChannelServer.h"
#include "documents/DocumentJSON.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "ferrow/ThreadAffinity.h"

#include "protocol/MessageDocumentJSONImportResponse.h"
#include "protocol/MessageDocumentJSONResponse.h"

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"

#include "assets/AssetStorage.h"
#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/ValueTypeId.h"
#include "protocol/MessageDocumentJSONImport.h"
#include "config/Settings.h"
#include "documents/json/JSONStorageDocument.h"

#include "ferrow/TimeStamp.h"
#include "ferrow/Trace.h"
#include "futures/Executor.h"
#include "futures/Try.h"

#include <QtEndian>

#include <stdexcept>

namespace Korrin {

namespace {

// The largest text an import may declare before it is inflated; the key holds bytes.
constexpr uint64_t kDefaultMaxImportTextSize = uint64_t(1) << 30;
const char* const kMaxImportTextSizeKey = "system/max-import-text-size";

// A missing key yields the default of 2^30 bytes. A value that does not parse as an unsigned
// number, such as "1 GB", clears ok and yields the same default. A stored 0 parses correctly and
// is returned as it is; the import then refuses a text that declares even one byte.
uint64_t maxImportTextSize(const Settings& settings)
{
    bool ok = false;
    const qulonglong bytes =
        settings.value(QLatin1String(kMaxImportTextSizeKey), QVariant::fromValue<qulonglong>(kDefaultMaxImportTextSize))
            .toULongLong(&ok);
    return ok ? bytes : kDefaultMaxImportTextSize;
}

// The length a compressed text declares for its inflated form: its first four bytes, big-endian.
uint64_t declaredSize(const QByteArray& compressed)
{
    // Fewer than four bytes hold no complete prefix, and reading them as one would run past the
    // buffer. Counting them as 0 passes the limit check and leaves the verdict to the converter.
    if (compressed.size() < 4)
        return 0;
    // This is the prefix that qCompress writes. The bytes 00 00 04 00 declare 1024. The largest
    // value is 2^32 - 1, so a limit at or above that refuses nothing.
    return qFromBigEndian<quint32>(compressed.constData());
}

} // namespace

// Refusals are answered at once under the request id, so the client can match them to its request.
// Only a server or registry that is gone leaves the request without an answer here. The success
// reply is sent later by sendDocumentJSONResponse.
void ServerDocumentHandler::processDocumentJSONRequest(const MessageDocumentJSONRequest& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto server = m_connection.server();
    const auto documents = server ? server->documents() : nullptr;
    if (!documents)
        return;
    MessageDocumentJSONResponse reply;
    reply.requestId = message.requestId;
    // Returns void like the method itself, so a check can refuse and leave in one statement. It
    // captures the local reply by reference and must not be handed to the callback below, which
    // may run after this call has returned.
    const auto refuse = [&](MessageDocumentJSONResponse::Status status, const QString& text) {
        reply.status = status;
        reply.message = text;
        sendMessage(reply);
    };
    const auto document = documents->findDocumentById(message.documentId);
    if (!document)
        return refuse(MessageDocumentJSONResponse::Failure,
                      QStringLiteral("Missing document %1").arg(QString::fromUtf8(message.documentId)));
    // An export hands over metadata, nodes and asset records, so it is judged as a copy and not as
    // a view.
    if (!isAllowed(*server, DocumentAction::Copy, *document))
        return refuse(MessageDocumentJSONResponse::Failure, QStringLiteral("Permission denied"));
    if (!document->passwords().checkPassword(message.password, message.passwordType)) {
        Ferrow::Trace::warning("ServerDocumentHandler::processDocumentJSONRequest # Invalid password");
        // A wrong password has a status of its own, which lets the client tell it from the
        // refusals reported as Failure.
        return refuse(MessageDocumentJSONResponse::InvalidPassword, QStringLiteral("Invalid password"));
    }
    // The callback takes only the weak handler and the request id. Both message and reply belong
    // to this call and may be gone when the JSON arrives.
    std::weak_ptr<ServerDocumentHandler> weakSelf = weak_from_this();
    const uint32_t requestId = message.requestId;
    server->requestDocumentJSON(document, [weakSelf, requestId](const DocumentJSON& json) {
        if (const auto self = weakSelf.lock())
            self->sendDocumentJSONResponse(json, requestId);
    });
}

// Completes an export with a fresh reply, joined to the request only by its id. The checks were
// made in processDocumentJSONRequest, so the status is Success without a look at the content.
void ServerDocumentHandler::sendDocumentJSONResponse(const DocumentJSON& json, uint32_t requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    MessageDocumentJSONResponse reply;
    reply.requestId = requestId;
    reply.status = MessageDocumentJSONResponse::Success;
    reply.metadata = json.info;
    reply.nodes = json.nodes;
    reply.assets = QVector<AssetInfo>(json.assets.begin(), json.assets.end());
    sendMessage(reply);
}

// First half of an import; continueImport is the second. The document created here enters the
// registry only in finishImport, so a conversion that fails leaves no registered document behind.
void ServerDocumentHandler::processDocumentJSONImport(const MessageDocumentJSONImport& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto server = m_connection.server();
    const auto documents = server ? server->documents() : nullptr;
    if (!documents)
        return;
    // The message is copied into values because the background task outlives this call and the
    // reference with it.
    DocumentJSON json;
    json.info = message.metadata;
    json.nodes = message.nodes;
    json.assets = QList<AssetInfo>(message.assets.begin(), message.assets.end());
    const QByteArray documentId = message.documentId;
    const uint32_t requestId = message.requestId;
    const QByteArray folderId = message.folderId;
    // A malformed id is refused before a document is created or work is queued. The test concerns
    // only the form of the id, not whether it is already in use.
    if (!isDocumentId(documentId)) {
        MessageDocumentJSONImportResponse reply;
        reply.requestId = requestId;
        reply.errorText = QStringLiteral("Invalid document id \"%1\"").arg(QString::fromUtf8(documentId));
        return sendMessage(reply);
    }
    const auto document = ServerDocument::create(server->typeRegistry(), server->documentHost());
    const Ferrow::TimeStamp now = Ferrow::TimeStamp::currentTime();
    // Set before the metadata copy in continueImport, so a timestamp that the copy also sets ends
    // up with the copied value.
    document->setCreatedTimestamp(now);
    document->setModifiedTimestamp(now);
    // Read on the main thread and passed on by value, so the background task does not touch the
    // settings.
    const uint64_t limit = maxImportTextSize(server->settings());

    // The conversion (inflating, parsing, migrating) runs off the main thread; the handler and the
    // registry are held weakly across both hops and the result comes back on the main thread.
    const std::weak_ptr<ServerDocumentHandler> weakSelf = weak_from_this();
    const std::weak_ptr<ServerDocuments> weakDocuments = documents;
    const std::weak_ptr<Futures::Executor> mainThread = server->channelMainThreadExecutor();
    // The closure copies the locals it names. Its shared pointer keeps the new document alive
    // until continueImport takes it over. Nothing inside uses the handler directly; it is reached
    // only through weakSelf.
    server->channelBackgroundExecutor()->add([=] {
        QByteArray previewHash;
        std::shared_ptr<JSONStorageDocument> converted;
        {
            // The strong reference keeps the registry, and with it the types used by the
            // conversion, alive until the end of this scope. It is released before the hop back to
            // the main thread.
            const std::shared_ptr<ServerDocuments> registry = weakDocuments.lock();
            if (!registry)
                return;
            // Each text is measured by itself and the comparison is strict: with a limit of 1000,
            // two texts of 1000 bytes each pass, while one of 1001 stops the import. In that case
            // converted stays null, which continueImport reports as data it could not convert.
            if (declaredSize(json.info) > limit || declaredSize(json.nodes) > limit)
                Ferrow::Trace::warning("ServerDocumentHandler::processDocumentJSONImport # Data of %s declares more "
                                       "than %llu bytes",
                                       documentId.constData(), static_cast<unsigned long long>(limit));
            else
                converted = JSONStorageDocument::createJSONDocument(json, registry->types(), previewHash);
        }
        // A server gone meanwhile takes its main-thread executor along: the import ends unanswered.
        if (const std::shared_ptr<Futures::Executor> target = mainThread.lock())
            target->add([=] {
                // If the handler is gone there is nobody to answer, and the import ends before the
                // document is filed or registered.
                if (const std::shared_ptr<ServerDocumentHandler> self = weakSelf.lock())
                    self->continueImport(converted, json, document, documentId, requestId, folderId, previewHash);
            });
    });
}

// Second half of an import. The type is checked before the node tree is built, the tree gets its
// new identities before the document is filed, and assets are handled only after registration.
// Each failure sends its own text and returns, so one import gets at most one reply.
void ServerDocumentHandler::continueImport(const std::shared_ptr<JSONStorageDocument>& converted,
                                           const DocumentJSON& json, const std::shared_ptr<ServerDocument>& document,
                                           const QByteArray& documentId, uint32_t requestId,
                                           const QByteArray& folderId, const QByteArray& previewHash)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto server = m_connection.server();
    if (!server)
        return;
    MessageDocumentJSONImportResponse reply;
    reply.requestId = requestId;
    if (!converted) {
        reply.errorText = QStringLiteral("Could not convert the data");
        return sendMessage(reply);
    }
    // A crafted index could otherwise win the start-up merge of index documents.
    if (converted->type == "server-index") {
        reply.errorText =
            QStringLiteral("Document type \"%1\" is prohibited to create").arg(QString::fromUtf8(converted->type));
        return sendMessage(reply);
    }
    const std::shared_ptr<ServerNode> root = converted->toServerNode(document.get(), false);
    converted->copyMetadataToServerDocument(*document);
    // Comes after the metadata copy, so the id from the request, which has passed isDocumentId,
    // stands even if the copy brought another one.
    document->setId(documentId);
    document->setRootNode(root);
    // Without a root the document is marked as not stored, and the import ends below before the
    // index or the registry has seen it.
    document->setStored(root != nullptr);
    if (!root) {
        reply.errorText = QStringLiteral("Corrupted data");
        return sendMessage(reply);
    }
    // The imported document shares no node identity with its source.
    root->recreateGuidRecursive();

    // finishImport sets this only for a canvas that it filed in the server index. It stays null
    // for other types and on a server without an index, and then no preview is attached.
    std::shared_ptr<ServerNode> canvasNode;
    const QString failure = finishImport(document, folderId, canvasNode);
    if (!failure.isEmpty()) {
        reply.errorText = failure;
        return sendMessage(reply);
    }
    // The document is registered by now. An asset rejected below is left out but does not turn the
    // answer into a failure.
    reply.success = true;
    if (const std::shared_ptr<AssetStorage> assets = server->assetStorage()) {
        for (const AssetInfo& record : json.assets) {
            AssetStorage::ItemPtr item;
            // A rejected record costs only itself: it gets no entry in the reply, no upload
            // permission and no preview, and the loop goes on with the next one.
            try {
                item = assets->createOrFindItem(record.hash, AssetStorage::publicHash(record.hash), record.size,
                                                record.fileName);
            } catch (const std::invalid_argument& error) {
                Ferrow::Trace::warning("ServerDocumentHandler::processDocumentJSONImport # Asset of %s left out: %s",
                                       documentId.constData(), error.what());
                continue;
            }
            // Bytes are requested only if the item is incomplete, no writer for it is alive, and
            // this reply does not list it yet. With 2000 of 5000 bytes received and no writer, the
            // reply carries 2000 for that hash. A second record for the same asset adds nothing.
            if (item->receivedSize.load() < record.size && item->writer.expired() &&
                !reply.assetSizes.contains(item->publicHash))
            {
                reply.assetSizes.insert(item->publicHash, item->receivedSize.load());
                // The import asks for these bytes, so the client may send them.
                m_connection.allowUpload(item->publicHash);
            }
            // The converter reported previewHash; the matching record becomes the preview of the
            // canvas. The attribute stores the public hash as hex text, not record.hash.
            if (canvasNode && !previewHash.isEmpty() && record.hash == previewHash) {
                Brisko::BundleCore bundle;
                Brisko::BundleWriterCore writer(bundle);
                writer.write(QString::fromLatin1(item->publicHash.toHex()));
                // The canvas node lives in the index document, so the attribute is created for
                // that document and not for the imported one.
                const std::shared_ptr<ServerDocument> index = canvasNode->document();
                canvasNode->addChildAttribute(ServerAttributeSimple::create(
                                                  index.get(), "preview", bundle.bytes(),
                                                  uint32_t(Brisko::ValueTypeId::Asset)),
                                              true);
            }
        }
    }
    sendMessage(reply);
}

// Returns an empty string on success and otherwise the text for the client. A canvas is filed in
// the index first, then the document is registered, and storage comes last. A failed registration
// therefore has to take the index entry back.
QString ServerDocumentHandler::finishImport(const std::shared_ptr<ServerDocument>& document, const QByteArray& folderId,
                                            std::shared_ptr<ServerNode>& canvasNode)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto server = m_connection.server();
    const auto documents = server ? server->documents() : nullptr;
    if (!documents)
        return QStringLiteral("Server is shutting down");
    if (document->documentType() == "qv-brevia") {
        // An imported canvas can already carry a main password here, so the server's rule is
        // applied before the index is changed.
        if (document->passwords().main.isSet() && !server->passwordProtectedCanvasesAllowed())
            return QStringLiteral("The server doesn't allow password-protected canvases");
        if (ServerIndex* index = server->serverIndex()) {
            Futures::Try<std::shared_ptr<ServerNode>> filed =
                index->createCanvasDocument(document, m_connection.actingUser(), folderId, {});
            // The Try holds either the new node or an exception, whose text becomes the answer to
            // the client.
            if (!filed.hasValue())
                return QString::fromStdString(filed.exception().what());
            canvasNode = filed.value();
        }
    }
    if (!documents->addDocument(document, true)) {
        // Undoes the filing, or the index would list a canvas that the registry refused.
        // canvasNode still owns the node after its removal from the parent, so nodeDeleted
        // receives a live one. The reset also clears the caller's pointer.
        if (canvasNode) {
            if (const std::shared_ptr<ServerNode> parent = canvasNode->parent())
                parent->removeChildNode(canvasNode->name);
            if (const std::shared_ptr<ServerDocument> index = canvasNode->document())
                index->nodeDeleted(canvasNode);
            canvasNode.reset();
        }
        return QStringLiteral("Importing failed");
    }
    // Saving follows registration, so a document refused by the registry does not reach storage
    // from here.
    document->saveToStorage(server->documentStorage());
    return {};
}

} // namespace Korrin
