/*
 * Checks how one connection's node sync channel decodes bundles, keeps track of the selected
 * document and queues its answers. A client sends bundles on channel 2; the server decodes a whole
 * bundle first, then performs its actions against the document selected at that moment, and
 * collects the answers into a bundle going back. Two selections are kept apart: the one the client
 * made and the document the server last announced. Two documents under wire ids 1 and 2 make a
 * mix-up between them visible.
 */
#include "SyncServerFixture.h"

#include "support/sync/NodeSyncWire.h"

#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageWriter.h"

#include <QByteArray>

#include <stdexcept>

using Korrin::MESSAGE_CONNECTION_SHUTDOWN;
using Korrin::MESSAGE_DOCUMENT_CONNECTION_ACTIVE;
using Korrin::MESSAGE_DOCUMENT_END;
using TestSupport::waitFor;

namespace {

// Writes its type, then fails before its field, as a field over its length bound does.
class FailingMessage : public Korrin::MessageObject
{
public:
    void read(Korrin::MessageReader&) override {}
    void write(Korrin::MessageWriter& writer) const override
    {
        // The type has to be written before the failure, so that there are bytes in the bundle for
        // the handler to take back.
        writer.writeMessageType(MESSAGE_DOCUMENT_CONNECTION_ACTIVE);
        throw std::invalid_argument("Too long text field");
    }
};

class NodeSyncChannelTest : public SyncServerFixture
{
protected:
    void SetUp() override
    {
        client = logIn(Transport::InProcess);
        // The member hides the fixture's method of the same name, so the call has to be qualified.
        connection = SyncServerFixture::connection();
        ASSERT_TRUE(connection);
        first = subscribe(*connection, makeDocument("doc-a"), 1);
        second = subscribe(*connection, makeDocument("doc-b"), 2);
        ASSERT_TRUE(client->waitForMessage(2, Korrin::MESSAGE_DOCUMENT_END));
        client->clear();
    }

    std::unique_ptr<Client> client;
    std::shared_ptr<Korrin::ServerToClientConnection> connection;
    std::shared_ptr<Korrin::ServerDocumentConnection> first;
    std::shared_ptr<Korrin::ServerDocumentConnection> second;
};

// The active document is read afresh for each action, and the server's answers of one bundle go out
// together, each document announced once before its messages.
TEST_F(NodeSyncChannelTest, SelectionInsideABundleRedirectsTheFollowingActionsAndAnswersComeInOneBundle)
{
    // Each document end handled for a selected document is answered with one, which makes the
    // answers show where an action went.
    client->send(2, NodeSyncWire().select(1).documentEnd().documentEnd().select(2).documentEnd().bytes());
    // Three document ends plus one announcement for each of the two documents make five messages.
    ASSERT_TRUE(waitFor([&] { return client->messages(2).size() == 5; }));
    const auto messages = client->messages(2);
    const std::vector<uint32_t> expected{MESSAGE_DOCUMENT_CONNECTION_ACTIVE, MESSAGE_DOCUMENT_END, MESSAGE_DOCUMENT_END,
                                         MESSAGE_DOCUMENT_CONNECTION_ACTIVE, MESSAGE_DOCUMENT_END};
    EXPECT_EQ(client->types(2), expected);
    EXPECT_EQ(messages[0].wireId, 1u);
    // The second document's announcement follows the first one's announcement and two ends, at
    // index 3.
    EXPECT_EQ(messages[3].wireId, 2u);
    EXPECT_EQ(client->bundles().size(), 1u);
    // The selection outlasts the bundle that made it.
    EXPECT_EQ(connection->nodeSyncHandler()->activeDocumentConnection(), second);
}

// A bundle that fails to decode performs none of its actions, not even those before the broken message.
TEST_F(NodeSyncChannelTest, UndecodableBundleStopsTheConnectionAndPerformsNothing)
{
    struct Case {
        const char* name;
        QByteArray bundle;
        QString reason;
    };
    // On its own this bundle would select document 1 and draw an answer, so any action performed
    // before the broken message would be noticed.
    const QByteArray valid = NodeSyncWire().select(1).documentEnd().bytes();
    // The first case ends with a type that has no factory on this channel. The second ends with a
    // type whose field is absent, so the reader runs out of bytes.
    const std::vector<Case> cases{
        {"unregistered type", NodeSyncWire().select(1).documentEnd().rawType(Korrin::MESSAGE_NODE_DELETE).bytes(),
         "Error in server node sync handler: ServerNodeSyncActionFactory::addActionsToList # Missing factory"},
        {"cut inside a message", valid + NodeSyncWire().rawType(MESSAGE_DOCUMENT_CONNECTION_ACTIVE).bytes(),
         "Error in server node sync handler: BundleReader::read # tried to read past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed bundle ends its connection, so each case logs in a client of its own.
        std::unique_ptr<Client> other = logIn(Transport::Tcp);
        const auto otherConnection = SyncServerFixture::connection(server->connections().size() - 1);
        subscribe(*otherConnection, makeDocument(QByteArray("doc-") + c.name), 1);
        ASSERT_TRUE(other->waitForMessage(2, Korrin::MESSAGE_DOCUMENT_END));
        other->clear();
        other->send(2, c.bundle);
        ASSERT_TRUE(other->waitForMessage(0, MESSAGE_CONNECTION_SHUTDOWN));
        EXPECT_EQ(other->messages(0).back().text, c.reason);
        EXPECT_TRUE(other->messages(2).empty());
        // The shared pointer keeps the connection usable here after the server has dropped it. No
        // active document means that the leading selection was not performed either.
        EXPECT_FALSE(otherConnection->nodeSyncHandler()->activeDocumentConnection());
        // The next case finds its connection as the last of the list, so the stopped one has to be
        // gone first.
        EXPECT_TRUE(waitFor([&] { return server->connections().size() == 1; }));
    }
}

TEST_F(NodeSyncChannelTest, EmptyBundleAndUnknownSelectionChangeNothing)
{
    // A bundle without messages decodes to no actions and is not an error.
    client->send(2, QByteArray());
    // An unknown wire id clears the selection: the document end that follows is dropped.
    client->send(2, NodeSyncWire().select(1).select(9).documentEnd().bytes());
    client->send(2, NodeSyncWire().select(2).documentEnd().bytes());
    ASSERT_TRUE(client->waitForMessage(2, MESSAGE_DOCUMENT_END));
    // The server last announced document 2 when it sent it, so its answer needs no announcement.
    EXPECT_EQ(client->types(2), std::vector<uint32_t>{MESSAGE_DOCUMENT_END});
    // The client selected 1 and then an unknown id in between, but the announced id changes only
    // when the server sends something for another document.
    EXPECT_EQ(connection->nodeSyncHandler()->announcedWireId(), 2u);
    EXPECT_FALSE(connection->isFinished());
}

// A message that fails while it is queued leaves nothing in the client's bundle: the messages around it
// arrive whole.
TEST_F(NodeSyncChannelTest, AMessageThatFailsWhileQueuedLeavesNoBytesBehind)
{
    Korrin::ServerNodeSyncHandler& handler = *connection->nodeSyncHandler();
    handler.queueMessage(Korrin::MessageDocumentEnd());
    EXPECT_THROW(handler.queueMessage(FailingMessage()), std::invalid_argument);
    // Queued right after the failure: if the type written by the failed message had stayed, the
    // client would find it between the two ends.
    handler.queueMessage(Korrin::MessageDocumentEnd());
    ASSERT_TRUE(waitFor([&] { return client->messages(2).size() >= 2; }));
    EXPECT_EQ(client->types(2), (std::vector<uint32_t>{MESSAGE_DOCUMENT_END, MESSAGE_DOCUMENT_END}));
    // Both ends share one bundle, so the failed message really was queued into a bundle already in
    // use.
    EXPECT_EQ(client->bundles().size(), 1u);
}

TEST_F(NodeSyncChannelTest, DocumentConnectionsAreMadeOncePerWireIdAndUnsubscribingTheActiveOneClearsIt)
{
    Korrin::ServerNodeSyncHandler& handler = *connection->nodeSyncHandler();
    // For a wire id in use, false returns the existing connection and true throws. For the unused
    // id 5, false throws as well, with another exception type.
    EXPECT_EQ(handler.findOrCreateDocumentSyncHandler(1, false), first);
    EXPECT_THROW(handler.findOrCreateDocumentSyncHandler(1, true), std::runtime_error);
    EXPECT_THROW(handler.findOrCreateDocumentSyncHandler(5, false), std::invalid_argument);

    client->send(2, NodeSyncWire().select(1).bytes());
    // The selection takes effect when the server handles the bundle, so it has to be waited for.
    ASSERT_TRUE(waitFor([&] { return handler.activeDocumentConnection() == first; }));
    // Taken before the unsubscribe, to look at the document's own list afterwards.
    const auto document = first->document();
    handler.unsubscribeDocument(1);
    EXPECT_FALSE(handler.activeDocumentConnection());
    EXPECT_FALSE(connection->documents().findByWireId(1));
    EXPECT_FALSE(connection->documents().findByDocumentId("doc-a"));
    // The document lists its connections as plain pointers, so an entry left behind could outlive
    // its connection. The test's own reference keeps the address valid for this comparison.
    EXPECT_TRUE(std::find(document->connections().begin(), document->connections().end(), first.get()) ==
                document->connections().end());
}

} // namespace
