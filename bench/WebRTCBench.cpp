// SDP translation of a browser-style producer offer (offers per second on one core), and round trips
// of the media service RPC client to the stub service on loopback, paced at 1,000 requests per second,
// with their 50th, 99th and largest latency.

#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"
#include "video/MediaSoupRpcClient.h"
#include "video/SdpTranslator.h"

#include "ferrow/Trace.h"

#include "support/StubMediaService.h"

#include <boost/json.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

namespace {

using Korrin::MediaSoupRpcClient;
using Korrin::SdpTranslator;

// One send-only video section with VP8 and two H264 variants that differ in packetization mode.
// Each codec has an rtx payload tied to it by apt (97 to 96, 103 to 102, 105 to 104), and the FID
// group pairs the media SSRC with its retransmission SSRC. Payload 104 has no rtcp-fb lines,
// unlike 96 and 102.
const char* const kOffer =
    "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "a=extmap-allow-mixed\r\na=msid-semantic: WMS stream\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 104 105\r\nc=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Zx9q\r\na=ice-pwd:k2Xw0Dk8u6wH3VnJ2Yt0Q1bP\r\na=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 6B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:19:08\r\n"
    "a=setup:actpass\r\na=mid:0\r\na=extmap:1 urn:ietf:params:rtp-hdrext:toffset\r\n"
    "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
    "a=extmap:3 urn:3gpp:video-orientation\r\n"
    "a=extmap:4 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
    "a=extmap:9 urn:ietf:params:rtp-hdrext:sdes:mid\r\na=sendonly\r\na=msid:stream track\r\na=rtcp-mux\r\n"
    "a=rtcp-rsize\r\na=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 goog-remb\r\na=rtcp-fb:96 transport-cc\r\n"
    "a=rtcp-fb:96 ccm fir\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\na=rtpmap:97 rtx/90000\r\n"
    "a=fmtp:97 apt=96\r\na=rtpmap:102 H264/90000\r\na=rtcp-fb:102 goog-remb\r\na=rtcp-fb:102 transport-cc\r\n"
    "a=rtcp-fb:102 ccm fir\r\na=rtcp-fb:102 nack\r\na=rtcp-fb:102 nack pli\r\n"
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
    "a=rtpmap:103 rtx/90000\r\na=fmtp:103 apt=102\r\na=rtpmap:104 H264/90000\r\n"
    "a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f\r\n"
    "a=rtpmap:105 rtx/90000\r\na=fmtp:105 apt=104\r\na=ssrc-group:FID 2231627014 632943048\r\n"
    "a=ssrc:2231627014 cname:4TOk42mSjXCkVIa6\r\na=ssrc:2231627014 msid:stream track\r\n"
    "a=ssrc:632943048 cname:4TOk42mSjXCkVIa6\r\na=ssrc:632943048 msid:stream track\r\n";

void OfferToRtpParameters(benchmark::State& state)
{
    // Built once outside the loop, so that measuring and copying the literal is not counted as
    // translation.
    const std::string offer = kOffer;
    for (auto _ : state) {
        auto result = SdpTranslator::offerToRtpParameters(offer);
        // Keeps the optimizer from dropping a result that nothing else reads.
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OfferToRtpParameters);

// Requests are sent at 1 ms intervals; each latency is from sending to its reply callback. The second
// argument pads each request's data to that many bytes: a request longer than one write of the
// WebSocket stream (4 KB) leaves in several TCP segments, as a consume request with the router's
// capabilities may.
void RpcRoundTrip(benchmark::State& state)
{
    // Declared before the client, so the stub is destroyed after this function's reference to the
    // client is gone.
    TestSupport::StubMediaService stub;
    stub.replyWith("ping", boost::json::object{{"ok", true}});
    MediaSoupRpcClient::Config config;
    config.wsUrl = stub.url();
    config.peerId = "bench";
    config.canvasId = "bench";
    auto client = MediaSoupRpcClient::create(config);
    Locking::Mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    // Set before open(), so that a connection made at once is not missed. The flag changes under
    // the mutex that the wait below holds while checking it.
    client->setOnConnected([&] {
        Locking::ScopedLock lock(mutex);
        connected = true;
        changed.notify_all();
    });
    client->open();
    {
        Locking::UniqueLock lock(mutex);
        // The predicate is checked before sleeping, so a connection that came before this wait is
        // seen too, and a spurious wakeup does not end it.
        if (!changed.wait_for(lock.native(), std::chrono::seconds(10), [&]() LOCKING_REQUIRES(mutex) { return connected; }))
            return state.SkipWithError("no connection to the stub");
    }
    const int count = int(state.range(0));
    boost::json::object data;
    // With 0 the data stays an empty object; with 6000 it carries a single string of that length.
    if (state.range(1) > 0)
        data["padding"] = std::string(size_t(state.range(1)), 'x');
    std::vector<double> latencies;
    // Room for one latency per request, so that a reply callback does not reallocate while holding
    // the mutex.
    latencies.reserve(size_t(count));
    for (auto _ : state) {
        latencies.clear();
        size_t answered = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            // Each deadline counts from the start of the round, not from the previous send, so
            // delays do not add up: request 250 is due at 250 ms even if request 249 left late. A
            // sender that has fallen behind does not sleep until it has caught up.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
            const auto sent = std::chrono::steady_clock::now();
            // The send time is captured by value, as each request has its own; the shared tallies
            // are captured by reference. The reply's content is not looked at, so any callback
            // counts as an answer.
            client->request("ping", data, [&, sent](const boost::json::value&, const std::string&) {
                // Taken before locking, so that waiting for the mutex does not add to the latency.
                const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count();
                Locking::ScopedLock lock(mutex);
                latencies.push_back(us);
                ++answered;
                changed.notify_all();
            });
        }
        Locking::UniqueLock lock(mutex);
        // Waits up to 10 seconds after the last send. Running out of time is not reported as an
        // error; the "replies" counter then shows fewer than were sent.
        changed.wait_for(lock.native(), std::chrono::seconds(10), [&]() LOCKING_REQUIRES(mutex) { return answered == size_t(count); });
    }
    client->close();
    // Ascending order lets the percentiles be read by index and puts the largest latency last.
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty())
        return state.SkipWithError("no replies");
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    // Integer arithmetic: 5000 replies give index 4950, 1000 give 990, and a single reply gives 0,
    // so the index stays below the size.
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["max_us"] = latencies.back();
    state.counters["replies"] = double(latencies.size());
}
// One iteration is a whole paced run, about 5 seconds for 5000 requests and 1 second for 1000.
// Real time is reported because the sending thread mostly sleeps, which CPU time would not show.
BENCHMARK(RpcRoundTrip)->Args({5000, 0})->Args({1000, 6000})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    Ferrow::Trace::initialize(0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
