// Signalling through a running server: N clients (this library's own, over TCP loopback) subscribe one
// stored canvas whose video streams relay their signalling to the stub media service. Each client sends
// one offer, answered before the run, then ICE candidates through its signalling client; the relay
// forwards them to the stub, which echoes each at once in a signalling response for that client, and the
// server hands it to that client alone. The latency is from sendIceCandidate() to the client's candidate
// callback, with the 50th and 99th percentile and the largest. The server, its relay and the clients share this process; the clients and the server
// run on the main thread, the relay and the stub on network threads of their own.
//
//   WebRTCRelayLoad [clients, default 100] [messages per second in all, default 1000] [seconds, default 10]
//
// Messages are paced evenly over the clients, after a one-second warm-up that is not counted.

#include "support/StubMediaService.h"
#include "support/WaitFor.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/ServerClient.h"

#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "core/QuadrelleRoot.h"
#include "documents/ServerDocument.h"
#include "server/KorrinServer.h"
#include "server/ServerDocumentVideoAdapter.h"
#include "video/ClientDocumentConnectionVideoStreams.h"
#include "video/WebRTCSignalingClient.h"

#include "ferrow/Trace.h"

#include <boost/json.hpp>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Korrin;
using Clock = std::chrono::steady_clock;
namespace json = boost::json;

class LoadNode : public Element
{
};

struct Member {
    std::unique_ptr<TestSupport::ServerClient> client;
    std::shared_ptr<DocumentConnection> document;
    std::shared_ptr<ClientDocumentConnectionVideoStreams> streams;
    std::map<int, Clock::time_point> pending; // offer number -> sent
};

int64_t percentile(std::vector<int64_t>& values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * fraction))];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int clientCount = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    if (clientCount <= 0 || rate <= 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: WebRTCRelayLoad [clients] [messages per second] [seconds]\n");
        return 2;
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    Korrin::setupQuadrelleSearchPath();
    Ferrow::Trace::findOrCreateFilter<Ferrow::Trace::SeverityFilter>()->setMinimumSeverityLevel(Ferrow::Trace::Warning);

    // The stub answers every relayed offer with an answer, and every candidate with the same candidate,
    // in a response for the same connection and document.
    TestSupport::StubMediaService stub;
    stub.on("", [](const json::object& message) -> std::vector<std::string> {
        const json::value* payload = message.if_contains("payload");
        if (!payload || !payload->is_object() || !message.contains("connId"))
            return {};
        json::object reply;
        if (const json::value* candidate = payload->as_object().if_contains("candidate"))
            reply = {{"candidate", *candidate}, {"sdpMid", "0"}};
        else
            reply = {{"type", "answer"}, {"sdp", "v=0"}};
        json::object response{{"action", "signaling-response"},
                              {"connId", message.at("connId")},
                              {"docWireId", message.at("docWireId")},
                              {"payload", reply}};
        return {json::serialize(response)};
    });

    QTemporaryDir root;
    const std::shared_ptr<KorrinServer> server = TestSupport::JsonStoreServer::create(root.path());
    if (!server || !server->start()) {
        std::fprintf(stderr, "WebRTCRelayLoad: the server did not start\n");
        return 1;
    }
    const auto document = TestSupport::JsonStoreServer::storeDocument(*server, "001_node_test_tables",
                                                                      QStringLiteral("webrtc-load"));
    if (!document)
        return 1;
    ServerDocumentVideoAdapter::enableWebRTCRelay(*server, {QByteArray::fromStdString(stub.url()), QByteArray()});

    std::vector<std::unique_ptr<Member>> members;
    const auto pumpAll = [&](const std::function<bool()>& condition) {
        return TestSupport::waitFor(
            [&] {
                for (const auto& member : members)
                    member->client->manager()->update();
                return condition();
            },
            std::chrono::seconds(60));
    };
    std::vector<int64_t> latencies; // microseconds
    const int warmUp = rate; // the first second's messages are not counted
    for (int i = 0; i < clientCount; ++i) {
        auto member = std::make_unique<Member>();
        member->client = std::make_unique<TestSupport::ServerClient>(*server, TestSupport::ServerClient::Transport::Tcp,
                                                                     QString());
        if (member->client->waitForOutcome() != Connected) {
            std::fprintf(stderr, "WebRTCRelayLoad: client %d did not connect\n", i);
            return 1;
        }
        auto factory = std::make_shared<ElementFactory>();
        factory->addFactory<LoadNode>("test_node");
        member->client->manager()->setElementFactory("qv-brevia", factory);
        auto subscribed = member->client->connection()->subscribeCanvas(document->id());
        Member* joining = member.get();
        members.push_back(std::move(member));
        if (!pumpAll([&] { return subscribed.isReady(); }) || subscribed.hasException()) {
            std::fprintf(stderr, "WebRTCRelayLoad: client %d did not subscribe\n", i);
            return 1;
        }
        joining->document = std::move(subscribed).get();
        joining->streams = joining->document->videoStreams();
        if (!joining->streams)
            return 1;
        if (!joining->streams->webRTCSignalingClient())
            joining->streams->enableWebRTC();
        // The document's relay is made with its first connection; its join message says it is connected.
        if (i == 0 && !pumpAll([&] { return !stub.frames().empty(); })) {
            std::fprintf(stderr, "WebRTCRelayLoad: the relay did not connect\n");
            return 1;
        }
        const auto signaling = joining->streams->webRTCSignalingClient();
        bool answered = false;
        signaling->onAnswer([&answered](const QByteArray&) { answered = true; });
        signaling->sendOffer(R"({"type":"offer","sdp":"v=0"})");
        if (!pumpAll([&] { return answered; })) {
            std::fprintf(stderr, "WebRTCRelayLoad: client %d got no answer\n", i);
            return 1;
        }
        signaling->onIceCandidate([joining, &latencies, warmUp](const QByteArray& candidate) {
            const auto now = Clock::now();
            const json::value parsed = json::parse(candidate.toStdString());
            const int number = std::atoi(parsed.at("candidate").as_string().c_str());
            const auto found = joining->pending.find(number);
            if (found == joining->pending.end())
                return;
            if (number >= warmUp)
                latencies.push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - found->second).count());
            joining->pending.erase(found);
        });
    }

    // Paced candidates: message k goes from client k mod N at t0 + k / rate.
    const auto interval = std::chrono::nanoseconds(1000000000LL / rate);
    const int total = warmUp + rate * seconds;
    const auto start = Clock::now();
    int sent = 0;
    const auto outstanding = [&] {
        size_t count = 0;
        for (const auto& member : members)
            count += member->pending.size();
        return count;
    };
    while (sent < total) {
        const auto now = Clock::now();
        while (sent < total && start + interval * sent <= now) {
            Member& member = *members[size_t(sent % clientCount)];
            member.pending.emplace(sent, Clock::now());
            member.streams->webRTCSignalingClient()->sendIceCandidate(
                QByteArray::fromStdString(R"({"candidate":")" + std::to_string(sent) + R"(","sdpMid":"0"})"));
            ++sent;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        for (const auto& member : members)
            member->client->manager()->update();
    }
    const bool drained = pumpAll([&] { return outstanding() == 0; });
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<int64_t> values = latencies;
    std::printf("WebRTCRelayLoad: %d clients, %d messages/s, %d s counted (%.1f s in all)\n", clientCount, rate, seconds,
                elapsed);
    std::printf("  answers counted %zu, lost %zu\n", latencies.size(), drained ? size_t(0) : outstanding());
    std::printf("  candidate -> echo latency: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", percentile(values, 0.50) / 1000.0,
                percentile(values, 0.99) / 1000.0, percentile(values, 1.0) / 1000.0);
    members.clear();
    server->stop();
    return drained ? 0 : 1;
}
