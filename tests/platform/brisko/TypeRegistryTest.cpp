// The built-in value forms of the type registry: round trips, cross-reads, variants and failures.
#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "ferrow/ColorPMA.h"
#include "ostrel/AttributeT.h"
#include "ostrel/EnumNames.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using Brisko::BundleCore;
using Brisko::BundleReaderCore;
using Brisko::BundleWriterCore;
using Brisko::TypeRegistry;
using Ostrel::Attribute;
using Ostrel::AttributeT;

enum class Served : int32_t { Unknown = 0, Stored = 1, Missing = 2 };

const Ostrel::EnumNames& servedNames()
{
    static const Ostrel::EnumNames names{{"unknown", 0}, {"stored", 1}, {"missing", 2}};
    return names;
}

QByteArray serialize(const TypeRegistry& registry, const Attribute& attribute, uint32_t expectedId)
{
    const TypeRegistry::Serializer serializer = registry.createSerializer(&attribute);
    EXPECT_TRUE(serializer);
    EXPECT_EQ(serializer.typeId, expectedId);
    BundleCore bundle;
    BundleWriterCore writer(bundle);
    serializer.write(writer);
    return bundle.bytes();
}

void deserialize(const TypeRegistry& registry, uint32_t typeId, Attribute& attribute, const QByteArray& bytes)
{
    const TypeRegistry::Reader reader = registry.createDeserializer(typeId, &attribute);
    ASSERT_TRUE(reader);
    BundleCore bundle(bytes);
    BundleReaderCore r(bundle);
    reader(r);
}

// Writes the value through a fresh attribute of the creator class of id, reads it back into another one.
template <typename T>
void expectRoundTrip(uint32_t id, const T& value, const QByteArray& bytes)
{
    SCOPED_TRACE(id);
    TypeRegistry registry;
    AttributeT<T> source(nullptr, "v", value);
    EXPECT_EQ(serialize(registry, source, id).toHex(), bytes.toHex());
    std::unique_ptr<Attribute> created = registry.createAttribute(id);
    auto* target = dynamic_cast<AttributeT<T>*>(created.get());
    ASSERT_NE(target, nullptr);
    deserialize(registry, id, *target, bytes);
    EXPECT_EQ(target->value(), value);
    EXPECT_EQ(target->currentLayer(), Attribute::EXPLICIT);
}

TEST(TypeRegistry, BuiltinRoundTripsAndBytes)
{
    expectRoundTrip<bool>(1, true, QByteArray::fromHex("01000000"));
    expectRoundTrip(2, Ferrow::Color(1.0f, 0.5f, 0.0f, 1.0f), QByteArray::fromHex("0000803f0000003f000000000000803f"));
    expectRoundTrip<float>(3, 1.0f, QByteArray::fromHex("0000803f"));
    expectRoundTrip<int>(9, -2, QByteArray::fromHex("feffffff"));
    expectRoundTrip<long>(11, 0x0102030405060708L, QByteArray::fromHex("0807060504030201"));
    expectRoundTrip<unsigned long>(34, 0xFFFFFFFFFFFFFFFEUL, QByteArray::fromHex("feffffffffffffff"));
    expectRoundTrip(35, QStringLiteral("ab"), QByteArray::fromHex("0200000061620000"));
    expectRoundTrip(35, QString(), QByteArray::fromHex("00000000"));
    expectRoundTrip<unsigned int>(47, 0x80000000u, QByteArray::fromHex("00000080"));
}

TEST(TypeRegistry, ClassesWithoutCreatorShareAnId)
{
    TypeRegistry registry;
    AttributeT<Ferrow::TimeStamp> stamp(nullptr, "t", Ferrow::TimeStamp(-5));
    const QByteArray bytes = serialize(registry, stamp, 34);
    EXPECT_EQ(bytes.toHex(), QByteArray("fbffffffffffffff"));
    AttributeT<Ferrow::TimeStamp> back(nullptr, "t");
    deserialize(registry, 34, back, bytes);
    EXPECT_EQ(back.value(), Ferrow::TimeStamp(-5));

    AttributeT<Served> served(nullptr, "server-state", Served::Missing, &servedNames());
    EXPECT_EQ(serialize(registry, served, 47).toHex(), QByteArray("02000000"));
    EXPECT_EQ(dynamic_cast<AttributeT<unsigned int>*>(registry.createAttribute(47).get()) != nullptr, true);
}

TEST(TypeRegistry, CrossReads)
{
    TypeRegistry registry;
    // An unsigned int written by one end reads into the enumeration attribute of the other (47 and 9).
    for (uint32_t id : {47u, 9u}) {
        SCOPED_TRACE(id);
        AttributeT<Served> served(nullptr, "server-state", Served::Unknown, &servedNames());
        deserialize(registry, id, served, QByteArray::fromHex("01000000"));
        EXPECT_EQ(served.value(), Served::Stored);
        deserialize(registry, id, served, QByteArray::fromHex("07000000")); // no enumerator: refused
        EXPECT_EQ(served.value(), Served::Stored);
    }
    AttributeT<int> i(nullptr, "i");
    deserialize(registry, 47, i, QByteArray::fromHex("ffffffff"));
    EXPECT_EQ(i.value(), -1);

    // 64-bit classes take 11 and 34.
    AttributeT<long> l(nullptr, "l");
    AttributeT<unsigned long> ul(nullptr, "ul");
    AttributeT<Ferrow::TimeStamp> t(nullptr, "t");
    deserialize(registry, 34, l, QByteArray::fromHex("0100000000000080"));
    deserialize(registry, 11, ul, QByteArray::fromHex("0100000000000080"));
    deserialize(registry, 11, t, QByteArray::fromHex("0000000001000000"));
    EXPECT_EQ(l.value(), long(0x8000000000000001UL));
    EXPECT_EQ(ul.value(), 0x8000000000000001UL);
    EXPECT_EQ(t.value(), Ferrow::TimeStamp::fromSecondsI(256));

    // A premultiplied colour (48) reads into a straight colour attribute.
    AttributeT<Ferrow::Color> c(nullptr, "c");
    BundleCore pma;
    BundleWriterCore w(pma);
    w.write(std::array<float, 4>{0.25f, 0.0f, 0.5f, 0.5f});
    deserialize(registry, 48, c, pma.bytes());
    EXPECT_EQ(c.value(), Ferrow::Color(0.5f, 0.0f, 1.0f, 0.5f));
}

TEST(TypeRegistry, RefusedCombinations)
{
    TypeRegistry registry;
    AttributeT<float> f(nullptr, "f");
    AttributeT<QString> s(nullptr, "s");
    EXPECT_FALSE(registry.createDeserializer(9, &f));   // float is not a 32-bit integer form
    EXPECT_FALSE(registry.createDeserializer(3, &s));
    EXPECT_FALSE(registry.createDeserializer(999, &f)); // unknown id
    EXPECT_FALSE(registry.createDeserializer(3, nullptr));
    EXPECT_EQ(registry.createAttribute(999), nullptr);
    EXPECT_FALSE(registry.createVariantDeserializer(999));
    EXPECT_FALSE(registry.createSerializer(nullptr));

    // A class the registry does not know.
    Ostrel::Attribute plain(nullptr, "plain");
    const TypeRegistry::Serializer none = registry.createSerializer(&plain);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.typeId, 0u);
}

TEST(TypeRegistry, ShortInputThrowsAndTrailingBytesAreIgnored)
{
    TypeRegistry registry;
    const struct {
        uint32_t id;
        const char* shortHex;
    } cases[] = {{1, "010000"}, {2, "0000803f0000003f00000000"}, {3, ""}, {9, "0100"}, {11, "01000000"},
                 {34, "0100000000"}, {35, "05000000616263"}, {47, "00"}, {48, "00000000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::unique_ptr<Attribute> attribute =
            c.id == 48 ? std::make_unique<AttributeT<Ferrow::Color>>(nullptr, "c") : registry.createAttribute(c.id);
        ASSERT_NE(attribute, nullptr);
        const TypeRegistry::Reader reader = registry.createDeserializer(c.id, attribute.get());
        ASSERT_TRUE(reader);
        BundleCore bundle(QByteArray::fromHex(c.shortHex));
        BundleReaderCore r(bundle);
        EXPECT_THROW(reader(r), std::out_of_range);
        EXPECT_FALSE(attribute->isValueDefinedOnLayer(Attribute::EXPLICIT));
    }

    AttributeT<int> i(nullptr, "i");
    BundleCore bundle(QByteArray::fromHex("07000000ffffffff"));
    BundleReaderCore r(bundle);
    registry.createDeserializer(9, &i)(r);
    EXPECT_EQ(i.value(), 7);
    EXPECT_EQ(r.offset(), 4u);
}

TEST(TypeRegistry, VariantForms)
{
    TypeRegistry registry;
    const struct {
        uint32_t id;
        const char* hex;
        QVariant expected;
    } cases[] = {
        {1, "02000000", QVariant(true)},
        {3, "0000c03f", QVariant(1.5)},
        {9, "feffffff", QVariant(-2)},
        {11, "feffffffffffffff", QVariant(qlonglong(-2))},
        {34, "0200000000000000", QVariant(qlonglong(2))},
        {35, "0200000061620000", QVariant(QStringLiteral("ab"))},
        {47, "ffffffff", QVariant(uint(0xFFFFFFFFu))},
        {2, "0000803f0000003f000000000000803f", QVariant(QStringLiteral("(1,0.5,0,1)"))},
        {16, "ffffffff02000000", QVariant(QStringLiteral("(-1,2)"))},
        {17, "0000c03f00002040", QVariant(QStringLiteral("(1.5,2.5)"))},
        {53, "0000803f000000400000404000008040000000410000803f0000803f0000803f0000803f",
         QVariant(QStringLiteral("(1,2,3,4,8,1,1,1,1)"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const TypeRegistry::VariantReader reader = registry.createVariantDeserializer(c.id);
        ASSERT_TRUE(reader);
        BundleCore bundle(QByteArray::fromHex(c.hex));
        BundleReaderCore r(bundle);
        const QVariant value = reader(r);
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(value.userType(), c.expected.userType());

        // And back to the same bytes (bool: to its canonical 1).
        const TypeRegistry::VariantWriter writer = registry.createVariantSerializer(c.id);
        ASSERT_TRUE(writer);
        BundleCore out;
        BundleWriterCore w(out);
        writer(w, value);
        EXPECT_EQ(out.bytes().toHex(), c.id == 1 ? QByteArray("01000000") : QByteArray(c.hex));
    }
    BundleCore tooShort(QByteArray::fromHex("0000803f"));
    BundleReaderCore r(tooShort);
    EXPECT_THROW(registry.createVariantDeserializer(17)(r), std::out_of_range);
    EXPECT_EQ(r.offset(), 0u);
}

// The check in place agrees with the variant reader on every prefix of a value and with trailing bytes.
TEST(TypeRegistry, DecodesAgreesWithTheVariantReader)
{
    TypeRegistry registry;
    const struct {
        uint32_t id;
        const char* hex;
    } cases[] = {
        {1, "01000000"}, {3, "0000c03f"}, {9, "feffffff"}, {47, "ffffffff"}, {11, "feffffffffffffff"},
        {34, "0200000000000000"}, {35, "0300000061626300"}, {51, "0000000000"}, {35, "05000000616263"},
        {35, "ffffffff61626364"}, {2, "0000803f0000003f000000000000803f"}, {48, "0000803f0000003f000000000000803f"},
        {16, "ffffffff02000000"}, {17, "0000c03f00002040"}, {49, "0000c03f00002040"}, {50, "0000c03f00002040"},
        {52, "0100000002000000"},
        {53, "0000803f000000400000404000008040000000410000803f0000803f0000803f0000803f"},
    };
    for (const auto& c : cases) {
        const QByteArray full = QByteArray::fromHex(c.hex) + QByteArray(3, '\x07');
        for (int length = 0; length <= full.size(); ++length) {
            SCOPED_TRACE(testing::Message() << c.id << " " << c.hex << " length " << length);
            const BundleCore bundle(full.left(length));
            BundleReaderCore reader(bundle);
            bool read = true;
            try {
                registry.createVariantDeserializer(c.id)(reader);
            } catch (const std::out_of_range&) {
                read = false;
            }
            EXPECT_EQ(registry.decodes(c.id, bundle.bytes()), read);
        }
    }
    EXPECT_FALSE(registry.decodes(0xFFFFFE, QByteArray(8, '\0')));

    // A reader set later decides instead of the built-in check.
    registry.setVariantDeserializer(9, [](BundleReaderCore& r) {
        if (r.readInt32() < 0)
            throw std::out_of_range("negative");
        return QVariant();
    });
    EXPECT_TRUE(registry.decodes(9, QByteArray::fromHex("02000000")));
    EXPECT_FALSE(registry.decodes(9, QByteArray::fromHex("feffffff")));
}

TEST(TypeRegistry, CustomTypesReplaceAndCopy)
{
    TypeRegistry registry;
    int written = 0;
    registry.registerCustomType<AttributeT<int>>(
        0xFFFFFF,
        [&](const Attribute*, uint32_t& typeId, uint32_t& extra) -> TypeRegistry::Writer {
            typeId = 0xFFFFFF;
            extra = 5;
            return [&](BundleWriterCore&) { ++written; };
        },
        [](Attribute* a) -> TypeRegistry::Reader {
            return [a](BundleReaderCore&) { a->set(42); };
        },
        9);
    AttributeT<int> i(nullptr, "i");
    TypeRegistry::Serializer s = registry.createSerializer(&i);
    EXPECT_EQ(s.typeId, 0xFFFFFFu);
    EXPECT_EQ(s.extra, 5u);
    BundleCore bundle;
    BundleWriterCore w(bundle);
    s.write(w);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(registry.extra(0xFFFFFF), 9u);
    EXPECT_NE(dynamic_cast<AttributeT<int>*>(registry.createAttribute(0xFFFFFF).get()), nullptr);
    BundleReaderCore r(bundle);
    registry.createDeserializer(0xFFFFFF, &i)(r);
    EXPECT_EQ(i.value(), 42);

    // A copy keeps its own table; copying a base's serializer replaces the subclass's entry there.
    struct Tally : AttributeT<unsigned int>
    {
        using Base = AttributeT<unsigned int>;
        using Base::Base;
    };
    registry.registerCustomType<Tally>(
        0xFFFFFE,
        [](const Attribute*, uint32_t& typeId, uint32_t& extra) -> TypeRegistry::Writer {
            typeId = 0xFFFFFE;
            extra = 0;
            return [](BundleWriterCore&) {};
        },
        [](Attribute*) -> TypeRegistry::Reader { return {}; }, 0);
    Tally tally(nullptr, "tally", 0xA1B2C3D4u);
    TypeRegistry copy = registry;
    copy.copySerializer<AttributeT<unsigned int>, Tally>();
    EXPECT_EQ(serialize(copy, tally, 47).toHex(), QByteArray("d4c3b2a1"));
    EXPECT_EQ(registry.createSerializer(&tally).typeId, 0xFFFFFEu);
    EXPECT_EQ(copy.createSerializer(&i).typeId, 0xFFFFFFu);
}

} // namespace
