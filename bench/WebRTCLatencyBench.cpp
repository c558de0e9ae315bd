// Frame latency from a producer through the stub media service's media end to a consumer on loopback:
// 720p30 H.264-sized frames (a key frame of 40 KB every two seconds, 8 KB frames between), from
// pushFrame() to the consumer's frame callback, with the 50th and 99th percentile and the largest.

#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "video/MediaSoupRpcClient.h"
#include "video/WebRTCConsumer.h"
#include "video/WebRTCProducer.h"

#include "support/StubMediaEnd.h"
#include "support/StubMediaService.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Checks the condition before the deadline, so one that already holds succeeds even with a zero
// timeout. It runs on the calling thread, about once a millisecond.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Size must be at least 5, since the start code and NAL header overwrite the first five bytes. The
// filler runs from 0x81 to 0xC0 and is never zero, so no second start code can appear in the body.
QByteArray frameOf(int size, int index)
{
    QByteArray frame(size, char(0x81 + index % 64));
    frame[0] = 0;
    frame[1] = 0;
    frame[2] = 0;
    frame[3] = 1;
    // The low five bits are the NAL unit type: 0x65 gives 5, an IDR slice, and 0x41 gives 1, a
    // non-IDR slice.
    frame[4] = index % 60 == 0 ? char(0x65) : char(0x41);
    return frame;
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number gives 0: nothing is sent and the run ends with code 4.
    const int frames = argc > 1 ? std::atoi(argv[1]) : 900;
    TestSupport::StubMediaService service;
    TestSupport::StubMediaEnd end;
    end.installOn(service);
    Korrin::MediaSoupRpcClient::Config rpcConfig;
    rpcConfig.wsUrl = service.url("/rtc");
    rpcConfig.peerId = "bench";
    rpcConfig.canvasId = "canvas";
    auto rpc = Korrin::MediaSoupRpcClient::create(rpcConfig);
    rpc->open();
    if (!eventually([&] { return rpc->isConnected(); }))
        return 1;

    Korrin::WebRTCProducer::Config producerConfig;
    producerConfig.iceServers = {};
    producerConfig.bindAddress = "127.0.0.1";
    auto producer = std::make_shared<Korrin::WebRTCProducer>(producerConfig, rpc);
    Korrin::WebRTCConsumer::Config consumerConfig;
    consumerConfig.producerId = "producer-1";
    consumerConfig.routerRtpCapabilitiesJson = "{}";
    consumerConfig.iceServers = {};
    consumerConfig.bindAddress = "127.0.0.1";
    auto consumer = std::make_shared<Korrin::WebRTCConsumer>(consumerConfig, rpc);

    // Guards both containers below, which the frame callback and the main thread share.
    Locking::Mutex mutex;
    std::map<uint32_t, Clock::time_point> sent;
    std::vector<double> latencies;
    consumer->setOnFrame([&](const QByteArray&, uint32_t timestamp) {
        // Read before locking, so that waiting for the mutex does not count as latency.
        const auto now = Clock::now();
        Locking::ScopedLock lock(mutex);
        if (const auto found = sent.find(timestamp); found != sent.end())
            latencies.push_back(std::chrono::duration<double, std::milli>(now - found->second).count());
    });
    producer->start();
    if (!eventually([&] { return producer->isActive(); }))
        return 2;
    consumer->start();
    if (!eventually([&] { return consumer->isActive(); }))
        return 3;
    std::this_thread::sleep_for(100ms);

    auto next = Clock::now();
    for (int i = 0; i < frames; ++i) {
        const QByteArray frame = frameOf(i % 60 == 0 ? 40000 : 8000, i);
        {
            Locking::ScopedLock lock(mutex);
            // Stored before the push, because the callback may look the timestamp up before
            // pushFrame() returns. At 90 kHz and 30 frames a second, a frame lasts 3000 ticks, so
            // frame 2 carries 6000.
            sent[uint32_t(i) * 3000] = Clock::now();
        }
        producer->pushFrame(frame, uint32_t(i) * 3000);
        // Advances from the previous due time, not from now, so one late frame does not delay the
        // whole schedule.
        next += 33333us;
        std::this_thread::sleep_until(next);
    }
    // Frames still on their way get this long to arrive and be counted.
    std::this_thread::sleep_for(200ms);
    producer->stop();
    consumer->stop();
    rpc->close();

    Locking::ScopedLock lock(mutex);
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty())
        return 4;
    // Needs sorted, non-empty latencies. With 850 samples, 0.99 gives 841.5, cut to index 841.
    const auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, size_t(q * latencies.size()))]; };
    std::printf("frames sent %d, received %zu; latency ms p50 %.3f p99 %.3f max %.3f\n", frames, latencies.size(),
                at(0.5), at(0.99), latencies.back());
    return 0;
}
