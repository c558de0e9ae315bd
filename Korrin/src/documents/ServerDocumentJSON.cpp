// The JSON snapshot of a server document.
#include "documents/ServerDocument.h"

#include "documents/DocumentJSON.h"
#include "documents/ServerDocumentHost.h"
#include "documents/ServerNode.h"

#include "assets/AssetStorage.h"
#include "documents/json/JSONStorageDocument.h"

#include "ferrow/BGThreadExecutor.h"
#include "ferrow/ThreadAffinity.h"
#include "futures/Executor.h"

#include <QBuffer>
#include <QSet>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace Korrin {

namespace {

// The stored info carries the private hash, although both callers look the item up by its public
// one.
AssetInfo assetInfoOf(const AssetStorage::Item& item)
{
    AssetInfo info;
    info.hash = item.privateHash;
    info.size = item.size;
    info.fileName = item.originalFilename;
    return info;
}

} // namespace

// Takes the snapshot at once when the tree is in memory, otherwise after the load that
// ensureLoading started. The waiting callback holds the document and the executor strongly, so
// both outlive the load.
void ServerDocument::requestDocumentJSON(const std::shared_ptr<Futures::Executor>& executor, JSONCallback done)
{
    FERROW_ASSERT_MAIN_THREAD();
    ensureLoading();
    if (m_loading) {
        const std::shared_ptr<ServerDocument> self = shared_from_this();
        runWhenLoaded([self, executor, done = std::move(done)]() mutable { self->deliverJSON(executor, std::move(done)); });
        return;
    }
    deliverJSON(executor, std::move(done));
}

void ServerDocument::deliverJSON(const std::shared_ptr<Futures::Executor>& executor, JSONCallback done)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Without a root there is nothing to write, but the caller still gets its callback, with an
    // empty DocumentJSON and through the same executor.
    if (!m_root) {
        executor->add([done = std::move(done)] { done(DocumentJSON()); });
        return;
    }
    QSet<QByteArray> assetIds;
    // The tree is read here, on the main thread, into plain values; the pool job below gets only
    // those and touches no node. The call also fills assetIds with the public hashes that are
    // looked up further down.
    const std::shared_ptr<JSONStorageDocument> stored = JSONStorageDocument::createJSONDocument(*this, assetIds);
    QBuffer nodeText;
    nodeText.open(QIODevice::WriteOnly);
    stored->nodesJSON(nodeText);
    QJsonObject info = stored->metadataJSON();
    QList<AssetInfo> assets;
    const std::shared_ptr<ServerDocumentHost> server = host();
    const std::shared_ptr<AssetStorage> store = server ? server->assetStorage() : nullptr;
    if (store) {
        // Hashes the store does not know are left out of the list.
        for (const QByteArray& publicHash : assetIds)
            if (const AssetStorage::ItemPtr item = store->item(publicHash))
                assets.append(assetInfoOf(*item));
        const std::shared_ptr<ServerNode> entry = server->findIndexNodeForCanvas(m_id);
        const std::optional<QString> preview = entry ? entry->stringAttribute("preview") : std::nullopt;
        // The index entry names its preview by public hash in hex. The snapshot shows the private
        // hash instead, matching the entries in the asset list.
        if (preview && !preview->isEmpty()) {
            if (const AssetStorage::ItemPtr item = store->item(QByteArray::fromHex(preview->toLatin1()))) {
                info.insert(QStringLiteral("preview"), QString::fromLatin1(item->privateHash.toHex()));
                assets.append(assetInfoOf(*item));
            }
        }
    }
    // The executor is held weakly off its thread, so that its owner, not the pool, releases it.
    const std::weak_ptr<Futures::Executor> weakExecutor = executor;
    Ferrow::BGThreadExecutor::instance()->add([nodes = nodeText.buffer(), info = std::move(info),
                                               assets = std::move(assets), weakExecutor, done = std::move(done)]() mutable {
        DocumentJSON json;
        // qCompress puts the uncompressed length in four bytes before the zlib data, so a reader
        // needs qUncompress or must skip them.
        json.info = qCompress(QJsonDocument(info).toJson(QJsonDocument::Indented));
        json.nodes = qCompress(nodes);
        json.assets = std::move(assets);
        // If the executor has gone by now, the result is dropped and done is never called.
        if (const std::shared_ptr<Futures::Executor> target = weakExecutor.lock())
            target->add([json = std::move(json), done = std::move(done)] { done(json); });
    });
}

} // namespace Korrin
