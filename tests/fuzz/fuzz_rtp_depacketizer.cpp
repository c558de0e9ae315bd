// Feeds arbitrary datagrams to the RTP header reader and the H.264 depacketizer: the input is a list of
// packets, each behind a two-byte big-endian length. The depacketizer's clock moves 10 ms with each
// packet, and an empty entry stands for an RTCP report a second later, so that waits for lost packets
// run out as they do in a stream. Every header read must lie inside its packet, and every frame that
// comes out must be NAL units behind four-byte start codes.
#include "video/rtc/H264RtpDepacketizer.h"
#include "video/rtc/RtpHeader.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
// Every frame is NAL units behind start codes, with its timing.
void checkFrames(const Korrin::Rtc::MessageVector& frames)
{
    for (const Korrin::Rtc::MessagePtr& frame : frames) {
        if (!frame->frameInfo || frame->data.size() < 5 || frame->data[0] != 0 || frame->data[1] != 0 ||
            frame->data[2] != 0 || frame->data[3] != 1)
            abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Korrin::Rtc;
    std::chrono::steady_clock::time_point now{};
    H264RtpDepacketizer depacketizer([&now] { return now; });
    size_t offset = 0;
    while (offset + 2 <= size) {
        const size_t length = std::min<size_t>(readUint16(data + offset), size - offset - 2);
        const uint8_t* packet = data + offset + 2;
        offset += 2 + length;
        MessageVector messages;
        if (length == 0) {
            now += std::chrono::seconds(1);
            messages.push_back(std::make_shared<Message>(std::vector<uint8_t>{0x80, 200, 0, 0}, Message::Type::Control));
        } else {
            now += std::chrono::milliseconds(10);
            if (const auto header = RtpHeader::read(packet, length)) {
                if (header->headerSize + header->payloadSize > length)
                    abort();
            }
            messages.push_back(std::make_shared<Message>(std::vector<uint8_t>(packet, packet + length)));
        }
        depacketizer.incoming(messages, [](MessagePtr) {});
        checkFrames(messages);
    }
    // The track closes: the frames held behind gaps come out, and nothing after.
    MessageVector held;
    depacketizer.close(held);
    checkFrames(held);
    MessageVector late{std::make_shared<Message>(std::vector<uint8_t>(data, data + size))};
    depacketizer.incoming(late, [](MessagePtr) {});
    if (!late.empty())
        abort();
    return 0;
}
