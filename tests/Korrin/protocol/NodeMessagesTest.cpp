/*
 * Checks the wire format of the messages that introduce, move, delete and look up nodes or deliver
 * events to them. Expected bundles are built by hand, either as hex or field by field, so the
 * writers are not tested against themselves. Further tests cover the length limits of byte strings
 * on both sides, the entry limit of lists on the reading side, reuse of a message object for a
 * second read, and truncated input.
 */
#include "protocol/MessageDeliverNodeEvent.h"
#include "protocol/MessageNodeDelete.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "protocol/MessageNodeHostChange.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageNodeRepeatHostQuery.h"
#include "protocol/MessageNodeRepeatHostReply.h"

#include "support/GoldenBytes.h"
#include "support/ThrownText.h"
#include "support/WireBuilder.h"
#include "support/protocol/MessageGolden.h"

#include <gtest/gtest.h>

namespace {

using namespace Korrin;
using MessageGolden::decode;
using MessageGolden::decodeInto;
using MessageGolden::encode;
using MessageGolden::expectEveryTruncationRefused;
using MessageGolden::expectGolden;
using TestSupport::WireBuilder;
using TestSupport::hexBytes;
using TestSupport::thrownText;

// Both GUIDs are 36 characters long, well below the limit of 100 bytes and a multiple of four, so
// they are written without padding.
const QByteArray kGuid = "5f0c7a1e-2b3d-4c8e-9a61-0d2f4b6c8e10";
const QByteArray kHostGuid = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// The two wire ids differ on purpose in value, 7 for the node and 3 for its host, so exchanging
// them on the wire changes the bytes.
MessageNodeIntroduce introduce(MessageType type)
{
    MessageNodeIntroduce m;
    m.type = type;
    m.guid = kGuid;
    m.wireId = 7;
    m.hostWireId = 3;
    m.typeName = "Canvas";
    m.name = "Layer 1";
    return m;
}

TEST(NodeMessages, IntroduceWritesItsOwnIdentifierForEveryKind)
{
    for (MessageType type : {MESSAGE_NODE_INTRODUCE_ROOT, MESSAGE_NODE_INTRODUCE_CLIENT_TRANSIENT_NODE,
                             MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT, MESSAGE_NODE_INTRODUCE}) {
        SCOPED_TRACE(type);
        const QByteArray expected =
            WireBuilder().u32(type).str(kGuid).u32(7).u32(3).str("Canvas").str("Layer 1").bytes();
        // The channel maps the identifier to its handler; read leaves the type field to it.
        MessageNodeIntroduce blank;
        // Without this line the message would keep its default type MESSAGE_NODE_INTRODUCE, and
        // write uses the type field as the identifier.
        blank.type = type;
        expectGolden(introduce(type), expected, 0, blank);

        MessageNodeIntroduce untouched;
        // Set to the root type whatever identifier the bytes carry. That it is still the root type
        // after decoding the other kinds shows that read fills the remaining fields but not this
        // one.
        untouched.type = MESSAGE_NODE_INTRODUCE_ROOT;
        decodeInto(untouched, expected);
        EXPECT_EQ(untouched.type, MESSAGE_NODE_INTRODUCE_ROOT);
        EXPECT_EQ(untouched.guid, kGuid);
        EXPECT_EQ(untouched.hostWireId, 3u);
    }
}

TEST(NodeMessages, DefaultIntroduceIsAnOrdinaryNodeAndRootsMayBeUnnamed)
{
    MessageNodeIntroduce root;
    EXPECT_EQ(root.type, MESSAGE_NODE_INTRODUCE);
    root.type = MESSAGE_NODE_INTRODUCE_ROOT;
    root.guid = kGuid;
    root.wireId = 1;
    MessageNodeIntroduce blank;
    blank.type = MESSAGE_NODE_INTRODUCE_ROOT;
    // The three zeros after the wire id 1 are the missing host, then the lengths of the empty type
    // name and the empty name. An empty string is just its length, with no bytes after it.
    expectGolden(root, WireBuilder().u32(20).str(kGuid).u32(1).u32(0).u32(0).u32(0).bytes(), 0, blank);
}

TEST(NodeMessages, GoldenBytes)
{
    MessageNodeHostChange hostChange;
    hostChange.hostWireId = 0;
    hostChange.wireId = 12;
    // The host id comes before the node id here, the reverse of the order in the introduce
    // message.
    expectGolden(hostChange, hexBytes("18000000 00000000 0c000000"));

    MessageNodeDelete del;
    del.wireId = 0xfffffffe;
    expectGolden(del, hexBytes("19000000 feffffff"));

    MessageNodeDeleteByGuid byGuid;
    byGuid.guid = "abcde";
    byGuid.reason = MessageNodeDeleteByGuid::NoLongerVisible;
    // The length field holds the real 5 bytes of "abcde", while the data is filled with zeros to 8
    // so that the next number starts at a multiple of four.
    expectGolden(byGuid, hexBytes("1a000000 05000000 61626364 65000000 01000000"));

    MessageNodeRepeatHostQuery query;
    query.guids = {kGuid, kHostGuid, QByteArray()};
    expectGolden(query, WireBuilder().u32(27).u32(3).str(kGuid).str(kHostGuid).str({}).bytes());

    MessageNodeRepeatHostReply reply;
    // On the wire each pair is the host GUID followed by the node GUID, and an empty host still
    // takes its place as a zero length.
    reply.pairs = {{kHostGuid, kGuid}, {QByteArray(), kHostGuid}};
    expectGolden(reply, WireBuilder().u32(28).u32(2).str(kHostGuid).str(kGuid).str({}).str(kHostGuid).bytes());

    MessageDeliverNodeEvent event;
    event.wireId = 9;
    event.targetConnectionId = 4;
    event.eventName = "pointer-moved";
    // The explicit length is needed because the data starts with a zero byte; without it the text
    // would end there and the array would be empty.
    event.eventData = QByteArray("\x00\x01\x02", 3);
    expectGolden(event, WireBuilder().u32(112).u32(9).u32(4).str("pointer-moved").str(event.eventData).bytes());
}

TEST(NodeMessages, ReplyPairWithoutHostReadsBackEmpty)
{
    MessageNodeRepeatHostReply reply;
    reply.pairs = {{QByteArray(), kGuid}};
    const QByteArray bytes = encode(reply);
    // identifier, count, the host's zero length, then the node's GUID
    EXPECT_EQ(bytes.mid(8, 4), QByteArray(4, '\0'));
    MessageNodeRepeatHostReply decoded;
    decodeInto(decoded, bytes);
    // Fatal, because the next lines index the first pair.
    ASSERT_EQ(decoded.pairs.size(), 1);
    EXPECT_TRUE(decoded.pairs[0].hostGuid.isEmpty());
    EXPECT_EQ(decoded.pairs[0].guid, kGuid);
}

// A byte-string field at its writer limit and one byte past it.
struct LimitCase
{
    const char* field;
    // Counted in bytes, without the length field or padding.
    int limit;
    std::function<QByteArray(const QByteArray&)> encodeWith; // encodes a message holding the bytes in the field
};

// Each row fills one field and leaves the rest of the message within its limits, so a refusal can
// come from that field alone. The query row puts the bytes in the second entry, which shows that
// the check is not confined to the first.
const LimitCase kLimitCases[] = {
    {"node GUID", 100, [](const QByteArray& b) { auto m = introduce(MESSAGE_NODE_INTRODUCE); m.guid = b; return encode(m); }},
    {"node type name", 100, [](const QByteArray& b) { auto m = introduce(MESSAGE_NODE_INTRODUCE); m.typeName = b; return encode(m); }},
    {"node name", 128, [](const QByteArray& b) { auto m = introduce(MESSAGE_NODE_INTRODUCE); m.name = b; return encode(m); }},
    {"delete GUID", 100, [](const QByteArray& b) { MessageNodeDeleteByGuid m; m.guid = b; return encode(m); }},
    {"query GUID", 100, [](const QByteArray& b) { MessageNodeRepeatHostQuery m; m.guids = {kGuid, b}; return encode(m); }},
    {"reply host GUID", 100, [](const QByteArray& b) { MessageNodeRepeatHostReply m; m.pairs = {{b, kGuid}}; return encode(m); }},
    {"reply GUID", 100, [](const QByteArray& b) { MessageNodeRepeatHostReply m; m.pairs = {{kGuid, b}}; return encode(m); }},
    {"event name", 200, [](const QByteArray& b) { MessageDeliverNodeEvent m; m.eventName = b; return encode(m); }},
    {"event data", 100000, [](const QByteArray& b) { MessageDeliverNodeEvent m; m.eventData = b; return encode(m); }},
};

TEST(NodeMessages, WriterRefusesFieldsPastTheirLimit)
{
    for (const LimitCase& c : kLimitCases) {
        SCOPED_TRACE(c.field);
        // The encoding with the field empty is the baseline: a node name of 128 bytes must make
        // the bundle exactly 128 bytes longer, and 129 must throw.
        const QByteArray empty = c.encodeWith(QByteArray());
        const QByteArray atLimit = c.encodeWith(QByteArray(c.limit, 'x'));
        // The limit is a multiple of 4, so the field grows by exactly its bytes: no padding.
        EXPECT_EQ(atLimit.size(), empty.size() + c.limit);
        EXPECT_EQ(thrownText<std::invalid_argument>([&] { c.encodeWith(QByteArray(c.limit + 1, 'x')); }),
                  "Too long text field");
    }
}

TEST(NodeMessages, ReaderRefusesFieldsPastTheirLimit)
{
    // Bundles as a peer that ignores the limits would send them.
    struct Case
    {
        const char* field;
        QByteArray bytes;
        std::function<void(const QByteArray&)> decode;
    };
    // One byte over the GUID limit. The bundles are built without the message writers, which would
    // refuse such a field before any bytes reached the reader.
    const QByteArray guid101(101, 'g');
    const Case cases[] = {
        {"node GUID", WireBuilder().u32(23).str(guid101).u32(1).u32(0).str("T").str("N").bytes(),
         [](const QByteArray& b) { MessageNodeIntroduce m; decodeInto(m, b); }},
        {"node name", WireBuilder().u32(23).str(kGuid).u32(1).u32(0).str("T").str(QByteArray(129, 'n')).bytes(),
         [](const QByteArray& b) { MessageNodeIntroduce m; decodeInto(m, b); }},
        {"delete GUID", WireBuilder().u32(26).str(guid101).u32(0).bytes(),
         [](const QByteArray& b) { MessageNodeDeleteByGuid m; decodeInto(m, b); }},
        {"query GUID", WireBuilder().u32(27).u32(1).str(guid101).bytes(),
         [](const QByteArray& b) { MessageNodeRepeatHostQuery m; decodeInto(m, b); }},
        {"reply host GUID", WireBuilder().u32(28).u32(1).str(guid101).str(kGuid).bytes(),
         [](const QByteArray& b) { MessageNodeRepeatHostReply m; decodeInto(m, b); }},
        {"event name", WireBuilder().u32(112).u32(1).u32(0).str(QByteArray(201, 'e')).str({}).bytes(),
         [](const QByteArray& b) { MessageDeliverNodeEvent m; decodeInto(m, b); }},
        {"event data", WireBuilder().u32(112).u32(1).u32(0).str("e").str(QByteArray(100001, 'd')).bytes(),
         [](const QByteArray& b) { MessageDeliverNodeEvent m; decodeInto(m, b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // An oversized field raises std::out_of_range when read, whereas the writer reports the
        // same excess as std::invalid_argument. The bundles are complete, so the refusal is due to
        // the length and not to missing bytes.
        EXPECT_THROW(c.decode(c.bytes), std::out_of_range);
    }
}

TEST(NodeMessages, RepeatHostListsAreLimitedToAThousandEntriesByTheReader)
{
    MessageNodeRepeatHostQuery query;
    // Exactly 1000 entries are still accepted; entry 1001, appended below, is the first to be
    // refused.
    query.guids = QVector<QByteArray>(1000, kGuid);
    MessageNodeRepeatHostQuery queryRead;
    decodeInto(queryRead, encode(query));
    EXPECT_EQ(queryRead.guids, query.guids);

    MessageNodeRepeatHostReply reply;
    reply.pairs = QVector<MessageNodeRepeatHostReply::Pair>(1000, {kHostGuid, kGuid});
    MessageNodeRepeatHostReply replyRead;
    decodeInto(replyRead, encode(reply));
    EXPECT_EQ(replyRead.pairs, reply.pairs);

    // The writer does not check; the reader refuses before reading any entry and keeps what it held.
    query.guids.append(kHostGuid);
    EXPECT_EQ(thrownText<std::invalid_argument>([&] { decodeInto(queryRead, encode(query)); }),
              "MessageNodeRepeatHostQuery::read # Too many elements");
    // The message still holds the 1000 entries of the earlier successful read, so a refused list
    // neither clears nor partly overwrites it.
    EXPECT_EQ(queryRead.guids.size(), 1000);

    reply.pairs.append({kGuid, kHostGuid});
    EXPECT_EQ(thrownText<std::invalid_argument>([&] { decodeInto(replyRead, encode(reply)); }),
              "MessageNodeRepeatHostReply::read # Too many elements");
    EXPECT_EQ(replyRead.pairs.size(), 1000);
}

TEST(NodeMessages, ReusedListMessageTakesExactlyTheNewEntries)
{
    MessageNodeRepeatHostQuery reused;
    reused.guids = {"a", "b", "c"};
    MessageNodeRepeatHostQuery shorter;
    shorter.guids = {kGuid};
    // Reading replaces the list: three old entries and one new one must leave one, where appending
    // would leave four.
    decodeInto(reused, encode(shorter));
    EXPECT_EQ(reused.guids, shorter.guids);

    MessageNodeRepeatHostReply reply;
    reply.pairs = {{"h", "n"}, {"h2", "n2"}};
    MessageNodeRepeatHostReply none;
    // A count of zero must clear the two old pairs, even though there is no entry to read.
    decodeInto(reply, encode(none));
    EXPECT_TRUE(reply.pairs.isEmpty());
}

TEST(NodeMessages, EveryTruncatedEncodingIsRefused)
{
    expectEveryTruncationRefused<MessageNodeIntroduce>(encode(introduce(MESSAGE_NODE_INTRODUCE)));
    // The default values are enough here, since both fields are fixed-size numbers and the
    // encoding is always 12 bytes long.
    MessageNodeHostChange hostChange;
    expectEveryTruncationRefused<MessageNodeHostChange>(encode(hostChange));
    MessageNodeDeleteByGuid byGuid;
    byGuid.guid = kGuid;
    expectEveryTruncationRefused<MessageNodeDeleteByGuid>(encode(byGuid));
    MessageNodeRepeatHostQuery query;
    // The list messages are given entries because an empty list would encode as identifier and
    // count alone, with no entry to cut short.
    query.guids = {kGuid, kHostGuid};
    expectEveryTruncationRefused<MessageNodeRepeatHostQuery>(encode(query));
    MessageNodeRepeatHostReply reply;
    reply.pairs = {{kHostGuid, kGuid}};
    expectEveryTruncationRefused<MessageNodeRepeatHostReply>(encode(reply));
    MessageDeliverNodeEvent event;
    // The one-byte name is followed by three padding bytes and the four-byte data by none, so both
    // layouts occur in this encoding.
    event.eventName = "e";
    event.eventData = "data";
    expectEveryTruncationRefused<MessageDeliverNodeEvent>(encode(event));
}

} // namespace
