/*
 * Feeds hand-made access units and raw packet bytes through the RTP and RTCP media handlers
 * without any network. Each handler takes a MessageVector and rewrites it in place, while packets
 * it wants to send by itself go to the callback given as the second argument. The helpers build a
 * frame, turn it into packets and turn packets back into frames, so most tests compare the far end
 * with the input. Handlers keep state between calls, such as sequence numbers and stored packets,
 * so each test creates its own and the order of the calls matters.
 */
#include "video/PayloadTypeFilter_p.h"
#include "video/rtc/H264RtpDepacketizer.h"
#include "video/rtc/H264RtpPacketizer.h"
#include "video/rtc/PliHandler.h"
#include "video/rtc/RtcpNackResponder.h"
#include "video/rtc/RtcpReader.h"
#include "video/rtc/RtcpReceivingSession.h"
#include "video/rtc/RtcpSrReporter.h"
#include "video/rtc/RtpHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using namespace Korrin::Rtc;

// Each call makes a new object, so packetizers built from separate calls share nothing. A test
// whose handlers have to agree on one stream calls this once and passes the same pointer to both.
std::shared_ptr<RtpPacketizationConfig> config()
{
    return std::make_shared<RtpPacketizationConfig>(0x11223344, "brevia-video", 96, 90000);
}

// An access unit of NAL units of the given sizes, each behind 00 00 00 01, with a recognisable body.
std::vector<uint8_t> accessUnit(const std::vector<size_t>& sizes)
{
    // A size counts the NAL unit with its header byte but without the start code: {3} gives 00 00
    // 00 01 65 81 82. The counter runs on across units and wraps at 256, and the top bit keeps
    // every body byte at 0x80 or above.
    std::vector<uint8_t> frame;
    uint8_t value = 1;
    for (size_t size : sizes) {
        frame.insert(frame.end(), {0, 0, 0, 1});
        frame.push_back(uint8_t(0x65)); // NRI 3, IDR slice
        for (size_t i = 1; i < size; ++i)
            frame.push_back(uint8_t(value++ | 0x80)); // never a start code
    }
    return frame;
}

MessageVector packetize(H264RtpPacketizer& packetizer, const std::vector<uint8_t>& frame, uint32_t timestamp)
{
    // One message holding the whole frame goes in; outgoing() replaces it in the same vector with
    // the RTP packets made from it. The packetizer carries its sequence numbers over to the next
    // call.
    MessageVector messages{std::make_shared<Message>(frame, Message::Type::Binary, FrameInfo{timestamp})};
    packetizer.outgoing(messages, [](MessagePtr) {});
    return messages;
}

std::vector<std::pair<std::vector<uint8_t>, uint32_t>> depacketize(H264RtpDepacketizer& depacketizer,
                                                                   const MessageVector& packets)
{
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> frames;
    for (const MessagePtr& packet : packets) {
        // Packets go in one at a time, as they would arrive, and each call leaves in the vector
        // the frames that became complete: often none, sometimes several. The message is rebuilt
        // from the bytes alone, so the timestamp has to come out of the RTP header.
        MessageVector one{std::make_shared<Message>(packet->data)};
        depacketizer.incoming(one, [](MessagePtr) {});
        for (const MessagePtr& frame : one)
            frames.emplace_back(frame->data, frame->frameInfo->timestamp);
    }
    return frames;
}

TEST(RtcMediaChain, PacketizerFragmentsLargeUnitsAndMarksTheLastPacketOfAFrame)
{
    auto packetizer = std::make_shared<H264RtpPacketizer>(config());
    // FU-A leaves out the NAL header byte, so the 3000-byte unit has 2999 bytes to carry: 1218 +
    // 1218 + 563. The 1220-byte unit is the largest that still travels whole; one byte more would
    // be fragmented.
    const auto frame = accessUnit({20, 3000, 1220});
    const MessageVector packets = packetize(*packetizer, frame, 9000);
    // 20 bytes: one packet; 3000 bytes: FU-A of at most 1218 bytes each after the two FU bytes; 1220: one.
    ASSERT_EQ(packets.size(), 1u + 3u + 1u);
    // The first sequence number is read from the packet and not assumed; after it the numbers must
    // rise by one, and the 16-bit counter wraps just as theirs do.
    uint16_t expected = RtpHeader::read(packets[0]->data.data(), packets[0]->data.size())->sequenceNumber;
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto header = RtpHeader::read(packets[i]->data.data(), packets[i]->data.size());
        ASSERT_TRUE(header);
        EXPECT_EQ(header->sequenceNumber, expected++);
        EXPECT_EQ(header->timestamp, 9000u);
        EXPECT_EQ(header->ssrc, 0x11223344u);
        EXPECT_EQ(header->payloadType, 96);
        EXPECT_EQ(header->marker, i + 1 == packets.size());
        EXPECT_LE(header->payloadSize, 1220u);
    }
    // Packet 0 is the small unit, so packet 1 is the first fragment; its payload starts after the
    // 12-byte RTP header. The first byte keeps the NRI bits of 0x65 with type 28, the second has
    // the start bit and the original type 5.
    const uint8_t* fuStart = packets[1]->data.data() + 12;
    EXPECT_EQ(fuStart[0], 0x60 | 28);
    EXPECT_EQ(fuStart[1], 0x80 | 5);
    // Byte 13 is the second FU byte of the last fragment: the end bit is set, the start bit is
    // not.
    EXPECT_EQ(packets[3]->data[13], 0x40 | 5);
}

TEST(RtcMediaChain, DepacketizerRebuildsFramesInOrderAndOutOfOrder)
{
    auto packetizer = std::make_shared<H264RtpPacketizer>(config());
    std::vector<std::vector<uint8_t>> frames;
    MessageVector packets;
    for (uint32_t i = 0; i < 20; ++i) {
        // The middle unit grows from 1500 to 3343 bytes, so it takes two fragments in the first
        // ten frames and three in the others. A frame is therefore four or five packets.
        frames.push_back(accessUnit({5 + i, 1500 + 97 * i, 40}));
        const MessageVector more = packetize(*packetizer, frames.back(), i * 3000);
        packets.insert(packets.end(), more.begin(), more.end());
    }
    {
        H264RtpDepacketizer depacketizer;
        const auto out = depacketize(depacketizer, packets);
        ASSERT_EQ(out.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(out[i].first, frames[i]);
            EXPECT_EQ(out[i].second, i * 3000);
        }
    }
    // Neighbours swapped, as a retransmission arrives late: the same frames.
    MessageVector shuffled = packets;
    // Swaps 2 with 3, 7 with 8 and so on. The first pair puts the marked packet of frame 0 ahead
    // of its last fragment; the second exchanges the end of frame 1 with the start of frame 2.
    // Neither the marker nor a new timestamp may therefore end a frame while a sequence number is
    // missing.
    for (size_t i = 2; i + 1 < shuffled.size(); i += 5)
        std::swap(shuffled[i], shuffled[i + 1]);
    // A fresh object, because the first run has already moved its depacketizer past these sequence
    // numbers.
    H264RtpDepacketizer depacketizer;
    const auto out = depacketize(depacketizer, shuffled);
    ASSERT_EQ(out.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(out[i].first, frames[i]);
}

TEST(RtcMediaChain, DepacketizerGivesUpAFrameWhoseFragmentNeverArrives)
{
    auto packetizer = std::make_shared<H264RtpPacketizer>(config());
    MessageVector packets;
    std::vector<std::vector<uint8_t>> frames;
    // Every frame is three packets, so 1200 in all. The long tail after the gap matters: the
    // depacketizer gives up the missing packet in the course of these calls, with no timer in the
    // test to help it.
    for (uint32_t i = 0; i < 400; ++i) {
        frames.push_back(accessUnit({3000}));
        const MessageVector more = packetize(*packetizer, frames.back(), i * 3000);
        packets.insert(packets.end(), more.begin(), more.end());
    }
    packets.erase(packets.begin() + 4); // the middle fragment of frame 1
    H264RtpDepacketizer depacketizer;
    const auto out = depacketize(depacketizer, packets);
    // Frame 1 is lost, the frames after it come out once the gap has been given up.
    ASSERT_EQ(out.size(), 399u);
    EXPECT_EQ(out[0].second, 0u);
    EXPECT_EQ(out[1].second, 2 * 3000u);
    // The timestamp divided by 3000 gives the index of the source frame, so each output is
    // compared with its own original although the positions have shifted by one: out[1] is frame
    // 2.
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_EQ(out[i].first, frames[out[i].second / 3000]);
}

TEST(RtcMediaChain, AssemblyReadsStapAAndDropsFragmentsWithoutTheirStart)
{
    // Type 24 holds units that each follow a two-byte size: 2 bytes (67 42), then 3 bytes (68 ce
    // 38). The last size asks for 9 bytes where none are left, so reading stops there and the
    // earlier units are kept.
    const std::vector<uint8_t> stap = {24, 0, 2, 0x67, 0x42, 0, 3, 0x68, 0xce, 0x38, 0, 9 /* past the end */};
    // Type 28 again, but the second byte has neither the start bit 0x80 nor the end bit 0x40.
    // Without a start there is no unit to append to, so this and the end fragment after it add
    // nothing, and the plain unit that follows is still read.
    const std::vector<uint8_t> fuMiddle = {0x7c, 0x05, 1, 2, 3};
    const std::vector<uint8_t> fuEnd = {0x7c, 0x45, 4};
    const std::vector<uint8_t> single = {0x41, 7};
    const auto frame = H264RtpDepacketizer::assemble(
        {{stap.data(), stap.size()}, {fuMiddle.data(), fuMiddle.size()}, {fuEnd.data(), fuEnd.size()},
         {single.data(), single.size()}});
    EXPECT_EQ(frame, (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0, 0, 0, 1, 0x41, 7}));
}

TEST(RtcMediaChain, RtpAndRtcpWithBadLengthsReadAsNothing)
{
    RtpHeader header;
    header.payloadType = 96;
    // Twelve header bytes and four of payload, 16 in all. The cases below change only the first
    // byte, plus the last one for the padding, so each length error stands alone.
    std::vector<uint8_t> packet = header.write(reinterpret_cast<const uint8_t*>("abcd"), 4);
    ASSERT_TRUE(RtpHeader::read(packet.data(), packet.size()));
    for (size_t size = 0; size < RtpHeader::FixedSize; ++size)
        EXPECT_FALSE(RtpHeader::read(packet.data(), size)) << size;
    // The low four bits are the CSRC count: 15 * 4 = 60 more header bytes in a packet of 16.
    packet[0] = 0x8f; // fifteen CSRCs that are not there
    EXPECT_FALSE(RtpHeader::read(packet.data(), packet.size()));
    // With the extension bit set, "abcd" is read as the extension header, and "cd" as its length:
    // 0x6364, or 25444 words.
    packet[0] = 0x90; // an extension that runs past the end
    EXPECT_FALSE(RtpHeader::read(packet.data(), packet.size()));
    packet[0] = 0xa0; // padding longer than the packet
    packet.back() = 200;
    EXPECT_FALSE(RtpHeader::read(packet.data(), packet.size()));

    // An RTCP length counts 32-bit words less one. The NACK's 3 means 16 bytes and fits; the
    // second header's 9 means 40 bytes, while only 8 are left.
    std::vector<uint8_t> rtcp = {0x81, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 10, 0, 5, 0x80, 201, 0, 9, 0, 0, 0, 1};
    const auto packets = RtcpReader::read(rtcp.data(), rtcp.size());
    ASSERT_EQ(packets.size(), 1u); // the report's length runs past the buffer
    ASSERT_TRUE(RtcpReader::isNack(packets[0]));
    // The entry is packet 10 with the mask 5. Bit 0 stands for 11 and bit 2 for 13, so 12 is not
    // asked for.
    EXPECT_EQ(RtcpReader::readNack(packets[0]).sequenceNumbers, (std::vector<uint16_t>{10, 11, 13}));
    // Seven bytes hold the four-byte header, but not the 16 bytes it announces.
    EXPECT_TRUE(RtcpReader::read(rtcp.data(), 7).empty());
}

TEST(RtcMediaChain, NackResponderResendsKeptPacketsAsRetransmissionsAndIgnoresTheRest)
{
    auto packetizer = std::make_shared<H264RtpPacketizer>(config());
    // Keeps at most 8 packets, and resends with payload type 97 and an SSRC of its own.
    auto responder = std::make_shared<RtcpNackResponder>(8, RtcpNackResponder::Retransmission{97, 0x55667788});
    MessageVector packets;
    for (uint32_t i = 0; i < 12; ++i) {
        // A 100-byte unit fits one packet, so packet i has sequence number first + i. After twelve
        // of them, 0 to 3 have made way and 4 to 11 are stored.
        MessageVector more = packetize(*packetizer, accessUnit({100}), i * 3000);
        responder->outgoing(more, [](MessagePtr) {});
        packets.insert(packets.end(), more.begin(), more.end());
    }
    EXPECT_EQ(responder->storedCount(), 8u);
    const uint16_t first = RtpHeader::read(packets[0]->data.data(), 12)->sequenceNumber;
    // Packets 0 (no longer kept), 10, and by the bitmask 11 and 40 (never sent).
    std::vector<uint8_t> nack = {0x81, 205, 0, 4, 0, 0, 0, 9, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0, 0};
    writeUint16(&nack[12], first);
    // Bytes 8 to 11 name the media SSRC; from 12 on, each entry is a sequence number and a 16-bit
    // mask. The first entry's mask stays zero, so it asks for one packet only.
    writeUint16(&nack[16], uint16_t(first + 10));
    // Bit 0 asks for packet 11. Bit 15 asks for the sixteenth after the base, 10 + 16 = 26, which
    // is past the twelve that were sent. Only 10 and 11 can be answered.
    writeUint16(&nack[18], 0x0001 | 0x8000);
    std::vector<MessagePtr> sent;
    MessageVector incoming{std::make_shared<Message>(nack, Message::Type::Control)};
    responder->incoming(incoming, [&](MessagePtr message) { sent.push_back(message); });
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto header = RtpHeader::read(sent[i]->data.data(), sent[i]->data.size());
        ASSERT_TRUE(header);
        EXPECT_EQ(header->payloadType, 97);
        EXPECT_EQ(header->ssrc, 0x55667788u);
        const uint8_t* payload = sent[i]->data.data() + header->headerSize;
        // A retransmission payload begins with the original sequence number in two bytes, since
        // its header carries the numbering of the other stream. The original payload follows
        // unchanged.
        EXPECT_EQ(readUint16(payload), uint16_t(first + 10 + i));
        const std::vector<uint8_t>& original = packets[10 + i]->data;
        // The four-iterator form of std::equal also compares the lengths, so a shortened or padded
        // copy would fail.
        EXPECT_TRUE(std::equal(payload + 2, payload + header->payloadSize, original.begin() + 12, original.end()));
    }
    // A NACK for another stream resends nothing.
    writeUint32(&nack[8], 0x01020304);
    MessageVector other{std::make_shared<Message>(nack, Message::Type::Control)};
    responder->incoming(other, [&](MessagePtr message) { sent.push_back(message); });
    EXPECT_EQ(sent.size(), 2u);
}

TEST(RtcMediaChain, PliAndFirReachTheKeyframeCallback)
{
    int requests = 0;
    PliHandler handler([&] { ++requests; });
    const std::vector<uint8_t> pli = {0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};
    const std::vector<uint8_t> fir = {0x84, 206, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0};
    const std::vector<uint8_t> remb = {0x8f, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0};
    // All four carry packet type 206; the low five bits of the first byte tell them apart: 1 for
    // PLI, 4 for FIR and 15 for REMB, which must not ask for a keyframe. The fourth message
    // repeats the PLI bytes without the Control type and must not count either, which leaves two
    // requests.
    MessageVector messages{std::make_shared<Message>(pli, Message::Type::Control),
                           std::make_shared<Message>(fir, Message::Type::Control),
                           std::make_shared<Message>(remb, Message::Type::Control),
                           std::make_shared<Message>(pli)};
    handler.incoming(messages, [](MessagePtr) {});
    EXPECT_EQ(requests, 2);
    // The handler only looks on: the messages stay in the vector for whatever comes next in the
    // chain.
    EXPECT_EQ(messages.size(), 4u);
}

TEST(RtcMediaChain, SenderReportsCountThePacketsAndAreAnsweredByAReceiverReport)
{
    auto settings = config();
    auto packetizer = std::make_shared<H264RtpPacketizer>(settings);
    // Packetizer and reporter share one settings object, so the report names the SSRC that the
    // packets carry.
    packetizer->addToChain(std::make_shared<RtcpSrReporter>(settings));
    MessageVector messages{std::make_shared<Message>(accessUnit({2000}), Message::Type::Binary, FrameInfo{4500})};
    // outgoingChain() also runs the handlers linked behind the packetizer, in order, so the
    // reporter sees finished packets. The 2000-byte unit becomes two: 1999 = 1218 + 781.
    packetizer->outgoingChain(messages, [](MessagePtr) {});
    ASSERT_EQ(messages.size(), 3u); // two fragments, then the first report
    ASSERT_EQ(messages.back()->type, Message::Type::Control);
    const auto reports = RtcpReader::read(messages.back()->data.data(), messages.back()->data.size());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].type, RtcpReader::SenderReport);
    EXPECT_EQ(reports[0].senderSsrc, 0x11223344u);
    // The body starts behind the sender's SSRC: eight bytes of NTP time, then the RTP timestamp at
    // 8 and the packet count at 12.
    EXPECT_EQ(readUint32(reports[0].body + 8), 4500u);
    EXPECT_EQ(readUint32(reports[0].body + 12), 2u);
    EXPECT_EQ(reports[1].type, RtcpReader::SourceDescription);

    RtcpReceivingSession session;
    std::vector<MessagePtr> answers;
    MessageVector incoming{messages[0], messages[1], messages[2]};
    // The reply leaves through the callback, while the incoming vector keeps its three messages.
    session.incoming(incoming, [&](MessagePtr message) { answers.push_back(message); });
    EXPECT_EQ(incoming.size(), 3u);
    ASSERT_EQ(answers.size(), 1u);
    const auto receiverReport = RtcpReader::read(answers[0]->data.data(), answers[0]->data.size());
    ASSERT_EQ(receiverReport.size(), 1u);
    EXPECT_EQ(receiverReport[0].type, RtcpReader::ReceiverReport);
    // In a receiver report this is the SSRC of the stream reported on, not that of the reporter.
    EXPECT_EQ(RtcpReader::mediaSsrc(receiverReport[0]), 0x11223344u);
}

TEST(RtcMediaChain, PayloadTypeFilterKeepsOnePayloadTypeWithRtcpAndShortPackets)
{
    RtpHeader header;
    header.payloadType = 102;
    // A null payload of length 0 gives a bare header, which is enough for a filter that looks at
    // the payload type.
    const auto media = std::make_shared<Message>(header.write(nullptr, 0));
    header.payloadType = 103;
    const auto rtx = std::make_shared<Message>(header.write(nullptr, 0));
    const auto rtcp = std::make_shared<Message>(std::vector<uint8_t>{0x80, 200, 0, 0}, Message::Type::Control);
    const auto shortPacket = std::make_shared<Message>(std::vector<uint8_t>{0x80, 103});
    {
        Korrin::PayloadTypeFilter filter(102);
        // The rtx packet and the null entry have to go. The two-byte packet is too short to be
        // read as RTP, so it stays although its second byte is 103. The comparison is by pointer:
        // the same messages must come out, in the same order.
        MessageVector messages{media, rtx, nullptr, rtcp, shortPacket};
        filter.incoming(messages, [](MessagePtr) {});
        EXPECT_EQ(messages, (MessageVector{media, rtcp, shortPacket}));
    }
    // Payload type 0 turns the filter off, so both types pass.
    Korrin::PayloadTypeFilter passAll(0);
    MessageVector messages{media, rtx};
    passAll.incoming(messages, [](MessagePtr) {});
    EXPECT_EQ(messages.size(), 2u);
}

} // namespace
