/*
 * Makes the client acquainted with the nodes and attributes of a document. Each one introduced
 * gets a write id, kept in the id maps, by which messages to this client refer to it; an id of 0
 * means the client does not know the item. sendSubscribedDocument starts the walk over both trees,
 * and the two ensureThat methods call each other so that a parent is known before what hangs on
 * it. Until node sync is enabled they introduce nothing. What the client may not see or does not
 * support is left out, and what it knows but may no longer see is withdrawn.
 */
#include "sync/ServerDocumentConnection.h"

#include "documents/ServerAttribute.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "protocol/MessageAttributeIntroduceOnlyId.h"
#include "protocol/MessageAttributeLock.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"
#include "protocol/MessageAttributeVectorIntroduceFull.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageNodeIntroduce.h"
#include "sync/EncodedAttributeIntroduction.h"
#include "sync/EncodedNodeIntroduction.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/SyncServerHost.h"
#include "sync/ServerToClientConnection.h"
#include "video/ServerDocumentConnectionVideoStreams.h"
#include "video/ServerDocumentVideoStreams.h"

#include "brisko/BundleWriterCore.h"
#include "brisko/ValueTypeId.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "tolvik/PassBudget.h"

#include <QElapsedTimer>

#include <boost/container/small_vector.hpp>

#include <stdexcept>
#include <vector>

namespace Korrin {

namespace {

// Opens a transaction towards the client for one node's introduction when none is open, and closes it
// on every way out, so that a failing introduction never leaves the client inside an open transaction.
class OwnTransaction
{
public:
    explicit OwnTransaction(ServerDocumentConnection& connection)
        : m_connection(connection)
    {
        // Inside a transaction that is already open the id stays 0, so closing does nothing here
        // and the transaction is left to whoever opened it.
        if (connection.outgoingTransactionId() == 0) {
            m_id = connection.allocateTransactionId();
            connection.sendTransactionBegin(m_id);
        }
    }
    ~OwnTransaction() { close(); }
    // May be called early and again by the destructor, as the id is reset to 0. The end is sent
    // only if this very transaction is still the open one.
    void close()
    {
        if (m_id != 0 && m_connection.outgoingTransactionId() == m_id)
            m_connection.sendTransactionEnd(m_id);
        m_id = 0;
    }

private:
    ServerDocumentConnection& m_connection;
    uint64_t m_id = 0;
};

} // namespace

// Returns whether the client knows the node after the call. With recursive set, its attributes and
// then its children follow. The result speaks for the node alone: a child that is left out does
// not turn it to false.
bool ServerDocumentConnection::ensureThatNodeIsIntroduced(const std::shared_ptr<ServerNode>& node, bool recursive,
                                                          bool reintroduce, IntroduceFlag flag)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_nodeSyncEnabled)
        return false;
    if (m_waitingForDocument)
        throw std::invalid_argument("ServerDocumentConnection::ensureThatNodeIsIntroduced # Still waiting for document");
    if (!node)
        throw std::invalid_argument("ServerDocumentConnection::ensureThatNodeIsIntroduced # Null node");
    // A node of the connection's own document is told from its roots without locking its document.
    const bool own = node->belongsTo(m_document);
    const bool isRoot = own ? node == m_document->rootNode() : node->isRootNode();
    const bool isTransientRoot = own ? node == m_document->transientRootNode() : node->isDocumentTransientRootNode();
    // Only the two roots may lack a name or a type.
    if (!isRoot && !isTransientRoot) {
        if (node->name.isEmpty())
            throw std::invalid_argument("ServerDocumentConnection::ensureThatNodeIsIntroduced # Node misses the name");
        if (node->type.isEmpty())
            throw std::invalid_argument("ServerDocumentConnection::ensureThatNodeIsIntroduced # Node misses the type");
    }
    uint32_t writeId = m_nodeIds.writeIdByLocalId(*node);
    // A known node ends the call without a walk over its children, so a child added later needs a
    // call of its own. With reintroduce set, the node is checked and sent again.
    if (writeId != 0 && !reintroduce)
        return true;
    // The client's own transient node is not introduced back to it. Returning here also leaves out
    // the whole branch below an unsupported node.
    if (node == m_clientTransientNode || !isNodeSupportedByClient(node))
        return false;
    // A node that the client knows but may no longer see is hidden along with its branch. One it
    // never knew needs no message.
    if (!isNodeVisibleToClient(*node)) {
        if (writeId != 0)
            hideNodeRecursive(node);
        return false;
    }
    const std::shared_ptr<ServerNode> parent = node->parent();
    const uint32_t parentWriteId = parent ? m_nodeIds.writeIdByLocalId(*parent) : 0;
    // The parent has to be known first. Its recursive introduction comes back down to this node,
    // so nothing is sent here afterwards and only the id is looked up. For C below B below A, with
    // none of them known, the calls climb from C to A and the walk then descends to C. The id is
    // still 0 if the node was left out on the way.
    if (parent && parentWriteId == 0) {
        if (!ensureThatNodeIsIntroduced(parent, true, reintroduce, flag))
            return false;
        return m_nodeIds.writeIdByLocalId(*node) != 0;
    }
    // A reintroduced node keeps its id. New ids come from one counter shared by nodes and
    // attributes, so no number is given to both.
    if (writeId == 0)
        writeId = m_nextWriteId++;
    // Has to come before the attributes and children are walked: they look up this id, and if they
    // found 0 they would start to introduce this node again.
    m_nodeIds.addItemByWriteId(writeId, node->guid, node->id(), node);
    growMapsAheadLater();

    // Covers the node and its attributes, so the client receives them as one unit.
    OwnTransaction transaction(*this);
    const MessageType type = isRoot ? MESSAGE_NODE_INTRODUCE_ROOT
                                    : (isTransientRoot ? MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT
                                                       : MESSAGE_NODE_INTRODUCE);
    sendNodeIntroduction(type, *node, writeId, parentWriteId);
    if (!recursive)
        return true;
    // Copied: an introduction may hide or change what it walks. A node's few attributes stay on the stack,
    // its children take one block, not one map entry each.
    boost::container::small_vector<std::shared_ptr<ServerAttribute>, 8> attributes;
    attributes.reserve(node->attributes().size());
    for (const auto& [name, attribute] : node->attributes())
        attributes.push_back(attribute);
    for (const std::shared_ptr<ServerAttribute>& attribute : attributes)
        ensureThatAttributeIsIntroduced(attribute, reintroduce, flag);
    // Closed before the children, so that each of them gets a transaction of its own and a large
    // tree does not become a single one. If the caller had a transaction open, the children stay
    // inside that.
    transaction.close();
    std::vector<std::shared_ptr<ServerNode>> children;
    children.reserve(node->children().size());
    for (const auto& [name, child] : node->children())
        children.push_back(child);
    for (const std::shared_ptr<ServerNode>& child : children)
        ensureThatNodeIsIntroduced(child, true, reintroduce, flag);
    return true;
}

// Introduced means that the attribute was sent by this call, AlreadyIntroduced that the client
// knew it and nothing was sent, and NotIntroduced that it was left out or withdrawn.
ServerDocumentConnection::IntroduceResult
ServerDocumentConnection::ensureThatAttributeIsIntroduced(const std::shared_ptr<ServerAttribute>& attribute,
                                                          bool reintroduce, IntroduceFlag flag)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_nodeSyncEnabled)
        return NotIntroduced;
    const std::shared_ptr<ServerNode> host = attribute->parentNode();
    if (!host) {
        Ferrow::Trace::error("ServerDocumentConnection::ensureThatAttributeIsIntroduced # Attribute %s with null host",
                             attribute->name().constData());
        return NotIntroduced;
    }
    uint32_t writeId = m_attributeIds.writeIdByLocalId(*attribute);
    if (writeId != 0 && !reintroduce)
        return AlreadyIntroduced;
    if (!isAttributeSupportedByClient(host, attribute))
        return NotIntroduced;
    const uint32_t hostWriteId = m_nodeIds.writeIdByLocalId(*host);
    // If the client still holds a value from the time when the attribute was visible, that value
    // is blanked.
    if (!isAttributeVisibleToClient(attribute)) {
        if (hostWriteId != 0 && writeId != 0)
            blankInvisibleAttribute(attribute, hostWriteId);
        return NotIntroduced;
    }
    // The introduction of the host walks its attributes and comes back here with the host known.
    // This call then only looks up whether the attribute got its id.
    if (hostWriteId == 0) {
        if (!ensureThatNodeIsIntroduced(host, true, reintroduce, flag))
            return NotIntroduced;
        return m_attributeIds.writeIdByLocalId(*attribute) != 0 ? Introduced : NotIntroduced;
    }
    if (writeId == 0)
        writeId = m_nextWriteId++;
    // Entered before the message goes out. A reintroduction reuses the id, so the client gets the
    // new message under the number it knows.
    m_attributeIds.addItemByWriteId(writeId, attribute->id(), attribute);
    growMapsAheadLater();

    ServerAttributeSimple* simple = attribute->asSimpleAttribute();
    ServerAttributeVectorContainer* vector = attribute->asVectorContainerAttribute();
    // Without a value, or when only the id is asked for, the client learns the id, type and name
    // but gets no value.
    if (!attribute->hasValue() || (flag & IntroduceOnlyId)) {
        MessageAttributeIntroduceOnlyId message;
        message.wireId = writeId;
        message.nodeWireId = hostWriteId;
        message.typeId = attribute->typeId();
        message.name = attribute->name();
        sendMessage(message);
    } else if (simple) {
        sendSimpleIntroduction(*attribute, simple->serializedValue(), writeId, hostWriteId);
    } else if (vector) {
        MessageAttributeVectorIntroduceFull message;
        message.wireId = writeId;
        message.nodeWireId = hostWriteId;
        message.typeId = attribute->typeId();
        message.name = attribute->name();
        message.elementCount = vector->count();
        message.elements = vector->elements();
        sendMessage(message);
    } else {
        throw std::invalid_argument("ServerDocumentConnection::ensureThatAttributeIsIntroduced # Unknown attribute type");
    }
    // The client is told of a lock held by someone else, as a holder of 0 means unlocked and its
    // own lock is no news to it. The message names the attribute by its write id, so it has to
    // follow the introduction.
    const uint32_t owner = attribute->lock().holder();
    if (owner != 0 && owner != connectionId()) {
        MessageAttributeLock message;
        message.wireId = writeId;
        message.connectionId = owner;
        sendMessage(message);
    }
    return Introduced;
}

// A further receiver of the node shares one encoding with the others, only the wire ids its own; the first
// writes its message straight into its bundle.
void ServerDocumentConnection::sendNodeIntroduction(MessageType type, const ServerNode& node, uint32_t writeId,
                                                    uint32_t hostWriteId)
{
    // The encoded bytes are the same for all receivers. Only the two ids differ between
    // connections, and they are filled in at the offsets noted with the encoding.
    if (const EncodedNodeIntroduction* shared = EncodedNodeIntroduction::sharedOf(type, node)) {
        sendEncoded(type, shared->bytes, {{shared->wireIdOffset, writeId}, {shared->hostWireIdOffset, hostWriteId}});
        return;
    }
    MessageNodeIntroduce message;
    message.type = type;
    message.guid = node.guid;
    message.wireId = writeId;
    message.hostWireId = hostWriteId;
    message.typeName = node.type;
    message.name = node.name;
    sendMessage(message);
}

// A further receiver of the attribute shares one encoding with the others; the first writes its message
// straight into its bundle, which spares the one receiver of a subscription an encoding per attribute.
void ServerDocumentConnection::sendSimpleIntroduction(const ServerAttribute& attribute, const QByteArray& value,
                                                      uint32_t writeId, uint32_t hostWriteId)
{
    // The encoding is found by type, name and value, so attributes of different nodes can share it
    // when these three agree.
    if (const QByteArray* shared = EncodedAttributeIntroduction::sharedOf(attribute.typeId(), attribute.name(), value)) {
        sendEncoded(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE, *shared,
                    {{EncodedAttributeIntroduction::kWireIdOffset, writeId},
                     {EncodedAttributeIntroduction::kNodeWireIdOffset, hostWriteId}});
        return;
    }
    MessageAttributeSimpleIntroduce message;
    message.wireId = writeId;
    message.nodeWireId = hostWriteId;
    message.typeId = attribute.typeId();
    message.name = attribute.name();
    message.value = value;
    sendMessage(message);
}

// Takes a value back from the client by introducing the attribute once more, under its old id,
// with an empty text. Works for simple text attributes; for others it returns false and sends
// nothing.
bool ServerDocumentConnection::blankInvisibleAttribute(const std::shared_ptr<ServerAttribute>& attribute,
                                                       uint32_t hostWriteId)
{
    if (!attribute->asSimpleAttribute())
        return false;
    if (attribute->typeId() != Brisko::ValueTypeId::Text) {
        Ferrow::Trace::error("ensureThatAttributeIsIntroduced # Unsupported attribute type %d for %s",
                             static_cast<int>(attribute->typeId()), attribute->name().constData());
        return false;
    }
    MessageAttributeSimpleIntroduce message;
    message.wireId = m_attributeIds.writeIdByLocalId(*attribute);
    message.nodeWireId = hostWriteId;
    message.typeId = Brisko::ValueTypeId::Text;
    message.name = attribute->name();
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    writer.write(QString());
    message.value = bundle.bytes();
    sendMessage(message);
    // Only after the id was used in the message. Once it is forgotten, the attribute counts as
    // unknown and gets a new id and its real value if it becomes visible again.
    m_attributeIds.eraseByLocalId(*attribute);
    return true;
}

// Every receiver of a document fills its id maps in step with the others, so without this they would all
// rehash within one change, a long stretch for a crowded document. A map near its growth grows ahead instead,
// in deferred work of its own, one receiver at a time.
void ServerDocumentConnection::growMapsAheadLater()
{
    // At most one growth is queued per connection, however many items are added before it runs.
    if (m_growthQueued || (!m_nodeIds.nearGrowth() && !m_attributeIds.nearGrowth()) || !Tolvik::PassBudget::applies())
        return;
    m_growthQueued = true;
    // The connection may be gone by the time the deferred work runs.
    const std::weak_ptr<ServerDocumentConnection> weak = weak_from_this();
    Tolvik::PassBudget::later([weak] {
        const std::shared_ptr<ServerDocumentConnection> self = weak.lock();
        if (!self)
            return;
        // Cleared first, so that items added later can queue the next growth.
        self->m_growthQueued = false;
        self->m_nodeIds.growAhead();
        self->m_attributeIds.growAhead();
    });
}

// Sends the whole document between a begin and an end message, first the persistent tree and then
// the transient one.
void ServerDocumentConnection::sendSubscribedDocument(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    QElapsedTimer timer;
    timer.start();
    // Both flags have to be set before the walk: ensureThatNodeIsIntroduced throws while the
    // document is awaited and sends nothing while node sync is off.
    m_waitingForDocument = false;
    m_nodeSyncEnabled = true;
    sendMessage(MessageDocumentBegin());
    // Every node and attribute of the tree gets a write id below: room for them all at once.
    if (document->rootNode()) {
        m_nodeIds.reserve(m_nodeIds.size() + static_cast<size_t>(document->nodeCount()));
        m_attributeIds.reserveFor(*document);
    }
    // Reintroduces, so that an item which already has an id is sent as well and not skipped as
    // known.
    if (document->rootNode())
        ensureThatNodeIsIntroduced(document->rootNode(), true, true, IntroduceFull);
    // Done before the check below, so that a document without a transient root can get one in time
    // to be sent.
    document->createTransientRoot();
    if (document->transientRootNode())
        ensureThatNodeIsIntroduced(document->transientRootNode(), true, true, IntroduceFull);
    sendMessage(MessageDocumentEnd());
    // Comes after the end message, when the client has received the nodes of the document.
    if (m_videoStreams && m_videoStreams->documentStreams())
        m_videoStreams->documentStreams()->notifyConnectionOnAvailableStreams(m_videoStreams);
    Ferrow::Trace::info("Wrote document %s (%s) to client connection %u (%s) in %.2lf seconds",
                        document->id().constData(), document->documentType().constData(), connectionId(),
                        peerAddress().constData(), static_cast<double>(timer.nsecsElapsed()) / 1e9);
}

// Finishes a document once its root has arrived: marks it as stored, announces it and, if its root
// records persistent changes, adds it to the storage. The stored flag lets this happen once; a
// further call only logs a warning.
void ServerDocumentConnection::rootAddedToDocument()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_document->isStored()) {
        Ferrow::Trace::warning("ServerDocumentConnection::rootAddedToDocument # Document %s already has a root",
                               m_document->id().constData());
        return;
    }
    // Set even if the server is already gone, in which case the document is neither announced nor
    // written.
    m_document->setStored(true);
    const std::shared_ptr<SyncServerHost> server = m_clientConnection.server();
    if (!server)
        return;
    if (server->documents())
        server->documents()->distributeDocumentInfo(m_document);
    // A root that does not record persistent changes keeps the document out of the storage, though
    // it was announced.
    if (m_document->rootNode() && m_document->rootNode()->recordPersistentChanges())
        m_document->addToStorage(server->storage());
}

// A connection has one transient node. The first one stays, and a second is logged and dropped.
void ServerDocumentConnection::setClientTransientNode(const std::shared_ptr<ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_clientTransientNode) {
        Ferrow::Trace::error("ServerDocumentConnection::setClientTransientRoot # Already has a transient root");
        return;
    }
    // Remembered before the document gets the node, so that an introduction caused by adding it
    // recognises the client's own node and leaves it out.
    m_clientTransientNode = node;
    m_document->addClientTransientNode(node);
}

} // namespace Korrin
