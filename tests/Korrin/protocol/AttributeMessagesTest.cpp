/*
 * Fixes the wire layout of the messages that introduce, change, lock and delete attributes and
 * edit vector attributes. Most tests encode a message and compare it with bytes written out by
 * hand, so a swapped field or a changed identifier is caught even if writer and reader agree with
 * each other. Others decode prepared bytes to check limits, truncated input and the reuse of a
 * value's buffer. Limits on names and values hold on both sides and raise different exception
 * types, while the limit on a vector's element count is checked by the reader alone.
 */
#include "protocol/MessageAttributeDelete.h"
#include "protocol/MessageAttributeIntroduceOnlyId.h"
#include "protocol/MessageAttributeLock.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"
#include "protocol/MessageAttributeUnlock.h"
#include "protocol/MessageAttributeVectorChanged.h"
#include "protocol/MessageAttributeVectorElementChanged.h"
#include "protocol/MessageAttributeVectorElementErased.h"
#include "protocol/MessageAttributeVectorElementInsert.h"
#include "protocol/MessageAttributeVectorIntroduceFull.h"
#include "protocol/MessageAttributeVectorIntroduceOnlyId.h"
#include "protocol/MessageWriter.h"

#include "support/GoldenBytes.h"
#include "support/ThrownText.h"
#include "support/WireBuilder.h"
#include "support/protocol/MessageGolden.h"

#include <gtest/gtest.h>

namespace {

using namespace Korrin;
using MessageGolden::decodeInto;
using MessageGolden::encode;
using MessageGolden::expectEveryTruncationRefused;
using MessageGolden::expectGolden;
using TestSupport::WireBuilder;
using TestSupport::hexBytes;
using TestSupport::thrownText;

// A value of type 9 (a 32-bit integer) and two elements of a float vector.
const QByteArray kIntValue = hexBytes("2a000000");
// 1.0f and 2.0f, lowest byte first. The tests take left(4) for the first element and mid(4) for
// the second.
const QByteArray kTwoFloats = hexBytes("0000803f 00000040");

// Attribute 5 of node 9 with value type 35, encoded as message M.
template <typename M>
QByteArray encodeIntroduction()
{
    // M can be any message with these three fields. The values differ from one another, so the
    // bytes show which field went where; 35 appears as 0x23.
    M message;
    message.wireId = 5;
    message.nodeWireId = 9;
    message.typeId = 35;
    return encode(message);
}

TEST(AttributeMessages, SimpleIntroductionsPutTheAttributeFirstAndVectorOnesTheNode)
{
    struct Case
    {
        const char* message;
        QByteArray (*encodeIds)();
        const char* prefix;
    };
    // The ids are both 32-bit numbers, so nothing but the order tells them apart. A reader that
    // took the vector order for a simple introduction would swap attribute 5 and node 9 without an
    // error.
    const Case cases[] = {
        {"simple", encodeIntroduction<MessageAttributeSimpleIntroduce>, "64000000 05000000 09000000 23000000"},
        {"only id", encodeIntroduction<MessageAttributeIntroduceOnlyId>, "65000000 05000000 09000000 23000000"},
        {"vector full", encodeIntroduction<MessageAttributeVectorIntroduceFull>, "6a000000 09000000 05000000 23000000"},
        {"vector only id", encodeIntroduction<MessageAttributeVectorIntroduceOnlyId>,
         "6b000000 09000000 05000000 23000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const QByteArray prefix = hexBytes(c.prefix);
        // Compares just the identifier and the three ids; what follows them differs between the
        // messages and is covered by the golden bytes below.
        EXPECT_BYTES_EQ(c.encodeIds().left(prefix.size()), prefix);
    }
}

TEST(AttributeMessages, GoldenBytes)
{
    // The first word of each encoding is the message identifier. The messages below are in
    // identifier order, from 100 (0x64) to 111 (0x6f).
    MessageAttributeSimpleIntroduce simple;
    simple.wireId = 5;
    simple.nodeWireId = 9;
    simple.typeId = 9;
    simple.name = "opacity";
    simple.value = kIntValue;
    expectGolden(simple, WireBuilder().u32(100).u32(5).u32(9).u32(9).str("opacity").str(kIntValue).bytes());

    MessageAttributeIntroduceOnlyId onlyId;
    onlyId.wireId = 6;
    onlyId.nodeWireId = 9;
    onlyId.typeId = 35;
    onlyId.name = "title";
    expectGolden(onlyId, WireBuilder().u32(101).u32(6).u32(9).u32(35).str("title").bytes());

    MessageAttributeDelete del;
    del.wireId = 6;
    expectGolden(del, hexBytes("66000000 06000000"));

    MessageAttributeSimpleChange change;
    change.wireId = 5;
    change.value = kIntValue;
    // The value is preceded by its length in bytes, here 4, and then 42 as 2a000000.
    expectGolden(change, hexBytes("67000000 05000000 04000000 2a000000"));

    MessageAttributeLock lock;
    lock.wireId = 5;
    lock.connectionId = 77;
    // Connection 77 is 0x4d. A lock names the connection, whereas the unlock below carries nothing
    // but the attribute.
    expectGolden(lock, hexBytes("68000000 05000000 4d000000"));

    MessageAttributeUnlock unlock;
    unlock.wireId = 5;
    expectGolden(unlock, hexBytes("69000000 05000000"));

    MessageAttributeVectorIntroduceFull full;
    full.nodeWireId = 9;
    full.wireId = 10;
    full.typeId = 0x1000003;
    full.name = "widths";
    full.elementCount = 2;
    full.elements = kTwoFloats;
    // The element count and the byte length of the elements are separate fields: 2 elements, then
    // 8 bytes.
    expectGolden(full, WireBuilder().u32(106).u32(9).u32(10).u32(0x1000003).str("widths").u32(2).str(kTwoFloats).bytes());

    MessageAttributeVectorIntroduceOnlyId vectorOnlyId;
    vectorOnlyId.nodeWireId = 9;
    vectorOnlyId.wireId = 10;
    vectorOnlyId.typeId = 0x1000003;
    vectorOnlyId.name = "widths";
    expectGolden(vectorOnlyId, WireBuilder().u32(107).u32(9).u32(10).u32(0x1000003).str("widths").bytes());

    MessageAttributeVectorElementInsert insert;
    insert.wireId = 10;
    insert.index = 1;
    // The value of an insert is the raw bytes of a single element, with a length of 4 and no
    // count.
    insert.value = kTwoFloats.left(4);
    expectGolden(insert, hexBytes("6c000000 0a000000 01000000 04000000 0000803f"));

    MessageAttributeVectorElementChanged changed;
    changed.wireId = 10;
    changed.index = 0;
    changed.value = kTwoFloats.mid(4);
    expectGolden(changed, hexBytes("6d000000 0a000000 00000000 04000000 00000040"));

    MessageAttributeVectorChanged vector;
    vector.wireId = 10;
    vector.elementCount = 2;
    vector.elements = kTwoFloats;
    // Count 2 and length 8 again, as in the full introduction, but without node, type and name.
    expectGolden(vector, hexBytes("6e000000 0a000000 02000000 08000000 0000803f 00000040"));

    MessageAttributeVectorElementErased erased;
    erased.wireId = 10;
    erased.index = 3;
    expectGolden(erased, hexBytes("6f000000 0a000000 03000000"));
}

TEST(AttributeMessages, EmptyValueIsAZeroLength)
{
    MessageAttributeSimpleChange change;
    change.wireId = 5;
    // A zero length ends the message, with no value bytes or padding after it.
    EXPECT_EQ(encode(change), hexBytes("67000000 05000000 00000000"));
    MessageAttributeSimpleChange decoded;
    // Old content shows that decoding a zero length clears the field and does not just leave it
    // alone.
    decoded.value = "stale";
    decodeInto(decoded, encode(change));
    EXPECT_TRUE(decoded.value.isEmpty());
}

// The length 5 given for the literal is needed because its first byte is zero, and a plain C
// string would end there.
TEST(AttributeMessages, ValueBytesTravelUnchangedWithPadding)
{
    // Values are opaque: zero bytes inside and odd lengths come back exactly.
    const QByteArray value("\x00\xff\x00\x7f\x01", 5);
    MessageAttributeVectorElementInsert insert;
    insert.value = value;
    const QByteArray bytes = encode(insert);
    // Identifier, wire id, index and length take four bytes each, and the 5 value bytes are padded
    // to 8.
    EXPECT_EQ(bytes.size(), 4 + 4 + 4 + 4 + 8);
    // The length field says 5, so the reader can tell these three fill bytes from zeros that
    // belong to the value.
    EXPECT_EQ(bytes.right(3), QByteArray(3, '\0'));
    MessageAttributeVectorElementInsert decoded;
    decodeInto(decoded, bytes);
    EXPECT_EQ(decoded.value, value);
}

TEST(AttributeMessages, ElementCountIsLimitedByTheReaderOnly)
{
    struct Case
    {
        const char* message;
        std::function<QByteArray(uint32_t)> encodeCount;
        std::function<uint32_t(const QByteArray&)> decodeCount;
        const char* error;
    };
    // The elements stay empty while the count goes up to ten million, so these messages do not
    // compare the count with the bytes that follow. Code that uses the count must not take it as
    // proof that so many elements are present.
    const Case cases[] = {
        {"vector introduction",
         [](uint32_t n) { MessageAttributeVectorIntroduceFull m; m.name = "v"; m.elementCount = n; return encode(m); },
         [](const QByteArray& b) { MessageAttributeVectorIntroduceFull m; decodeInto(m, b); return m.elementCount; },
         "MessageAttributeVectorIntroduceFull::read # too big vector"},
        {"vector change", [](uint32_t n) { MessageAttributeVectorChanged m; m.elementCount = n; return encode(m); },
         [](const QByteArray& b) { MessageAttributeVectorChanged m; decodeInto(m, b); return m.elementCount; },
         "MessageAttributeVectorChanged::read # vector is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The limit itself is still accepted; one more is refused.
        EXPECT_EQ(c.decodeCount(c.encodeCount(10000000)), 10000000u);
        // Encoded outside the check below, so that an exception from the writer can't pass for the
        // reader's refusal.
        const QByteArray tooMany = c.encodeCount(10000001);
        EXPECT_EQ(thrownText<std::invalid_argument>([&] { c.decodeCount(tooMany); }), c.error);
    }
}

TEST(AttributeMessages, NameLimitsAreEnforcedOnBothSides)
{
    MessageAttributeSimpleIntroduce simple;
    // Exactly at the limit, which both sides accept; 129 is the first length refused.
    simple.name = QByteArray(128, 'n');
    const QByteArray atLimit = encode(simple);
    MessageAttributeSimpleIntroduce decoded;
    decodeInto(decoded, atLimit);
    EXPECT_EQ(decoded.name, simple.name);

    const QByteArray name129(129, 'n');
    const std::function<void()> writers[] = {
        [&] { MessageAttributeSimpleIntroduce m; m.name = name129; encode(m); },
        [&] { MessageAttributeIntroduceOnlyId m; m.name = name129; encode(m); },
        [&] { MessageAttributeVectorIntroduceFull m; m.name = name129; encode(m); },
        [&] { MessageAttributeVectorIntroduceOnlyId m; m.name = name129; encode(m); },
    };
    for (const auto& write : writers)
        EXPECT_EQ(thrownText<std::invalid_argument>(write), "Too long text field");

    // Put together by hand, since the writer would refuse this name.
    const QByteArray sent = WireBuilder().u32(101).u32(1).u32(2).u32(3).str(name129).bytes();
    MessageAttributeIntroduceOnlyId onlyId;
    // The reader reports an oversized field as out_of_range, the writer as invalid_argument. Code
    // that catches one type does not cover the other direction.
    EXPECT_THROW(decodeInto(onlyId, sent), std::out_of_range);
}

TEST(AttributeMessages, ValueLimitIsAHundredMillionBytes)
{
    // A declared length above the limit is refused before anything is taken for it.
    const QByteArray sent = WireBuilder().u32(103).u32(5).u32(100000001).bytes();
    MessageAttributeSimpleChange change;
    EXPECT_THROW(decodeInto(change, sent), std::out_of_range);

    // One byte above the limit. The value really is allocated here, so this test needs about 100
    // MB.
    change.value = QByteArray(100000001, 'v');
    Brisko::BundleCore bundle;
    // A writer of its own keeps the partly written bundle available after the exception.
    MessageWriter writer(bundle, nullptr, 0);
    EXPECT_THROW(change.write(writer), std::invalid_argument);
    // The identifier and the wire id stay; the caller drops the bundle.
    EXPECT_EQ(bundle.size(), 8u);
}

TEST(AttributeMessages, ReadingAgainReusesTheValueBuffer)
{
    // The second value is shorter than the first, 48 bytes after 64, so it fits into the buffer
    // that the first one left behind.
    MessageAttributeSimpleChange first;
    first.wireId = 1;
    first.value = QByteArray(64, 'a');
    MessageAttributeSimpleChange second;
    second.wireId = 2;
    second.value = QByteArray(48, 'b');
    const QByteArray bytesFirst = encode(first);
    const QByteArray bytesSecond = encode(second);

    MessageAttributeSimpleChange reused;
    decodeInto(reused, bytesFirst);
    // constData does not detach, so taking the pointer leaves the buffer as it is.
    const char* buffer = reused.value.constData();
    decodeInto(reused, bytesSecond);
    EXPECT_EQ(reused.value, second.value);
    // The same address means that the second decoding wrote into the existing buffer and allocated
    // no new one.
    EXPECT_EQ(reused.value.constData(), buffer);

    // A value shared with a copy is not overwritten in place.
    const MessageAttributeSimpleChange copy = reused;
    // QByteArray copies share their data until one is changed. If the reader wrote into the shared
    // buffer here, the 'a' bytes would appear in copy as well.
    decodeInto(reused, bytesFirst);
    EXPECT_EQ(copy.value, second.value);
    EXPECT_EQ(reused.value, first.value);
}

TEST(AttributeMessages, EveryTruncatedEncodingIsRefused)
{
    // With a name and a value filled in, the cuts also fall inside the variable-length fields and
    // not just between the fixed words.
    MessageAttributeSimpleIntroduce simple;
    simple.name = "opacity";
    simple.value = kIntValue;
    expectEveryTruncationRefused<MessageAttributeSimpleIntroduce>(encode(simple));
    MessageAttributeIntroduceOnlyId onlyId;
    onlyId.name = "n";
    expectEveryTruncationRefused<MessageAttributeIntroduceOnlyId>(encode(onlyId));
    expectEveryTruncationRefused<MessageAttributeSimpleChange>(
        hexBytes("67000000 05000000 04000000 2a000000"));
    // Default values are enough here, as a zero still takes up its full word and can be cut off.
    expectEveryTruncationRefused<MessageAttributeLock>(encode(MessageAttributeLock()));
    MessageAttributeVectorIntroduceFull full;
    full.name = "w";
    full.elements = kTwoFloats;
    expectEveryTruncationRefused<MessageAttributeVectorIntroduceFull>(encode(full));
    MessageAttributeVectorElementInsert insert;
    insert.value = kIntValue;
    expectEveryTruncationRefused<MessageAttributeVectorElementInsert>(encode(insert));
    MessageAttributeVectorElementChanged changed;
    changed.value = kIntValue;
    expectEveryTruncationRefused<MessageAttributeVectorElementChanged>(encode(changed));
    MessageAttributeVectorChanged vector;
    // The count stays 0 although there are 8 bytes of elements. The encoding is valid all the
    // same, and the cuts reach into the element bytes.
    vector.elements = kTwoFloats;
    expectEveryTruncationRefused<MessageAttributeVectorChanged>(encode(vector));
    expectEveryTruncationRefused<MessageAttributeVectorElementErased>(
        encode(MessageAttributeVectorElementErased()));
}

} // namespace
