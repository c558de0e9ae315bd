// A value that does not decode as its attribute's type, sent by a scripted client to a real server on
// the JSON store: the server refuses it, the other subscriber never hears of it, and the next server
// loads the value the document had before.
#include "core/DocumentState.h"
#include "support/WaitFor.h"
#include "support/server/JsonStoreServer.h"
#include "support/sync/SyncTestClient.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/ValueTypeId.h"
#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageFlush.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageType.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"
#include "server/KorrinServer.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Korrin;
using TestSupport::SyncTestClient;

namespace {

// Scripted clients send hand-built message bundles to a running server, and the fixture checks the
// replies, the server's memory and the store after a restart. ClientBundle and textBytes produce
// the bytes; SetUp stores a document with one text attribute and subscribes two clients to it. The
// test then has the first client send a damaged value in the way the test parameter picks, while
// the second only listens. Both connections need their read ids bound before anything is sent,
// because the messages refer to the root and the label by those numbers alone.
class ClientBundle
{
public:
    // Returns the bundle itself so that messages can be chained in sending order. On a temporary,
    // bytes() must be called within the same expression, as the bundle is gone after it.
    template <typename Message>
    ClientBundle& operator<<(const Message& message)
    {
        message.write(m_writer);
        return *this;
    }
    QByteArray bytes() const { return m_bundle.bytes(); }

private:
    // Must stay declared before the writer, whose initialiser takes a reference to it.
    Brisko::BundleCore m_bundle;
    MessageWriter m_writer{m_bundle, nullptr, kProtocol_3_2_0};
};

// Encodes a text the way attribute values are compared and sent here; the test both cuts its
// result short and uses it as the expected bytes.
QByteArray textBytes(const QString& value)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    writer.write(value);
    return bundle.bytes();
}

// How the malformed value is sent.
enum class Sending { ChangeInTransaction, ChangeOutsideTransaction, IntroduceInTransaction };

// The whole fixture, with a fresh folder, server and pair of clients, is built anew for each value
// of Sending.
class MalformedValue : public ::testing::TestWithParam<Sending>
{
protected:
    // Numbers the scripted clients use for the label and the root. They mean something to the
    // server only once SetUp has bound them on the connection.
    static constexpr uint32_t kLabelReadId = 1000;
    static constexpr uint32_t kRootReadId = 1001;

    void SetUp() override
    {
        startServer();
        auto document = ServerDocument::create(server->typeRegistry(), server->documentHost());
        // Kept in the fixture because label() looks the document up by it again after the restart.
        documentId = generateUuid();
        document->setId(documentId);
        document->setName(QStringLiteral("checked"));
        document->setDocumentType("001_node_test_tables");
        document->setDocumentState(ActiveAutosave);
        auto root = std::make_shared<ServerNode>(document.get());
        root->type = "test_node";
        root->guid = generateUuid();
        root->name = root->guid;
        root->setAttributeValue<QString>("label", QStringLiteral("before"));
        document->setRootNode(root);
        document->setStored(true);
        ASSERT_TRUE(server->documents()->addDocument(document, true));

        // The port is read from the running server, so the server has to be started before the
        // clients are made.
        const QUrl url(QStringLiteral("tcp://127.0.0.1:%1").arg(server->tcpServer().serverPort()));
        clients.push_back(SyncTestClient::tcp(url));
        clients.push_back(SyncTestClient::tcp(url));
        for (const auto& client : clients) {
            ASSERT_TRUE(client->logIn());
            MessageDocumentSubscribe subscribe;
            subscribe.documentId = documentId;
            // The client picks this number; the handler lookup below and the active-document
            // message in send() must use the same 1.
            subscribe.documentWireId = 1;
            client->send(8, (ClientBundle() << subscribe).bytes());
            // Waits for the end of the initial document, so that its content cannot turn up later
            // among the messages the test counts.
            ASSERT_TRUE(client->waitForMessage(2, MESSAGE_DOCUMENT_END));
        }
        // The writer's own ids of the root and its label, as its introductions would bind them.
        ASSERT_TRUE(TestSupport::waitFor([&] { return server->connections().size() == clients.size(); }));
        for (const auto& connection : server->connections()) {
            const auto client = std::dynamic_pointer_cast<ServerToClientConnection>(connection);
            ASSERT_TRUE(client);
            const auto link = client->nodeSyncHandler()->findDocumentSyncHandler(1);
            ASSERT_TRUE(link);
            const auto label = root->childAttribute("label");
            // Done on both connections, so it does not matter which of them belongs to the writer.
            link->attributeIds().addItemByReadId(kLabelReadId, label->id(), label);
            link->nodeIds().addItemByReadId(kRootReadId, root->guid, root->id(), root);
        }
        // Drops what the subscription brought, so the later checks see only what the malformed
        // value caused.
        for (const auto& client : clients)
            client->clear();
    }

    void TearDown() override
    {
        clients.clear();
        if (server)
            server->stop();
    }

    // Called twice in a test, on the same folder each time, so the second server finds what the
    // first one stored.
    void startServer()
    {
        server = TestSupport::JsonStoreServer::create(m_root.path());
        ASSERT_TRUE(server->start());
        ASSERT_TRUE(server->storage());
    }

    // Finds the label on the current server, loading the document if its root is not there yet, as
    // may be the case after a restart. Returns null if the document is unknown, does not finish
    // loading, or has no simple attribute of that name.
    std::shared_ptr<ServerAttributeSimple> label() const
    {
        const std::shared_ptr<ServerDocument> document = server->documents()->findDocumentById(documentId);
        if (!document)
            return nullptr;
        if (!document->rootNode())
            document->loadFromStorage(server->storage());
        // Loading may end later than the call that starts it, so both the root and the end of
        // loading are awaited.
        if (!TestSupport::waitFor([&] { return document->rootNode() && !document->isLoading(); }))
            return nullptr;
        const auto attribute = document->rootNode()->childAttribute("label");
        return attribute && attribute->asSimpleAttribute()
                   ? std::static_pointer_cast<ServerAttributeSimple>(attribute)
                   : nullptr;
    }

    // Prepares both kinds of message and sends the one the parameter asks for. The active-document
    // message goes first in each bundle, since the change and the introduction carry no document
    // id themselves.
    void send(SyncTestClient& client, const QByteArray& value) const
    {
        MessageDocumentConnectionActive active;
        active.documentWireId = 1;
        MessageAttributeSimpleChange change;
        change.wireId = kLabelReadId;
        change.value = value;
        MessageAttributeSimpleIntroduce introduce;
        // 1010 is a number SetUp did not bind, while the node id 1001 and the name point at the
        // label that already exists.
        introduce.wireId = kLabelReadId + 10;
        introduce.nodeWireId = kRootReadId;
        introduce.typeId = Brisko::ValueTypeId::Text;
        introduce.name = "label";
        introduce.value = value;
        switch (GetParam()) {
        case Sending::ChangeInTransaction:
            // Begin and end carry the same transaction id, 7, and enclose the change.
            client.send(2, (ClientBundle() << active << MessageTransactionBegin(7) << change
                                           << MessageTransactionEnd(7, 1))
                               .bytes());
            break;
        case Sending::ChangeOutsideTransaction:
            client.send(2, (ClientBundle() << active << change).bytes());
            break;
        case Sending::IntroduceInTransaction:
            client.send(2, (ClientBundle() << active << MessageTransactionBegin(7) << introduce
                                           << MessageTransactionEnd(7, 1))
                               .bytes());
            break;
        }
    }

    // Everything the server sent the client before it answered the flush has arrived.
    static bool flushed(SyncTestClient& client, uint64_t flushId)
    {
        client.send(10, (ClientBundle() << MessageFlush(flushId)).bytes());
        // Matches on the message type alone, which is enough because each client is flushed at
        // most once in a test.
        return client.waitForMessage(10, MESSAGE_FLUSH_RESPONSE);
    }

    // Gathers changes and introductions alike, as either could bring a value of the attribute to a
    // client.
    static std::vector<SyncTestClient::Message> simpleChanges(const SyncTestClient& client)
    {
        std::vector<SyncTestClient::Message> changes;
        for (const SyncTestClient::Message& m : client.messages(2))
            if (m.type == MESSAGE_ATTRIBUTE_SIMPLE_CHANGE || m.type == MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE)
                changes.push_back(m);
        return changes;
    }

    // First of the members, so the folder is removed only after the clients and the server are
    // destroyed.
    QTemporaryDir m_root;
    std::shared_ptr<KorrinServer> server;
    QByteArray documentId;
    std::vector<std::unique_ptr<SyncTestClient>> clients;
};

TEST_P(MalformedValue, IsRefusedNeverReachesTheOtherClientAndTheStoreKeepsTheOldValue)
{
    // Both references point into the clients vector and must not be used after it is cleared
    // below.
    SyncTestClient& writer = *clients[0];
    SyncTestClient& reader = *clients[1];
    // A text whose length says more bytes than follow.
    const QByteArray malformed = textBytes(QStringLiteral("far too long")).left(6);
    ASSERT_TRUE(label());
    // Checks the premise: twelve characters cannot fit in the six bytes kept, and the attribute
    // itself has to reject them.
    ASSERT_FALSE(label()->isValid(malformed));

    send(writer, malformed);
    if (GetParam() == Sending::ChangeOutsideTransaction) {
        // Outside a transaction the writer is sent the value it tried to replace.
        ASSERT_TRUE(flushed(writer, 3));
        const auto changes = simpleChanges(writer);
        // Exactly one message, holding the old value's bytes.
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].bytes, textBytes(QStringLiteral("before")));
    } else {
        ASSERT_TRUE(writer.waitForMessage(2, MESSAGE_TRANSACTION_RESPONSE));
        const std::vector<SyncTestClient::Message> received = writer.messages(2);
        ASSERT_FALSE(received.empty());
        // The response must be the last message received, with no corrected value before it,
        // unlike the case outside a transaction.
        const SyncTestClient::Message& response = received.back();
        EXPECT_EQ(response.type, uint32_t(MESSAGE_TRANSACTION_RESPONSE));
        EXPECT_NE(response.value, 0u) << "refused";
        EXPECT_EQ(response.text, QStringLiteral("Invalid attribute value"));
        EXPECT_TRUE(simpleChanges(writer).empty());
    }
    // The writer has had its answer by now, so the value has been dealt with before this flush; an
    // empty list then means that nothing was passed on.
    ASSERT_TRUE(flushed(reader, 4));
    EXPECT_TRUE(simpleChanges(reader).empty());
    EXPECT_EQ(label()->serializedValue(), textBytes(QStringLiteral("before")));

    // The old server is stopped and released before another opens the same folder, so the value
    // read below comes from the store and not from memory.
    clients.clear();
    server->stop();
    server.reset();
    startServer();
    ASSERT_TRUE(label());
    EXPECT_EQ(label()->value<QString>(), QStringLiteral("before"));
}

// The lambda's result becomes the last part of the test name, so a failure shows which way of
// sending it concerns.
INSTANTIATE_TEST_SUITE_P(Sendings, MalformedValue,
                         ::testing::Values(Sending::ChangeInTransaction, Sending::ChangeOutsideTransaction,
                                           Sending::IntroduceInTransaction),
                         [](const ::testing::TestParamInfo<Sending>& info) {
                             switch (info.param) {
                             case Sending::ChangeInTransaction:
                                 return "ChangeInTransaction";
                             case Sending::ChangeOutsideTransaction:
                                 return "ChangeOutsideTransaction";
                             case Sending::IntroduceInTransaction:
                                 return "IntroduceInTransaction";
                             }
                             // Reached only for a value outside the enumerators; it gives every
                             // path a return. A new way of sending needs its own case above, as
                             // test names must not be empty.
                             return "";
                         });

} // namespace
