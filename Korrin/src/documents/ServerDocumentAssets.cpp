// The asset references of a server document: the transient asset nodes that mirror, for every
// asset the tree names, its size, the bytes received and its upload state.
#include "documents/ServerDocument.h"

#include "ServerDocumentActing_p.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocumentHost.h"
#include "documents/ServerDocumentSubscriber.h"
#include "documents/ServerNode.h"

#include "assets/AssetWriterAsync.h"
#include "brisko/ValueTypeId.h"
#include "core/Uuid.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <algorithm>

namespace Korrin {

namespace {

// The values of the "server-state" attribute on an asset node. They go out to clients as plain
// numbers, so changing one changes what clients read.
constexpr uint32_t kAssetIdle = 1;
constexpr uint32_t kAssetReceiving = 2;
constexpr uint32_t kAssetReady = 3;


// The public hash an asset attribute names (its text in hexadecimal); empty without one.
QByteArray assetHashOf(const ServerAttributeSimple& attribute)
{
    if (!attribute.hasValue())
        return {};
    // fromHex skips characters that are not hexadecimal digits, so a text without any such digit
    // also gives an empty hash and counts as naming no asset.
    return QByteArray::fromHex(attribute.value<QString>().value_or(QString()).toLatin1());
}

} // namespace

// Builds the asset nodes once and then follows the storage. A second call returns early because
// the container is already set; unsyncAssets resets it, after which the nodes can be built anew.
// Without a root or an asset storage nothing is created, so a later call can still do the work.
void ServerDocument::syncAssets()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_assetContainer || !m_root)
        return;
    const std::shared_ptr<ServerDocumentHost> server = host();
    const std::shared_ptr<AssetStorage> store = server ? server->assetStorage() : nullptr;
    if (!store)
        return;
    // Every client, the one whose change started the sync included, hears of the asset nodes.
    const ActingFor guard(m_actingConnection, nullptr);
    auto container = std::make_shared<ServerNode>(this);
    container->name = "assets";
    container->type = "asset_container";
    container->guid = generateUuid();
    container->setIsTransientNode(true);
    // Set before the tree is walked, because syncAssetNode creates no node while the container is
    // null.
    m_assetContainer = container;
    createTransientRoot();
    // While this flag is set, syncAssetNode leaves the size alone; the one recalcSize after the
    // walk replaces one for each asset found.
    m_buildingAssetList = true;
    buildAssetList(store, m_root);
    m_buildingAssetList = false;
    recalcSize();
    // The container joins the transient root only after it is filled, so it arrives there with its
    // asset nodes already inside.
    m_transientRoot->addChildNode(container, true);
    const std::weak_ptr<ServerDocument> weak = weak_from_this();
    // The listener holds the document weakly, so listening does not keep it alive. It runs through
    // the main thread's executor, where the asset maps are used, and looks the item up by hash
    // each time: the storage also reports items this document does not name, and a node may have
    // gone by then.
    store->onItemChanged.addListener(weak, server->mainThreadExecutor(), [weak](AssetStorage::ItemPtr item) {
        const std::shared_ptr<ServerDocument> self = weak.lock();
        if (!self || !item)
            return;
        const auto found = self->m_assetItems.find(item->publicHash);
        if (found == self->m_assetItems.end())
            return;
        const ActingFor guard(self->m_actingConnection, nullptr);
        self->syncAssetNode(found->second, item);
    });
}

void ServerDocument::unsyncAssets()
{
    if (!m_assetContainer)
        return;
    // Removes the child only if it is this very container, not another node that goes by the same
    // name.
    if (m_transientRoot && m_transientRoot->childNode(m_assetContainer->name) == m_assetContainer)
        m_transientRoot->removeChildNode(m_assetContainer->name);
    m_assetContainer.reset();
    const std::shared_ptr<ServerDocumentHost> server = host();
    if (const std::shared_ptr<AssetStorage> store = server ? server->assetStorage() : nullptr)
        store->onItemChanged.removeListeners(weak_from_this());
    // Both maps go together: one leads from hash to node, the other from attribute to hash. The
    // second is keyed by plain pointers, which keep no attribute alive.
    m_assetItems.clear();
    m_attributeHashes.clear();
}

void ServerDocument::buildAssetList(const std::shared_ptr<AssetStorage>& store, const std::shared_ptr<ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Depth first with a stack of its own; children in name order, attributes in the node's order. Plain
    // pointers: the walk changes no node's children, and it visits every node of a loaded canvas.
    std::vector<const ServerNode*> pending{node.get()};
    while (!pending.empty()) {
        const ServerNode* current = pending.back();
        pending.pop_back();
        for (const auto& [attributeName, attribute] : current->attributes()) {
            ServerAttributeSimple* simple = attribute->asSimpleAttribute();
            if (!simple || attribute->typeId() != uint32_t(Brisko::ValueTypeId::Asset))
                continue;
            const QByteArray hash = assetHashOf(*simple);
            if (!hash.isEmpty())
                syncAssetNode(store, hash, simple);
        }
        // Pushed in reverse because the stack hands out the last one first: for children a and b,
        // b is pushed before a, so a and everything below it is visited before b.
        for (auto child = current->children().rbegin(); child != current->children().rend(); ++child)
            pending.push_back(child->second.get());
    }
}

// Moves one attribute from the asset it named to the one it names now; an empty hash means it
// names none. An asset node lives as long as at least one attribute refers to it. If attributes A
// and B both name 01ab and A changes to 02cd, node 01ab stays for B; when B changes too, it is
// removed.
void ServerDocument::syncAssetNode(const std::shared_ptr<AssetStorage>& store, const QByteArray& publicHash,
                                   ServerAttributeSimple* attribute)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Every client, the one whose change started the sync included, hears of the asset nodes.
    const ActingFor guard(m_actingConnection, nullptr);
    const auto entry = m_attributeHashes.find(attribute);
    if (entry != m_attributeHashes.end()) {
        if (entry->second == publicHash)
            return;
        const auto previous = m_assetItems.find(entry->second);
        if (!entry->second.isEmpty() && previous != m_assetItems.end()) {
            std::vector<ServerAttributeSimple*>& attributes = previous->second.attributes;
            attributes.erase(std::remove(attributes.begin(), attributes.end(), attribute), attributes.end());
            if (attributes.empty()) {
                // This copy keeps the node alive past its removal from the container, while the
                // document and the subscribers drop their references to it.
                const std::shared_ptr<ServerNode> node = previous->second.node;
                if (m_assetContainer)
                    m_assetContainer->removeChildNode(node->name);
                nodeDeleted(node);
                // Loops over a copy of the list, so a change to m_connections during a call cannot
                // invalidate the iteration.
                for (ServerDocumentSubscriber* connection : std::vector<ServerDocumentSubscriber*>(m_connections))
                    connection->eraseAllLinks(node);
                // Erased last, since previous and the attributes reference both point into this
                // entry.
                m_assetItems.erase(previous);
            }
        }
        if (publicHash.isEmpty()) {
            m_attributeHashes.erase(entry);
            if (!m_buildingAssetList)
                recalcSize();
            return;
        }
    } else if (publicHash.isEmpty()) {
        if (!m_buildingAssetList)
            recalcSize();
        return;
    }

    const auto existing = m_assetItems.find(publicHash);
    if (existing != m_assetItems.end()) {
        std::vector<ServerAttributeSimple*>& attributes = existing->second.attributes;
        if (std::find(attributes.begin(), attributes.end(), attribute) == attributes.end())
            attributes.push_back(attribute);
    } else {
        const AssetStorage::ItemPtr storeItem = store ? store->item(publicHash) : nullptr;
        // Nothing is recorded for the new hash here, so a later call with the same hash asks the
        // storage again.
        if (!storeItem || !m_assetContainer)
            return;
        auto node = std::make_shared<ServerNode>(this);
        node->name = publicHash.toHex();
        node->type = "asset_node";
        node->guid = generateUuid();
        AssetNodeItem& item = m_assetItems[publicHash];
        item.node = node;
        item.attributes = {attribute};
        // Filled while still detached, so clients receive the node with its attributes at once.
        syncAssetNode(item, storeItem);
        m_assetContainer->addChildNode(node, true);
        if (!m_buildingAssetList)
            recalcSize();
    }
    m_attributeHashes[attribute] = publicHash;
}

// Copies the storage item's progress into the node's attributes. Ready needs both all bytes and
// the verified flag: with size 1000 and 1000 bytes received but not yet verified, the state is
// receiving while a writer exists and idle otherwise.
void ServerDocument::syncAssetNode(AssetNodeItem& item, const AssetStorage::ItemPtr& storeItem)
{
    FERROW_ASSERT_MAIN_THREAD();
    item.item = storeItem;
    ServerNode& node = *item.node;
    node.setAttributeValue<uint64_t>("size", storeItem->size);
    node.setAttributeValue<uint64_t>("received-size", storeItem->receivedSize.load());
    node.setAttributeValue<QString>("original-filename", storeItem->originalFilename);
    const bool complete = storeItem->verified.load() && storeItem->receivedSize.load() >= storeItem->size;
    if (complete) {
        node.setAttributeValue<uint32_t>("server-state", kAssetReady);
        return;
    }
    if (const std::shared_ptr<AssetWriter> writer = storeItem->writer.lock()) {
        // A writer of another class has no client connection to name, so the id becomes 0. The
        // attribute is written in this branch alone and says who is sending only while the state
        // is receiving.
        const auto* fromClient = dynamic_cast<const AssetWriterAsync*>(writer.get());
        node.setAttributeValue<uint32_t>("connection-id", fromClient ? fromClient->connectionId() : 0u);
        node.setAttributeValue<uint32_t>("server-state", kAssetReceiving);
        return;
    }
    node.setAttributeValue<uint32_t>("server-state", kAssetIdle);
}

// Null when no attribute names the hash. The pointer leads into the map, so it must not be kept
// beyond the entry, which goes with its last attribute or in unsyncAssets.
const ServerDocument::AssetNodeItem* ServerDocument::assetNodeItem(const QByteArray& publicHash) const
{
    const auto found = m_assetItems.find(publicHash);
    return found == m_assetItems.end() ? nullptr : &found->second;
}

// The map's keys are raw bytes while the result is hexadecimal text: the two bytes 01 and AB
// become "01ab", the same text as the asset node's name.
QList<QByteArray> ServerDocument::referencedAssets() const
{
    QList<QByteArray> hashes;
    for (const auto& [hash, item] : m_assetItems)
        hashes.append(hash.toHex());
    return hashes;
}

} // namespace Korrin
