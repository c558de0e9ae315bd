#include "video/rtc/H264RtpDepacketizer.h"
#include "video/rtc/RtcpReader.h"
#include "video/rtc/RtcpReceivingSession.h"
#include "video/rtc/RtpHeader.h"
#include "video/rtc/Track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace {

using namespace Korrin::Rtc;
using namespace std::chrono_literals;

constexpr uint32_t MediaSsrc = 0x0a0b0c0d;
constexpr size_t PacketsPerFrame = 3;

// A receive chain as a consumer has it, the depacketizer at its head and the RTCP receiver at its tail,
// on a clock the test moves: packets go in one at a time, and the frames that come out and the RTCP
// sent back are recorded.
class DepacketizerRig
{
public:
    DepacketizerRig()
        : depacketizer(std::make_shared<H264RtpDepacketizer>([this] { return now; }))
    {
        depacketizer->addToChain(std::make_shared<RtcpReceivingSession>());
    }

    void receive(MessagePtr message)
    {
        MessageVector messages{std::move(message)};
        depacketizer->incomingChain(messages, [this](MessagePtr out) { sent.push_back(out); });
        record(messages);
    }

    // The track closes: what the chain still holds comes out.
    void close()
    {
        MessageVector messages;
        depacketizer->closeChain(messages, [this](MessagePtr out) { sent.push_back(out); });
        record(messages);
    }

    void record(const MessageVector& messages)
    {
        for (const MessagePtr& frame : messages) {
            EXPECT_TRUE(frame->frameInfo);
            frames.push_back(int(frame->frameInfo->timestamp / 3000));
            EXPECT_EQ(frame->data, frameBytes(frames.back()));
        }
    }

    // Packet `index` of a stream whose first packet has the sequence number `first`; every frame is
    // PacketsPerFrame single NAL units and the last one carries the marker.
    static MessagePtr packet(uint16_t first, int index)
    {
        RtpHeader header;
        header.payloadType = 102;
        header.ssrc = MediaSsrc;
        header.sequenceNumber = uint16_t(first + index);
        header.timestamp = uint32_t(index / int(PacketsPerFrame)) * 3000;
        header.marker = index % int(PacketsPerFrame) == int(PacketsPerFrame) - 1;
        const std::vector<uint8_t> unit = nalUnit(index);
        return std::make_shared<Message>(header.write(unit.data(), unit.size()));
    }

    static std::vector<uint8_t> frameBytes(int frame)
    {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < PacketsPerFrame; ++i) {
            bytes.insert(bytes.end(), {0, 0, 0, 1});
            const std::vector<uint8_t> unit = nalUnit(frame * int(PacketsPerFrame) + int(i));
            bytes.insert(bytes.end(), unit.begin(), unit.end());
        }
        return bytes;
    }

    // A sender report, as the media server sends every second or so also when the media stops.
    static MessagePtr senderReport()
    {
        std::vector<uint8_t> bytes(28, 0);
        bytes[0] = 0x80;
        bytes[1] = RtcpReader::SenderReport;
        writeUint16(&bytes[2], 6);
        writeUint32(&bytes[4], MediaSsrc);
        return std::make_shared<Message>(std::move(bytes), Message::Type::Control);
    }

    int keyframeRequests() const
    {
        int count = 0;
        for (const MessagePtr& message : sent) {
            for (const RtcpReader::Packet& rtcp : RtcpReader::read(message->data.data(), message->data.size())) {
                if (RtcpReader::isKeyframeRequest(rtcp)) {
                    EXPECT_EQ(RtcpReader::mediaSsrc(rtcp), MediaSsrc);
                    ++count;
                }
            }
        }
        return count;
    }

    std::chrono::steady_clock::time_point now{};
    std::shared_ptr<H264RtpDepacketizer> depacketizer;
    std::vector<int> frames; // the frame numbers that came out, in order
    MessageVector sent;

private:
    static std::vector<uint8_t> nalUnit(int index)
    {
        // A non-IDR slice naming its packet; the first of a frame starts at macroblock 0 (the slice header's
        // leading bit set), the others further on.
        const bool first = index % int(PacketsPerFrame) == 0;
        return {0x41, uint8_t((first ? 0x80 : 0x40) | (index >> 8)), uint8_t(index & 0xff), 0x55};
    }
};

std::vector<int> framesExcept(int count, std::vector<int> lost)
{
    std::vector<int> frames;
    for (int i = 0; i < count; ++i) {
        if (std::find(lost.begin(), lost.end(), i) == lost.end())
            frames.push_back(i);
    }
    return frames;
}

struct GapCase {
    const char* name;
    uint16_t firstSequence;
    int frameCount;
    std::vector<int> lostPackets;              // never sent
    std::vector<std::pair<int, int>> swapped;  // packets that arrive in each other's place
    std::chrono::milliseconds packetSpacing;   // clock time between two packets
    std::vector<int> expected;                 // frames out once the last packet is in
    std::vector<int> expectedAfterReport;      // frames out once a report has come MaxGapWait later
};

// Packets this far apart run past a gap's wait well before the 40-frame streams end.
constexpr std::chrono::milliseconds Spread = H264RtpDepacketizer::MaxGapWait / 20;

const GapCase GapCases[] = {
    // The stream stops after the loss: the frames after it come out at the next report.
    {"loss at the stream's end", 1000, 10, {22}, {}, 1ms, framesExcept(7, {}), framesExcept(10, {7})},
    {"lost first packet at the stream's end", 1000, 10, {27}, {}, 1ms, framesExcept(9, {}), framesExcept(10, {9})},
    // Later packets arriving long enough after the loss release the frames by themselves.
    {"loss in the middle then more packets", 40000, 40, {7}, {}, Spread, framesExcept(40, {2}), framesExcept(40, {2})},
    {"lost marker: the next frame is still whole", 40000, 40, {8}, {}, Spread, framesExcept(40, {2}),
     framesExcept(40, {2})},
    {"two frames lost apart", 7, 40, {4, 60}, {}, Spread, framesExcept(40, {1, 20}), framesExcept(40, {1, 20})},
    {"a frame lost whole", 7, 40, {9, 10, 11}, {}, Spread, framesExcept(40, {3}), framesExcept(40, {3})},
    // The rest of a frame whose first packet is lost cannot be shown to be all of it.
    {"loss across two frames", 7, 40, {8, 9}, {}, Spread, framesExcept(40, {2, 3}), framesExcept(40, {2, 3})},
    // Packets out of order inside the wait are put back in place: nothing is dropped or asked for.
    {"reordering within the window", 500, 12, {}, {{1, 2}, {5, 9}, {17, 18}, {20, 26}, {33, 35}}, 10ms,
     framesExcept(12, {}), framesExcept(12, {})},
    // The sequence numbers run through 65535 to 0 inside the stream.
    {"wrap-around with reordering", 65530, 10, {}, {{4, 7}, {5, 6}}, 5ms, framesExcept(10, {}), framesExcept(10, {})},
    {"wrap-around with a loss at the wrap", 65530, 40, {6}, {{4, 5}}, Spread, framesExcept(40, {2}),
     framesExcept(40, {2})},
};

class DepacketizerGaps : public testing::TestWithParam<GapCase>
{
protected:
    // The row's stream into the rig: its packets in order but for the swapped pairs, the lost ones left out.
    static void feed(DepacketizerRig& rig, const GapCase& row)
    {
        std::vector<int> order;
        for (int i = 0; i < row.frameCount * int(PacketsPerFrame); ++i)
            order.push_back(i);
        for (const auto& [a, b] : row.swapped)
            std::swap(order[size_t(a)], order[size_t(b)]);
        for (int index : order) {
            if (std::find(row.lostPackets.begin(), row.lostPackets.end(), index) != row.lostPackets.end())
                continue;
            rig.now += row.packetSpacing;
            rig.receive(DepacketizerRig::packet(row.firstSequence, index));
        }
    }
};

TEST_P(DepacketizerGaps, GivesUpOnlyLostFramesAndAsksForAKeyFrame)
{
    const GapCase& row = GetParam();
    DepacketizerRig rig;
    feed(rig, row);
    EXPECT_EQ(rig.frames, row.expected);
    rig.now += H264RtpDepacketizer::MaxGapWait;
    rig.receive(DepacketizerRig::senderReport());
    EXPECT_EQ(rig.frames, row.expectedAfterReport);
    // One request for each loss, none without.
    const std::vector<int> all = framesExcept(row.frameCount, {});
    EXPECT_EQ(rig.keyframeRequests() > 0, rig.frames != all);
}

TEST_P(DepacketizerGaps, AClosingChainGivesEveryGapUpAtOnceAndDeliversTheFramesHeldBehindIt)
{
    // The same streams, but the track closes right after the last packet instead of a report coming
    // later: nothing can fill a gap any more, so what the report would release comes out at once.
    const GapCase& row = GetParam();
    DepacketizerRig rig;
    feed(rig, row);
    const int requestsBefore = rig.keyframeRequests();
    rig.close();
    EXPECT_EQ(rig.frames, row.expectedAfterReport);
    EXPECT_EQ(rig.keyframeRequests(), requestsBefore); // nobody would answer a request now
    // Closed, the chain takes nothing more, also a frame that would be whole.
    for (int index = 0; index < int(PacketsPerFrame); ++index)
        rig.receive(DepacketizerRig::packet(row.firstSequence, row.frameCount * int(PacketsPerFrame) + index));
    rig.now += H264RtpDepacketizer::MaxGapWait;
    rig.receive(DepacketizerRig::senderReport());
    rig.close();
    EXPECT_EQ(rig.frames, row.expectedAfterReport);
}

INSTANTIATE_TEST_SUITE_P(Table, DepacketizerGaps, testing::ValuesIn(GapCases),
                         [](const testing::TestParamInfo<GapCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(DepacketizerWaits, AFrameStillArrivingWithoutAGapIsNeverGivenUp)
{
    DepacketizerRig rig;
    rig.receive(DepacketizerRig::packet(100, 0));
    rig.receive(DepacketizerRig::packet(100, 1));
    rig.now += 10 * H264RtpDepacketizer::MaxGapWait;
    rig.receive(DepacketizerRig::senderReport());
    EXPECT_TRUE(rig.frames.empty());
    rig.receive(DepacketizerRig::packet(100, 2));
    EXPECT_EQ(rig.frames, std::vector<int>{0});
    EXPECT_EQ(rig.keyframeRequests(), 0);
}

TEST(DepacketizerWaits, AGapIsHeldUntilItsWaitHasPassedAndALateArrivalFillsIt)
{
    DepacketizerRig rig;
    for (int index : {0, 1, 2, 3, 5, 6, 7, 8})
        rig.receive(DepacketizerRig::packet(100, index));
    EXPECT_EQ(rig.frames, std::vector<int>{0});
    rig.now += H264RtpDepacketizer::MaxGapWait - 1ms;
    rig.receive(DepacketizerRig::senderReport());
    EXPECT_EQ(rig.frames, std::vector<int>{0});
    rig.receive(DepacketizerRig::packet(100, 4)); // a retransmission just in time
    EXPECT_EQ(rig.frames, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(rig.keyframeRequests(), 0);
}

TEST(DepacketizerWaits, PacketsFarAheadGiveUpAGapWithoutTheClock)
{
    DepacketizerRig rig;
    const int frames = int(H264RtpDepacketizer::MaxBuffered / PacketsPerFrame) + 10;
    for (int index = 0; index < frames * int(PacketsPerFrame); ++index) {
        if (index != 4)
            rig.receive(DepacketizerRig::packet(60000, index));
    }
    EXPECT_EQ(rig.frames.front(), 0);
    EXPECT_EQ(rig.frames[1], 2);
    EXPECT_GT(rig.frames.size(), size_t(frames - 12)); // the frames within the last MaxBuffered may wait
    EXPECT_EQ(rig.keyframeRequests(), 1);
}

TEST(DepacketizerWaits, APacketFarAheadOfTheStreamLosesOnlyTheFramesBeforeItsEnd)
{
    // A jump of the sequence numbers (the sender restarted its stream) gives up what was open and
    // goes on with the new numbers from the first frame end on.
    DepacketizerRig rig;
    rig.receive(DepacketizerRig::packet(100, 0));
    rig.receive(DepacketizerRig::packet(100, 1));
    for (int index = 3001; index < 3009; ++index)
        rig.receive(DepacketizerRig::packet(100, index));
    EXPECT_EQ(rig.frames, (std::vector<int>{1001, 1002}));
    EXPECT_EQ(rig.keyframeRequests(), 1);
}

TEST(DepacketizerWaits, AClosingTrackDeliversTheHeldFramesToItsCallbackAndDropsAnUnfinishedOne)
{
    // Frame 1 lost a packet, frame 2 is whole behind it, frame 3 has not reached its marker.
    auto track = std::make_shared<Track>(VideoDescription("0", VideoDescription::Direction::RecvOnly),
                                         std::weak_ptr<TrackTransport>());
    DepacketizerRig rig;
    track->setMediaHandler(rig.depacketizer);
    track->onFrame([&](std::vector<uint8_t> frame, FrameInfo info) {
        rig.frames.push_back(int(info.timestamp / 3000));
        EXPECT_EQ(frame, DepacketizerRig::frameBytes(rig.frames.back()));
    });
    for (int index : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10})
        track->receive(DepacketizerRig::packet(200, index));
    EXPECT_EQ(rig.frames, std::vector<int>{0});
    track->close();
    EXPECT_EQ(rig.frames, (std::vector<int>{0, 2}));
    track->receive(DepacketizerRig::packet(200, 11));
    track->close();
    EXPECT_EQ(rig.frames, (std::vector<int>{0, 2}));
}

TEST(DepacketizerWaits, TheKeyFrameRequestWaitsForTheStreamsSsrc)
{
    RtcpReceivingSession session;
    MessageVector sent;
    const MessageCallback send = [&](MessagePtr message) { sent.push_back(message); };
    EXPECT_FALSE(session.requestKeyframe(send));
    EXPECT_TRUE(sent.empty());
    MessageVector packets{DepacketizerRig::packet(1, 0)};
    session.incoming(packets, send);
    EXPECT_TRUE(session.requestKeyframe(send));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->type, Message::Type::Control);
    const auto rtcp = RtcpReader::read(sent[0]->data.data(), sent[0]->data.size());
    ASSERT_EQ(rtcp.size(), 1u);
    EXPECT_TRUE(RtcpReader::isKeyframeRequest(rtcp[0]));
    EXPECT_EQ(rtcp[0].count, 1); // a PLI, not a FIR
    EXPECT_EQ(RtcpReader::mediaSsrc(rtcp[0]), MediaSsrc);
}

} // namespace
