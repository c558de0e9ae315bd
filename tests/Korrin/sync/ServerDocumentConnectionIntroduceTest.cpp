/*
 * Checks that the bytes a subscriber receives, for a whole document and for later additions, equal
 * what the message classes write on their own. The received messages supply the order, types and
 * wire ids; knownItems maps those ids back to server items through the subscriber's own link, and
 * expectedStream rebuilds and writes each message from them. As the expectation follows what was
 * received, a message kind that never came would go unnoticed, so expectTheMessagesWritten also
 * looks for a list of required kinds. A client must always be paired with its own link, since
 * write ids differ between links.
 */
#include "SyncServerFixture.h"

#include "documents/ServerAttributeVectorContainer.h"
#include "protocol/MessageAttributeIntroduceOnlyId.h"
#include "protocol/MessageAttributeLock.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"
#include "protocol/MessageAttributeVectorIntroduceFull.h"
#include "protocol/MessageDocumentBegin.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"

#include "brisko/BundleCore.h"

#include <map>

using namespace Korrin;

namespace {

constexpr uint32_t kIntArray = 0x1000009;
constexpr uint32_t kOtherClient = 4242;

// What one subscriber knows by write id: the document's nodes and attributes.
struct KnownItems
{
    std::map<uint32_t, std::shared_ptr<ServerNode>> nodes;
    std::map<uint32_t, std::shared_ptr<ServerAttribute>> attributes;
};

// Walks both trees with an explicit stack. The visiting order does not matter, as the results are
// keyed by id.
KnownItems knownItems(ServerDocumentConnection& link, const ServerDocument& document)
{
    KnownItems known;
    std::vector<std::shared_ptr<ServerNode>> pending{document.rootNode(), document.transientRootNode()};
    while (!pending.empty()) {
        // A copy, not a reference: pop_back destroys the stack's element, and the node is used
        // afterwards.
        const std::shared_ptr<ServerNode> node = pending.back();
        pending.pop_back();
        if (!node)
            continue;
        // An id of 0 stands for an item this link has not numbered; it is left out, but a node's
        // attributes and children are still visited.
        if (const uint32_t id = link.nodeIds().writeIdByLocalId(*node))
            known.nodes[id] = node;
        for (const auto& [name, attribute] : node->attributes()) {
            if (const uint32_t id = link.attributeIds().writeIdByLocalId(*attribute))
                known.attributes[id] = attribute;
        }
        for (const auto& [name, child] : node->children())
            pending.push_back(child);
    }
    return known;
}

// The bytes of the stream's messages written one by one by each message's own writer, from the server's
// items named by the wire ids the client received; only transaction ids come from the stream itself.
QByteArray expectedStream(ServerDocumentConnection& link, const ServerDocument& document,
                          const std::vector<TestSupport::SyncTestClient::Message>& received)
{
    // Names and values are read from the server's items now, not when they were sent, so the
    // document must not change between the sending and this call.
    const KnownItems known = knownItems(link, document);
    // Dereferences the parent unchecked; the attributes passed in were found by walking nodes, so
    // they have one.
    const auto hostId = [&](const ServerAttribute& attribute) {
        return link.nodeIds().writeIdByLocalId(*attribute.parentNode());
    };
    // One bundle takes all messages, while receivedStream joins however many the client got, so
    // the places where the server splits its bundles do not affect the comparison.
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, kProtocol_3_2_0);
    for (const auto& m : received) {
        // Null when the wire id names no attribute. The attribute branches test for that, and such
        // a message ends in the failure branch.
        const auto attribute = known.attributes.count(m.wireId) ? known.attributes.at(m.wireId) : nullptr;
        if (m.type == MESSAGE_DOCUMENT_CONNECTION_ACTIVE) {
            MessageDocumentConnectionActive message;
            message.documentWireId = m.wireId;
            message.write(writer);
        } else if (m.type == MESSAGE_DOCUMENT_BEGIN) {
            MessageDocumentBegin().write(writer);
        } else if (m.type == MESSAGE_DOCUMENT_END) {
            MessageDocumentEnd().write(writer);
        } else if (m.type == MESSAGE_TRANSACTION_BEGIN) {
            MessageTransactionBegin(m.transactionId).write(writer);
        } else if (m.type == MESSAGE_TRANSACTION_END) {
            MessageTransactionEnd(m.transactionId, 0).write(writer);
        } else if (m.type == MESSAGE_NODE_INTRODUCE || m.type == MESSAGE_NODE_INTRODUCE_ROOT ||
                   m.type == MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT) {
            // An unknown node id makes at() throw, which ends the test here instead of reaching
            // the failure branch.
            const std::shared_ptr<ServerNode> node = known.nodes.at(m.wireId);
            MessageNodeIntroduce message;
            // Three message types share this class, so the received type is carried over to tell a
            // root from an ordinary node.
            message.type = MessageType(m.type);
            message.guid = node->guid;
            message.wireId = m.wireId;
            // A root has no parent and is written with host id 0.
            message.hostWireId = node->parent() ? link.nodeIds().writeIdByLocalId(*node->parent()) : 0;
            message.typeName = node->type;
            message.name = node->name;
            message.write(writer);
        } else if (m.type == MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE && attribute) {
            MessageAttributeSimpleIntroduce message;
            message.wireId = m.wireId;
            message.nodeWireId = hostId(*attribute);
            message.typeId = attribute->typeId();
            message.name = attribute->name();
            message.value = attribute->asSimpleAttribute()->serializedValue();
            message.write(writer);
        } else if (m.type == MESSAGE_ATTRIBUTE_INTRODUCE_ONLY_ID && attribute) {
            MessageAttributeIntroduceOnlyId message;
            message.wireId = m.wireId;
            message.nodeWireId = hostId(*attribute);
            message.typeId = attribute->typeId();
            message.name = attribute->name();
            message.write(writer);
        } else if (m.type == MESSAGE_ATTRIBUTE_VECTOR_INTRODUCE_FULL && attribute) {
            const ServerAttributeVectorContainer* vector = attribute->asVectorContainerAttribute();
            MessageAttributeVectorIntroduceFull message;
            message.wireId = m.wireId;
            message.nodeWireId = hostId(*attribute);
            message.typeId = attribute->typeId();
            message.name = attribute->name();
            // Counts elements, not bytes: the canvas's "shape" has a count of 3 and 12 bytes of
            // data.
            message.elementCount = vector->count();
            message.elements = vector->elements();
            message.write(writer);
        } else if (m.type == MESSAGE_ATTRIBUTE_LOCK && attribute) {
            MessageAttributeLock message;
            message.wireId = m.wireId;
            message.connectionId = attribute->lock().holder();
            message.write(writer);
        } else {
            // Records the failure and goes on; nothing is written for the message, so the byte
            // comparison will differ too.
            ADD_FAILURE() << "unexpected message " << m.type << " for wire id " << m.wireId;
        }
    }
    return bundle.bytes();
}

// Takes the same stream number that expectTheMessagesWritten passes to messages(), so both views
// describe the same traffic.
QByteArray receivedStream(const TestSupport::SyncTestClient& client)
{
    QByteArray bytes;
    for (const auto& bundle : client.bundles()) {
        if (bundle.stream == 2)
            bytes += bundle.bytes;
    }
    return bytes;
}

class IntroductionBytesTest : public SyncServerFixture
{
protected:
    // Includes "label", which canvas() leaves unset and the test adds only after the
    // introductions.
    IntroductionBytesTest() { addType("widget", {"text", "depth", "count", "preview", "shape", "label"}); }

    // A canvas whose nodes hold text, number, long, value-less, locked and vector attributes.
    std::shared_ptr<ServerDocument> canvas()
    {
        // The adds here pass false, as nobody subscribes to the document yet; the later changes
        // that receivers must hear of pass true.
        auto document = makeDocument("doc-1");
        document->rootNode()->addChildAttribute(text(*document, "title", QStringLiteral("Board")), false);
        auto a = node(*document, "a", "widget");
        auto b = node(*document, "b", "widget");
        auto c = node(*document, "c");
        document->rootNode()->addChildNode(a, false);
        document->rootNode()->addChildNode(c, false);
        a->addChildNode(b, false);
        a->addChildAttribute(text(*document, "text", QStringLiteral("hello")), false);
        a->addChildAttribute(ServerAttributeSimple::createT<float>(document.get(), "depth", 2.5f), false);
        a->addChildAttribute(ServerAttributeSimple::createT<int>(document.get(), "count", 7), false);
        a->addChildAttribute(std::make_shared<ServerAttributeSimple>(document.get(), "preview", Brisko::ValueTypeId::Asset),
                             false);
        // QByteArray copies the 12 bytes, so the attribute does not depend on this local array.
        const int32_t elements[] = {1, 2, 3};
        a->addChildAttribute(std::make_shared<ServerAttributeVectorContainer>(
                                 document.get(), "shape", QByteArray(reinterpret_cast<const char*>(elements), sizeof elements),
                                 3, kIntArray),
                             false);
        // 301 characters, a length that does not fit into one byte, beside the short texts
        // elsewhere.
        b->addChildAttribute(text(*document, "text", QString(301, QLatin1Char('x'))), false);
        auto locked = text(*document, "points", QStringLiteral("p"));
        c->addChildAttribute(locked, false);
        // Still locked when clients subscribe, which gives the introduction a lock message to
        // carry.
        locked->lockToClient(kOtherClient);
        return document;
    }

    // Call this only after waiting for the last expected message: the messages and the raw bundles
    // are read in separate steps, and an arrival in between could make them disagree.
    static void expectTheMessagesWritten(const Client& client, ServerDocumentConnection& link,
                                         const ServerDocument& document, const std::vector<uint32_t>& kinds)
    {
        const auto received = client.messages(2);
        for (const uint32_t kind : kinds) {
            EXPECT_TRUE(std::any_of(received.begin(), received.end(), [&](const auto& m) { return m.type == kind; }))
                << "no message " << kind;
        }
        EXPECT_EQ(receivedStream(client), expectedStream(link, document, received));
    }
};

// Each kind must occur at least once, so canvas() needs an item for each; without its locked
// attribute, for example, the check for MESSAGE_ATTRIBUTE_LOCK would fail.
const std::vector<uint32_t> kIntroductionKinds{MESSAGE_NODE_INTRODUCE_ROOT,         MESSAGE_NODE_INTRODUCE,
                                               MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE,  MESSAGE_ATTRIBUTE_INTRODUCE_ONLY_ID,
                                               MESSAGE_ATTRIBUTE_VECTOR_INTRODUCE_FULL, MESSAGE_ATTRIBUTE_LOCK,
                                               MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT};

} // namespace

// Each subscriber's introduction of the canvas is, byte for byte, the messages written one by one, also for
// one that joins later under other write ids; and so is what each of them hears of a node and an attribute
// added afterwards, the attribute's introduction shared by all its receivers.
TEST_F(IntroductionBytesTest, EveryReceiverGetsTheMessagesAsTheirOwnWritersWriteThem)
{
    // The order of the logins matters, because connection(0), connection(1) and connection(2)
    // below are matched with first, second and third.
    std::unique_ptr<Client> first = logIn(Transport::Tcp);
    std::unique_ptr<Client> second = logIn(Transport::Tcp);
    std::unique_ptr<Client> third = logIn(Transport::InProcess);
    auto document = canvas();
    auto firstLink = subscribe(*connection(0), document, 3);
    ASSERT_TRUE(first->waitForMessage(2, MESSAGE_DOCUMENT_END));
    expectTheMessagesWritten(*first, *firstLink, *document, kIntroductionKinds);

    // Done step by step instead of through subscribe(), to get hold of the link before the
    // document is sent over it.
    connection(1)->documents().setDocumentWireId(2, document->id(), document);
    auto secondLink = connection(1)->nodeSyncHandler()->findOrCreateDocumentSyncHandler(2, false);
    // Uses up five write ids, so the document's items get other numbers on this link than on the
    // first.
    for (int i = 0; i < 5; ++i)
        secondLink->takeWriteId();
    document->sendDocumentToNewSubscriber(secondLink.get());
    auto thirdLink = subscribe(*connection(2), document, 1);
    for (const auto& [client, link] : {std::pair{second.get(), secondLink}, std::pair{third.get(), thirdLink}}) {
        ASSERT_TRUE(client->waitForMessage(2, MESSAGE_DOCUMENT_END));
        expectTheMessagesWritten(*client, *link, *document, kIntroductionKinds);
    }
    // Guards the point of the test: with equal ids, bytes meant for the first client would also
    // pass for the second.
    ASSERT_NE(firstLink->nodeIds().writeIdByLocalId(*document->rootNode()),
              secondLink->nodeIds().writeIdByLocalId(*document->rootNode()));

    // From here the clients hold only what follows. All three introductions have been waited for,
    // so none of their messages can land after the clearing.
    for (Client* client : {first.get(), second.get(), third.get()})
        client->clear();
    auto d = node(*document, "d", "widget");
    // Both attributes are attached quietly while the node is outside the tree; receivers learn of
    // them when the node is added with true.
    d->addChildAttribute(text(*document, "text", QStringLiteral("new note")), false);
    d->addChildAttribute(ServerAttributeSimple::createT<float>(document.get(), "depth", 3.0f), false);
    document->rootNode()->addChildNode(d, true);
    document->rootNode()->childNode("a")->addChildAttribute(text(*document, "label", QStringLiteral("late")), true);
    for (const auto& [client, link] : {std::pair{first.get(), firstLink}, std::pair{second.get(), secondLink},
                                       std::pair{third.get(), thirdLink}}) {
        SCOPED_TRACE(link->connectionId());
        Client* receiver = client; // a plain variable: clang does not let lambdas capture structured bindings
        ASSERT_TRUE(TestSupport::waitFor([&] {
            // Three is the sum of "text" and "depth" on the new node and the late "label" on "a".
            const auto types = receiver->types(2);
            return std::count(types.begin(), types.end(), uint32_t(MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE)) == 3;
        }));
        expectTheMessagesWritten(*client, *link, *document, {MESSAGE_NODE_INTRODUCE, MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE});
    }
}
