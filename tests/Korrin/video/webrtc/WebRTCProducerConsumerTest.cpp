/*
 * Drives a WebRTC producer and consumer against a stub media service and checks both what they
 * send and how they fail. A rig joins the stub service, its media end and a connected RPC client;
 * the signalling tests replace single replies there and read back the recorded requests, reported
 * states and logged texts. The media tests go further and push encoded pictures from the producer
 * through the media end to the consumer, then decode them. Callbacks may arrive on other threads,
 * so results are gathered under mutexes or in atomics and awaited by polling. Recorders must
 * outlive whatever reports to them, or that object must be stopped first.
 */
#include "video/MediaSoupRpcClient.h"
#include "video/WebRTCConsumer.h"
#include "video/WebRTCProducer.h"

#include "support/H264TestEncoder.h"
#include "support/StubMediaEnd.h"
#include "support/StubMediaService.h"
#include "support/TraceCapture.h"

#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Korrin::MediaSoupRpcClient;
using Korrin::WebRTCConsumer;
using Korrin::WebRTCProducer;
using TestSupport::StubMediaEnd;
using TestSupport::StubMediaService;
using TestSupport::TraceCapture;
namespace json = boost::json;
using namespace std::chrono_literals;

// Waits on a condition that other threads change, polling, without Qt events.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so one that already holds succeeds at once,
    // even with a zero timeout. It runs on the calling thread and must do its own locking.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The states a producer or consumer reported, in order.
template <typename State>
class States
{
public:
    // The returned function keeps a raw pointer to this object, so the recorder must stay alive
    // and in place until the producer or consumer has reported its last state.
    std::function<void(State)> recorder()
    {
        return [this](State state) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_states.push_back(state);
        };
    }
    std::vector<State> all() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_states;
    }
    bool reached(State state, std::chrono::milliseconds timeout = 20s) const
    {
        // Searches the whole history instead of the latest state, so a state that was passed
        // through quickly still counts as reached.
        return eventually([&] {
            // all() hands out a copy, so the search runs without the lock and a reporting thread
            // is held up only while the vector is copied.
            const auto states = all();
            return std::find(states.begin(), states.end(), state) != states.end();
        }, timeout);
    }

private:
    // Mutable because the const readers lock it too.
    mutable std::mutex m_mutex;
    std::vector<State> m_states;
};

// A stub media service with its media end, and a connected RPC client.
struct MediaRig {
    explicit MediaRig(StubMediaEnd::Options options = {}, bool open = true)
        : end(options)
    {
        // The media end's handlers go in before the client opens, so the first request already
        // finds an answer. Tests that call fail() or replyWith() later override single request
        // types.
        end.installOn(service);
        MediaSoupRpcClient::Config config;
        config.wsUrl = service.url("/rtc");
        config.peerId = "peer-1";
        config.canvasId = "canvas-1";
        rpc = MediaSoupRpcClient::create(config);
        if (open)
            openClient();
    }
    // Closes the client while the service and the media end still exist; the members are destroyed
    // only after this body has run.
    ~MediaRig() { rpc->close(); }

    void openClient()
    {
        rpc->open();
        EXPECT_TRUE(eventually([&] { return rpc->isConnected(); }));
    }

    // The data of every request of one type that the service received.
    std::vector<json::object> requests(const std::string& type) const
    {
        // The list follows the order in which the service recorded its messages, so index 0 is the
        // earliest request of that type.
        std::vector<json::object> found;
        for (const json::object& message : service.messages()) {
            if (StubMediaService::messageType(message) != type)
                continue;
            // Throws if a message of this type lacks payload or data. Data that is not an object
            // becomes an empty object, so the request is still counted and size() stays the number
            // of requests.
            const json::value& data = message.at("payload").at("data");
            found.push_back(data.is_object() ? data.get_object() : json::object{});
        }
        return found;
    }

    // Replaces the answer to one request type by an error text or by other data.
    void fail(const std::string& type, const std::string& error)
    {
        // The error text is captured by value because the handler outlives this call. Its reply
        // carries null data beside the error.
        service.on(type, [error](const json::object& message) {
            return std::vector<std::string>{StubMediaService::replyTo(message, nullptr, json::string(error))};
        });
    }

    // Declaration order matters: members are destroyed in reverse, so the client goes first and
    // the service, which the other two work against, goes last.
    StubMediaService service;
    StubMediaEnd end;
    std::shared_ptr<MediaSoupRpcClient> rpc;
};

WebRTCProducer::Config producerConfig()
{
    WebRTCProducer::Config config;
    config.nodeId = "node-7";
    config.canvasId = "canvas-1";
    config.peerId = "peer-1";
    // With no ICE servers and a loopback bind address, connecting depends on nothing outside the
    // local machine.
    config.iceServers = {};
    config.bindAddress = "127.0.0.1";
    return config;
}

// The default is well-formed JSON with an empty codec list, enough to get past parsing. Tests of
// the parsing itself pass their own text.
WebRTCConsumer::Config consumerConfig(std::string capabilities = R"({"codecs":[]})")
{
    WebRTCConsumer::Config config;
    config.nodeId = "node-7";
    config.canvasId = "canvas-1";
    config.peerId = "peer-2";
    config.producerId = "producer-1";
    config.routerRtpCapabilitiesJson = std::move(capabilities);
    config.iceServers = {};
    config.bindAddress = "127.0.0.1";
    return config;
}

struct FailureRow {
    // One of data and error decides the reply: a non-null error selects fail(), and a null one
    // sends data through replyWith(). Failure is the text after the class's "failure: " prefix in
    // the log.
    const char* name;
    const char* type;      // the request whose answer is replaced
    json::value data;      // its reply data, or
    const char* error;     // its error text
    const char* failure;   // the failure logged
};

TEST(WebRTCProducer, EachFailedStepFailsTheProducerWithItsText)
{
    // Starts from complete transport parameters and blanks only the fingerprint value, so the
    // requests themselves succeed and the failure appears when the answer is built. An entry with
    // an empty value counts as no fingerprint.
    json::object noFingerprints = StubMediaEnd().transportParameters("send");
    noFingerprints["dtlsParameters"] =
        json::object{{"fingerprints", json::array{json::object{{"algorithm", "sha-256"}, {"value", ""}}}}};
    const std::vector<FailureRow> rows = {
        {"join-room error", "join-room", nullptr, "room closed", "join-room failed: room closed"},
        {"create-transport error", "create-transport", nullptr, "no ports", "create-transport failed: no ports"},
        {"no transport id", "create-transport", json::object{{"iceParameters", json::object{}}}, nullptr,
         "create-transport: missing transportId"},
        {"transport id not a string", "create-transport", json::object{{"transportId", 5}}, nullptr,
         "create-transport: missing transportId"},
        {"connect-transport error", "connect-transport", nullptr, "bad dtls", "connect-transport failed: bad dtls"},
        {"produce error", "produce", nullptr, "no codec", "produce failed: no codec"},
        {"no producer id", "produce", json::object{{"id", "x"}}, nullptr, "produce: missing producerId"},
        {"no usable fingerprint", "create-transport", noFingerprints, nullptr,
         "answerForProducer failed: DtlsParameters has no fingerprints"},
    };
    // Rows follow the order of the handshake: join-room, create-transport, connect-transport,
    // produce. Each gets a fresh rig, so a replaced reply cannot leak into the next row.
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Created inside the loop so that the count below covers this row alone.
        TraceCapture trace;
        MediaRig rig;
        if (row.error)
            rig.fail(row.type, row.error);
        else
            rig.service.replyWith(row.type, row.data);
        States<WebRTCProducer::State> states;
        auto producer = std::make_shared<WebRTCProducer>(producerConfig(), rig.rpc);
        producer->setOnStateChanged(states.recorder());
        producer->start();
        // The log is read right after this wait, without polling, so the failure text has to be
        // logged before Failed is reported.
        ASSERT_TRUE(states.reached(WebRTCProducer::State::Failed)) << trace.text().constData();
        EXPECT_EQ(trace.count(QByteArray("WebRTCProducer: failure: ") + row.failure), 1) << trace.text().constData();
        EXPECT_EQ(states.all().front(), WebRTCProducer::State::Connecting);
        EXPECT_FALSE(producer->isActive());
        // The producer id is kept before the answer is built.
        EXPECT_EQ(producer->producerId().empty(), std::string(row.failure).rfind("answerForProducer", 0) != 0);
        producer->stop();
        // Stopping a failed producer still ends in Closed, and that is reported before stop()
        // returns, since the history is read without waiting.
        EXPECT_EQ(states.all().back(), WebRTCProducer::State::Closed);
    }
}

TEST(WebRTCProducer, RequestsCarryTheOfferInTheServicesTerms)
{
    MediaRig rig;
    States<WebRTCProducer::State> states;
    auto producer = std::make_shared<WebRTCProducer>(producerConfig(), rig.rpc);
    producer->setOnStateChanged(states.recorder());
    // Both texts come from the join reply: they are empty now, and after connecting the first is
    // "[]" and the second names the H264 codec.
    EXPECT_TRUE(producer->currentProducersJson().empty());
    EXPECT_TRUE(producer->routerRtpCapabilitiesJson().empty());
    producer->start();
    // Shown to be ignored by the single join-room request counted here and again at the end of the
    // test.
    producer->start(); // ignored
    ASSERT_TRUE(states.reached(WebRTCProducer::State::Connected));
    EXPECT_EQ(producer->producerId(), "producer-1");
    EXPECT_EQ(producer->currentProducersJson(), "[]");
    EXPECT_NE(producer->routerRtpCapabilitiesJson().find("video/H264"), std::string::npos);

    const auto joins = rig.requests("join-room");
    ASSERT_EQ(joins.size(), 1u);
    // Compares the whole object, so an extra or missing field in the request fails as well.
    EXPECT_EQ(joins[0], (json::object{{"canvasId", "canvas-1"}, {"peerId", "peer-1"}, {"role", "producer"}}));
    EXPECT_EQ(rig.requests("create-transport").at(0), (json::object{{"direction", "send"}}));
    const auto connects = rig.requests("connect-transport");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].at("transportId"), "send-transport");
    // The producer takes the DTLS client role, which means it opens the handshake towards the
    // media service.
    EXPECT_EQ(connects[0].at("dtlsParameters").at("role"), "client");
    EXPECT_EQ(connects[0].at("dtlsParameters").at("fingerprints").at(0).at("algorithm"), "sha-256");

    const auto produces = rig.requests("produce");
    ASSERT_EQ(produces.size(), 1u);
    const json::object& produce = produces[0];
    EXPECT_EQ(produce.at("kind"), "video");
    EXPECT_EQ(produce.at("appData"), (json::object{{"nodeId", "node-7"}}));
    const json::value& rtp = produce.at("rtpParameters");
    EXPECT_EQ(rtp.at("mid"), "video");
    const json::array& codecs = rtp.at("codecs").get_array();
    ASSERT_EQ(codecs.size(), 2u);
    EXPECT_EQ(codecs[0].at("mimeType"), "video/H264");
    // The retransmission codec below refers back to this payload type through its apt parameter;
    // if the two numbers differed, retransmitted packets could not be matched to the video stream.
    EXPECT_EQ(codecs[0].at("payloadType"), 96);
    EXPECT_EQ(codecs[0].at("parameters").at("profile-level-id"), "42e01f");
    EXPECT_EQ(codecs[0].at("parameters").at("packetization-mode"), 1);
    EXPECT_EQ(codecs[1].at("mimeType"), "video/rtx");
    EXPECT_EQ(codecs[1].at("parameters").at("apt"), 96);
    const json::value& encoding = rtp.at("encodings").at(0);
    // The ssrc values are not fixed, so only being non-zero is checked. to_number accepts the
    // number whether the parser stored it as signed or unsigned.
    EXPECT_NE(encoding.at("ssrc").to_number<uint64_t>(), 0u);
    EXPECT_NE(encoding.at("rtx").at("ssrc").to_number<uint64_t>(), 0u);
    EXPECT_EQ(rtp.at("rtcp").at("cname"), "brevia-video");
    EXPECT_EQ(rtp.at("headerExtensions").at(0).at("id"), 3);

    producer->stop();
    // A second stop must be silent: Closed appears once in the history, not twice.
    producer->stop();
    const auto all = states.all();
    EXPECT_EQ(std::count(all.begin(), all.end(), WebRTCProducer::State::Closed), 1);
    EXPECT_EQ(rig.requests("join-room").size(), 1u);
}

TEST(WebRTCProducer, StartWaitsForTheClientAndStopBeforeStartSendsNothing)
{
    // The client is created but not opened, so start() has to wait for a connection that does not
    // exist yet.
    MediaRig rig({}, false);
    auto producer = std::make_shared<WebRTCProducer>(producerConfig(), rig.rpc);
    producer->start();
    EXPECT_EQ(producer->state(), WebRTCProducer::State::Connecting);
    // The absence of a request cannot be polled for, so the test allows a short time in which a
    // wrongly sent one would show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(rig.requests("join-room").empty());
    rig.openClient();
    EXPECT_TRUE(eventually([&] { return rig.requests("join-room").size() == 1; }));

    States<WebRTCProducer::State> states; // outlives the producer, whose destructor reports Closed
    auto stopped = std::make_shared<WebRTCProducer>(producerConfig(), rig.rpc);
    stopped->setOnStateChanged(states.recorder());
    // Stopping first reports Closed although nothing was running. The later start() still reports
    // Connecting but sends no request, even though the client is connected by now.
    stopped->stop();
    stopped->start();
    EXPECT_EQ(states.all(),
              (std::vector<WebRTCProducer::State>{WebRTCProducer::State::Closed, WebRTCProducer::State::Connecting}));
    std::this_thread::sleep_for(100ms);
    // The one join-room request is the first producer's; a second would have come from the stopped
    // one.
    EXPECT_EQ(rig.requests("join-room").size(), 1u);
    EXPECT_THROW(WebRTCProducer(producerConfig(), nullptr), std::invalid_argument);
}

TEST(WebRTCConsumer, EachFailedStepFailsTheConsumerWithItsText)
{
    // The consumer's own sequence is create-transport, consume, connect-transport,
    // consumer-resume, with no join-room. The consume rows walk its checks in turn: id, presence
    // of rtpParameters, its type, then a non-empty codecs array. A reply that is no object fails
    // at the id.
    const std::vector<FailureRow> rows = {
        {"create-transport error", "create-transport", nullptr, "no ports", "create-transport failed: no ports"},
        {"no transport id", "create-transport", json::object{}, nullptr, "create-transport: missing transportId"},
        {"consume error", "consume", nullptr, "unknown producer", "consume failed: unknown producer"},
        {"no consumer id", "consume", json::object{{"rtpParameters", json::object{}}}, nullptr,
         "consume: missing consumerId"},
        {"reply not an object", "consume", json::array{1}, nullptr, "consume: missing consumerId"},
        {"no rtp parameters", "consume", json::object{{"consumerId", "c"}}, nullptr, "consume: missing rtpParameters"},
        {"rtp parameters not an object", "consume", json::object{{"consumerId", "c"}, {"rtpParameters", 1}}, nullptr,
         "consume: rtpParameters is not an object"},
        {"no codecs", "consume",
         json::object{{"consumerId", "c"}, {"rtpParameters", json::object{{"codecs", json::array{}}}}}, nullptr,
         "consume: rtpParameters.codecs missing or empty"},
        {"connect-transport error", "connect-transport", nullptr, "bad dtls", "connect-transport failed: bad dtls"},
        {"resume error", "consumer-resume", nullptr, "gone", "consumer-resume failed: gone"},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        TraceCapture trace;
        MediaRig rig;
        if (row.error)
            rig.fail(row.type, row.error);
        else
            rig.service.replyWith(row.type, row.data);
        States<WebRTCConsumer::State> states;
        auto consumer = std::make_shared<WebRTCConsumer>(consumerConfig(), rig.rpc);
        consumer->setOnStateChanged(states.recorder());
        consumer->start();
        // Waits for the log text first and the state second. The order is the reverse of the
        // producer test's, and it holds because the text is logged before the state changes.
        ASSERT_TRUE(eventually([&] { return trace.count(QByteArray("WebRTCConsumer: failure: ") + row.failure) == 1; }))
            << trace.text().constData();
        EXPECT_TRUE(states.reached(WebRTCConsumer::State::Failed));
        consumer->stop();
    }
}

TEST(WebRTCConsumer, MalformedCapabilitiesFailBeforeConsuming)
{
    // An empty text, one cut off after the colon, and an array with a trailing comma: none of them
    // is valid JSON.
    for (const char* capabilities : {"", "{\"codecs\":", "[1,]"}) {
        SCOPED_TRACE(capabilities);
        TraceCapture trace;
        MediaRig rig;
        auto consumer = std::make_shared<WebRTCConsumer>(consumerConfig(capabilities), rig.rpc);
        consumer->start();
        // Matches only the fixed start of the message, because the parser's own description
        // follows it and differs between the three texts.
        ASSERT_TRUE(trace.waitFor("WebRTCConsumer: failure: failed to parse routerRtpCapabilitiesJson: ", 20000));
        // The failure is logged before the state changes.
        EXPECT_TRUE(eventually([&] { return consumer->state() == WebRTCConsumer::State::Failed; }));
        // Together with the next check this places the parsing after the transport has been
        // created and before consume is sent.
        EXPECT_EQ(rig.requests("create-transport").size(), 1u);
        EXPECT_TRUE(rig.requests("consume").empty());
    }
}

TEST(WebRTCConsumer, RouterCapabilitiesArriveOrFailWithTheirTexts)
{
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> results;
    // The reply may arrive on another thread, hence the lock. The test awaits each result before
    // making the next request, so the indices stay fixed and finished entries can be read without
    // it.
    const auto record = [&](const std::string& capabilities, const std::string& error) {
        std::lock_guard<std::mutex> lock(mutex);
        results.emplace_back(capabilities, error);
    };
    // A null client is answered before the call returns, so the result is checked without waiting.
    WebRTCConsumer::requestRouterRtpCapabilities(nullptr, "canvas-1", "peer-2", record);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::make_pair(std::string(), std::string("requestRouterRtpCapabilities: rpc is null")));

    MediaRig rig;
    WebRTCConsumer::requestRouterRtpCapabilities(rig.rpc, "canvas-1", "peer-2", record);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return results.size() == 2;
    }));
    EXPECT_TRUE(results[1].second.empty());
    EXPECT_EQ(json::parse(results[1].first).at("codecs").at(0).at("mimeType"), "video/H264");
    EXPECT_EQ(rig.requests("join-room").at(0).at("role"), "consumer");

    // The join itself succeeds here, but the reply holds only currentProducers, which must give an
    // error text of its own.
    rig.service.replyWith("join-room", json::object{{"currentProducers", json::array{}}});
    WebRTCConsumer::requestRouterRtpCapabilities(rig.rpc, "canvas-1", "peer-2", record);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return results.size() == 3;
    }));
    rig.fail("join-room", "full");
    WebRTCConsumer::requestRouterRtpCapabilities(rig.rpc, "canvas-1", "peer-2", record);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return results.size() == 4;
    }));
    EXPECT_EQ(results[2].second, "join-room reply had no routerRtpCapabilities");
    EXPECT_EQ(results[3].second, "join-room failed: full");
}

TEST(WebRTCConsumer, InjectedFramesReachTheCallbackUntilStop)
{
    // Neither the client nor the consumer is started: injected frames go straight to the callback
    // on this thread, which is why the vector needs no lock and the checks need no wait.
    MediaRig rig({}, false);
    auto consumer = std::make_shared<WebRTCConsumer>(consumerConfig(), rig.rpc);
    const uint8_t bytes[] = {0, 0, 0, 1, 0x65};
    // The three calls differ only in timestamp, 1, 90 and 180, so the single surviving 90 proves
    // that frames before the callback is set and after stop() are discarded.
    consumer->testInjectEncodedFrame(bytes, sizeof bytes, 1); // no callback yet
    std::vector<std::pair<QByteArray, uint32_t>> frames;
    consumer->setOnFrame([&](const QByteArray& frame, uint32_t timestamp) { frames.emplace_back(frame, timestamp); });
    consumer->testInjectEncodedFrame(bytes, sizeof bytes, 90);
    consumer->stop();
    consumer->testInjectEncodedFrame(bytes, sizeof bytes, 180);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes));
    EXPECT_EQ(frames[0].second, 90u);
}

// A producer and a consumer through the stub's media end: 720p H.264 pictures decoded on the far side.
class MediaPath
{
public:
    explicit MediaPath(StubMediaEnd::Options options = {})
        : rig(options)
        , producer(std::make_shared<WebRTCProducer>(producerConfig(), rig.rpc))
        , consumer(std::make_shared<WebRTCConsumer>(consumerConfig(), rig.rpc))
    {
        // Callbacks are set before start() so that no state or frame can be missed.
        producer->setOnStateChanged(producerStates.recorder());
        producer->setOnKeyframeRequested([this] { ++keyframeRequests; });
        consumer->setOnStateChanged(consumerStates.recorder());
        consumer->setOnFrame([this](const QByteArray& frame, uint32_t timestamp) {
            std::lock_guard<std::mutex> lock(mutex);
            received.emplace_back(std::vector<uint8_t>(frame.begin(), frame.end()), timestamp);
        });
        // The producer has to be connected first, since the consumer's configuration asks for
        // producer-1, the id the service gives to it.
        producer->start();
        EXPECT_TRUE(producerStates.reached(WebRTCProducer::State::Connected));
        consumer->start();
        EXPECT_TRUE(consumerStates.reached(WebRTCConsumer::State::Connected));
        EXPECT_TRUE(eventually([&] { return !rig.requests("consumer-resume").empty(); }));
        std::this_thread::sleep_for(50ms); // the resume reply reaches the media end
    }
    // Both report to this object until they are stopped.
    ~MediaPath()
    {
        producer->stop();
        consumer->stop();
    }

    // Sends frames at 30 per second, encoded beforehand so that the encoder's time does not slow the pace;
    // the first is a key frame.
    void send(int count)
    {
        // A new encoder for each call means that pictures and timestamps begin again at zero.
        TestSupport::H264TestEncoder encoder(1280, 720);
        std::vector<QByteArray> encoded;
        for (int i = 0; i < count; ++i) {
            const std::vector<uint8_t> frame = encoder.encode(i, i == 0);
            encoded.emplace_back(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
        }
        // Sleeping until absolute times keeps the pace: a slow pushFrame() shortens the next sleep
        // instead of delaying all later frames.
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            // Video timestamps run at 90000 per second, so one frame at 30 per second is 3000
            // steps: frame 10 carries 30000, a third of a second.
            producer->pushFrame(encoded[size_t(i)], uint32_t(i) * 3000);
            next += 33ms;
            std::this_thread::sleep_until(next);
        }
    }

    // Returns a copy, so callers can decode at leisure while further frames arrive.
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> frames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    MediaRig rig;
    // The recorders, counter, mutex and frame list below are destroyed before the producer and
    // consumer, so the destructor must stop both in its body.
    std::shared_ptr<WebRTCProducer> producer;
    std::shared_ptr<WebRTCConsumer> consumer;
    States<WebRTCProducer::State> producerStates;
    States<WebRTCConsumer::State> consumerStates;
    std::atomic<int> keyframeRequests{0};
    std::mutex mutex;
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> received;
};

// Every key frame reaches the consumer's socket as one burst of packets, which its receive buffer must hold.
TEST(WebRTCMedia, FramesCrossTheMediaServiceAndDecodeWithTheirTimestamps)
{
    MediaPath path;
    // At 33 ms a frame, sending takes about ten seconds; the wait that follows has its own timeout
    // on top.
    constexpr int Count = 300;
    path.send(Count);
    ASSERT_TRUE(eventually([&] { return path.frames().size() >= Count; })) << path.frames().size();
    const auto frames = path.frames();
    TestSupport::H264TestDecoder decoder;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Tying the timestamp to the index catches a lost, repeated or swapped frame at once: the
        // last of the 300 must carry 299 * 3000 = 897000.
        ASSERT_EQ(frames[i].second, uint32_t(i) * 3000) << i;
        // The index is also the number the encoder was given for this picture. A negative result
        // ends the test; otherwise the difference must stay below 10.
        const double difference = decoder.decode(frames[i].first, int(i));
        ASSERT_GE(difference, 0) << i;
        EXPECT_LT(difference, 10.0) << i;
    }
    EXPECT_EQ(decoder.width(), 1280);
    EXPECT_EQ(decoder.height(), 720);
    EXPECT_EQ(path.rig.end.counters().dropped, 0u);
}

TEST(WebRTCMedia, LostPacketsAreRecoveredThroughNackAndRetransmission)
{
    // These options make the media end drop packets, which the counters confirm below.
    MediaPath path(StubMediaEnd::Options{0.05, 96, 0x5eed0001});
    constexpr int Count = 120;
    path.send(Count);
    ASSERT_TRUE(eventually([&] { return path.frames().size() >= Count; })) << path.frames().size();
    const auto counters = path.rig.end.counters();
    // Without this check the next one could pass as 0 == 0 and would prove nothing about
    // retransmission.
    EXPECT_GT(counters.dropped, 0u);
    EXPECT_EQ(counters.recovered, counters.dropped);
    TestSupport::H264TestDecoder decoder;
    const auto frames = path.frames();
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].second, uint32_t(i) * 3000) << i;
        // Asks only that the picture decodes; the closeness of the content is checked in the
        // loss-free test.
        EXPECT_GE(decoder.decode(frames[i].first, int(i)), 0) << i;
    }
}

TEST(WebRTCMedia, APictureLossIndicationAsksForAKeyframe)
{
    MediaPath path;
    path.send(3);
    path.rig.end.requestKeyframe();
    // Expects exactly one callback for the one request. The counter is atomic because the callback
    // may run on another thread.
    EXPECT_TRUE(eventually([&] { return path.keyframeRequests.load() == 1; }));
    path.producer->stop();
    EXPECT_FALSE(path.producer->isActive());
    path.send(2); // dropped
    std::this_thread::sleep_for(100ms);
    // An upper bound, because the test never waited for the first three frames to arrive. More
    // than three would mean that a frame pushed after stop() got through.
    EXPECT_LE(path.frames().size(), 3u);
}

} // namespace
