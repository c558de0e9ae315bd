#include "client/ClientDocumentHandler.h"

#include "assets/AssetReader.h"
#include "client/ClientToServerConnection.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ConnectionManagerInternal.h"
#include "client/ExportFile.h"
#include "core/MainThreadExecutor.h"
#include "core/Uuid.h"
#include "protocol/MessageDocumentJSONImport.h"
#include "protocol/MessageDocumentJSONImportResponse.h"

#include "ferrow/BGThreadExecutor.h"
#include "ferrow/ThreadAffinity.h"
#include "futures/Collect.h"

#include <QJsonObject>

#include <algorithm>
#include <stdexcept>

namespace Korrin {

namespace {

// Password members that only an in-process import carries over.
const char* const kPasswordMembers[] = {"main_password_hash",   "main_password_salt",   "main_password_scheme",
                                        "access_password_hash", "access_password_salt", "access_password_scheme"};

} // namespace

Futures::Future<QByteArray> ClientDocumentHandler::importDocument(const QString& filePath, const QByteArray& folderId,
                                                                  const QString& name, bool flag)
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ConnectionManagerInternal> manager = m_connection.manager().lock();
    if (!manager)
        return Futures::makeFuture<QByteArray>(std::runtime_error("ConnectionManager not found"));
    const std::shared_ptr<AssetStorage> store = manager->assetStorage();
    const std::weak_ptr<ClientDocumentHandler> weak = weak_from_this();
    return Futures::via(manager->importExportExecutor().get(),
                        [filePath, store, name] {
                            auto file = std::make_shared<ExportFile>();
                            if (!file->read(filePath, store))
                                throw std::invalid_argument("Could not read file \"" + filePath.toStdString() + "\"");
                            if (!name.isEmpty())
                                file->setDocumentName(name);
                            return file;
                        })
        .via(manager->mainThreadExecutor().get())
        .thenValue([weak, flag, folderId](std::shared_ptr<ExportFile> file) {
            const std::shared_ptr<ClientDocumentHandler> handler = weak.lock();
            if (!handler)
                throw std::runtime_error("Operation aborted");
            return handler->uploadImportToServer(file, folderId, flag);
        });
}

Futures::Future<QByteArray> ClientDocumentHandler::uploadImportToServer(const std::shared_ptr<ExportFile>& file,
                                                                        const QByteArray& folderId, bool flag)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Nothing would ever answer an import sent after the connection failed for good.
    if (m_connection.state() == ConnectionFailedPermanent)
        return Futures::makeFuture<QByteArray>(std::runtime_error("Connection failed"));
    const DocumentJSON& document = file->document();
    MessageDocumentJSONImport message;
    message.documentId = generateUuid();
    const int32_t requestId = allocateRequestId();
    message.requestId = static_cast<uint32_t>(requestId);
    message.status = MessageDocumentJSONResponse::Success;
    message.nodes = document.nodes;
    message.assets = QVector<AssetInfo>(document.assets.begin(), document.assets.end());
    message.folderId = folderId;

    QJsonObject info = ExportFile::byteArrayToJsonObject(document.info);
    info.insert(QStringLiteral("id"), QString::fromLatin1(message.documentId));
    if (m_connection.url() != ClientToServerConnection::internalUrl()) {
        for (const char* member : kPasswordMembers)
            info.remove(QLatin1String(member));
    }
    message.metadata = ExportFile::jsonObjectToByteArray(info);
    // A field over its limit throws here; nothing is registered then.
    sendMessage(message);

    DocumentImportRequest request;
    request.promise = std::make_shared<Futures::SharedPromise<QByteArray>>();
    request.documentId = message.documentId;
    request.requestId = requestId;
    request.flag = flag;
    const QList<AssetStorage::ItemPtr>& items = file->importedItems();
    request.assetItems.assign(items.begin(), items.end());
    m_imports.push_back(request);
    return request.promise->getFuture();
}

void ClientDocumentHandler::processDocumentJSONImportResponse(const MessageDocumentJSONImportResponse& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = std::find_if(m_imports.begin(), m_imports.end(), [&](const DocumentImportRequest& request) {
        return request.requestId == static_cast<int32_t>(message.requestId);
    });
    // Answers that match no waiting request are dropped.
    if (it == m_imports.end())
        return;
    const DocumentImportRequest request = std::move(*it);
    m_imports.erase(it);
    if (!message.success) {
        request.promise->setException(std::invalid_argument(message.errorText.toStdString()));
        return;
    }
    std::vector<Futures::Future<Futures::Unit>> uploads;
    const std::shared_ptr<AssetReader> reader = m_connection.assetReader();
    for (const AssetStorage::ItemPtr& item : request.assetItems) {
        const auto wanted = message.assetSizes.constFind(item->publicHash);
        if (wanted == message.assetSizes.constEnd() || !reader)
            continue;
        uploads.push_back(reader->addReadJob(item, wanted.value(), 0));
    }
    if (uploads.empty()) {
        request.promise->setValue(request.documentId);
        return;
    }
    const std::shared_ptr<ConnectionManagerInternal> manager = m_connection.manager().lock();
    Futures::Executor* mainThread = manager ? manager->mainThreadExecutor().get() : nullptr;
    // A failed upload does not fail the import.
    auto collected = Futures::collectAll(std::move(uploads));
    if (mainThread)
        collected = std::move(collected).via(mainThread);
    std::move(collected).thenValue([promise = request.promise, documentId = request.documentId](
                       const std::vector<Futures::Try<Futures::Unit>>&) { promise->setValue(documentId); });
}

} // namespace Korrin
