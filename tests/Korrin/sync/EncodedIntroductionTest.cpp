/*
 * Compares encodings that several receivers share with what the ordinary message writer produces,
 * byte for byte. One side of a comparison takes the shared bytes and stamps a receiver's ids over
 * them; the other fills a message object with the same ids and writes it out. For introductions
 * the tests also pin when sharing starts: a first ask yields null, a repeat of the same ask yields
 * the bytes. What was asked before therefore matters, and the order of asks within a test is part
 * of what it checks.
 */
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerNode.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"
#include "sync/EncodedAttributeChange.h"
#include "sync/EncodedAttributeIntroduction.h"
#include "sync/EncodedNodeIntroduction.h"
#include "sync/EncodedTransactionMarks.h"

#include "brisko/BundleCore.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace Korrin;

namespace {

// Writes into a fresh bundle under one fixed protocol version, so the result holds this message
// alone and can be compared whole.
QByteArray written(const MessageObject& message)
{
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, kProtocol_3_2_0);
    message.write(writer);
    return bundle.bytes();
}

// What a receiver sends: the shared bytes with its own 4-byte values written over them.
QByteArray patched(QByteArray bytes, std::initializer_list<std::pair<uint32_t, uint32_t>> fields)
{
    for (const auto& [offset, value] : fields) {
        // The wire order is little-endian whatever the host's is: 0x01020304 is laid down as 04 03
        // 02 01.
        const uint32_t littleEndian = qToLittleEndian(value);
        // data() detaches the by-value copy, so stamping one receiver's ids leaves the shared
        // encoding as it was for the next. The offset need not be aligned, hence memcpy, but
        // offset + 4 must lie within the bytes.
        std::memcpy(bytes.data() + offset, &littleEndian, sizeof(littleEndian));
    }
    return bytes;
}

// What a further receiver of the node sends (the first writes the message itself).
QByteArray nodeIntroduction(MessageType type, const ServerNode& node, uint32_t wireId, uint32_t hostWireId)
{
    // A null first answer stands for the receiver that writes the message itself; the second ask
    // then plays the further receiver.
    const EncodedNodeIntroduction* encoded = EncodedNodeIntroduction::sharedOf(type, node);
    if (!encoded)
        encoded = EncodedNodeIntroduction::sharedOf(type, node);
    // Null twice gives an empty array, which shows up as a failed comparison in the caller instead
    // of a null dereference.
    if (!encoded)
        return {};
    return patched(encoded->bytes, {{encoded->wireIdOffset, wireId}, {encoded->hostWireIdOffset, hostWireId}});
}

QByteArray expectedNodeIntroduction(MessageType type, const ServerNode& node, uint32_t wireId, uint32_t hostWireId)
{
    MessageNodeIntroduce message;
    message.type = type;
    message.guid = node.guid;
    message.wireId = wireId;
    message.hostWireId = hostWireId;
    message.typeName = node.type;
    message.name = node.name;
    return written(message);
}

} // namespace

// Every guid length pads differently: the wire ids land where the message's own writer puts them.
TEST(EncodedIntroduction, NodeIntroductionWithEachReceiversIdsIsTheMessageWrittenForIt)
{
    // Lengths 0 to 4 cover each remainder modulo 4 and the return to 0; the last guid has 36
    // characters, again a multiple of 4.
    for (const QByteArray& guid : {QByteArray(), QByteArray("a"), QByteArray("ab"), QByteArray("abc"),
                                  QByteArray("abcd"), QByteArray("6f1c1d0e-93b4-4c3a-9d55-0c2a7f1e8b21")}) {
        for (const MessageType type : {MESSAGE_NODE_INTRODUCE_ROOT, MESSAGE_NODE_INTRODUCE}) {
            const auto node = std::make_shared<ServerNode>(nullptr);
            node->guid = guid;
            node->type = "widget";
            node->name = "w1";
            SCOPED_TRACE(guid.constData());
            EXPECT_EQ(nodeIntroduction(type, *node, 7, 3), expectedNodeIntroduction(type, *node, 7, 3));
            // Four different bytes expose a swapped order or a shifted offset, and the host id 0
            // must replace whatever the encoding holds there.
            EXPECT_EQ(nodeIntroduction(type, *node, 0x01020304, 0), expectedNodeIntroduction(type, *node, 0x01020304, 0));
        }
    }
}

// A renamed or retyped node is a first ask again, which its receiver writes itself.
TEST(EncodedIntroduction, ANodeRenamedOrRetypedSinceItsLastIntroductionIsEncodedAgain)
{
    const auto node = std::make_shared<ServerNode>(nullptr);
    node->guid = "guid-1";
    node->type = "widget";
    node->name = "w1";
    EXPECT_EQ(nodeIntroduction(MESSAGE_NODE_INTRODUCE, *node, 5, 1), expectedNodeIntroduction(MESSAGE_NODE_INTRODUCE, *node, 5, 1));
    node->name = "w2";
    // This is itself the first ask for "w2", so the helper on the next line already gets bytes
    // from its first call.
    EXPECT_EQ(EncodedNodeIntroduction::sharedOf(MESSAGE_NODE_INTRODUCE, *node), nullptr);
    EXPECT_EQ(nodeIntroduction(MESSAGE_NODE_INTRODUCE, *node, 5, 1), expectedNodeIntroduction(MESSAGE_NODE_INTRODUCE, *node, 5, 1));
    node->type = "shape";
    EXPECT_EQ(nodeIntroduction(MESSAGE_NODE_INTRODUCE, *node, 5, 1), expectedNodeIntroduction(MESSAGE_NODE_INTRODUCE, *node, 5, 1));
    node->guid = "guid-2";
    EXPECT_EQ(nodeIntroduction(MESSAGE_NODE_INTRODUCE, *node, 5, 1), expectedNodeIntroduction(MESSAGE_NODE_INTRODUCE, *node, 5, 1));
    // Same node, other message type: the bytes must carry the root type and not those just shared
    // for MESSAGE_NODE_INTRODUCE.
    EXPECT_EQ(nodeIntroduction(MESSAGE_NODE_INTRODUCE_ROOT, *node, 5, 1),
              expectedNodeIntroduction(MESSAGE_NODE_INTRODUCE_ROOT, *node, 5, 1));
}

// The first receiver of an attribute writes its message itself; from the second on they share these bytes.
TEST(EncodedIntroduction, AttributeIntroductionWithEachReceiversIdsIsTheMessageWrittenForIt)
{
    struct Case
    {
        uint32_t typeId;
        QByteArray name;
        QByteArray value;
    };
    // Neighbouring cases differ in at least the value, so each begins with a first ask: the first
    // two share type 3 and "pos" but hold 3 and 4 bytes.
    for (const Case& c : {Case{3, "pos", "abc"}, Case{3, "pos", "abcd"}, Case{7, "position", QByteArray()},
                          Case{7, "p", QByteArray(300, 'x')}}) {
        MessageAttributeSimpleIntroduce message;
        message.wireId = 11;
        message.nodeWireId = 0x0a0b0c0d;
        message.typeId = c.typeId;
        message.name = c.name;
        message.value = c.value;
        SCOPED_TRACE(c.name.constData());
        EXPECT_EQ(EncodedAttributeIntroduction::sharedOf(c.typeId, c.name, c.value), nullptr);
        for (int receiver = 2; receiver <= 3; ++receiver) {
            // Both rounds pass the same c.value, not an equal copy, because equal bytes in another
            // buffer count as a new first ask (see the next test).
            const QByteArray* shared = EncodedAttributeIntroduction::sharedOf(c.typeId, c.name, c.value);
            ASSERT_NE(shared, nullptr);
            EXPECT_EQ(patched(*shared, {{EncodedAttributeIntroduction::kWireIdOffset, 11},
                                        {EncodedAttributeIntroduction::kNodeWireIdOffset, 0x0a0b0c0d}}),
                      written(message));
        }
    }
}

// Another attribute between two asks, or the same attribute under another value type, is a first ask again.
TEST(EncodedIntroduction, AnAttributeAskedForAfterAnotherIsWrittenByItsReceiver)
{
    const QByteArray name("text");
    const QByteArray value("abc");
    // Equal to value but in a buffer of its own. The ask with it is a first ask, and it also
    // displaces the one for value, which is why the third ask yields null again.
    const QByteArray other("abc");
    EXPECT_EQ(EncodedAttributeIntroduction::sharedOf(3, name, value), nullptr);
    EXPECT_EQ(EncodedAttributeIntroduction::sharedOf(3, name, other), nullptr);
    EXPECT_EQ(EncodedAttributeIntroduction::sharedOf(3, name, value), nullptr);
    EXPECT_EQ(EncodedAttributeIntroduction::sharedOf(4, name, value), nullptr);
    EXPECT_NE(EncodedAttributeIntroduction::sharedOf(4, name, value), nullptr);
}

TEST(EncodedIntroduction, TransactionMarksWithEachTransactionsIdAreTheMessagesWrittenForIt)
{
    constexpr uint64_t id = 0x1122334455667788ull;
    // patched writes 4-byte fields, so the 64-bit id goes in as two: 0x55667788 at kIdOffset and
    // 0x11223344 four bytes on, which together form the little-endian 64-bit value.
    const auto withId = [](const QByteArray& bytes) {
        return patched(bytes, {{EncodedTransactionMarks::kIdOffset, uint32_t(id)},
                               {EncodedTransactionMarks::kIdOffset + 4, uint32_t(id >> 32)}});
    };
    EXPECT_EQ(withId(EncodedTransactionMarks::begin()), written(MessageTransactionBegin(id)));
    EXPECT_EQ(withId(EncodedTransactionMarks::end()), written(MessageTransactionEnd(id, 0)));
}

// A change's receivers share the last encoding only while the attribute holds that value: values kept in the
// attribute itself are compared, values in a byte array are the same buffer or are encoded again.
TEST(EncodedAttributeChange, EachAttributesChangeIsTheMessageWrittenForTheValueItHolds)
{
    const QByteArray room40(40, 'r');
    QByteArray room40Other = room40;
    // Writing through the index detaches the copy, so room40 keeps its 40 equal bytes and the two
    // values differ in the last one alone.
    room40Other[39] = 's';
    const QByteArray long300(300, 'l');
    // Pointer and size make a deep copy; plain assignment would share long300's buffer, and "e"
    // and "f" would no longer hold equal bytes in two buffers.
    const QByteArray long300Copy(long300.constData(), long300.size());
    // create keeps a value of up to 72 bytes that nothing else holds in the attribute itself.
    const std::vector<std::shared_ptr<ServerAttributeSimple>> attributes{
        ServerAttributeSimple::create(nullptr, "a", QByteArray("abc"), 3),
        ServerAttributeSimple::create(nullptr, "b", QByteArray("abd"), 3),
        ServerAttributeSimple::create(nullptr, "c", QByteArray(room40.constData(), room40.size()), 3),
        ServerAttributeSimple::create(nullptr, "d", QByteArray(room40Other.constData(), room40Other.size()), 3),
        ServerAttributeSimple::create(nullptr, "e", long300, 3),
        ServerAttributeSimple::create(nullptr, "f", long300Copy, 3),
        ServerAttributeSimple::create(nullptr, "g", QByteArray(), 3),
    };
    // The order mixes reuse with replacement: 0, 0 repeats a value, 0 after 1 comes back from one
    // of the same length, 2 and 3 differ in byte 39, 4 and 5 are equal but in separate buffers,
    // and the empty 6 follows both a long and a short value.
    for (const size_t index : {0, 0, 1, 0, 2, 3, 2, 2, 4, 5, 4, 6, 0, 6}) {
        const ServerAttributeSimple& attribute = *attributes[index];
        SCOPED_TRACE(attribute.name().constData());
        MessageAttributeSimpleChange message;
        message.wireId = 9;
        message.value = attribute.serializedValue();
        EXPECT_EQ(patched(EncodedAttributeChange::of(attribute), {{EncodedAttributeChange::kWireIdOffset, 9}}),
                  written(message));
    }
}
