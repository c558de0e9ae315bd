#include "SyncServerFixture.h"

#include "support/server/ScriptedLoginService.h"

#include "documents/ServerAttributeVectorContainer.h"
#include "protocol/MessageFlush.h"
#include "protocol/MessageWriter.h"

#include "brisko/BundleCore.h"

using namespace Korrin;
using TestSupport::waitFor;

namespace {

class DocumentConnectionTest : public SyncServerFixture
{
protected:
    // A canvas root "root" with a child "a" holding "text", and "a" a child "b".
    std::shared_ptr<ServerDocument> canvas()
    {
        auto document = makeDocument("doc-1");
        a = node(*document, "a");
        b = node(*document, "b");
        document->rootNode()->addChildNode(a, false);
        a->addChildNode(b, false);
        a->addChildAttribute(text(*document, "text", QStringLiteral("hello")), false);
        return document;
    }

    static std::vector<uint32_t> without(std::vector<uint32_t> types, uint32_t type)
    {
        types.erase(std::remove(types.begin(), types.end(), type), types.end());
        return types;
    }

    std::shared_ptr<ServerNode> a;
    std::shared_ptr<ServerNode> b;
};

// A subscriber receives the tree depth first, a parent before its children, each node with its
// attributes in a transaction of its own, under write ids counted from 1 across nodes and attributes.
TEST_F(DocumentConnectionTest, SubscribedDocumentArrivesDepthFirstUnderConsecutiveWriteIds)
{
    std::unique_ptr<Client> client = logIn(Transport::Tcp);
    auto document = canvas();
    auto link = subscribe(*connection(), document, 3);
    ASSERT_TRUE(client->waitForMessage(2, MESSAGE_DOCUMENT_END));

    const std::vector<uint32_t> expected{
        MESSAGE_DOCUMENT_CONNECTION_ACTIVE, MESSAGE_DOCUMENT_BEGIN,
        MESSAGE_TRANSACTION_BEGIN, MESSAGE_NODE_INTRODUCE_ROOT, MESSAGE_TRANSACTION_END,
        MESSAGE_TRANSACTION_BEGIN, MESSAGE_NODE_INTRODUCE, MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE, MESSAGE_TRANSACTION_END,
        MESSAGE_TRANSACTION_BEGIN, MESSAGE_NODE_INTRODUCE, MESSAGE_TRANSACTION_END,
        MESSAGE_TRANSACTION_BEGIN, MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT, MESSAGE_TRANSACTION_END,
        MESSAGE_DOCUMENT_END};
    EXPECT_EQ(client->types(2), expected);
    const auto m = client->messages(2);
    EXPECT_EQ(m[0].wireId, 3u);
    EXPECT_EQ(m[3].wireId, 1u);
    EXPECT_EQ(m[6].guid, "guid-a");
    EXPECT_EQ(m[6].wireId, 2u);
    EXPECT_EQ(m[6].hostWireId, 1u);
    EXPECT_EQ(m[7].wireId, 3u);
    EXPECT_EQ(m[7].hostWireId, 2u);
    EXPECT_EQ(m[7].name, "text");
    EXPECT_EQ(m[10].wireId, 4u);
    EXPECT_EQ(m[10].hostWireId, 2u);
    EXPECT_EQ(m[2].transactionId, m[4].transactionId);
    EXPECT_EQ(link->nodeIds().writeIdByLocalId(*b), 4u);
    EXPECT_EQ(link->outgoingTransactionId(), 0u);

    // A second full send keeps every write id.
    client->clear();
    link->sendSubscribedDocument(document);
    ASSERT_TRUE(client->waitForMessage(2, MESSAGE_DOCUMENT_END));
    const auto again = client->messages(2);
    EXPECT_EQ(again[5].wireId, 2u);
    EXPECT_EQ(link->nextWriteId(), 6u);
}

// A change reaches every other subscriber, not the one that made it, and one pass's messages to a
// client travel in one bundle.
TEST_F(DocumentConnectionTest, ChangesReachEveryOtherSubscriberInOneBundlePerPass)
{
    std::unique_ptr<Client> first = logIn(Transport::InProcess);
    std::unique_ptr<Client> second = logIn(Transport::Tcp);
    auto document = canvas();
    auto firstLink = subscribe(*connection(0), document, 1);
    auto secondLink = subscribe(*connection(1), document, 1);
    ASSERT_TRUE(first->waitForMessage(2, MESSAGE_DOCUMENT_END));
    ASSERT_TRUE(second->waitForMessage(2, MESSAGE_DOCUMENT_END));
    first->clear();
    second->clear();

    document->setActingConnection(firstLink.get());
    auto attribute = std::static_pointer_cast<ServerAttributeSimple>(a->childAttribute("text"));
    ASSERT_TRUE(attribute->setSerializedValue(text(*document, "x", QStringLiteral("changed"))->serializedValue(),
                                              firstLink->connectionId()));
    auto c = node(*document, "c");
    a->addChildNode(c, true);
    b->changeParentNode(document->rootNode());
    document->setActingConnection(nullptr);

    ASSERT_TRUE(second->waitForMessage(2, MESSAGE_NODE_HOST_CHANGE));
    const std::vector<uint32_t> expected{MESSAGE_ATTRIBUTE_SIMPLE_CHANGE, MESSAGE_TRANSACTION_BEGIN,
                                         MESSAGE_NODE_INTRODUCE, MESSAGE_TRANSACTION_END, MESSAGE_NODE_HOST_CHANGE};
    EXPECT_EQ(second->types(2), expected);
    EXPECT_EQ(second->bundles().size(), 1u);
    const auto m = second->messages(2);
    EXPECT_EQ(m[0].wireId, secondLink->attributeIds().writeIdByLocalId(*attribute));
    EXPECT_EQ(m[0].bytes, attribute->serializedValue());
    EXPECT_EQ(m[2].guid, "guid-c");
    EXPECT_EQ(m[4].wireId, secondLink->nodeIds().writeIdByLocalId(*b));
    EXPECT_EQ(m[4].hostWireId, 1u);
    // The acting client gets only the move, which every subscriber is told.
    ASSERT_TRUE(first->waitForMessage(2, MESSAGE_NODE_HOST_CHANGE));
    EXPECT_EQ(first->types(2), std::vector<uint32_t>{MESSAGE_NODE_HOST_CHANGE});
}

// The receivers of a change share one encoding of its message, each under its own wire id: also when
// they numbered the attributes differently, when two attributes hold the very same value bytes and when
// one attribute changes twice in a pass.
TEST_F(DocumentConnectionTest, EveryReceiverGetsTheSharedChangeUnderItsOwnWireIds)
{
    std::unique_ptr<Client> acting = logIn(Transport::InProcess);
    std::unique_ptr<Client> second = logIn(Transport::Tcp);
    std::unique_ptr<Client> third = logIn(Transport::Tcp);
    auto document = canvas();
    b->addChildAttribute(text(*document, "points", QStringLiteral("p0")), false);
    auto actingLink = subscribe(*connection(0), document, 1);
    auto secondLink = subscribe(*connection(1), document, 1);
    // The third client has used write ids before it subscribes, so its ids differ from the second's.
    connection(2)->documents().setDocumentWireId(2, document->id(), document);
    auto thirdLink = connection(2)->nodeSyncHandler()->findOrCreateDocumentSyncHandler(2, false);
    for (int i = 0; i < 5; ++i)
        thirdLink->takeWriteId();
    document->sendDocumentToNewSubscriber(thirdLink.get());
    for (Client* client : {acting.get(), second.get(), third.get()}) {
        ASSERT_TRUE(client->waitForMessage(2, MESSAGE_DOCUMENT_END));
        client->clear();
    }
    auto textAttribute = std::static_pointer_cast<ServerAttributeSimple>(a->childAttribute("text"));
    auto points = std::static_pointer_cast<ServerAttributeSimple>(b->childAttribute("points"));
    ASSERT_NE(secondLink->attributeIds().writeIdByLocalId(*textAttribute),
              thirdLink->attributeIds().writeIdByLocalId(*textAttribute));

    document->setActingConnection(actingLink.get());
    const QByteArray changed = text(*document, "x", QStringLiteral("changed"))->serializedValue();
    const QByteArray again = text(*document, "x", QStringLiteral("changed again, and longer"))->serializedValue();
    ASSERT_TRUE(textAttribute->setSerializedValue(changed, actingLink->connectionId()));
    ASSERT_TRUE(points->setSerializedValue(textAttribute->serializedValue(), actingLink->connectionId()));
    ASSERT_TRUE(textAttribute->setSerializedValue(again, actingLink->connectionId()));
    document->setActingConnection(nullptr);

    for (const auto& [receiver, link] : {std::pair{second.get(), secondLink}, std::pair{third.get(), thirdLink}}) {
        SCOPED_TRACE(link->connectionId());
        Client* client = receiver; // a plain variable: clang does not let lambdas capture structured bindings
        ASSERT_TRUE(waitFor([&] { return client->messages(2).size() >= 3; }));
        const std::vector<uint32_t> expected(3, MESSAGE_ATTRIBUTE_SIMPLE_CHANGE);
        EXPECT_EQ(client->types(2), expected);
        EXPECT_EQ(client->bundles().size(), 1u);
        const auto m = client->messages(2);
        const uint32_t textId = link->attributeIds().writeIdByLocalId(*textAttribute);
        const uint32_t pointsId = link->attributeIds().writeIdByLocalId(*points);
        EXPECT_EQ(m[0].wireId, textId);
        EXPECT_EQ(m[0].bytes, changed);
        EXPECT_EQ(m[1].wireId, pointsId);
        EXPECT_EQ(m[1].bytes, changed);
        EXPECT_EQ(m[2].wireId, textId);
        EXPECT_EQ(m[2].bytes, again);
    }
    EXPECT_TRUE(acting->messages(2).empty());
}

// A subscriber that leaves hands its slot to the next one, which hears every change under its own write ids
// while the one that left still knows its own; ids the client chose itself mix with the server's.
TEST_F(DocumentConnectionTest, ASubscriberInAFreedSlotHearsChangesUnderItsOwnIds)
{
    std::unique_ptr<Client> first = logIn(Transport::InProcess);
    std::unique_ptr<Client> second = logIn(Transport::Tcp);
    auto document = canvas();
    auto firstLink = subscribe(*connection(0), document, 1);
    ASSERT_TRUE(first->waitForMessage(2, MESSAGE_DOCUMENT_END));
    auto textAttribute = std::static_pointer_cast<ServerAttributeSimple>(a->childAttribute("text"));
    firstLink->nodeIds().addItemByReadId(70, "guid-b", b->id(), b);
    document->removeConnection(firstLink.get());

    // The second has used write ids before, so that none of its ids is the first's.
    connection(1)->documents().setDocumentWireId(1, document->id(), document);
    auto secondLink = connection(1)->nodeSyncHandler()->findOrCreateDocumentSyncHandler(1, false);
    for (int i = 0; i < 10; ++i)
        secondLink->takeWriteId();
    document->sendDocumentToNewSubscriber(secondLink.get());
    ASSERT_TRUE(second->waitForMessage(2, MESSAGE_DOCUMENT_END));
    second->clear();
    secondLink->nodeIds().addItemByReadId(80, "guid-a", a->id(), a);

    ASSERT_TRUE(textAttribute->setSerializedValue(text(*document, "x", QStringLiteral("changed"))->serializedValue(),
                                                  ServerDataLock::kServerClientId));
    b->changeParentNode(document->rootNode());
    ASSERT_TRUE(second->waitForMessage(2, MESSAGE_NODE_HOST_CHANGE));
    const auto m = second->messages(2);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].wireId, 13u);
    EXPECT_EQ(m[1].wireId, 14u);
    EXPECT_EQ(m[1].hostWireId, 11u);
    EXPECT_EQ(secondLink->nodeIds().writeIdByLocalId(*a), 12u);
    EXPECT_EQ(secondLink->nodeIds().findObjectByReadId(80), a);
    EXPECT_EQ(secondLink->nodeIds().findObjectByGuid("guid-b"), b);
    EXPECT_EQ(secondLink->nodeIds().findObjectByReadId(70), nullptr);

    EXPECT_EQ(firstLink->attributeIds().writeIdByLocalId(*textAttribute), 3u);
    EXPECT_EQ(firstLink->nodeIds().writeIdByLocalId(*b), 4u);
    EXPECT_EQ(firstLink->nodeIds().findObjectByReadId(70), b);
    EXPECT_EQ(firstLink->nodeIds().findObjectByGuid("guid-a"), a);
}

// A client subscribed to a large canvas goes, or unsubscribes and stays: its connection leaves the slot with
// no write id left on any item, whether it kept the id under the slot or in a holder of a node it named, and
// the next subscriber in that slot receives the whole canvas and its changes under ids of its own.
TEST_F(DocumentConnectionTest, ASubscriberThatLeavesALargeCanvasLeavesNoIdBehind)
{
    constexpr int kNotes = 2000;
    for (const bool closes : {true, false}) {
        SCOPED_TRACE(closes ? "the client goes" : "the client unsubscribes");
        // The clients of the case before have gone.
        ASSERT_TRUE(waitFor([&] { return server->connections().empty(); }));
        auto document = canvas();
        std::vector<std::shared_ptr<ServerNode>> notes;
        for (int i = 0; i < kNotes; ++i) {
            auto note = node(*document, "note-" + QByteArray::number(i));
            note->addChildAttribute(text(*document, "text", QString::number(i)), false);
            document->rootNode()->addChildNode(note, false);
            notes.push_back(note);
        }
        std::unique_ptr<Client> leaving = logIn(Transport::Tcp);
        auto leavingConnection = connection(server->connections().size() - 1);
        int slot = -1;
        {
            auto link = subscribe(*leavingConnection, document, 1);
            ASSERT_TRUE(leaving->waitForMessage(2, MESSAGE_DOCUMENT_END));
            slot = link->nodeIds().slot();
            ASSERT_GE(slot, 0);
            ASSERT_NE(link->nodeIds().writeIdByLocalId(*notes.back()), 0u);
            // Nodes the client named itself keep their write id in a holder, with the copy under the slot.
            for (int i = 0; i < 10; ++i)
                link->nodeIds().addItemByReadId(500 + uint32_t(i), notes[size_t(i)]->guid, notes[size_t(i)]->id(),
                                                notes[size_t(i)]);
        }
        if (closes) {
            const size_t linked = server->connections().size();
            leavingConnection.reset();
            leaving->close();
            leaving.reset();
            ASSERT_TRUE(waitFor([&] { return server->connections().size() < linked; }));
        } else {
            leavingConnection->nodeSyncHandler()->unsubscribeDocument(1);
        }
        ASSERT_TRUE(waitFor([&] { return document->connections().empty(); }));
        for (const auto& note : notes) {
            ASSERT_EQ(note->subscriberWriteId(uint32_t(slot)), 0u) << note->name.constData();
            ASSERT_EQ(note->childAttribute("text")->subscriberWriteId(uint32_t(slot)), 0u) << note->name.constData();
        }

        std::unique_ptr<Client> next = logIn(Transport::Tcp);
        auto nextLink = subscribe(*connection(server->connections().size() - 1), document, 2);
        ASSERT_TRUE(next->waitForMessage(2, MESSAGE_DOCUMENT_END));
        EXPECT_EQ(nextLink->nodeIds().slot(), slot);
        EXPECT_EQ(nextLink->nodeIds().findObjectByReadId(500), nullptr);
        next->clear();
        auto last = std::static_pointer_cast<ServerAttributeSimple>(notes.back()->childAttribute("text"));
        const uint32_t lastId = nextLink->attributeIds().writeIdByLocalId(*last);
        ASSERT_NE(lastId, 0u);
        ASSERT_TRUE(last->setSerializedValue(text(*document, "x", QStringLiteral("changed"))->serializedValue(),
                                             ServerDataLock::kServerClientId));
        ASSERT_TRUE(next->waitForMessage(2, MESSAGE_ATTRIBUTE_SIMPLE_CHANGE));
        EXPECT_EQ(next->messages(2).back().wireId, lastId);
    }
}

TEST_F(DocumentConnectionTest, DeletionAndHidingSendDeleteMessagesDeepestFirstAndForgetTheIds)
{
    std::unique_ptr<Client> client = logIn(Transport::InProcess);
    auto document = canvas();
    auto link = subscribe(*connection(), document, 1);
    ASSERT_TRUE(client->waitForMessage(2, MESSAGE_DOCUMENT_END));
    client->clear();

    link->hideNodeRecursive(a);
    ASSERT_TRUE(waitFor([&] { return client->messages(2).size() >= 2; }));
    const auto m = client->messages(2);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].guid, "guid-b");
    EXPECT_EQ(m[1].guid, "guid-a");
    EXPECT_EQ(m[1].value, uint32_t(MessageNodeDeleteByGuid::NoLongerVisible));
    EXPECT_EQ(link->nodeIds().writeIdByLocalId(*a), 0u);
    EXPECT_EQ(link->attributeIds().writeIdByLocalId(*a->childAttribute("text")), 0u);
    EXPECT_FALSE(link->nodeIds().findObjectByGuid("guid-b"));

    // Introduced again, the subtree gets fresh ids.
    client->clear();
    EXPECT_TRUE(link->ensureThatNodeIsIntroduced(a, true, false, ServerDocumentConnection::IntroduceFull));
    EXPECT_EQ(link->nodeIds().writeIdByLocalId(*a), 6u);
}

TEST_F(DocumentConnectionTest, CapabilityFilterWithholdsTypesAndAttributesTheClientCannotRepresent)
{
    addType("sticker", {"text"}, "stickers", 5);
    struct Case {
        QMap<QByteArray, uint32_t> migrations;
        bool seesSticker;
    };
    for (const Case& c : {Case{{}, false}, Case{{{"stickers", 4}}, false}, Case{{{"stickers", 5}}, true},
                          Case{{{"stickers", 9}}, true}}) {
        std::unique_ptr<Client> client = logIn(Transport::InProcess, c.migrations);
        auto document = makeDocument("doc-" + QByteArray::number(static_cast<int>(documents.size())));
        document->rootNode()->addChildNode(node(*document, "s", "sticker"), false);
        // Not in the type's attribute list: never sent.
        document->rootNode()->addChildAttribute(text(*document, "undeclared", QStringLiteral("x")), false);
        auto link = subscribe(*connection(server->connections().size() - 1), document, 1);
        ASSERT_TRUE(client->waitForMessage(2, MESSAGE_DOCUMENT_END));
        const auto types = client->types(2);
        EXPECT_EQ(std::count(types.begin(), types.end(), MESSAGE_NODE_INTRODUCE), c.seesSticker ? 1 : 0);
        EXPECT_EQ(std::count(types.begin(), types.end(), MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE), 0);
        client.reset();
        ASSERT_TRUE(waitFor([&] { return server->connections().empty(); }));
    }
    // A persistent node of a type the document does not know is an error for the introduction.
    std::unique_ptr<Client> client = logIn(Transport::InProcess);
    auto document = makeDocument("doc-unknown");
    auto link = subscribe(*connection(), document, 1);
    auto stray = node(*document, "stray", "nonesuch");
    EXPECT_THROW(document->rootNode()->addChildNode(stray, true), std::invalid_argument);
}

// The e-mail of a user node in the server index is never introduced to a guest.
TEST_F(DocumentConnectionTest, GuestNeverSeesUserEmailsInTheServerIndex)
{
    auto logins = std::make_shared<TestSupport::ScriptedLoginService>();
    server->setLoginService(logins);
    addType("user", {"email", "name"}, {}, 0, true);
    for (bool guest : {true, false}) {
        logins->setGuestAnswer([guest](const QByteArray&) {
            LoginUser user = TestSupport::ScriptedLoginService::guestUser();
            if (!guest)
                user.id = 1000;
            return LoginResult{user, QString()};
        });
        std::unique_ptr<Client> client = logIn(Transport::InProcess);
        auto document = makeDocument(guest ? "index-a" : "index-b", "server-index");
        document->createTransientRoot();
        auto user = node(*document, "u", "user");
        user->setIsTransientNode(true);
        user->addChildAttribute(text(*document, "email", QStringLiteral("a@example.org")), false);
        user->addChildAttribute(text(*document, "name", QStringLiteral("A")), false);
        document->transientRootNode()->addChildNode(user, false);
        subscribe(*connection(server->connections().size() - 1), document, 1);
        ASSERT_TRUE(client->waitForMessage(2, MESSAGE_DOCUMENT_END));
        std::vector<QByteArray> names;
        for (const auto& m : client->messages(2)) {
            if (m.type == MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE)
                names.push_back(m.name);
        }
        const std::vector<QByteArray> expected = guest ? std::vector<QByteArray>{"name"} : std::vector<QByteArray>{"email", "name"};
        EXPECT_EQ(names, expected);
        client.reset();
        ASSERT_TRUE(waitFor([&] { return server->connections().empty(); }));
    }
}

// A flush answer follows every node-sync message the server queued for the client before it.
TEST_F(DocumentConnectionTest, FlushAnswerFollowsTheNodeSyncMessagesQueuedBeforeIt)
{
    std::unique_ptr<Client> first = logIn(Transport::Tcp);
    std::unique_ptr<Client> second = logIn(Transport::Tcp);
    auto document = canvas();
    auto firstLink = subscribe(*connection(0), document, 1);
    subscribe(*connection(1), document, 1);
    ASSERT_TRUE(second->waitForMessage(2, MESSAGE_DOCUMENT_END));
    second->clear();

    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, kProtocol_3_2_0);
    MessageFlush(1).write(writer);
    MessageFlush(2).write(writer);
    for (int i = 0; i < 50; ++i) {
        document->setActingConnection(firstLink.get());
        a->addChildNode(node(*document, "n" + QByteArray::number(i)), true);
        document->setActingConnection(nullptr);
    }
    // The flush arrives while the changes above still wait in this pass's bundle.
    connection(1)->flushHandler()->receiveData(10, bundle.bytes());
    ASSERT_TRUE(waitFor([&] { return second->messages(10).size() == 2; }));
    const auto& bundles = second->bundles();
    size_t lastNodeSync = 0;
    size_t firstFlush = bundles.size();
    for (size_t i = 0; i < bundles.size(); ++i) {
        if (bundles[i].stream == 2)
            lastNodeSync = i;
        if (bundles[i].stream == 10 && firstFlush == bundles.size())
            firstFlush = i;
    }
    EXPECT_LT(lastNodeSync, firstFlush);
    const auto types = second->types(2);
    EXPECT_EQ(std::count(types.begin(), types.end(), MESSAGE_NODE_INTRODUCE), 50);
    std::vector<uint32_t> ids;
    for (const auto& m : second->messages(10))
        ids.push_back(m.value);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2}));
}

TEST_F(DocumentConnectionTest, FlushHandlerRefusesOtherStreamsAndMessages)
{
    std::unique_ptr<Client> client = logIn(Transport::InProcess);
    ServerFlushHandler* flush = connection()->flushHandler();
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, kProtocol_3_2_0);
    MessageFlush(1).write(writer);
    EXPECT_THROW(flush->receiveData(2, bundle.bytes()), std::invalid_argument);
    Brisko::BundleCore other;
    MessageWriter otherWriter(other, nullptr, kProtocol_3_2_0);
    otherWriter.writeMessageType(MESSAGE_FLUSH_RESPONSE);
    EXPECT_THROW(flush->receiveData(10, other.bytes()), std::invalid_argument);
    EXPECT_THROW(flush->receiveData(10, bundle.bytes().left(4)), std::out_of_range);
}

} // namespace
