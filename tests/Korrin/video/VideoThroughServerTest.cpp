// Live video through a running server: three of this library's clients over TCP loopback subscribe
// one stored document; one streams the test pattern, the other two watch it through the server's relay.
#include "core/DocumentState.h"
#include "support/ThrownText.h"
#include "support/WaitFor.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/ServerClient.h"
#include "support/video/PatternSource.h"

#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"
#include "video/ClientDocumentConnectionVideoStreams.h"
#include "video/ServerDocumentConnectionVideoStreams.h"
#include "video/ServerDocumentVideoStreams.h"

#include "ferrow/BinaryData.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Korrin;
using TestSupport::ServerClient;
using TestSupport::waitFor;
using Frame = std::shared_ptr<Ferrow::VideoImage>;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// The mean luma difference that VP8 at the encoders' settings stays under for the test pattern.
constexpr double kLumaTolerance = 4.0;

// The root of the test document type, as the client builds it.
class TestNode : public Element
{
};

std::shared_ptr<ElementFactory> testNodeFactory()
{
    auto factory = std::make_shared<ElementFactory>();
    factory->addFactory<TestNode>("test_node");
    return factory;
}

// One client of the document: its connection, its subscribed document and that document's video streams.
struct Member
{
    std::unique_ptr<ServerClient> client;
    std::shared_ptr<DocumentConnection> document;
    std::shared_ptr<ClientDocumentConnectionVideoStreams> streams;
    std::vector<std::string> events;
};

class VideoThroughServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = TestSupport::JsonStoreServer::create(m_root.path());
        ASSERT_TRUE(server->start());

        const auto document = TestSupport::JsonStoreServer::storeDocument(*server, "001_node_test_tables",
                                                                          QStringLiteral("video"));
        ASSERT_TRUE(document);
        documentId = document->id();
    }

    void TearDown() override
    {
        members.clear();
        if (server)
            server->stop();
        server.reset();
    }

    // A client over TCP, logged in and subscribed to the document, its stream events recorded.
    std::unique_ptr<Member> join()
    {
        auto member = std::make_unique<Member>();
        member->client = std::make_unique<ServerClient>(*server, ServerClient::Transport::Tcp, QString());
        if (member->client->waitForOutcome() != Connected)
            return nullptr;
        member->client->manager()->setElementFactory("qv-brevia", testNodeFactory());
        auto subscribed = member->client->connection()->subscribeCanvas(documentId);
        members.push_back(member.get());
        if (!pumpAll([&] { return subscribed.isReady(); }) || subscribed.hasException())
            return nullptr;
        member->document = std::move(subscribed).get();
        member->streams = member->document->videoStreams();
        if (!member->streams)
            return nullptr;
        Member* recorded = member.get();
        for (const char* name : {"stream-started", "stream-stopped"}) {
            member->streams->eventAddListener(name, nullptr, Ostrel::Node::SYNCHRONOUS,
                                              [recorded, name](const Ferrow::BinaryData& data) {
                                                  Ferrow::BinaryData copy(data);
                                                  recorded->events.push_back(std::string(name) + ":"
                                                                             + copy.readString().toStdString());
                                              });
        }
        return member;
    }

    // Runs the event loop, and every client's update pass, until the condition holds.
    bool pumpAll(const std::function<bool()>& condition)
    {
        return waitFor([&] {
            for (Member* member : members)
                member->client->manager()->update();
            return condition();
        });
    }

    // The server's relay of the document, through the first connection's document connection.
    std::shared_ptr<ServerDocumentVideoStreams> relay() const
    {
        for (const auto& connection : server->connections()) {
            const auto client = std::dynamic_pointer_cast<ServerToClientConnection>(connection);
            if (!client || !client->nodeSyncHandler())
                continue;
            for (uint32_t wireId = 1000001; wireId < 1000004; ++wireId) {
                const auto documentConnection = client->nodeSyncHandler()->findDocumentSyncHandler(wireId);
                if (documentConnection && documentConnection->videoStreams())
                    return documentConnection->videoStreams()->documentStreams();
            }
        }
        return nullptr;
    }

    // The index of the pattern frame the image shows best, and how far it is from it.
    static std::pair<int, double> closestPatternFrame(const Ferrow::VideoImage& image, int produced)
    {
        std::pair<int, double> best{-1, 1e9};
        for (int frame = 0; frame < produced; ++frame) {
            const double luma = TestSupport::meanAbsoluteDifference(
                                    *TestSupport::makePatternImage(kWidth, kHeight, frame), image)
                                    .luma;
            if (luma >= 0 && luma < best.second)
                best = {frame, luma};
        }
        return best;
    }

    QTemporaryDir m_root;
    std::shared_ptr<KorrinServer> server;
    QByteArray documentId;
    std::vector<Member*> members;
};

TEST_F(VideoThroughServer, TwoReceiversDecodeTheStreamedPatternAndAreToldWhenTheStreamerLeaves)
{
    auto streamer = join();
    auto first = join();
    auto second = join();
    ASSERT_TRUE(streamer && first && second);
    ASSERT_EQ(server->connections().size(), 3u);

    auto source = std::make_shared<VideoPeers::PatternSource>(kWidth, kHeight);
    streamer->streams->setVideoStreamCreator("cam", source);
    ASSERT_TRUE(pumpAll([&] { return first->events.size() == 1 && second->events.size() == 1; }));
    EXPECT_EQ(first->events[0], "stream-started:cam");
    EXPECT_EQ(second->events[0], "stream-started:cam");
    EXPECT_TRUE(streamer->events.empty());
    EXPECT_EQ(first->streams->remoteVideoStreamsList(), std::vector<QByteArray>{"cam"});

    auto firstReceiver = first->streams->subscribeForVideoStream("cam");
    auto secondReceiver = second->streams->subscribeForVideoStream("cam");
    ASSERT_TRUE(firstReceiver && secondReceiver);
    int lastSeen[2] = {-1, -1};
    for (int round = 0; round < 6; ++round) {
        auto a = firstReceiver->produceFrame();
        auto b = secondReceiver->produceFrame();
        ASSERT_TRUE(pumpAll([&] { return a.isReady() && b.isReady(); })) << round;
        ASSERT_TRUE(a.hasValue() && b.hasValue()) << round;
        const Frame images[2] = {std::move(a).get(), std::move(b).get()};
        for (int receiver = 0; receiver < 2; ++receiver) {
            ASSERT_TRUE(images[receiver]) << round;
            ASSERT_EQ(images[receiver]->width(), kWidth);
            ASSERT_EQ(images[receiver]->height(), kHeight);
            // Each frame is one the streamer made, newer than the receiver's last one.
            const auto [frame, luma] = closestPatternFrame(*images[receiver], source->frames);
            EXPECT_LT(luma, kLumaTolerance) << "round " << round << " receiver " << receiver;
            EXPECT_GT(frame, lastSeen[receiver]) << "round " << round << " receiver " << receiver;
            lastSeen[receiver] = frame;
        }
    }
    // Requests of both receivers merge into one frame request whenever they meet at the server.
    EXPECT_LE(source->frames, 12);

    // The streamer leaves mid-stream: its camera holds the frame the server asked for, and both
    // receivers wait for a frame.
    const auto serverRelay = relay();
    ASSERT_TRUE(serverRelay);
    EXPECT_EQ(serverRelay->streamingStateCount(), 1u);
    source->holdFrames = true;
    auto waitingA = firstReceiver->produceFrame();
    auto waitingB = secondReceiver->produceFrame();
    ASSERT_TRUE(pumpAll([&] { return source->held.size() == 1; }));
    std::weak_ptr<ClientDocumentConnectionVideoStreams> streamerStreams = streamer->streams;
    members.erase(members.begin());
    streamer.reset();
    EXPECT_TRUE(streamerStreams.expired());

    ASSERT_TRUE(pumpAll([&] { return waitingA.isReady() && waitingB.isReady(); }));
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { std::move(waitingA).get(); }), "Stream stopped");
    EXPECT_EQ(TestSupport::thrownText<std::runtime_error>([&] { std::move(waitingB).get(); }), "Stream stopped");
    for (Member* receiver : {first.get(), second.get()}) {
        EXPECT_EQ(receiver->events.back(), "stream-stopped:cam");
        EXPECT_EQ(receiver->streams->nodeState("cam"), ClientDocumentConnectionVideoStreams::INACTIVE);
        EXPECT_EQ(receiver->client->connection()->state(), Connected);
    }
    ASSERT_TRUE(pumpAll([&] { return server->connections().size() == 2; }));
    // The node's entry and worker went with its streamer; the held camera frame is never sent.
    EXPECT_EQ(serverRelay->streamingStateCount(), 0u);
    EXPECT_FALSE(serverRelay->isStreaming("cam"));
    EXPECT_EQ(ServerToClientConnection::totalConnectionCount(), 2);
}

} // namespace
