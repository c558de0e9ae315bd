/*
 * Checks the byte layout of the wire format and the FrameParser that turns a byte stream into a
 * preamble, bundles and control payloads. Input reaches the parser in two ways: feed() copies
 * bytes in, while payloadSpace() and payloadWritten() let a read place data payload directly into
 * its bundle. Both report through a Handler, here a Collector that stores what it gets, and both
 * must give the same bundles however the stream is cut. Fragments of different channels may
 * interleave, and a bundle is delivered when its fragment with the end flag is complete. After a
 * failure the parser stays failed and takes nothing more.
 */
#include "tolvik/FrameParser.h"
#include "tolvik/WireFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

using Tolvik::FrameParser;
namespace Wire = Tolvik::Wire;

namespace {

// Stores every callback for later comparison. Returning true lets the parser go on; returning
// false makes feed() stop after the current bundle.
struct Collector : FrameParser::Handler {
    bool preambleReceived(const FrameParser::Preamble& p) override
    {
        preamble = p;
        ++preambles;
        return true;
    }
    bool bundleReceived(int channel, const QByteArray& bundle) override
    {
        bundles.emplace_back(channel, bundle);
        return true;
    }
    bool controlReceived(const QByteArray& payload) override
    {
        controls.push_back(payload);
        return true;
    }
    FrameParser::Preamble preamble;
    int preambles = 0;
    std::vector<std::pair<int, QByteArray>> bundles;
    std::vector<QByteArray> controls;
};

// A complete frame whose header states the true payload size; end marks the last fragment of a
// bundle.
QByteArray frame(const QByteArray& payload, uint8_t channel, bool end)
{
    return Wire::frameHeader(uint32_t(payload.size()), channel, end) + payload;
}

// Builds headers that frameHeader() has no parameters for, by overwriting the flags in byte 5 and
// the reserved field in bytes 6 and 7, low byte first. The size is only a claim, as no payload is
// added.
QByteArray rawHeader(uint32_t size, uint8_t channel, uint8_t flags, uint16_t reserved)
{
    QByteArray h = Wire::frameHeader(size, channel, false);
    h[5] = char(flags);
    h[6] = char(reserved & 0xff);
    h[7] = char(reserved >> 8);
    return h;
}

} // namespace

TEST(WireFormat, PreambleAndHeaderLayout)
{
    const QByteArray preamble = Wire::preamble();
    ASSERT_EQ(preamble.size(), 16);
    EXPECT_EQ(preamble.toHex(), QByteArray("746f6c76696b" "01" "00" "0000" "00000008" "0000"));
    // Sizes are little-endian: 65536 is 0x00010000 and so goes out as 00 00 01 00. The channel and
    // the end flag follow in one byte each.
    EXPECT_EQ(Wire::frameHeader(65536, 10, true).toHex(), QByteArray("00000100" "0a" "01" "0000"));
    EXPECT_EQ(Wire::frameHeader(3, 0x7f, false).toHex(), QByteArray("03000000" "7f" "00" "0000"));
}

TEST(FrameParser, ReassemblesInterleavedFragmentsFedInAnySplit)
{
    // Channel 1 starts first, but channel 2 completes while "abc" still waits for "def". Bundles
    // therefore come out in the order of their end flags: 2, 1, then the empty one on 5.
    const QByteArray input = Wire::preamble() + frame("abc", 1, false) + frame("xyz", 2, true) + frame("def", 1, true)
                             + frame({}, 5, true) + frame(Wire::pingPayload(42), Wire::kControlChannel, true);
    // Step 1 cuts inside every header and payload, 3 and 7 cut at shifting places, and the full
    // size feeds everything in one call.
    for (const int step : {1, 3, 7, int(input.size())}) {
        SCOPED_TRACE(step);
        FrameParser parser(Wire::kMaxBundle);
        Collector out;
        for (int i = 0; i < input.size(); i += step) {
            const int n = std::min(step, input.size() - i);
            ASSERT_EQ(parser.feed(input.constData() + i, n, out), n);
        }
        EXPECT_FALSE(parser.failed());
        EXPECT_EQ(out.preambles, 1);
        EXPECT_EQ(out.preamble.maxBundle, Wire::kMaxBundle);
        ASSERT_EQ(out.bundles.size(), 3u);
        EXPECT_EQ(out.bundles[0], std::make_pair(2, QByteArray("xyz")));
        EXPECT_EQ(out.bundles[1], std::make_pair(1, QByteArray("abcdef")));
        EXPECT_EQ(out.bundles[2], std::make_pair(5, QByteArray()));
        ASSERT_EQ(out.controls.size(), 1u);
        EXPECT_EQ(out.controls[0], Wire::pingPayload(42));
    }
}

// One bad input and a piece of text that the resulting error must contain; name becomes the suffix
// of the test's name.
struct FailureCase {
    const char* name;
    QByteArray input;
    const char* errorPart;
};

class FrameParserFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(FrameParserFailure, FailsOnceAndIgnoresTheRest)
{
    const FailureCase& c = GetParam();
    // The limit of 1000 matters to BundleOverLimit: its two fragments of 600 bytes are acceptable
    // singly but make 1200 together.
    FrameParser parser(1000);
    Collector out;
    parser.feed(c.input.constData(), c.input.size(), out);
    // Marks the end of the input, which RefusalCutShort needs because its text has no NUL to close
    // it.
    parser.finish();
    ASSERT_TRUE(parser.failed());
    EXPECT_TRUE(parser.errorString().contains(QLatin1String(c.errorPart))) << qPrintable(parser.errorString());
    EXPECT_TRUE(out.bundles.empty());
    const QByteArray more = frame("late", 0, true);
    // Even a well-formed frame is refused once the parser has failed: none of its bytes count as
    // consumed.
    EXPECT_EQ(parser.feed(more.constData(), more.size(), out), 0);
    EXPECT_TRUE(out.bundles.empty());
}

// Inputs with NUL bytes inside pass their length explicitly, because QByteArray would otherwise
// stop at the first NUL: the refusal is 19 characters, the NUL and 8 more, 28 in all. The header
// cases start with a valid preamble so that the frame header is what fails. OversizedFragment
// carries no payload, so its claimed size alone must be rejected. The names must stay unique and
// free of spaces and punctuation, as gtest builds test names from them.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameParserFailure,
    ::testing::Values(
        FailureCase{"WrongMagic", QByteArray("TOLVIK\x01\x00\x00\x00\x00\x00\x00\x08\x00\x00", 16), "magic"},
        FailureCase{"WrongFirstByte", QByteArray("x"), "magic"},
        FailureCase{"OtherMajor", QByteArray("tolvik\x02\x00\x00\x00\x00\x00\x00\x08\x00\x00", 16), "version"},
        FailureCase{"Refusal", QByteArray("Error: TLS required\0trailing", 28), "Error: TLS required"},
        FailureCase{"RefusalCutShort", QByteArray("Error: no NUL"), "Error: no NUL"},
        FailureCase{"OversizedFragment", Wire::preamble() + rawHeader(65537, 0, 1, 0), "exceeds the limit"},
        FailureCase{"UnknownChannel", Wire::preamble() + rawHeader(0, 11, 1, 0), "unknown channel"},
        FailureCase{"ReservedBits", Wire::preamble() + rawHeader(0, 1, 1, 1), "reserved"},
        FailureCase{"ReservedFlag", Wire::preamble() + rawHeader(0, 1, 3, 0), "reserved"},
        FailureCase{"FragmentedControl", Wire::preamble() + rawHeader(1, 0x7f, 0, 0) + "x", "control"},
        FailureCase{"BundleOverLimit",
                    Wire::preamble() + frame(QByteArray(600, 'a'), 4, false) + frame(QByteArray(600, 'b'), 4, true),
                    "exceeds 1000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameParser, ClaimedLengthDoesNotAllocateAhead)
{
    // A header announcing a full fragment followed by a few bytes keeps only what arrived.
    FrameParser parser(Wire::kMaxBundle);
    Collector out;
    const QByteArray input = Wire::preamble() + Wire::frameHeader(Wire::kMaxFragment, 3, true) + "abc";
    // All bytes are consumed without an error, yet nothing is delivered: the end flag counts only
    // once the whole claimed payload is there.
    EXPECT_EQ(parser.feed(input.constData(), input.size(), out), input.size());
    EXPECT_FALSE(parser.failed());
    EXPECT_TRUE(out.bundles.empty());
}

TEST(FrameParser, StopsWhereTheHandlerAsksAndReportsConsumedBytes)
{
    // Keeps the bundle and then asks the parser to stop, as a receiver does that hands the rest of
    // the input to someone else.
    struct StopAfterFirst : Collector {
        bool bundleReceived(int channel, const QByteArray& bundle) override
        {
            Collector::bundleReceived(channel, bundle);
            return false;
        }
    } out;
    FrameParser parser(Wire::kMaxBundle);
    const QByteArray first = Wire::preamble() + frame("one", 0, true);
    const QByteArray input = first + frame("two", 2, true);
    // The count ends exactly behind the first frame, so the caller knows which bytes are still
    // unparsed.
    EXPECT_EQ(parser.feed(input.constData(), input.size(), out), first.size());
    const QByteArray rest = input.mid(first.size());
    // The same parser resumes at the next header. The handler asks to stop again, but the input
    // ends there anyway, so the count is still the full size.
    EXPECT_EQ(parser.feed(rest.constData(), rest.size(), out), rest.size());
    ASSERT_EQ(out.bundles.size(), 2u);
    EXPECT_EQ(out.bundles[1].second, QByteArray("two"));
}

namespace {

// Parses input as the socket transport does: each read ends where the part being parsed ends, and a data
// payload goes straight into its bundle. Reads bring at most `step` bytes; every third payload read fills
// only half of its room, as a read that returns less than was available.
Collector readByParts(const QByteArray& input, qsizetype step)
{
    FrameParser parser(Wire::kMaxBundle);
    Collector out;
    qsizetype at = 0;
    int reads = 0;
    while (at < input.size() && !parser.failed()) {
        const qsizetype part = parser.partLeft();
        // A read never crosses the end of the current part, so a header is never fed together with
        // payload behind it and the next round can offer room for that payload. When partLeft()
        // gives 0, step and the remaining input are the only bounds.
        const qsizetype want = std::min({part > 0 ? part : step, step, input.size() - at});
        qsizetype room = 0;
        // No room is offered for a preamble, a header or a control payload; those bytes take the
        // feed() branch.
        if (char* space = parser.payloadSpace(want, room)) {
            EXPECT_LE(room, want);
            // The third, sixth and later payload reads are short: a room of 4096 gets 2048 bytes.
            // The minimum of 1 keeps the loop moving when the room is a single byte.
            const qsizetype n = ++reads % 3 == 0 ? std::max<qsizetype>(room / 2, 1) : room;
            std::memcpy(space, input.constData() + at, size_t(n));
            // Tells the parser how much of the room was really filled; the unfilled part is
            // offered again in the next round.
            parser.payloadWritten(n, out);
            at += n;
        } else {
            EXPECT_EQ(parser.feed(input.constData() + at, want, out), want);
            at += want;
        }
    }
    EXPECT_FALSE(parser.failed());
    return out;
}

// Bytes that reveal misplaced pieces: i * 7 repeats every 256 bytes, and i >> 9 adds one for each
// further 512, so index 0 gives seed and index 512 gives seed + 1.
QByteArray pattern(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 + (i >> 9));
    return bytes;
}

} // namespace

TEST(FrameParser, ReadingByPartsGivesTheBundlesThatFeedingGives)
{
    // Two large bundles on one channel (the second starts with the first one's room), fragments of another
    // channel and control frames between their fragments, an empty bundle.
    const QByteArray big = pattern(3 * int(Wire::kMaxFragment) + 100, 'a');
    const QByteArray next = pattern(2 * int(Wire::kMaxFragment), 'q');
    const auto m = qsizetype(Wire::kMaxFragment);
    // The end flags come in the order channel 2, 4, 9, 9, which fixes the indexes checked at the
    // end: "other end", the empty bundle, big, next. The 100 bytes left over in big make its
    // fourth frame a short one.
    const QByteArray input = Wire::preamble() + frame(big.left(m), 9, false) + frame("other", 2, false)
                             + frame(Wire::pingPayload(7), Wire::kControlChannel, true) + frame(big.mid(m, m), 9, false)
                             + frame(" end", 2, true) + frame(big.mid(2 * m, m), 9, false) + frame({}, 4, true)
                             + frame(big.mid(3 * m), 9, true) + frame(next.left(m), 9, false)
                             + frame(next.mid(m), 9, true);
    FrameParser reference(Wire::kMaxBundle);
    Collector expected;
    ASSERT_EQ(reference.feed(input.constData(), input.size(), expected), input.size());
    ASSERT_EQ(expected.bundles.size(), 4u);
    // The small steps cut through headers, while m + 8, a full fragment and its header, is longer
    // than any part, so there the end of the part limits the read.
    for (const qsizetype step : {qsizetype(1), qsizetype(5), qsizetype(4096), m + 8, qsizetype(256 * 1024)}) {
        SCOPED_TRACE(step);
        const Collector out = readByParts(input, step);
        EXPECT_EQ(out.preambles, 1);
        EXPECT_EQ(out.bundles, expected.bundles);
        EXPECT_EQ(out.controls, expected.controls);
    }
    EXPECT_EQ(expected.bundles[0], std::make_pair(2, QByteArray("other end")));
    EXPECT_EQ(expected.bundles[2].second, big);
    EXPECT_EQ(expected.bundles[3].second, next);
}

TEST(FrameParser, PayloadSpaceOnlyForDataPayloadAndOnlyAsMuchAsArrived)
{
    FrameParser parser(Wire::kMaxBundle);
    Collector out;
    // Starts at -1 to show that a refused request sets room to 0 rather than leaving it alone.
    qsizetype room = -1;
    // The preamble and a header are fed, never read into a bundle.
    EXPECT_EQ(parser.payloadSpace(100, room), nullptr);
    EXPECT_EQ(room, 0);
    const QByteArray preamble = Wire::preamble();
    parser.feed(preamble.constData(), preamble.size(), out);
    EXPECT_EQ(parser.partLeft(), Wire::kHeaderSize);
    const QByteArray header = Wire::frameHeader(Wire::kMaxFragment, 3, true);
    // Five header bytes leave three to come; a half-read header must not offer payload room yet.
    parser.feed(header.constData(), 5, out);
    EXPECT_EQ(parser.partLeft(), Wire::kHeaderSize - 5);
    EXPECT_EQ(parser.payloadSpace(100, room), nullptr);
    parser.feed(header.constData() + 5, Wire::kHeaderSize - 5, out);
    // A claimed full fragment with three bytes arrived: room for three.
    EXPECT_EQ(parser.partLeft(), qsizetype(Wire::kMaxFragment));
    EXPECT_EQ(parser.payloadSpace(0, room), nullptr);
    char* space = parser.payloadSpace(3, room);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(room, 3);
    std::memcpy(space, "abc", 3);
    EXPECT_TRUE(parser.payloadWritten(3, out));
    EXPECT_EQ(parser.partLeft(), qsizetype(Wire::kMaxFragment) - 3);
    // A read that brought nothing gives its room back.
    ASSERT_NE(parser.payloadSpace(1000, room), nullptr);
    EXPECT_EQ(room, 1000);
    EXPECT_TRUE(parser.payloadWritten(0, out));
    EXPECT_EQ(parser.partLeft(), qsizetype(Wire::kMaxFragment) - 3);
    // The rest arrives; the bundle is what was written, in order.
    const QByteArray rest = pattern(int(Wire::kMaxFragment) - 3, 'x');
    // Asks for 50 bytes more than the fragment lacks. The room stops at the fragment's end, as the
    // bytes after it would belong to the next header.
    space = parser.payloadSpace(rest.size() + 50, room);
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(room, rest.size());
    std::memcpy(space, rest.constData(), size_t(rest.size()));
    // This call completes a fragment with the end flag, so the bundle is delivered from inside it.
    EXPECT_TRUE(parser.payloadWritten(room, out));
    ASSERT_EQ(out.bundles.size(), 1u);
    EXPECT_EQ(out.bundles[0], std::make_pair(3, QByteArray("abc") + rest));
    // A control frame's payload is fed.
    const QByteArray ping = frame(Wire::pingPayload(1), Wire::kControlChannel, true);
    // Feeds just the header, so the parser now waits for a payload, but one on the control
    // channel, which gets no room.
    parser.feed(ping.constData(), Wire::kHeaderSize, out);
    EXPECT_EQ(parser.payloadSpace(100, room), nullptr);
    EXPECT_EQ(parser.partLeft(), ping.size() - Wire::kHeaderSize);
    parser.feed(ping.constData() + Wire::kHeaderSize, ping.size() - Wire::kHeaderSize, out);
    EXPECT_EQ(out.controls.size(), 1u);
    // After a failure nothing more.
    const QByteArray bad = rawHeader(0, 11, 1, 0);
    parser.feed(bad.constData(), bad.size(), out);
    ASSERT_TRUE(parser.failed());
    EXPECT_EQ(parser.payloadSpace(100, room), nullptr);
    EXPECT_EQ(parser.partLeft(), 0);
}
