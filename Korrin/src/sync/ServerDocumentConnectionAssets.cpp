/*
 * Handles a client's request to put an asset into an attribute, and tells whether an asset is
 * shown anywhere the client may look. The two request kinds differ only in how they find the
 * storage item: each wraps that step in a source function and hands it, with the public hash, to
 * processAssetSetImpl. There the request is checked, the source is run, the hash is written into
 * the attribute as a document change, and the client is told whether and from which offset to
 * upload. Failures along the way are answered as Refused, and nothing is sent once the connection
 * is gone.
 */
#include "sync/ServerDocumentConnection.h"

#include "assets/AssetStorage.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentChange.h"
#include "documents/ServerNode.h"
#include "protocol/MessageAssetDuplicate.h"
#include "protocol/MessageAssetSet.h"
#include "protocol/MessageAssetSetResponse.h"
#include "sync/SyncServerHost.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/ValueTypeId.h"
#include "ferrow/ThreadAffinity.h"

#include <stdexcept>

namespace Korrin {

namespace {

// Whether a node of the subtree that the client may see holds an asset attribute with that value.
bool subtreeShowsAsset(const ServerDocumentConnection& connection, const ServerNode& node, const QByteArray& hexHash)
{
    // A hidden node ends the search for its whole branch, so an asset below it does not count even
    // if a child on its own would be visible.
    if (!connection.isNodeVisibleToClient(node))
        return false;
    for (const auto& [name, attribute] : node.attributes()) {
        if (attribute->typeId() != Brisko::ValueTypeId::Asset)
            continue;
        // The value is read as text because an asset attribute stores the hash as hex digits. An
        // attribute without a value, or one that is not simple, is passed over.
        ServerAttributeSimple* simple = attribute->asSimpleAttribute();
        const std::optional<QString> value = simple ? simple->value<QString>() : std::nullopt;
        // The match is exact to the letter: toHex gives lower-case digits, so bytes AB 01 are
        // looked for as "ab01".
        if (value && value->toLatin1() == hexHash)
            return true;
    }
    for (const auto& [name, child] : node.children()) {
        if (subtreeShowsAsset(connection, *child, hexHash))
            return true;
    }
    return false;
}

} // namespace

// Searches the persistent tree first and the transient one only if that gave no match. Either root
// may be null and then counts as not showing the asset. The walk stops at the first hit, but a
// miss visits the visible part of both trees.
bool ServerDocumentConnection::showsAsset(const QByteArray& publicHash) const
{
    const QByteArray hex = publicHash.toHex();
    const std::shared_ptr<ServerNode>& root = m_document->rootNode();
    const std::shared_ptr<ServerNode>& transientRoot = m_document->transientRootNode();
    return (root && subtreeShowsAsset(*this, *root, hex)) || (transientRoot && subtreeShowsAsset(*this, *transientRoot, hex));
}

void ServerDocumentConnection::processAssetSet(const MessageAssetSet& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The attribute value and the upload permission use the public hash, while the private hash
    // only goes to the storage.
    const QByteArray publicHash = AssetStorage::publicHash(message.privateHash);
    std::weak_ptr<SyncServerHost> weakServer = m_clientConnection.server();
    processAssetSetImpl(message.sequenceNumber, message.attributeReadId, publicHash, [weakServer, message, publicHash] {
        // No private hash means there is no item to store. The null item is a success, so the
        // attribute is still changed and the answer is NothingToUpload with offset 0.
        if (message.privateHash.isEmpty())
            return Futures::makeFuture<AssetStorage::ItemPtr>(AssetStorage::ItemPtr());
        const std::shared_ptr<SyncServerHost> server = weakServer.lock();
        // A failed future, unlike a null item, leads to Refused before the attribute is touched.
        if (!server || !server->assetStorage())
            return Futures::makeFuture<AssetStorage::ItemPtr>(std::runtime_error("No asset storage"));
        return Futures::makeFuture<AssetStorage::ItemPtr>(server->assetStorage()->createOrFindItem(
            message.privateHash, publicHash, message.size, message.originalFilename));
    });
}

void ServerDocumentConnection::processAssetDuplicate(const MessageAssetDuplicate& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    std::weak_ptr<SyncServerHost> weakServer = m_clientConnection.server();
    // Held weakly, so that the source keeps neither the handler nor the server alive, and both are
    // looked up again when it runs.
    std::weak_ptr<ServerNodeSyncHandler> weakHandler = m_nodeSyncHandler.weak_from_this();
    const QByteArray publicHash = message.publicHash;
    processAssetSetImpl(message.sequenceNumber, message.attributeReadId, publicHash, [weakServer, weakHandler, publicHash] {
        const std::shared_ptr<SyncServerHost> server = weakServer.lock();
        const std::shared_ptr<ServerNodeSyncHandler> handler = weakHandler.lock();
        // Only looks the item up and never creates one: a duplicate must name an asset that the
        // storage already has.
        AssetStorage::ItemPtr item = server && server->assetStorage() ? server->assetStorage()->item(publicHash) : nullptr;
        if (!item || !handler)
            return Futures::makeFuture<AssetStorage::ItemPtr>(std::runtime_error("Unknown asset"));
        // Knowing a hash is not enough, the client must also pass the access check. The captured
        // item stays alive until the check is done and is then passed on as the result.
        return handler->checkAccessToAsset(publicHash).thenValue([item](Futures::Unit) { return item; });
    });
}

// The common path of both requests. The cheap refusals come first, so the source, which may create
// a storage item, runs only for a permitted change to an asset attribute.
void ServerDocumentConnection::processAssetSetImpl(uint32_t sequenceNumber, uint32_t attributeReadId,
                                                   const QByteArray& publicHash, AssetItemSource source)
{
    const std::shared_ptr<SyncServerHost> server = m_clientConnection.server();
    if (!server || m_viewOnly) {
        sendAssetSetResponse(sequenceNumber, 0, MessageAssetSetResponse::Refused);
        return;
    }
    const std::shared_ptr<ServerAttribute> attribute = m_attributeIds.findObjectByReadId(attributeReadId);
    // A duplicate is checked with MESSAGE_ASSET_SET too, since both requests change the attribute
    // in the same way.
    if (!attribute || !attribute->asSimpleAttribute() || attribute->typeId() != Brisko::ValueTypeId::Asset ||
        !isAllowed(MESSAGE_ASSET_SET, attribute, nullptr)) {
        sendAssetSetResponse(sequenceNumber, 0, MessageAssetSetResponse::Refused);
        return;
    }
    // The item may arrive after the client has left, so the continuation must not keep the
    // connection alive.
    std::weak_ptr<ServerDocumentConnection> weakSelf = weak_from_this();
    Futures::Future<AssetStorage::ItemPtr> item;
    try {
        // A source that throws at once is turned into a failed future, so it gets its answer from
        // the same error step as one that fails later.
        item = source();
    } catch (const std::exception&) {
        item = Futures::makeFuture<AssetStorage::ItemPtr>(std::runtime_error("Asset item source failed"));
    }
    std::move(item)
        .thenValue([weakSelf, attribute, publicHash, sequenceNumber](const AssetStorage::ItemPtr& found) {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            const QString hex = QString::fromLatin1(publicHash.toHex());
            // An asset value travels as the hash's text, but the attribute is typed as an asset, not as text.
            Brisko::BundleCore bytes;
            Brisko::BundleWriterCore writer(bytes);
            writer.write(hex);
            // Every client, this one included, hears of the value and of the asset node it brings.
            self->m_document->applyChange(ServerDocumentChange::simpleValue(attribute, bytes.bytes()),
                                          {nullptr, self->connectionId()});
            ServerAttributeSimple* simple = attribute->asSimpleAttribute();
            // A lock held by another client kept the value: the request did not take effect.
            const std::optional<QString> stored = simple->value<QString>();
            // The change is judged by what the attribute holds afterwards. A missing value reads
            // as empty text and so differs from any non-empty hash.
            if (stored.value_or(QString()) != hex) {
                self->sendAssetSetResponse(sequenceNumber, 0, MessageAssetSetResponse::Refused);
                return;
            }
            uint64_t offset = 0;
            uint32_t status = MessageAssetSetResponse::NothingToUpload;
            if (found) {
                offset = found->receivedSize.load();
                // An upload is asked for only when bytes are missing and nobody is writing them.
                // With 400 of 1000 bytes received and no live writer the client is told to go on
                // from 400. With a live writer it gets the same offset but NothingToUpload, as it
                // does at 1000 of 1000.
                if (offset < found->size && found->writer.expired()) {
                    status = MessageAssetSetResponse::UploadFromOffset;
                    // Granted before the answer goes out, so the permission already exists when
                    // the client starts to send.
                    self->m_clientConnection.allowUpload(publicHash);
                }
            }
            self->sendAssetSetResponse(sequenceNumber, offset, status);
        })
        .thenError([weakSelf, sequenceNumber](const Futures::exception_wrapper&) {
            // Reached when the source or the access check failed.
            if (const auto self = weakSelf.lock())
                self->sendAssetSetResponse(sequenceNumber, 0, MessageAssetSetResponse::Refused);
        });
}

// The sequence number is the request's own, by which the client can match the answer. A refusal
// carries offset 0.
void ServerDocumentConnection::sendAssetSetResponse(uint32_t sequenceNumber, uint64_t offset, uint32_t status)
{
    MessageAssetSetResponse response;
    response.sequenceNumber = sequenceNumber;
    response.offset = offset;
    response.status = status;
    sendMessage(response);
}

} // namespace Korrin
