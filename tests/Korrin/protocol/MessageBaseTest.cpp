/*
 * Checks the base layer of the message protocol with GoogleTest: the table of message types,
 * reading and writing of identifiers, per-type counters, object and action factories, and the
 * transaction response. A small message with one integer and two handlers that share it stand in
 * for real channel messages. The factory tests write identifiers and values into a bundle, then
 * decode it from the start into a list of actions. Several tests pin exact numbers, byte layouts
 * and error texts, so changing one of those in the protocol code means changing it here too.
 */
#include "protocol/Action.h"
#include "protocol/ActionFactoryT.h"
#include "protocol/ActionT.h"
#include "core/KorrinErrors.h"
#include "protocol/MessageObject.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageStatistics.h"
#include "protocol/MessageTransactionResponse.h"
#include "protocol/MessageType.h"
#include "protocol/MessageWriter.h"
#include "protocol/ObjectFactoryT.h"

#include "support/GoldenBytes.h"
#include "support/protocol/MessageGolden.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Korrin;
using MessageGolden::decode;
using MessageGolden::encode;
using MessageGolden::expectGolden;
using TestSupport::hexBytes;

TEST(MessageTypeTable, NamesAndUnknownIdentifiers)
{
    // The enumerator and the raw number 508 must give the same name, which ties the enumerator to
    // its value on the wire.
    EXPECT_STREQ(messageTypeString(MESSAGE_CONNECTION_SHUTDOWN), "MESSAGE_CONNECTION_SHUTDOWN");
    EXPECT_STREQ(messageTypeString(MessageType(508)), "MESSAGE_CONNECTION_SHUTDOWN");
    EXPECT_STREQ(messageTypeString(MessageType(0)), "MESSAGE_NONE");
    EXPECT_STREQ(messageTypeString(MessageType(23)), "MESSAGE_NODE_INTRODUCE");
    EXPECT_STREQ(messageTypeString(MessageType(806)), "MESSAGE_ASSET_DUPLICATE");
    // An identifier without a row, such as 29 or 0xffffffff, yields a fixed text instead of a null
    // pointer, so callers can print the result without testing it.
    for (const uint32_t id : {29u, 113u, 223u, 309u, 423u, 511u, 609u, 702u, 807u, 1u, 0xffffffffu})
        EXPECT_STREQ(messageTypeString(MessageType(id)), "UNKNOWN!") << id;
}

TEST(MessageTypeTable, RowsAreConsistent)
{
    std::set<std::string> names;
    for (const MessageTypeInfo& row : messageTypeTable()) {
        EXPECT_TRUE(names.insert(row.name).second) << "duplicate name " << row.name;
        // Comparing addresses proves that the lookup returns the row inside the table. It also
        // catches two rows with the same type, because the lookup can return just one of them and
        // the other would then fail.
        EXPECT_EQ(messageTypeInfo(row.type), &row);
        // A row without a message class is a name only, so it must have neither a stream nor a
        // receiver. A row with a class must name its stream, but may still have no receiver, as
        // MESSAGE_ATTRIBUTE_DELETE does.
        if (!row.messageClass) {
            EXPECT_EQ(row.stream, STREAM_NONE) << row.name;
            EXPECT_EQ(row.receivers, unsigned(RECEIVED_BY_NONE)) << row.name;
        } else {
            EXPECT_NE(row.stream, STREAM_NONE) << row.name;
        }
    }
    // Adding or removing a table row has to be matched here.
    EXPECT_EQ(messageTypeTable().size(), 90u);
}

TEST(MessageTypeTable, StreamsAndReceivers)
{
    struct Case
    {
        MessageType type;
        const char* messageClass;
        MessageStream stream;
        // A bit mask compared as a whole: an extra or missing flag fails, including READ_DIRECTLY,
        // which is combined with the receiving sides.
        unsigned receivers;
    };
    const Case cases[] = {
        {MESSAGE_NODE_INTRODUCE_CLIENT_TRANSIENT_NODE, "MessageNodeIntroduce", STREAM_NODE_SYNC, RECEIVED_BY_SERVER},
        {MESSAGE_NODE_DELETE, "MessageNodeDelete", STREAM_NODE_SYNC, RECEIVED_BY_CLIENT},
        {MESSAGE_ATTRIBUTE_DELETE, "MessageAttributeDelete", STREAM_NODE_SYNC, RECEIVED_BY_NONE},
        {MESSAGE_ATTRIBUTE_VECTOR_CHANGE, "MessageAttributeVectorChanged", STREAM_NODE_SYNC,
         RECEIVED_BY_SERVER | RECEIVED_BY_CLIENT},
        {MESSAGE_DOCUMENT_INFO_UPDATE, "MessageDocumentInfoUpdate", STREAM_DOCUMENT, RECEIVED_BY_CLIENT},
        {MESSAGE_HAND_SHAKE_INIT_KEY, "MessageHandShakeInitKey", STREAM_HAND_SHAKE, RECEIVED_BY_SERVER},
        {MESSAGE_HAND_SHAKE_CONFIG, "MessageHandShakeConfig", STREAM_HAND_SHAKE, RECEIVED_BY_CLIENT},
        {MESSAGE_WEBRTC_PRODUCER_CLOSED, "MessageWebRTCProducerClosed", STREAM_VIDEO,
         RECEIVED_BY_SERVER | RECEIVED_BY_CLIENT},
        {MESSAGE_FLUSH, "MessageFlush", STREAM_FLUSH, RECEIVED_BY_SERVER | READ_DIRECTLY},
        {MESSAGE_ASSET_DOWNLOAD, "MessageAssetDownload", STREAM_NODE_SYNC, RECEIVED_BY_SERVER},
        {MESSAGE_ASSET_DOWNLOAD_RESPONSE, "MessageAssetDownloadResponse", STREAM_NODE_SYNC, RECEIVED_BY_CLIENT},
        {MESSAGE_ASSET_DATA_CHUNK, "MessageAssetDataChunk", STREAM_ASSET_DATA,
         RECEIVED_BY_SERVER | RECEIVED_BY_CLIENT | READ_DIRECTLY},
        {MESSAGE_ASSET_DUPLICATE, "MessageAssetDuplicate", STREAM_NODE_SYNC, RECEIVED_BY_SERVER},
    };
    for (const Case& c : cases) {
        const MessageTypeInfo* row = messageTypeInfo(c.type);
        // This assertion is fatal because the following lines dereference the row.
        ASSERT_NE(row, nullptr) << c.type;
        EXPECT_STREQ(row->messageClass, c.messageClass);
        EXPECT_EQ(row->stream, c.stream) << row->name;
        EXPECT_EQ(row->receivers, c.receivers) << row->name;
    }
    // Two kinds of absence are kept apart: a known type without a class has a row whose
    // messageClass is null, while an unknown identifier has no row at all.
    EXPECT_EQ(messageTypeInfo(MESSAGE_FILE_SEGMENT)->messageClass, nullptr);
    EXPECT_EQ(messageTypeInfo(MessageType(29)), nullptr);
}

TEST(MessageReaderWriter, TypeIdentifierAtTheEndOfTheBundle)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        int identifiers; // how many identifiers read before the past-the-end error
    };
    // Identifiers take four bytes, lowest first, so f4010000 is 500. With seven bytes the first
    // read moves the offset from 0 to 4, and the second finds three bytes left and throws. The
    // unknown identifier ffffffff is still read normally, because the reader does not check it
    // against the table.
    const Case cases[] = {
        {"exactly one identifier", hexBytes("f4010000"), 1},
        {"three bytes", hexBytes("f40100"), 0},
        {"seven bytes", hexBytes("f4010000aaaaaa"), 1},
        {"unknown identifier", hexBytes("ffffffff"), 1},
    };
    for (const Case& c : cases) {
        const Brisko::BundleCore bundle(c.bytes);
        MessageStatistics statistics;
        MessageReader reader(bundle, &statistics, 0);
        for (int i = 0; i < c.identifiers; ++i)
            reader.readMessageType();
        // Taken before the failing read, so that the check after it can show that a refused read
        // leaves the position where it was.
        const uint32_t offset = reader.offset();
        EXPECT_EQ(offset, uint32_t(4 * c.identifiers)) << c.name;
        try {
            reader.readMessageType();
            ADD_FAILURE() << c.name << ": read past the end";
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "BundleReader::read # tried to read past the end");
        }
        EXPECT_EQ(reader.offset(), offset) << c.name;
        // Summed over every type, because the rows contain different identifiers. For the
        // seven-byte row the sum is 1, although two reads were attempted.
        uint64_t counted = 0;
        for (const auto& entry : statistics.received())
            counted += entry.second.count;
        EXPECT_EQ(counted, uint64_t(c.identifiers)) << c.name << ": only identifiers actually read are counted";
    }
}

// Passing null for the statistics turns counting off for both writer and reader. The reader starts
// at the beginning of the bundle that the writer has just filled, and reports the version it was
// constructed with.
TEST(MessageReaderWriter, WorkWithoutStatistics)
{
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, 30200);
    writer.writeMessageType(MESSAGE_HAND_SHAKE_CONNECT);
    MessageReader reader(bundle, nullptr, 30200);
    EXPECT_EQ(reader.readMessageType(), MESSAGE_HAND_SHAKE_CONNECT);
    EXPECT_EQ(reader.protocolVersion(), 30200u);
    EXPECT_EQ(reader.statistics(), nullptr);
}

// Writer and reader share one statistics object but count into separate maps. Three identifiers
// are written and one is read back, so the received side holds a single type with a count of 1:
// counting follows the reads, not the content of the bundle.
TEST(MessageStatistics, CountsPerTypeAndDirection)
{
    MessageStatistics statistics;
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, &statistics, 0);
    writer.writeMessageType(MESSAGE_FLUSH);
    writer.writeMessageType(MESSAGE_FLUSH);
    writer.writeMessageType(MessageType(9999));
    MessageReader reader(bundle, &statistics, 0);
    reader.readMessageType();

    EXPECT_EQ(statistics.sent().at(MESSAGE_FLUSH).count, 2u);
    EXPECT_EQ(statistics.sent().at(MessageType(9999)).count, 1u) << "unknown identifiers are counted too";
    EXPECT_EQ(statistics.received().at(MESSAGE_FLUSH).count, 1u);
    EXPECT_EQ(statistics.received().size(), 1u);
}

TEST(MessageStatistics, ScrambledCountsOfManyTypesMatchAnOrderedTally)
{
    // Table types, unknown identifiers and the extremes of the identifier range, counted in a scrambled
    // order with uneven repetitions: every count lands on its own type, in ascending order.
    std::vector<MessageType> types;
    for (const MessageTypeInfo& info : messageTypeTable())
        types.push_back(info.type);
    // If a value is already among the table types, it merely gets picked more often, since the
    // counts and the tallies both go by type and not by position.
    types.insert(types.end(), {MessageType(0), MessageType(42), MessageType(9999), MessageType(0xffffffffu)});
    MessageStatistics statistics;
    std::map<MessageType, uint64_t> sentTally, receivedTally;
    // A fixed seed makes the sequence the same on every run, so a failure can be repeated.
    uint32_t state = 12345;
    for (int i = 0; i < 5000; ++i) {
        // The unsigned arithmetic wraps at 32 bits by definition. From 12345 the first step gives
        // 3554416254. With 94 types the index is 13884438 % 94 = 74, and bit 16 is clear, so the
        // first message counts as received. The shift by 8 skips the lowest bits, which repeat
        // after very short cycles in this kind of generator.
        state = state * 1103515245u + 12345u;
        const MessageType type = types[(state >> 8) % types.size()];
        if (state & 0x10000u) {
            statistics.incrementSentMessageCount(type);
            ++sentTally[type];
        } else {
            statistics.incrementReceivedMessageCount(type);
            ++receivedTally[type];
        }
    }
    // Keeps the iteration order of the counts. Comparing the result with a vector copied from a
    // std::map therefore checks the ascending order as well as the numbers.
    const auto flatten = [](const MessageStatistics::Counts& counts) {
        std::vector<std::pair<MessageType, uint64_t>> flat;
        for (const auto& [type, entry] : counts)
            flat.emplace_back(type, entry.count);
        return flat;
    };
    const std::vector<std::pair<MessageType, uint64_t>> sent(sentTally.begin(), sentTally.end());
    const std::vector<std::pair<MessageType, uint64_t>> received(receivedTally.begin(), receivedTally.end());
    EXPECT_EQ(flatten(statistics.sent()), sent);
    EXPECT_EQ(flatten(statistics.received()), received);
}

TEST(MessageStatistics, PrintFormat)
{
    MessageStatistics empty;
    // The statistics print to standard output, so the capture has to start before print and ends
    // when the text is fetched. Both headings appear even when nothing was counted.
    testing::internal::CaptureStdout();
    empty.print("idle");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Message statistics for idle:\nRECEIVED:\nSENT:\n");

    MessageStatistics statistics;
    statistics.incrementReceivedMessageCount(MESSAGE_CONNECTION_SHUTDOWN);
    statistics.incrementReceivedMessageCount(MESSAGE_HAND_SHAKE_CONNECT);
    statistics.incrementReceivedMessageCount(MESSAGE_CONNECTION_SHUTDOWN);
    statistics.incrementSentMessageCount(MessageType(42));
    testing::internal::CaptureStdout();
    statistics.print("peer");
    // The handshake line comes first although the shutdown was counted first, since the output
    // follows the identifiers and not the order of counting. Types that were never counted get no
    // line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Message statistics for peer:\nRECEIVED:\n"
              "  MESSAGE_HAND_SHAKE_CONNECT : 1\n"
              "  MESSAGE_CONNECTION_SHUTDOWN : 2\n"
              "SENT:\n"
              "  UNKNOWN! : 1\n");
}

// A message with one 32-bit field, for the base-class tests.
class MessageCounterTest : public MessageObject
{
public:
    // Reads the field alone, because the identifier has already been consumed by the time a
    // message is read. The counterpart, write, puts out the identifier itself before the value.
    void read(MessageReader& reader) override { value = reader.bundleReader().readUInt32(); }
    void write(MessageWriter& writer) const override
    {
        writer.writeMessageType(MESSAGE_FLUSH);
        writer.bundleWriter().write(value);
    }
    uint32_t value = 0;
};

TEST(MessageObject, LiveCountFollowsEveryConstructor)
{
    // The count is shared by the whole process, so the test compares with the value at its start
    // instead of with zero.
    const int before = MessageObject::totalMessageObjectCount();
    {
        MessageCounterTest a;
        MessageCounterTest b(a);
        auto c = std::make_unique<MessageCounterTest>(b);
        EXPECT_EQ(MessageObject::totalMessageObjectCount(), before + 3);
        // Assignment creates no object and must leave the count alone. The three counted objects
        // are a, its copy b and the one owned by c; leaving the block destroys them all.
        a = b;
        EXPECT_EQ(MessageObject::totalMessageObjectCount(), before + 3);
    }
    EXPECT_EQ(MessageObject::totalMessageObjectCount(), before);
}

// A channel's action base and two handlers of the same message, told apart by their class.
class RecordingAction : public Action
{
};

class RecordFlush : public ActionT<MessageCounterTest, RecordingAction>
{
};

class RecordOther : public ActionT<MessageCounterTest, RecordingAction>
{
};

// Registration works in both directions, key to class and class to key, so either one being taken
// refuses the call. A refused call must leave no trace: 701 stays unknown, and all three maps
// still hold one entry.
TEST(ObjectFactory, FirstRegistrationOfKeyAndClassWins)
{
    ObjectFactoryT<unsigned int, RecordingAction> factory;
    EXPECT_TRUE(factory.addFactory<RecordFlush>(700));
    EXPECT_FALSE(factory.addFactory<RecordOther>(700)) << "a key is registered once";
    EXPECT_FALSE(factory.addFactory<RecordFlush>(701)) << "a class is registered under one key";
    EXPECT_FALSE(factory.contains(701));
    EXPECT_EQ(factory.keyOf<RecordFlush>(), 700u);
    EXPECT_FALSE(factory.keyOf<RecordOther>().has_value());

    EXPECT_NE(dynamic_cast<RecordFlush*>(factory.create(700).get()), nullptr);
    EXPECT_EQ(factory.create(701), nullptr);
    EXPECT_EQ(factory.creators().size(), 1u);
    EXPECT_EQ(factory.typeKeys().size(), 1u);
    EXPECT_EQ(factory.keyTypes().size(), 1u);
}

TEST(ObjectFactory, ByteArrayKeys)
{
    ObjectFactoryT<QByteArray, RecordingAction> factory;
    EXPECT_TRUE(factory.addFactory<RecordFlush>("canvas"));
    EXPECT_TRUE(factory.addFactory<RecordOther>("asset_node"));
    // The key registered second comes first, because the creators are ordered by key: "asset_node"
    // sorts before "canvas".
    EXPECT_EQ(factory.creators().begin()->first, QByteArray("asset_node"));
    EXPECT_NE(factory.create("canvas"), nullptr);
}

// A channel's factory over bundles written message by message.
class ChannelFactory : public testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so every test starts with these two
    // registrations and an empty bundle.
    ChannelFactory()
    {
        m_factory.addFactory<RecordFlush>(MESSAGE_FLUSH);
        m_factory.addFactory<RecordOther>(MESSAGE_FLUSH_RESPONSE);
    }

    // Writes the identifier separately instead of going through the message's own write, which
    // would put out MESSAGE_FLUSH whatever the type. This also lets a test append a type that has
    // no handler.
    void append(MessageType type, uint32_t value)
    {
        m_writer.writeMessageType(type);
        m_writer.bundleWriter().write(value);
    }

    ActionFactoryT<RecordingAction>::ActionList readActions()
    {
        // A new reader starts at the first byte, whatever has been appended before.
        MessageReader reader(m_bundle, nullptr, 30200);
        return m_factory.readActions(reader, 10);
    }

    // This name becomes the prefix of the factory's error text.
    ActionFactoryT<RecordingAction> m_factory{"TestChannel"};
    Brisko::BundleCore m_bundle;
    // Has to be declared after m_bundle, since members are constructed in declaration order and
    // the writer is given that bundle.
    MessageWriter m_writer{m_bundle, nullptr, 30200};
};

// The handler class and message value of every decoded action, in order.
std::vector<std::pair<bool, uint32_t>> flushesAndValues(const ActionFactoryT<RecordingAction>::ActionList& actions)
{
    // Both handlers carry the same message type, so a dynamic_cast to the handler class is what
    // tells them apart. An action matching neither, including a null one, records a failure and is
    // left out of the result.
    std::vector<std::pair<bool, uint32_t>> out;
    for (const auto& action : actions) {
        if (const auto* flush = dynamic_cast<const RecordFlush*>(action.get()))
            out.emplace_back(true, flush->message().value);
        else if (const auto* other = dynamic_cast<const RecordOther*>(action.get()))
            out.emplace_back(false, other->message().value);
        else
            ADD_FAILURE() << "an action of another class";
    }
    return out;
}

TEST_F(ChannelFactory, WholeBundleIsDecodedInOrder)
{
    append(MESSAGE_FLUSH, 1);
    append(MESSAGE_FLUSH_RESPONSE, 2);
    append(MESSAGE_FLUSH, 3);
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(flushesAndValues(readActions()),
              (std::vector<std::pair<bool, uint32_t>>{{true, 1}, {false, 2}, {true, 3}}));
}

TEST_F(ChannelFactory, UnknownSecondMessageRejectsTheWholeBundle)
{
    // The first message is valid and would decode on its own, but the exception takes the place of
    // the return value, so the caller gets no partial list.
    append(MESSAGE_FLUSH, 1);
    append(MESSAGE_HAND_SHAKE_CONNECT, 2);
    append(MESSAGE_FLUSH, 3);
    try {
        const auto actions = readActions();
        FAIL() << "an unknown identifier was accepted with " << actions.size() << " actions";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "TestChannel::addActionsToList # Missing factory");
    }
}

TEST_F(ChannelFactory, TruncatedSecondMessageRejectsTheWholeBundle)
{
    append(MESSAGE_FLUSH, 1);
    m_writer.writeMessageType(MESSAGE_FLUSH); // its field is missing
    EXPECT_THROW(readActions(), std::out_of_range);
}

TEST_F(ChannelFactory, EmptyBundleDecodesToNothing)
{
    EXPECT_TRUE(readActions().empty());
}

TEST(TransactionResponseErrors, ErrorTypeMapsToCode)
{
    struct Case
    {
        const char* name;
        std::function<void()> callback;
        bool succeeds;
        int32_t code;
        const char* text;
    };
    // Exceptions with a common base need their most specific code: std::invalid_argument derives
    // from std::logic_error, yet gives 6 and not 7. A normal return leaves the earlier code 9 and
    // text untouched. Calling an empty std::function throws std::bad_function_call, whose text
    // depends on the standard library, so that row has no text to compare.
    const Case cases[] = {
        {"returns normally", [] {}, true, 9, "previous"},
        {"not found", [] { throw NotFoundError("no node"); }, false, 2, "no node"},
        {"missing field", [] { throw MissingFieldError("no name"); }, false, 3, "no name"},
        {"duplicate", [] { throw DuplicateError("twice"); }, false, 4, "twice"},
        {"permission denied", [] { throw PermissionDeniedError("denied"); }, false, 5, "denied"},
        {"user blocked", [] { throw UserBlockedError("blocked"); }, false, 5, "blocked"},
        {"password expired", [] { throw PasswordExpiredError("expired"); }, false, 5, "expired"},
        {"invalid argument", [] { throw std::invalid_argument("bad"); }, false, 6, "bad"},
        {"password complexity", [] { throw PasswordComplexityError("weak"); }, false, 6, "weak"},
        {"out of range", [] { throw std::out_of_range("range"); }, false, 7, "range"},
        {"logic error", [] { throw std::logic_error("logic"); }, false, 7, "logic"},
        {"runtime error", [] { throw std::runtime_error("runtime"); }, false, 0, "runtime"},
        {"no space left", [] { throw NoSpaceLeftError("full"); }, false, 0, "full"},
        {"empty callback", std::function<void()>(), false, 0, nullptr},
    };
    for (const Case& c : cases) {
        MessageTransactionResponse response;
        response.status = MessageTransactionResponse::Failed;
        response.errorCode = 9;
        response.errorText = QStringLiteral("previous");
        EXPECT_EQ(response.handleErrors(c.callback), c.succeeds) << c.name;
        EXPECT_EQ(response.errorCode, c.code) << c.name;
        if (c.text) {
            EXPECT_EQ(response.errorText, QString::fromUtf8(c.text)) << c.name;
        }
        EXPECT_EQ(response.status, MessageTransactionResponse::Failed) << c.name << ": status is the caller's";
    }
}

TEST(TransactionResponseMessage, GoldenBytes)
{
    MessageTransactionResponse response;
    response.transactionId = 0x0102030405060708ull;
    response.status = MessageTransactionResponse::Failed;
    response.errorText = QStringLiteral("x");
    response.errorCode = MessageTransactionResponse::PermissionDenied;
    // All numbers are written lowest byte first, which the distinct bytes of the transaction id
    // make visible. After 202 (ca) come the id, the status 2, the text length 1, the byte 78 for
    // "x" with three zero bytes filling up to four, and the code 5.
    const auto decoded = expectGolden(response, hexBytes("ca000000 08070605 04030201 02000000 01000000 78000000 05000000"), 30200);
    EXPECT_EQ(decoded.transactionId, response.transactionId);
    EXPECT_EQ(decoded.errorText, response.errorText);
    EXPECT_EQ(decoded.errorCode, response.errorCode);
}

TEST(TransactionResponseMessage, ErrorTextIsCutNotRefused)
{
    MessageTransactionResponse response;
    // Each of these characters takes two bytes in UTF-8, so the text needs 2400 bytes and is cut
    // to 1000, which is 500 whole characters. The encoding is then 4 + 8 + 4 + 4 + 1000 + 4 = 1024
    // bytes.
    response.errorText = QString(1200, QChar(0x00e9));
    const QByteArray bytes = encode(response, 30200);
    EXPECT_EQ(bytes.size(), 4 + 8 + 4 + 4 + 1000 + 4);
    EXPECT_EQ(decode<MessageTransactionResponse>(bytes, 30200).errorText, QString(500, QChar(0x00e9)));
}

// An int is no std::exception, so handleErrors must let it through. A catch-all handler there
// would break this test.
TEST(TransactionResponseErrors, NonStandardExceptionsPassThrough)
{
    MessageTransactionResponse response;
    EXPECT_THROW(response.handleErrors([] { throw 42; }), int);
}

} // namespace
