// A server built by the library's default components on the JSON store, with three scripted clients that
// subscribe through the document channel: the order of what a commit sends and where a flush answer falls.
#include "core/DocumentState.h"
#include "support/ValueBytes.h"
#include "support/WaitFor.h"
#include "support/protocol/ClientBundle.h"
#include "support/server/JsonStoreServer.h"
#include "support/sync/SyncTestClient.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "protocol/MessageAttributeSimpleChange.h"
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

#include <algorithm>
#include <memory>

using namespace Korrin;
using TestSupport::SyncTestClient;

namespace {

using TestSupport::ClientBundle;

using TestSupport::textBytes;

class DocumentChannelOrder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = TestSupport::JsonStoreServer::create(m_root.path());
        ASSERT_TRUE(server->start());

        document = ServerDocument::create(server->typeRegistry(), server->documentHost());
        document->setId(generateUuid());
        document->setName(QStringLiteral("ordered"));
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

        const QUrl url(QStringLiteral("tcp://127.0.0.1:%1").arg(server->tcpServer().serverPort()));
        clients.push_back(SyncTestClient::inProcess(*server));
        clients.push_back(SyncTestClient::tcp(url));
        clients.push_back(SyncTestClient::tcp(url));
        for (const auto& client : clients) {
            ASSERT_TRUE(client->logIn());
            MessageDocumentSubscribe subscribe;
            subscribe.documentId = document->id();
            subscribe.documentWireId = 1;
            client->send(8, (ClientBundle() << subscribe).bytes());
            ASSERT_TRUE(client->waitForMessage(2, MESSAGE_DOCUMENT_END));
        }
        // The writer binds its own id of the root's label, as its introduction would.
        ASSERT_TRUE(TestSupport::waitFor([&] { return server->connections().size() == clients.size(); }));
        for (const auto& connection : server->connections()) {
            const auto client = std::dynamic_pointer_cast<ServerToClientConnection>(connection);
            ASSERT_TRUE(client);
            const auto link = client->nodeSyncHandler()->findDocumentSyncHandler(1);
            ASSERT_TRUE(link);
            const auto label = document->rootNode()->childAttribute("label");
            link->attributeIds().addItemByReadId(kLabelReadId, label->id(), label);
        }
        for (const auto& client : clients)
            client->clear();
    }

    void TearDown() override
    {
        clients.clear();
        if (server)
            server->stop();
    }

    static constexpr uint32_t kLabelReadId = 1000;

    QTemporaryDir m_root;
    std::shared_ptr<KorrinServer> server;
    std::shared_ptr<ServerDocument> document;
    std::vector<std::unique_ptr<SyncTestClient>> clients;
};

// A commit of two changes reaches every subscriber as begin, changes, end; the sender then gets the
// response, and a flush it sent right behind the commit is answered after all of it.
TEST_F(DocumentChannelOrder, ACommitArrivesAsOneFrameBeforeTheResponseAndTheFlushAnswer)
{
    SyncTestClient& writer = *clients[1];
    MessageDocumentConnectionActive active;
    active.documentWireId = 1;
    MessageAttributeSimpleChange first;
    first.wireId = kLabelReadId;
    first.value = textBytes(QStringLiteral("one"));
    MessageAttributeSimpleChange second = first;
    second.value = textBytes(QStringLiteral("two"));
    writer.send(2, (ClientBundle() << active << MessageTransactionBegin(9) << first << second
                                   << MessageTransactionEnd(9, 1))
                       .bytes());
    writer.send(10, (ClientBundle() << MessageFlush(4)).bytes());

    ASSERT_TRUE(writer.waitForMessage(10, MESSAGE_FLUSH_RESPONSE));
    const std::vector<uint32_t> frame{MESSAGE_TRANSACTION_BEGIN, MESSAGE_ATTRIBUTE_SIMPLE_CHANGE,
                                      MESSAGE_ATTRIBUTE_SIMPLE_CHANGE, MESSAGE_TRANSACTION_END};
    std::vector<uint32_t> answered = frame;
    answered.push_back(MESSAGE_TRANSACTION_RESPONSE);
    EXPECT_EQ(writer.types(2), answered);
    std::vector<int> streams;
    for (const SyncTestClient::Bundle& bundle : writer.bundles())
        if (bundle.stream == 2 || bundle.stream == 10)
            streams.push_back(bundle.stream);
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(streams.back(), 10);
    EXPECT_EQ(std::count(streams.begin(), streams.end(), 10), 1);
    for (size_t i : {size_t(0), size_t(2)}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(clients[i]->waitForMessage(2, MESSAGE_TRANSACTION_END));
        EXPECT_EQ(clients[i]->types(2), frame);
        const auto received = clients[i]->messages(2);
        EXPECT_EQ(received[1].bytes, first.value);
        EXPECT_EQ(received[2].bytes, second.value);
    }
    EXPECT_EQ(document->rootNode()->childAttribute("label")->asSimpleAttribute()->value<QString>(),
              QStringLiteral("two"));
}

// A commit while no transaction is open is refused under the id it carried, so its client is not left
// waiting; nothing changes, and a later transaction on the same link is committed as usual.
TEST_F(DocumentChannelOrder, ACommitWithoutAnOpenTransactionIsAnsweredAsRefused)
{
    SyncTestClient& writer = *clients[1];
    MessageDocumentConnectionActive active;
    active.documentWireId = 1;
    MessageAttributeSimpleChange change;
    change.wireId = kLabelReadId;
    change.value = textBytes(QStringLiteral("outside"));
    struct Case {
        const char* name;
        uint64_t id;
        const char* text;
    };
    const Case cases[] = {
        {"an id never begun", 7, "Mismatching transaction ID"},
        {"the empty id", 0, "Invalid transaction ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writer.clear();
        writer.send(2, (ClientBundle() << active << MessageTransactionEnd(c.id, 1)).bytes());
        ASSERT_TRUE(writer.waitForMessage(2, MESSAGE_TRANSACTION_RESPONSE));
        const std::vector<SyncTestClient::Message> received = writer.messages(2);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].transactionId, c.id);
        EXPECT_EQ(received[0].value, 1u);
        EXPECT_EQ(received[0].code, 1);
        EXPECT_EQ(received[0].text, QString::fromUtf8(c.text));
    }

    writer.clear();
    writer.send(2, (ClientBundle() << active << MessageTransactionBegin(8) << change << MessageTransactionEnd(8, 1))
                       .bytes());
    ASSERT_TRUE(writer.waitForMessage(2, MESSAGE_TRANSACTION_RESPONSE));
    EXPECT_EQ(writer.messages(2).back().value, 0u) << writer.messages(2).back().text.toStdString();
    ASSERT_TRUE(clients[2]->waitForMessage(2, MESSAGE_TRANSACTION_END));
    EXPECT_EQ(clients[2]->types(2), (std::vector<uint32_t>{MESSAGE_TRANSACTION_BEGIN, MESSAGE_ATTRIBUTE_SIMPLE_CHANGE,
                                                           MESSAGE_TRANSACTION_END}));
}

} // namespace
