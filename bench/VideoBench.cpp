// VP8 coding of 1280x720 frames at the realtime settings, and the server relay of one 1280x720 stream
// to several receivers through the relay objects over thread-to-thread transports, on the main thread
// with the node's worker. The relay reports the frames each receiver gets per second and the process's
// CPU time per relayed frame (all threads).

#include "core/MainThreadExecutor.h"
#include "video/MessageVideoStreamPacket.h"
#include "video/MessageVideoStreamRequestFrame.h"
#include "video/MessageVideoStreamStart.h"
#include "video/ServerDocumentVideoStreams.h"
#include "video/VideoDecoder.h"
#include "video/VideoEncoder.h"

#include "ferrow/Trace.h"
#include "ferrow/VideoImage.h"

#include "support/SyntheticVideo.h"
#include "support/WaitFor.h"
#include "support/video/VideoPeers.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>
#include <vector>

namespace {

using namespace Korrin;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::vector<std::shared_ptr<TestSupport::OwnedVideoImage>> patternFrames(int count)
{
    std::vector<std::shared_ptr<TestSupport::OwnedVideoImage>> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(TestSupport::makePatternImage(kWidth, kHeight, i));
    return frames;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Argument: the encoder's gopSize (1 as the server encodes by default, 20 as clients encode).
void VideoEncode720p(benchmark::State& state)
{
    const auto frames = patternFrames(16);
    VideoEncoder encoder(kWidth, kHeight, VideoEncoder::Params{int(state.range(0))});
    size_t index = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        const QByteArray packet = encoder.encodeYUV420p(frames[index++ % frames.size()]);
        bytes += packet.size();
        benchmark::DoNotOptimize(packet.constData());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_per_frame"] = double(bytes) / double(state.iterations());
}
BENCHMARK(VideoEncode720p)->Arg(1)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void VideoDecode720p(benchmark::State& state)
{
    const auto frames = patternFrames(16);
    VideoEncoder encoder(kWidth, kHeight, VideoEncoder::Params{int(state.range(0))});
    std::vector<QByteArray> packets;
    for (const auto& frame : frames)
        packets.push_back(encoder.encodeYUV420p(frame));
    VideoDecoder decoder;
    size_t index = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(decoder.decodeYUV420p(packets[index++ % packets.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(VideoDecode720p)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arguments: receivers, and video-streaming/out-gop-size of the server's encoders. One iteration: every
// receiver asks for a frame, the streamer is asked once and pushes one packet (encoded beforehand with
// the clients' gopSize 20), and every receiver gets its own copy.
void VideoRelay720p(benchmark::State& state)
{
    const int receiverCount = int(state.range(0));
    VideoEncoder clientEncoder(kWidth, kHeight, VideoEncoder::Params{20});
    std::vector<QByteArray> packets;
    for (const auto& frame : patternFrames(20))
        packets.push_back(clientEncoder.encodeYUV420p(frame));

    auto document = std::make_shared<VideoPeers::Document>();
    document->settings.setVideoStreamEncoderGopSize(int(state.range(1)));
    auto executor = std::make_shared<MainThreadExecutor>();
    auto relay = std::make_shared<ServerDocumentVideoStreams>(document, executor);
    auto streamer = VideoPeers::joinDocument(*document, relay, 1, 1);
    std::vector<VideoPeers::ServerClient> receivers;
    for (int i = 0; i < receiverCount; ++i)
        receivers.push_back(VideoPeers::joinDocument(*document, relay, uint32_t(2 + i), uint32_t(2 + i)));

    MessageVideoStreamStart start;
    start.documentWireId = 1;
    start.nodeId = "cam";
    streamer.peer->send(start);
    const auto run = [&](const std::function<bool()>& condition) {
        return TestSupport::waitFor([&] {
            executor->run();
            return condition();
        });
    };
    if (!run([&] { return relay->isStreaming("cam"); }))
        return state.SkipWithError("stream did not start");

    uint32_t number = 0;
    int answered = 0;
    int asked = 0;
    int newFrames = 0;
    const auto allDelivered = [&] {
        for (const auto& receiver : receivers) {
            if (receiver.peer->count(MESSAGE_VIDEO_STREAM_PACKET) < answered)
                return false;
        }
        return true;
    };
    // One frame through the relay: each receiver asks, the streamer is asked once and answers. A
    // request that reaches the relay while the previous frame is still being decoded or served to
    // requests queued before it gets that frame; the round then ends without a new frame.
    const auto relayOneFrame = [&]() -> bool {
        ++number;
        ++answered;
        for (auto& receiver : receivers) {
            MessageVideoStreamRequestFrame request;
            request.documentWireId = receiver.wireId;
            request.nodeId = "cam";
            request.requestNumber = number;
            receiver.peer->send(request);
        }
        if (!run([&] { return streamer.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) > asked || allDelivered(); }))
            return false;
        if (streamer.peer->count(MESSAGE_VIDEO_STREAM_REQUEST_FRAME) > asked) {
            ++asked;
            ++newFrames;
            MessageVideoStreamPacket packet;
            packet.documentWireId = 1;
            packet.nodeId = "cam";
            packet.requestNumber = number;
            packet.packet = packets[(number - 1) % packets.size()];
            streamer.peer->send(packet);
        }
        const bool delivered = run(allDelivered);
        if (answered % 32 == 0) {
            for (auto& receiver : receivers)
                receiver.peer->clear();
            streamer.peer->clear();
            answered = 0;
            asked = 0;
        }
        return delivered;
    };
    // The first frame opens every receiver's encoder; it is not timed.
    if (!relayOneFrame())
        return state.SkipWithError("first frame not relayed");
    const double cpuBefore = cpuSeconds();
    newFrames = 0;
    for (auto _ : state) {
        if (!relayOneFrame())
            return state.SkipWithError("frame not relayed");
    }
    const double cpu = cpuSeconds() - cpuBefore;
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_s_each"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / double(state.iterations());
    // Rounds answered with a frame the streamer had just sent, rather than with the previous one.
    state.counters["new_frame_share"] = double(newFrames) / double(state.iterations());
    for (auto& receiver : receivers)
        VideoPeers::leaveDocument(*document, relay, receiver);
    VideoPeers::leaveDocument(*document, relay, streamer);
}
BENCHMARK(VideoRelay720p)->Args({10, 1})->Args({10, 20})->Args({1, 1})->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Ferrow::Trace::initialize(0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
