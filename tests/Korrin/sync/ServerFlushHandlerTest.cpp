// Flush answers on a real server on the JSON store, with the library's clients over TCP, while one
// document cannot be written (its node file replaced by a folder, which stops root as well): only a flush
// that covers that document waits, a client holds a bounded number of waiting flushes, a flush held past
// the time limit ends the connection with the reason, which fails the client's waiting flushes, a client
// that has gone leaves no wait behind, and the log names the document.
#include "support/TraceCapture.h"
#include "support/WaitFor.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/TcpDocumentClient.h"

#include "documents/DocumentStorage.h"
#include "documents/ServerDocument.h"
#include "protocol/MessageType.h"
#include "server/KorrinServer.h"
#include "sync/ServerFlushHandler.h"
#include "sync/ServerToClientConnection.h"
#include "tolvik/TransportManager.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace Korrin;
using TestSupport::TcpDocumentClient;

namespace {

class ServerFlushHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = TestSupport::JsonStoreServer::create(root.path());
        ASSERT_TRUE(server->start());
        held = TestSupport::JsonStoreServer::storeDocument(*server, TestSupport::kNodeTestDocumentType,
                                                           QStringLiteral("held"));
        written = TestSupport::JsonStoreServer::storeDocument(*server, TestSupport::kNodeTestDocumentType,
                                                              QStringLiteral("written"));
        ASSERT_TRUE(held && written);
        ASSERT_EQ(storeFlush(), 0);
    }

    void TearDown() override
    {
        unblock();
        if (server)
            server->stop();
    }

    QUrl url() const { return QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(server->tcpServer().serverPort())); }

    // One write of every changed node file now, as the store's timer does; the count of those not written.
    int storeFlush()
    {
        Futures::Future<int> done = server->storage()->flushWrites();
        EXPECT_TRUE(TestSupport::waitFor([&] { return done.isReady(); }));
        return done.isReady() && done.hasValue() ? done.value() : -1;
    }

    QString heldNodeFile() const
    {
        return TestSupport::JsonStoreServer::storeDir(root.path()) + QLatin1Char('/') + QString::fromLatin1(held->id()) +
               QStringLiteral("/document-nodes.json");
    }
    // A folder where the node file's replacement must go: the rename fails for root too.
    void block()
    {
        QFile::remove(heldNodeFile());
        ASSERT_TRUE(QDir().mkpath(heldNodeFile() + QStringLiteral("/blocker")));
    }
    void unblock() { QDir(heldNodeFile()).removeRecursively(); }

    // The server's connection of the client that logged in as number index.
    std::shared_ptr<ServerToClientConnection> connection(size_t index) const
    {
        const auto& all = server->connections();
        return index < all.size() ? std::dynamic_pointer_cast<ServerToClientConnection>(all[index]) : nullptr;
    }

    QTemporaryDir root;
    std::shared_ptr<KorrinServer> server;
    std::shared_ptr<ServerDocument> held;
    std::shared_ptr<ServerDocument> written;
};

// A subscribed client's connection has no flush channel until the client's first flush, which the connection's
// own receiver of the stream hands to the channel it then makes; that flush and the later ones are answered, and
// the channel receives the stream from then on.
TEST_F(ServerFlushHandlerTest, TheFlushChannelIsMadeByTheClientsFirstFlush)
{
    TcpDocumentClient client(url());
    ASSERT_TRUE(client.subscribe(written->id())) << client.failure();
    const auto link = connection(0);
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->existingFlushHandler());
    EXPECT_EQ(link->transport()->receiver(STREAM_FLUSH), link.get());

    client.addNode("before-the-first-flush");
    ASSERT_TRUE(client.flush());
    ServerFlushHandler* made = link->existingFlushHandler();
    ASSERT_TRUE(made);
    EXPECT_EQ(link->transport()->receiver(STREAM_FLUSH), made);
    EXPECT_TRUE(client.flush());
    EXPECT_EQ(link->existingFlushHandler(), made);
    EXPECT_EQ(link->flushHandler(), made);
}

TEST_F(ServerFlushHandlerTest, OnlyFlushesThatCoverTheFailingDocumentWaitAndEachClientHoldsABoundedNumber)
{
    TcpDocumentClient heldClient(url());
    ASSERT_TRUE(heldClient.subscribe(held->id())) << heldClient.failure();
    TcpDocumentClient otherClient(url());
    ASSERT_TRUE(otherClient.subscribe(written->id())) << otherClient.failure();
    const auto heldConnection = connection(0);
    ASSERT_TRUE(heldConnection && heldConnection->flushHandler());

    block();
    heldClient.addNode("while-blocked");
    otherClient.addNode("written-meanwhile");
    ASSERT_TRUE(heldClient.flush());
    ASSERT_TRUE(otherClient.flush());
    TestSupport::TraceCapture trace;
    EXPECT_EQ(storeFlush(), 1);
    EXPECT_EQ(trace.count("The store cannot write to " + TestSupport::JsonStoreServer::storeDir(root.path()).toUtf8() +
                          " the documents " + held->id() + ";"),
              1)
        << trace.text().constData();

    // Asked first, the held client's flush waits; the other client's is answered.
    auto waiting = heldClient.connection->flush();
    EXPECT_TRUE(heldClient.pump([&] { return heldConnection->flushHandler()->heldFlushCount() == 1; }));
    otherClient.addNode("after-the-failure");
    EXPECT_TRUE(otherClient.flush());
    EXPECT_FALSE(waiting.isReady());

    // Many more: the oldest beyond the bound are given up, the newest stay held.
    const size_t bound = ServerFlushHandler::kMaxHeldFlushes;
    std::vector<Futures::Future<Futures::Unit>> many;
    many.push_back(std::move(waiting));
    for (size_t i = 0; i < bound + 20; ++i)
        many.push_back(heldClient.connection->flush());
    EXPECT_TRUE(heldClient.pump([&] { return trace.count("older ones are given up unanswered") == 1; }));
    EXPECT_TRUE(heldClient.pump([&] {
        return heldConnection->flushHandler()->givenUpFlushCount() == many.size() - bound;
    }));
    EXPECT_EQ(heldConnection->flushHandler()->heldFlushCount(), bound);
    EXPECT_TRUE(std::none_of(many.begin(), many.end(), [](const auto& f) { return f.isReady(); }));

    // Written again: the held ones are answered, which fails the given-up ones on the client.
    unblock();
    EXPECT_EQ(storeFlush(), 0);
    EXPECT_TRUE(heldClient.pump([&] { return std::all_of(many.begin(), many.end(), [](const auto& f) { return f.isReady(); }); }));
    const size_t answered = size_t(std::count_if(many.begin(), many.end(), [](const auto& f) { return f.hasValue(); }));
    EXPECT_EQ(answered, bound);
    EXPECT_TRUE(std::all_of(many.end() - std::ptrdiff_t(bound), many.end(), [](const auto& f) { return f.hasValue(); }));
    EXPECT_EQ(heldConnection->flushHandler()->heldFlushCount(), 0u);
    EXPECT_TRUE(heldClient.flush());
}

TEST_F(ServerFlushHandlerTest, FlushesHeldPastTheTimeLimitEndTheConnectionWithTheReasonAndFailOnTheClient)
{
    ServerFlushHandler::setHeldFlushLimit(std::chrono::milliseconds(400));
    const auto restoreLimit = qScopeGuard([] { ServerFlushHandler::setHeldFlushLimit(std::chrono::seconds(30)); });
    TcpDocumentClient heldClient(url());
    ASSERT_TRUE(heldClient.subscribe(held->id())) << heldClient.failure();
    TcpDocumentClient otherClient(url());
    ASSERT_TRUE(otherClient.subscribe(written->id())) << otherClient.failure();
    const auto heldConnection = connection(0);
    ASSERT_TRUE(heldConnection && heldConnection->flushHandler());

    block();
    heldClient.addNode("while-blocked");
    ASSERT_TRUE(heldClient.flush());
    TestSupport::TraceCapture trace;
    EXPECT_EQ(storeFlush(), 1);

    // One beyond the count bound as well: given up at once, it fails with the others at the limit.
    std::vector<Futures::Future<Futures::Unit>> waiting;
    for (size_t i = 0; i < ServerFlushHandler::kMaxHeldFlushes + 1; ++i)
        waiting.push_back(heldClient.connection->flush());
    EXPECT_TRUE(heldClient.pump([&] { return heldConnection->flushHandler()->heldFlushCount() == ServerFlushHandler::kMaxHeldFlushes; }));
    EXPECT_TRUE(heldClient.pump([&] { return std::all_of(waiting.begin(), waiting.end(), [](const auto& f) { return f.isReady(); }); }));
    EXPECT_TRUE(std::none_of(waiting.begin(), waiting.end(), [](const auto& f) { return f.hasValue(); }));
    EXPECT_GE(trace.count("The store could not write this connection's documents for 0.4 s; its 65 waiting flush "
                          "requests fail"),
              1)
        << trace.text().constData();
    EXPECT_TRUE(TestSupport::waitFor([&] { return server->connections().size() == 1; }))
        << "the held client's connection is removed";

    // A client whose documents are written keeps its connection.
    otherClient.addNode("written-meanwhile");
    EXPECT_TRUE(otherClient.flush());
}

TEST_F(ServerFlushHandlerTest, AClientThatHasGoneLeavesNoWaitBehind)
{
    TcpDocumentClient stays(url());
    ASSERT_TRUE(stays.subscribe(held->id())) << stays.failure();
    auto goes = std::make_unique<TcpDocumentClient>(url());
    ASSERT_TRUE(goes->subscribe(held->id())) << goes->failure();
    ASSERT_EQ(server->connections().size(), 2u);

    block();
    stays.addNode("while-blocked");
    ASSERT_TRUE(stays.flush());
    EXPECT_EQ(storeFlush(), 1);
    auto gone = goes->connection->flush();
    EXPECT_TRUE(goes->pump([&] { return connection(1) && connection(1)->flushHandler()->heldFlushCount() == 1; }));
    goes.reset();
    EXPECT_TRUE(TestSupport::waitFor([&] { return server->connections().size() == 1; }));

    TestSupport::TraceCapture trace;
    EXPECT_EQ(storeFlush(), 1);
    EXPECT_EQ(trace.count("1 flush requests of connections that have gone no longer wait"), 1) << trace.text().constData();

    auto waiting = stays.connection->flush();
    EXPECT_TRUE(stays.pump([&] { return connection(0)->flushHandler()->heldFlushCount() == 1; }));
    unblock();
    EXPECT_EQ(storeFlush(), 0);
    EXPECT_TRUE(stays.pump([&] { return waiting.isReady(); }));
    EXPECT_TRUE(waiting.hasValue());
    EXPECT_EQ(trace.count("the documents " + held->id() + " again; 1 waiting flush requests are answered"), 1)
        << trace.text().constData();
}

} // namespace
