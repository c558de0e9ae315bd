/*
 * Pins the exact bytes of the video and WebRTC messages and the limits applied when they are
 * written and read. The golden tests pass a message and its expected bytes to expectGolden and
 * inspect the decoded copy; the limit tests use oversized fields, hand-built bundles or truncated
 * ones and look for a cut text or an exception. A message starts with its type and the document's
 * wire id as 32-bit little-endian numbers, and each string is preceded by its 32-bit length.
 * Changing a type number or the field order would break peers that use this layout.
 */
#include "video/MessageVideoStreamException.h"
#include "video/MessageVideoStreamPacket.h"
#include "video/MessageVideoStreamRequestFrame.h"
#include "video/MessageVideoStreamStart.h"
#include "video/MessageVideoStreamStop.h"
#include "video/MessageWebRTCProducerAvailable.h"
#include "video/MessageWebRTCProducerClosed.h"
#include "video/MessageWebRTCSignaling.h"
#include "video/MessageWebRTCSignalingResponse.h"
#include "video/VideoStreamException.h"

#include "support/GoldenBytes.h"
#include "support/ThrownText.h"
#include "support/WireBuilder.h"
#include "support/protocol/MessageGolden.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace Korrin;
using MessageGolden::decode;
using MessageGolden::encode;
using MessageGolden::expectEveryTruncationRefused;
using MessageGolden::expectGolden;
using TestSupport::hexBytes;
using TestSupport::WireBuilder;

// Every protocol version reads and writes the same fields.
const unsigned kVersions[] = {0, 30100, 30200};

// Sets the fields that the stream messages have in common; whatever else a type has keeps its
// default until the test sets it.
template <typename M>
M basic(uint32_t wireId, const QByteArray& nodeId, uint32_t requestNumber)
{
    M message;
    message.documentWireId = wireId;
    message.nodeId = nodeId;
    message.requestNumber = requestNumber;
    return message;
}

TEST(VideoMessagesGolden, StopMatchesTheDocumentedExample)
{
    const auto stop = basic<MessageVideoStreamStop>(7, "ab", 0);
    for (unsigned version : kVersions) {
        // Read in groups: 59 02 00 00 is 0x259, or type 601, then wire id 7, the length 2, the two
        // bytes of "ab" and request number 0.
        const auto decoded =
            expectGolden(stop, hexBytes("59020000 07000000 02000000 61620000 00000000"), version);
        EXPECT_EQ(decoded.documentWireId, 7u);
        EXPECT_EQ(decoded.nodeId, QByteArray("ab"));
    }
}

TEST(VideoMessagesGolden, StopAndRequestFrameDifferOnlyInTheType)
{
    const QByteArray stop = encode(basic<MessageVideoStreamStop>(3, "node", 9));
    const QByteArray request = encode(basic<MessageVideoStreamRequestFrame>(3, "node", 9));
    // Skipping the first four bytes leaves out the type, so everything after it must be identical
    // for the two messages.
    EXPECT_BYTES_EQ(stop.mid(4), request.mid(4));
    EXPECT_BYTES_EQ(request.left(4), WireBuilder().u32(603).bytes());
    const auto decoded =
        expectGolden(basic<MessageVideoStreamRequestFrame>(3, "node", 9),
                     WireBuilder().u32(603).u32(3).str("node").u32(9).bytes());
    EXPECT_EQ(decoded.requestNumber, 9u);
}

TEST(VideoMessagesGolden, StartAndPacketAppendTheirByteString)
{
    auto start = basic<MessageVideoStreamStart>(1, "n1", 0);
    start.displayName = "Camera";
    // The request number is written even for a start, as 0; the display name comes after it.
    EXPECT_EQ(expectGolden(start, WireBuilder().u32(600).u32(1).str("n1").u32(0).str("Camera").bytes()).displayName,
              start.displayName);

    auto packet = basic<MessageVideoStreamPacket>(2, "n2", 44);
    // The length is given because the data holds a zero byte. Built from the literal alone, the
    // array would end after three bytes and the test would miss payloads with embedded zeros.
    packet.packet = QByteArray("\x9d\x01\x2a\x00\xff", 5);
    const auto decoded = expectGolden(packet, WireBuilder().u32(602).u32(2).str("n2").u32(44).str(packet.packet).bytes());
    EXPECT_EQ(decoded.packet, packet.packet);
    EXPECT_EQ(decoded.requestNumber, 44u);
}

TEST(VideoMessagesGolden, ExceptionCarriesSeverityCodeAndText)
{
    auto exception = basic<MessageVideoStreamException>(5, "n", 0);
    exception.severity = VideoStreamException::FATAL;
    exception.code = 12;
    exception.message = QStringLiteral("Stream is not started");
    // After the request number come the severity, with FATAL written as 1, then the code 12 and
    // the text.
    const auto decoded = expectGolden(
        exception, WireBuilder().u32(604).u32(5).str("n").u32(0).u32(1).u32(12).str("Stream is not started").bytes());
    EXPECT_EQ(decoded.severity, VideoStreamException::FATAL);
    EXPECT_EQ(decoded.code, 12u);
    EXPECT_EQ(decoded.message, exception.message);
}

TEST(VideoMessagesGolden, WebRTCMessages)
{
    MessageWebRTCSignaling signaling;
    signaling.documentWireId = 4;
    signaling.payload = "{\"a\":1}";
    // Signaling messages have no node id or request number: the payload follows the wire id
    // directly. The response below has the same layout under type 606.
    EXPECT_EQ(expectGolden(signaling, WireBuilder().u32(605).u32(4).str("{\"a\":1}").bytes()).payload,
              signaling.payload);

    MessageWebRTCSignalingResponse response;
    response.documentWireId = 4;
    response.payload = "xyz";
    EXPECT_EQ(expectGolden(response, WireBuilder().u32(606).u32(4).str("xyz").bytes()).payload, response.payload);

    MessageWebRTCProducerAvailable available;
    available.documentWireId = 9;
    available.nodeId = "node";
    available.peerId = "peer";
    available.producerId = "prod";
    available.kind = "video";
    const auto a = expectGolden(
        available, WireBuilder().u32(607).u32(9).str("node").str("peer").str("prod").str("video").bytes());
    EXPECT_EQ(a.kind, QByteArray("video"));

    MessageWebRTCProducerClosed closed;
    closed.documentWireId = 9;
    closed.nodeId = "node";
    closed.peerId = "peer";
    closed.producerId = "prod";
    // Same strings in the same order as the available message, but without the kind at the end.
    EXPECT_EQ(expectGolden(closed, WireBuilder().u32(608).u32(9).str("node").str("peer").str("prod").bytes()).producerId,
              closed.producerId);
}

TEST(VideoMessagesGolden, EmptyPayloadIsOnlyItsLength)
{
    MessageWebRTCSignaling signaling;
    signaling.documentWireId = 1;
    // 5d 02 00 00 is 0x25d, or type 605. The zero length ends the message, so an empty payload
    // still takes four bytes.
    expectGolden(signaling, hexBytes("5d020000 01000000 00000000"));
}

TEST(VideoMessagesLimits, NodeIdOfOneHundredBytesIsWrittenAndOneMoreRefused)
{
    // The limit is inclusive: 100 bytes pass and 101 are refused by the writer before a peer could
    // see them.
    EXPECT_NO_THROW(encode(basic<MessageVideoStreamStop>(1, QByteArray(100, 'n'), 0)));
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>(
                  [] { encode(basic<MessageVideoStreamStop>(1, QByteArray(101, 'n'), 0)); }),
              "Too long text field");

    MessageWebRTCProducerClosed closed;
    // The other strings stay empty, so only the producer id can cause the refusal.
    closed.producerId = QByteArray(101, 'p');
    EXPECT_THROW(encode(closed), std::invalid_argument);
}

TEST(VideoMessagesLimits, ReaderRefusesANodeIdOverItsLimit)
{
    // Built by hand because the writer would refuse this node id itself. The reader reports it as
    // out_of_range, where the writer throws invalid_argument.
    const QByteArray bytes = WireBuilder().u32(601).u32(1).str(QByteArray(101, 'n')).u32(0).bytes();
    EXPECT_THROW(decode<MessageVideoStreamStop>(bytes), std::out_of_range);
}

TEST(VideoMessagesLimits, LongExceptionTextIsCutAtACharacterBoundary)
{
    auto exception = basic<MessageVideoStreamException>(1, "n", 0);
    // Unlike a node id, a text that is too long is shortened and not refused: 1001 characters come
    // back as 1000.
    exception.message = QString(1001, QLatin1Char('x'));
    const auto ascii = decode<MessageVideoStreamException>(encode(exception));
    EXPECT_EQ(ascii.message, QString(1000, QLatin1Char('x')));

    // 999 single bytes, then a two-byte character that would end at byte 1001.
    exception.message = QString(999, QLatin1Char('x')) + QChar(0x00e9);
    // The limit counts UTF-8 bytes: 999 + 2 = 1001. Cutting at 1000 would split the last
    // character, so it is dropped whole and 999 bytes remain.
    const auto cut = decode<MessageVideoStreamException>(encode(exception));
    EXPECT_EQ(cut.message, QString(999, QLatin1Char('x')));
    EXPECT_LT(cut.message.toUtf8().size(), 1000);
}

TEST(VideoMessagesLimits, SeverityOutsideItsTwoValuesFailsTheRead)
{
    // The 2 after the request number is the severity, the first value past FATAL. The rest of the
    // bundle is well formed, so nothing else can make the read fail.
    const QByteArray bytes = WireBuilder().u32(604).u32(1).str("n").u32(0).u32(2).u32(0).str("x").bytes();
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { decode<MessageVideoStreamException>(bytes); }),
              "VideoStreamException::uintToSeverity failed");
}

TEST(VideoMessagesLimits, PayloadLongerThanTheBundleIsRefused)
{
    // The length field promises 1000 bytes but only 8 follow; the reader must check it against
    // what is left.
    const QByteArray bytes = WireBuilder().u32(605).u32(1).u32(1000).bytes() + QByteArray(8, 'p');
    EXPECT_THROW(decode<MessageWebRTCSignaling>(bytes), std::out_of_range);
}

TEST(VideoMessagesLimits, EveryTruncationIsRefused)
{
    // The strings are filled so that truncation can also fall inside a string and not just between
    // two fields.
    auto start = basic<MessageVideoStreamStart>(1, "node", 0);
    start.displayName = "name";
    expectEveryTruncationRefused<MessageVideoStreamStart>(encode(start));
    auto packet = basic<MessageVideoStreamPacket>(1, "node", 3);
    packet.packet = "12345678";
    expectEveryTruncationRefused<MessageVideoStreamPacket>(encode(packet));
    auto exception = basic<MessageVideoStreamException>(1, "node", 0);
    exception.message = "text";
    expectEveryTruncationRefused<MessageVideoStreamException>(encode(exception));
    MessageWebRTCProducerAvailable available;
    // Assigns from right to left, so all four strings become "abcd" and none is empty.
    available.nodeId = available.peerId = available.producerId = available.kind = "abcd";
    expectEveryTruncationRefused<MessageWebRTCProducerAvailable>(encode(available));
}

TEST(VideoStreamException, SeverityFromItsNumber)
{
    EXPECT_EQ(VideoStreamException::uintToSeverity(0), VideoStreamException::WARNING);
    EXPECT_EQ(VideoStreamException::uintToSeverity(1), VideoStreamException::FATAL);
    // Takes in the first value after FATAL and the largest 32-bit value, which would turn into -1
    // if it were treated as signed.
    for (uint32_t bad : {2u, 7u, 0xffffffffu})
        EXPECT_THROW(VideoStreamException::uintToSeverity(bad), std::invalid_argument) << bad;

    const VideoStreamException exception(VideoStreamException::FATAL, QStringLiteral("text"), 3);
    EXPECT_EQ(exception.message(), QStringLiteral("text"));
    EXPECT_EQ(exception.code(), 3u);
}

} // namespace
