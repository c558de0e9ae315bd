// The producer's send path without the network: 1080p30 H.264 at 4 Mbit/s (a key frame every two
// seconds, five times the size of the others) packetized, counted for sender reports, kept for NACKs and
// encrypted with SRTP keyed by a real DTLS handshake. One iteration is one second of video, so its CPU
// time over one second is the share of a core the send path takes.

#include "video/rtc/DtlsSrtpTransport.h"
#include "video/rtc/H264RtpPacketizer.h"
#include "video/rtc/RtcpNackResponder.h"
#include "video/rtc/RtcpSrReporter.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <random>

namespace {

using namespace Korrin::Rtc;

// A DTLS client whose handshake with a server ran in memory, ready to encrypt.
std::unique_ptr<DtlsSrtpTransport> connectedSender(std::unique_ptr<DtlsSrtpTransport>& server)
{
    auto clientCertificate = DtlsCertificate::generate();
    auto serverCertificate = DtlsCertificate::generate();
    static std::deque<std::vector<uint8_t>> toServer;
    static std::deque<std::vector<uint8_t>> toClient;
    auto client = std::make_unique<DtlsSrtpTransport>(
        clientCertificate, DtlsSrtpTransport::Role::Client, serverCertificate->fingerprint(),
        [](const uint8_t* data, size_t size) { toServer.emplace_back(data, data + size); });
    server = std::make_unique<DtlsSrtpTransport>(
        serverCertificate, DtlsSrtpTransport::Role::Server, clientCertificate->fingerprint(),
        [](const uint8_t* data, size_t size) { toClient.emplace_back(data, data + size); });
    client->start();
    for (int round = 0; round < 20; ++round) {
        for (; !toServer.empty(); toServer.pop_front())
            server->handleDatagram(toServer.front().data(), toServer.front().size());
        for (; !toClient.empty(); toClient.pop_front())
            client->handleDatagram(toClient.front().data(), toClient.front().size());
    }
    return client;
}

std::vector<uint8_t> frameOf(size_t size, std::mt19937& random)
{
    std::vector<uint8_t> frame(size);
    for (uint8_t& byte : frame)
        byte = uint8_t(random() | 0x80); // no start codes inside
    const uint8_t header[] = {0, 0, 0, 1, 0x41};
    std::copy(std::begin(header), std::end(header), frame.begin());
    return frame;
}

void SendPath1080p30At4Mbps(benchmark::State& state)
{
    std::unique_ptr<DtlsSrtpTransport> server;
    auto sender = connectedSender(server);
    if (sender->state() != DtlsSrtpTransport::State::Connected) {
        state.SkipWithError("DTLS handshake failed");
        return;
    }
    auto config = std::make_shared<RtpPacketizationConfig>(0x11223344, "brevia-video", 96, 90000);
    auto packetizer = std::make_shared<H264RtpPacketizer>(config);
    packetizer->addToChain(std::make_shared<RtcpSrReporter>(config));
    packetizer->addToChain(std::make_shared<RtcpNackResponder>(512, RtcpNackResponder::Retransmission{97, 2}));
    std::mt19937 random(1);
    // 4 Mbit/s over 60 frames, with the key frame five times the size of the 59 others.
    const size_t bytesPerTwoSeconds = 4000000 / 8 * 2;
    const size_t delta = bytesPerTwoSeconds / (59 + 5);
    const std::vector<uint8_t> keyframe = frameOf(5 * delta, random);
    const std::vector<uint8_t> frame = frameOf(delta, random);
    uint32_t timestamp = 0;
    size_t bytes = 0;
    int index = 0;
    const MessageCallback send = [](MessagePtr) {};
    for (auto _ : state) {
        for (int i = 0; i < 30; ++i, ++index) {
            MessageVector messages{std::make_shared<Message>(index % 60 == 0 ? keyframe : frame, Message::Type::Binary,
                                                             FrameInfo{timestamp += 3000})};
            packetizer->outgoingChain(messages, send);
            for (const MessagePtr& message : messages) {
                std::vector<uint8_t> packet = message->data;
                const bool ok = message->type == Message::Type::Control ? sender->protectRtcp(packet)
                                                                         : sender->protectRtp(packet);
                benchmark::DoNotOptimize(ok);
                bytes += packet.size();
            }
        }
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(SendPath1080p30At4Mbps)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
