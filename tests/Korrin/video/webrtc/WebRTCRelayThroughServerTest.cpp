// WebRTC signalling through a running server: this library's clients over TCP loopback subscribe one
// stored document whose video streams relay their signalling to the stub media service.
#include "support/StubMediaService.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/ServerClient.h"

#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "core/DocumentState.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"
#include "server/ServerDocumentVideoAdapter.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"
#include "video/ClientDocumentConnectionVideoStreams.h"
#include "video/ServerDocumentConnectionVideoStreams.h"
#include "video/ServerDocumentVideoStreams.h"
#include "video/WebRTCSignalingClient.h"

#include "ferrow/BinaryData.h"

#include <boost/json.hpp>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Korrin;
using TestSupport::ServerClient;
using TestSupport::StubMediaService;
using TestSupport::waitFor;
namespace json = boost::json;

// Adds nothing to Element; it gives the factory a type to create for "test_node".
class TestNode : public Element
{
};

// One client of the document, with what its signalling client and video streams reported.
struct Member {
    // Declared first and so destroyed last: the streams and the document are released while their
    // client still exists.
    std::unique_ptr<ServerClient> client;
    std::shared_ptr<DocumentConnection> document;
    std::shared_ptr<ClientDocumentConnectionVideoStreams> streams;
    std::vector<std::string> answers;
    // Event name and fields joined by colons, for example "webrtc-producer-available:red:x1:p".
    std::vector<std::string> events;
};

// A test enables the relay, joins clients and then waits through pumpAll(), which also drives
// those clients. The relay may be enabled before or after the first join. Members belong to the
// test body; the fixture only keeps pointers to them.
class WebRTCThroughServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = TestSupport::JsonStoreServer::create(m_root.path());
        ASSERT_TRUE(server->start());
        const auto document = TestSupport::JsonStoreServer::storeDocument(*server, "001_node_test_tables",
                                                                          QStringLiteral("webrtc"));
        ASSERT_TRUE(document);
        documentId = document->id();
    }

    void TearDown() override
    {
        // The test body's members are already destroyed by now, so the pointers are dropped
        // without being followed.
        members.clear();
        // TearDown also runs when SetUp failed, so the server may be null.
        if (server)
            server->stop();
        server.reset();
    }

    void enable(const std::string& url)
    {
        ServerDocumentVideoAdapter::enableWebRTCRelay(*server, {QByteArray::fromStdString(url), QByteArray()});
    }

    std::unique_ptr<Member> join()
    {
        auto member = std::make_unique<Member>();
        member->client = std::make_unique<ServerClient>(*server, ServerClient::Transport::Tcp, QString());
        if (member->client->waitForOutcome() != Connected)
            return nullptr;
        auto factory = std::make_shared<ElementFactory>();
        factory->addFactory<TestNode>("test_node");
        // Set before subscribing, so that the document's elements can be created as soon as they
        // arrive.
        member->client->manager()->setElementFactory("qv-brevia", factory);
        auto subscribed = member->client->connection()->subscribeCanvas(documentId);
        // Registered before the wait, because pumpAll() updates only registered clients and the
        // subscription could not make progress otherwise.
        members.push_back(member.get());
        // Tells a timeout from a subscription that finished with an error; get() below would throw
        // in the second case.
        if (!pumpAll([&] { return subscribed.isReady(); }) || subscribed.hasException())
            return nullptr;
        member->document = std::move(subscribed).get();
        member->streams = member->document->videoStreams();
        // A wire id of 0 is treated as not having one, and signalling messages need it to name
        // their document.
        if (!member->streams || member->streams->documentWireId() == 0)
            return nullptr;
        // The document connection makes the signalling client with its first message; one that has
        // sent nothing yet has the application make it.
        if (!member->streams->webRTCSignalingClient())
            member->streams->enableWebRTC();
        // The listeners keep this raw pointer. It stays valid when the unique_ptr is returned,
        // since only the owner moves and the Member stays where it is.
        Member* recorded = member.get();
        member->streams->webRTCSignalingClient()->onAnswer(
            [recorded](const QByteArray& payload) { recorded->answers.push_back(payload.toStdString()); });
        for (const char* name : {"webrtc-producer-available", "webrtc-producer-closed"}) {
            member->streams->eventAddListener(name, nullptr, Ostrel::Node::SYNCHRONOUS,
                                              [recorded, name](const Ferrow::BinaryData& data) {
                                                  // Reading takes strings off the data one after
                                                  // another, so it works on a copy of the const
                                                  // argument.
                                                  Ferrow::BinaryData copy(data);
                                                  std::string event = name;
                                                  // An empty string ends the reading, so an event may
                                                  // carry a varying number of fields: three for an
                                                  // available producer, one for a closed one.
                                                  for (QByteArray text = copy.readString(); !text.isEmpty();
                                                       text = copy.readString())
                                                      event += ":" + text.toStdString();
                                                  recorded->events.push_back(event);
                                              });
        }
        return member;
    }

    void leave(std::unique_ptr<Member>& member)
    {
        // Taken off the list before it is destroyed, or the next pumpAll() would follow a dangling
        // pointer. The member must be on the list, as erasing the end iterator is undefined.
        members.erase(std::find(members.begin(), members.end(), member.get()));
        member.reset();
    }

    bool pumpAll(const std::function<bool()>& condition)
    {
        // Updates the clients before each test of the condition. With no clients left it simply
        // polls, which the reopening test relies on after leave().
        return waitFor([&] {
            for (Member* member : members)
                member->client->manager()->update();
            return condition();
        });
    }

    // The server's video streams of the document, through any of its document connections.
    std::shared_ptr<ServerDocumentVideoStreams> documentStreams() const
    {
        const auto document = server->documents()->findDocumentById(documentId);
        if (!document)
            return nullptr;
        // The streams are reachable only through a connected client, so null also serves as the
        // sign that the last client has gone.
        for (ServerDocumentSubscriber* subscriber : document->connections()) {
            const auto* connection = dynamic_cast<ServerDocumentConnection*>(subscriber);
            if (connection && connection->videoStreams())
                return connection->videoStreams()->documentStreams();
        }
        return nullptr;
    }

    // The server-side connection id of the newest client connection.
    uint32_t lastConnectionId() const
    {
        // Must be called straight after join(), before another client connects, because it looks
        // only at the end of the list. The result is 0 if that entry is another kind of
        // connection.
        const auto client = std::dynamic_pointer_cast<ServerToClientConnection>(server->connections().back());
        return client ? client->connectionId() : 0;
    }

    bool relayConnected()
    {
        // Looks the streams and the relay up again in each round, since either may not exist yet
        // when the wait begins.
        return pumpAll([&] {
            const auto streams = documentStreams();
            return streams && streams->webRTCRelay() && streams->webRTCRelay()->isConnected();
        });
    }

    // Declared before the server so that the directory is removed only after the server has been
    // released.
    QTemporaryDir m_root;
    std::shared_ptr<KorrinServer> server;
    QByteArray documentId;
    std::vector<Member*> members;
};

TEST_F(WebRTCThroughServer, SignallingReachesTheServiceAndEachResponseOnlyItsClient)
{
    StubMediaService stub;
    // The query in this address does not survive: the target checked below has only the relay's
    // peerId in its place.
    enable(stub.url("/rtc?dropped=1"));
    auto first = join();
    ASSERT_TRUE(first);
    const uint32_t firstId = lastConnectionId();
    auto second = join();
    ASSERT_TRUE(second);
    const uint32_t secondId = lastConnectionId();
    ASSERT_TRUE(relayConnected());
    // One target for two clients shows that they share a single relay, named after the document.
    ASSERT_EQ(stub.targets(), std::vector<std::string>{"/rtc?peerId=server-relay-" + documentId.toStdString()});
    ASSERT_TRUE(stub.waitForFrames(1));
    // Compares parsed values, so the order of the keys does not matter.
    EXPECT_EQ(json::parse(stub.frames()[0]),
              json::parse(R"({"type":"join-room","requestId":"relay-join","peerId":"server-relay-)" +
                          documentId.toStdString() + R"(","canvasId":")" + documentId.toStdString() + R"("})"));

    first->streams->webRTCSignalingClient()->sendOffer(R"({"type":"offer","sdp":"one"})");
    second->streams->webRTCSignalingClient()->sendOffer(R"({"type":"offer","sdp":"two"})");
    // Three frames are the relay's own join-room and the two offers.
    ASSERT_TRUE(pumpAll([&] { return stub.frames().size() == 3; }));
    const auto messages = stub.messages();
    const uint32_t firstWire = first->streams->documentWireId();
    // The relay wraps the client's text in an envelope with connection id and document wire id,
    // and the payload is nested as an object, not as a quoted string.
    EXPECT_EQ(json::value(messages[1]), json::parse(R"({"connId":)" + std::to_string(firstId) + R"(,"docWireId":)" +
                                       std::to_string(firstWire) + R"(,"payload":{"type":"offer","sdp":"one"}})"));
    EXPECT_EQ(messages[2].at("connId").to_number<int64_t>(), int64_t(secondId));

    const auto response = [&](uint32_t connectionId, uint32_t wireId, const std::string& sdp) {
        return R"({"action":"signaling-response","connId":)" + std::to_string(connectionId) + R"(,"docWireId":)" +
               std::to_string(wireId) + R"(,"payload":{"type":"answer","sdp":")" + sdp + R"("}})";
    };
    TestSupport::TraceCapture trace;
    // The response for the unknown id 99 goes first on the same connection, so it has been handled
    // by the time both real answers are in, and its log entry can be counted without waiting.
    stub.send(0, response(99, firstWire, "nobody"));
    stub.send(0, response(secondId, second->streams->documentWireId(), "for-second"));
    stub.send(0, response(firstId, firstWire, "for-first"));
    ASSERT_TRUE(pumpAll([&] { return first->answers.size() == 1 && second->answers.size() == 1; }));
    // The keys come back in another order than they were sent, since the payload is parsed and
    // written out again on the way. One answer per client also shows that neither received the
    // other's.
    EXPECT_EQ(first->answers, std::vector<std::string>{R"({"sdp":"for-first","type":"answer"})"});
    EXPECT_EQ(second->answers, std::vector<std::string>{R"({"sdp":"for-second","type":"answer"})"});
    EXPECT_EQ(trace.count("ServerDocumentVideoStreams::sendWebRTCSignalingResponseToConnection no connection with id 99"), 1);
}

TEST_F(WebRTCThroughServer, ProducersReachEveryClientAndLaterSubscribersLearnTheOpenOnes)
{
    StubMediaService stub;
    auto first = join();
    ASSERT_TRUE(first);
    // Enabled after the document's video streams exist: they get their relay too.
    enable(stub.url());
    ASSERT_TRUE(relayConnected());
    auto second = join();
    ASSERT_TRUE(second);
    // The four cases in turn: appData's node "red" wins over the outer "blue"; an empty appData
    // node falls back to "blue"; action wins over a contradicting type, so x3 counts as available;
    // and action alone is enough to close "red".
    const char* messages[] = {
        R"({"type":"new-producer","peerId":"p","producerId":"x1","kind":"video","appData":{"nodeId":"red"},"nodeId":"blue"})",
        R"({"type":"new-producer","peerId":"p","producerId":"x2","kind":"video","appData":{"nodeId":""},"nodeId":"blue"})",
        R"({"type":"producer-closed","action":"producer-available","peerId":"q","producerId":"x3","kind":"video","nodeId":"green"})",
        R"({"action":"producer-closed","peerId":"p","producerId":"x1","appData":{"nodeId":"red"}})",
    };
    for (const char* message : messages)
        stub.send(0, message);
    const std::vector<std::string> expected = {
        "webrtc-producer-available:red:x1:p", "webrtc-producer-available:blue:x2:p",
        "webrtc-producer-available:green:x3:q", "webrtc-producer-closed:red"};
    ASSERT_TRUE(pumpAll([&] { return first->events.size() == 4 && second->events.size() == 4; }));
    EXPECT_EQ(first->events, expected);
    EXPECT_EQ(second->events, expected);
    // The server's own record must agree with the events: "red" was opened and closed, while
    // "blue" is still open.
    const auto streams = documentStreams();
    EXPECT_FALSE(streams->isWebRTCStream("red"));
    EXPECT_TRUE(streams->isWebRTCStream("blue"));
    EXPECT_EQ(first->streams->webrtcProducerForNode("green"), "x3");

    // The announcements reach a later subscriber with its subscription, before join() listens.
    auto late = join();
    ASSERT_TRUE(late);
    // Checks the stored producers instead of events, because the listeners are added too late for
    // these announcements.
    ASSERT_TRUE(pumpAll([&] {
        return late->streams->webrtcProducerForNode("blue") == "x2" && late->streams->webrtcProducerForNode("green") == "x3";
    }));
    EXPECT_EQ(late->streams->webrtcProducerForNode("red"), "");
}

TEST_F(WebRTCThroughServer, LostServiceIsNotReconnectedAndReopeningTheDocumentMakesANewRelay)
{
    StubMediaService stub;
    enable(stub.url());
    auto first = join();
    ASSERT_TRUE(first);
    ASSERT_TRUE(relayConnected());
    // Kept to compare with the relay that is made after the document is reopened.
    const auto relay = documentStreams()->webRTCRelay();
    stub.closeConnection(0);
    // Waits until the relay has noticed the loss; an offer sent earlier might not take the path
    // that logs and drops it.
    ASSERT_TRUE(pumpAll([&] { return !relay->isConnected(); }));
    TestSupport::TraceCapture trace;
    first->streams->webRTCSignalingClient()->sendOffer("{}");
    ASSERT_TRUE(pumpAll([&] { return trace.count("WebRTCSignalingRelay: not connected, dropping signaling message") == 1; }));
    // The count includes closed connections, so it stays at 1 if nothing reconnects and reaches 2
    // with the new relay at the end.
    EXPECT_EQ(stub.connectionCount(), 1u);

    // The last client leaves, so the document's video streams go; the next one makes a new relay.
    leave(first);
    // Joining before the old streams are gone could pick them up again together with their
    // disconnected relay.
    ASSERT_TRUE(pumpAll([&] { return !documentStreams(); }));
    auto again = join();
    ASSERT_TRUE(again);
    ASSERT_TRUE(relayConnected());
    EXPECT_NE(documentStreams()->webRTCRelay(), relay);
    EXPECT_EQ(stub.connectionCount(), 2u);
}

} // namespace
