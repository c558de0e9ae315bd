// Conversions into and out of the typed attributes: numbers, texts, style values and binary events.
#include "ferrow/BinaryData.h"
#include "ostrel/AttributeT.h"
#include "ostrel/EnumNames.h"
#include "ostrel/NumericConversion.h"
#include "ostrel/StyleValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using Ostrel::Attribute;
using Ostrel::NumericConversion;
using Ostrel::StyleValue;

// An enumeration with the document-state table, to exercise the enumeration attribute on its own.
enum class Phase : int32_t { Active = 0, Disabled = 1, Archived = 2, Invalidated = 3 };

const Ostrel::EnumNames& phaseNames()
{
    static const Ostrel::EnumNames names{
        {"active_autosave", 0}, {"disabled_autosave", 1}, {"archived", 2}, {"invalidated", 3}};
    return names;
}

using PhaseAttribute = Ostrel::AttributeT<Phase>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The result for NaN and for everything outside the 32-bit range. It is also the proper result for
// -2147483648.0f, so it can't be read as a sure sign of failure.
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();

struct RoundCase
{
    float in;
    int32_t rounded;
    int32_t truncated;
};

TEST(NumericConversion, ThirtyTwoBitRoundingAndTruncation)
{
    // Rounding takes halves away from zero: 2.5 gives 3 and -2.5 gives -3. Floats just below 2^31
    // lie 128 apart, so 2147483520 is the largest one that still fits and the next, 2147483648, is
    // already out of range.
    const RoundCase cases[] = {
        {2.5f, 3, 2},          {-2.5f, -3, -2},       {0.4f, 0, 0},           {-0.4f, 0, 0},
        {0.49999997f, 1, 0}, // v + 0.5 rounds up in single precision
        {2147483520.0f, 2147483520, 2147483520},     {2147483648.0f, kMin32, kMin32},
        {-2147483648.0f, kMin32, kMin32},            {3.0e9f, kMin32, kMin32},
        {-3.0e9f, kMin32, kMin32},                   {kNaN, kMin32, kMin32},
        {kInf, kMin32, kMin32},                      {-kInf, kMin32, kMin32},
    };
    for (const RoundCase& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(NumericConversion::roundToInt32(c.in), c.rounded);
        EXPECT_EQ(NumericConversion::truncateToInt32(c.in), c.truncated);
    }
}

TEST(NumericConversion, SixtyFourBitForms)
{
    EXPECT_EQ(NumericConversion::roundToInt64(3.0e9f), 3000000000LL);
    EXPECT_EQ(NumericConversion::roundToInt64(kNaN), std::numeric_limits<int64_t>::min());
    // 1e19 is above 2^63, about 9.22e18, so the signed form gives its minimum, while the unsigned
    // form, which reaches about 1.84e19, can hold it.
    EXPECT_EQ(NumericConversion::roundToInt64(1.0e19f), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(NumericConversion::roundToUInt64(1.0e19f), 9999999980506447872ULL); // 1e19 in single precision
    // The fraction is dropped first and the result then wraps: -2.9 becomes -2, stored as 2^64 -
    // 2.
    EXPECT_EQ(NumericConversion::truncateToUInt64(-2.9f), uint64_t(-2));
    // The same bit pattern as the signed minimum that roundToInt64 gives for NaN.
    EXPECT_EQ(NumericConversion::truncateToUInt64(kNaN), 0x8000000000000000ULL);
}

TEST(AttributeConversions, SetFromFloatRoundsToThirtyTwoBits)
{
    Ostrel::AttributeT<int> i(nullptr, "i");
    Ostrel::AttributeT<unsigned int> u(nullptr, "u");
    Ostrel::AttributeT<long> l(nullptr, "l");
    Ostrel::AttributeT<unsigned long> ul(nullptr, "ul");

    EXPECT_TRUE(i.set(2.5f));
    EXPECT_EQ(i.value(), 3);
    i.set(-2.5f);
    EXPECT_EQ(i.value(), -3);
    i.set(kNaN);
    EXPECT_EQ(i.value(), kMin32);

    // The float becomes the signed number -1 first and is then reinterpreted, so the result is the
    // largest unsigned value and not 0.
    u.set(-1.0f);
    EXPECT_EQ(u.value(), 0xFFFFFFFFu);

    // Also the 64-bit types go through 32 bits: 3e9 is out of range.
    l.set(3.0e9f);
    EXPECT_EQ(l.value(), -2147483648L);
    // The out-of-range result is the 32-bit minimum, which is then sign-extended: the unsigned
    // 64-bit value is 0xFFFFFFFF80000000, not 0x80000000.
    ul.set(3.0e9f);
    EXPECT_EQ(ul.value(), uint64_t(int64_t(-2147483648LL)));
}

// The int is widened with its sign before it is stored, so -2 fills the upper half of an unsigned
// long with ones instead of zeros.
TEST(AttributeConversions, SetFromIntSignExtends)
{
    Ostrel::AttributeT<unsigned int> u(nullptr, "u");
    Ostrel::AttributeT<long> l(nullptr, "l");
    Ostrel::AttributeT<unsigned long> ul(nullptr, "ul");
    Ostrel::AttributeT<float> f(nullptr, "f");
    u.set(-2);
    l.set(-2);
    ul.set(-2);
    f.set(7);
    EXPECT_EQ(u.value(), 0xFFFFFFFEu);
    EXPECT_EQ(l.value(), -2L);
    EXPECT_EQ(ul.value(), 0xFFFFFFFFFFFFFFFEUL);
    EXPECT_EQ(f.value(), 7.0f);
}

// Reading as an int truncates, although writing a float rounds: -2.9 is read as -2, where set
// would have stored -3. Wider integers give their low 32 bits, so 0x100000005 reads as 5 and
// 0xFFFFFFFF as -1.
TEST(AttributeConversions, OutOfTheValue)
{
    Ostrel::AttributeT<float> f(nullptr, "f", -2.9f);
    Ostrel::AttributeT<long> l(nullptr, "l", 0x100000005L);
    Ostrel::AttributeT<unsigned long> ul(nullptr, "ul", 0xFFFFFFFFFFFFFFFFUL);
    Ostrel::AttributeT<unsigned int> u(nullptr, "u", 0xFFFFFFFFu);
    bool ok = false;
    EXPECT_EQ(f.asInt(&ok), -2);
    EXPECT_TRUE(ok);
    EXPECT_EQ(l.asInt(), 5);
    EXPECT_EQ(u.asInt(), -1);
    // Taken as signed, the same 64 bits would give -1.
    EXPECT_FLOAT_EQ(ul.asFloat(), 1.8446744e19f); // converted as unsigned
    EXPECT_EQ(ul.asString(), QStringLiteral("18446744073709551615"));
    EXPECT_EQ(l.asString(), QStringLiteral("4294967301"));

    Ostrel::AttributeT<float> nan(nullptr, "n", kNaN);
    EXPECT_EQ(nan.asInt(), kMin32);
}

TEST(AttributeConversions, FloatTextHasSixSignificantDigits)
{
    const struct {
        float value;
        // The sixth digit is rounded, not cut: 1234567 becomes 1.23457e+06. Trailing zeros and an
        // unneeded decimal point are dropped, so -2.0 is just "-2".
        const char* text;
    } cases[] = {{0.1f, "0.1"}, {1234567.0f, "1.23457e+06"}, {1.0f / 3.0f, "0.333333"}, {2.5e-7f, "2.5e-07"}, {-2.0f, "-2"}};
    for (const auto& c : cases) {
        Ostrel::AttributeT<float> f(nullptr, "f", c.value);
        EXPECT_EQ(f.asString(), QString::fromLatin1(c.text));
    }
}

// Numbers from a style value are truncated, so 2.9 gives 2 here but 3 through set with a plain
// float. The length unit does not matter to an integer, and a constant expression is evaluated
// first.
TEST(AttributeConversions, StyleValueIntoIntegers)
{
    Ostrel::AttributeT<int> i(nullptr, "i");
    EXPECT_TRUE(i.set(StyleValue(StyleValue::Component::number(2.9f))));
    EXPECT_EQ(i.value(), 2);
    EXPECT_TRUE(i.set(StyleValue(StyleValue::Component::number(-2.9f, Attribute::UNIT_PIXELS, StyleValue::TYPE_LENGTH))));
    EXPECT_EQ(i.value(), -2);
    EXPECT_TRUE(i.set(StyleValue(StyleValue::Component::expression(Ostrel::SimpleExpression(6.7f)))));
    EXPECT_EQ(i.value(), 6);

    // Refused: a keyword, two components, none; nothing changes.
    EXPECT_FALSE(i.set(StyleValue(StyleValue::Component::keyword(QStringLiteral("auto")))));
    // Each component could be stored by itself; it is the count of two that makes the value
    // unusable for a single integer.
    StyleValue two(StyleValue::Component::number(1));
    two.append(StyleValue::Component::number(2));
    EXPECT_FALSE(i.set(two));
    EXPECT_FALSE(i.set(StyleValue()));
    EXPECT_EQ(i.value(), 6);

    Ostrel::AttributeT<unsigned long> ul(nullptr, "ul");
    // This way does not pass through 32 bits, unlike set with a plain float: 5e9 is exact in
    // single precision and arrives whole.
    ul.set(StyleValue(StyleValue::Component::number(5.0e9f)));
    EXPECT_EQ(ul.value(), 5000000000UL);
}

// Percentages are kept as an expression on the layer they were written to, next to its plain
// value. With a base of 200, 50 percent shows as 100. The test follows that expression as later
// writes, default moves and clears replace, move or delete it.
TEST(AttributeConversions, FloatPercentagesAndExpressions)
{
    Ostrel::AttributeT<float> f(nullptr, "f");
    f.setPercentageBase(200.0f);
    EXPECT_TRUE(f.setPercentage(50.0f, Attribute::EXPLICIT));
    // Has to be an ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(f.expression(Attribute::EXPLICIT), nullptr);
    EXPECT_TRUE(f.expression(Attribute::EXPLICIT)->isPercentage());
    EXPECT_FLOAT_EQ(f.value(), 100.0f);

    // A plain write through a selector deletes the current layer's expression.
    f.setValue(3.0f, Attribute::CURRENT_VALUE);
    EXPECT_EQ(f.expression(Attribute::EXPLICIT), nullptr);
    EXPECT_EQ(f.value(), 3.0f);

    // With no layer given, the write goes to the explicit layer. The percentage creates an
    // expression there and the plain number that follows must remove it, or 25 percent of the base
    // would go on hiding the 4.
    EXPECT_TRUE(f.set(StyleValue(StyleValue::Component::number(25.0f, Attribute::UNIT_PERCENTAGE))));
    EXPECT_NE(f.expression(Attribute::EXPLICIT), nullptr);
    EXPECT_TRUE(f.set(StyleValue(StyleValue::Component::number(4.0f))));
    EXPECT_EQ(f.expression(Attribute::EXPLICIT), nullptr);
    EXPECT_EQ(f.value(), 4.0f);

    f.set(10.0f, Attribute::EXPLICIT, Attribute::UNIT_PERCENTAGE);
    // The move to the default layer has to take the expression along and leave none on the
    // explicit layer.
    f.setAsDefaults();
    EXPECT_NE(f.expression(Attribute::DEFAULT), nullptr);
    EXPECT_EQ(f.expression(Attribute::EXPLICIT), nullptr);
    f.clearValue(Attribute::DEFAULT);
    EXPECT_EQ(f.expression(Attribute::DEFAULT), nullptr);
    EXPECT_FALSE(f.set(StyleValue(StyleValue::Component::keyword(QStringLiteral("none")))));
}

// Names are matched without regard to case. An integer is accepted only if the table has an entry
// for it, so 1 is stored and 7 refused, until setAcceptsIntegers lifts that limit.
TEST(AttributeConversions, EnumerationByNameAndInteger)
{
    PhaseAttribute a(nullptr, "state", Phase::Active, &phaseNames());
    EXPECT_TRUE(a.set(QStringLiteral("Archived")));
    EXPECT_EQ(a.value(), Phase::Archived);
    EXPECT_FALSE(a.set(QStringLiteral("bogus")));
    // The name itself is valid; the pixel unit is what gets it refused.
    EXPECT_FALSE(a.set(QStringLiteral("archived"), Attribute::EXPLICIT, Attribute::UNIT_PIXELS));
    EXPECT_FALSE(a.set(7));
    EXPECT_EQ(a.value(), Phase::Archived);
    EXPECT_TRUE(a.set(1));
    EXPECT_EQ(a.value(), Phase::Disabled);
    EXPECT_EQ(a.asString(), QStringLiteral("disabled_autosave"));

    bool ok = true;
    // The number is returned even while the flag says that integers are not accepted, so a caller
    // has to look at the flag and not at the result.
    EXPECT_EQ(a.asInt(&ok), 1);
    EXPECT_FALSE(ok); // integers are not accepted
    a.setAcceptsIntegers(true);
    EXPECT_TRUE(a.set(7));
    EXPECT_EQ(a.asInt(&ok), 7);
    EXPECT_TRUE(ok);
    // 7 has no name in the table, so the number itself serves as the text.
    EXPECT_EQ(a.asString(), QStringLiteral("7"));

    EXPECT_TRUE(a.set(StyleValue(StyleValue::Component::keyword(QStringLiteral("INVALIDATED")))));
    EXPECT_EQ(a.value(), Phase::Invalidated);
    // Even with integers accepted, a numeric style component is refused; from a style value the
    // enumeration takes the keyword above.
    EXPECT_FALSE(a.set(StyleValue(StyleValue::Component::number(2))));
    EXPECT_EQ(a.type(), QByteArray("enum:(anonymous namespace)::Phase"));
}

TEST(AttributeConversions, ColorTextsAndVectors)
{
    Ostrel::AttributeT<Ferrow::Color> c(nullptr, "c", Ferrow::Color(1.0f, 0.5f, 0.0f, 1.0f));
    // Red, green and blue are scaled to 255 without rounding, so 0.5 gives 127.5, while alpha
    // stays between 0 and 1.
    EXPECT_EQ(c.asString(), QStringLiteral("rgba(255, 127.5, 0, 1)"));
    EXPECT_TRUE(c.set(QStringLiteral("#00ff00")));
    EXPECT_EQ(c.value(), Ferrow::Color(0, 1, 0, 1));
    // A text that names no colour is refused and the green from the write before stays.
    EXPECT_FALSE(c.set(QStringLiteral("no-such-colour")));
    EXPECT_EQ(c.value(), Ferrow::Color(0, 1, 0, 1));
    EXPECT_TRUE(c.set(Zephrin::Vector4T<float>(0.1f, 0.2f, 0.3f, 0.4f)));
    EXPECT_EQ(c.value(), Ferrow::Color(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_TRUE(c.set(StyleValue(StyleValue::Component::keyword(QStringLiteral("red")))));
    EXPECT_EQ(c.value(), Ferrow::Color(1, 0, 0, 1));
    EXPECT_TRUE(c.set(StyleValue(StyleValue::Component::color(Ferrow::Color(0, 0, 1, 1)))));
    EXPECT_EQ(c.value(), Ferrow::Color(0, 0, 1, 1));
    EXPECT_FALSE(c.set(StyleValue(StyleValue::Component::number(1))));
    EXPECT_EQ(c.type(), QByteArray("Ferrow::Color"));
}

TEST(AttributeConversions, TimeStampAndTypeTexts)
{
    Ostrel::AttributeT<Ferrow::TimeStamp> t(nullptr, "t", Ferrow::TimeStamp::fromSecondsI(1));
    // The text is the raw tick count: one second is 2^24 = 16777216 ticks.
    EXPECT_EQ(t.asString(), QStringLiteral("16777216"));
    EXPECT_EQ(t.type(), QByteArray("timestamp"));
    EXPECT_FALSE(t.set(1.0f)); // no numeric setters
    EXPECT_FALSE(t.set(StyleValue(StyleValue::Component::number(1))));

    EXPECT_EQ(Ostrel::AttributeT<int>(nullptr, "").type(), QByteArray("int"));
    EXPECT_EQ(Ostrel::AttributeT<unsigned int>(nullptr, "").type(), QByteArray("unsigned int"));
    EXPECT_EQ(Ostrel::AttributeT<long>(nullptr, "").type(), QByteArray("long"));
    EXPECT_EQ(Ostrel::AttributeT<unsigned long>(nullptr, "").type(), QByteArray("unsigned long"));
    EXPECT_EQ(Ostrel::AttributeT<float>(nullptr, "").type(), QByteArray("float"));
    EXPECT_EQ(Ostrel::AttributeT<QString>(nullptr, "").type(), QByteArray("QString"));
}

TEST(AttributeConversions, BoolTexts)
{
    Ostrel::AttributeT<bool> b(nullptr, "b");
    EXPECT_EQ(b.asString(), QStringLiteral("false"));
    EXPECT_TRUE(b.set(QStringLiteral("Yes")));
    EXPECT_EQ(b.asString(), QStringLiteral("true"));
    // The refused text leaves the true from the write before in place instead of falling back to
    // false.
    EXPECT_FALSE(b.set(QStringLiteral("maybe")));
    EXPECT_TRUE(b.value());
    EXPECT_TRUE(b.set(0));
    EXPECT_FALSE(b.value());
}

// The attributes share one buffer and each event takes the next value from it, so the calls below
// must come in the order of the writes. A value is read in the width of the attribute's own type:
// 4 bytes for the int, 8 for the long.
TEST(AttributeConversions, EventProcessReadsOneValue)
{
    Ostrel::AttributeT<int> i(nullptr, "i");
    Ostrel::AttributeT<long> l(nullptr, "l");
    Ostrel::AttributeT<float> f(nullptr, "f");
    Ostrel::AttributeT<Ferrow::TimeStamp> t(nullptr, "t");
    Ostrel::AttributeT<QString> s(nullptr, "s");
    PhaseAttribute e(nullptr, "e", Phase::Active, &phaseNames());

    Ferrow::BinaryData data;
    data.writeInt32(-4);
    // A value above 32 bits shows that the long is read in full.
    data.writeInt64(1LL << 40);
    data.writeFloat32(1.5f);
    data.writeTimeStamp(Ferrow::TimeStamp(77));
    data.writeString(QStringLiteral("héllo"));
    data.writeString("ARCHIVED");
    data.writeString("bogus");

    i.eventProcess("x", data);
    l.eventProcess("x", data);
    f.eventProcess("x", data);
    t.eventProcess("x", data);
    s.eventProcess("x", data);
    e.eventProcess("x", data);
    EXPECT_EQ(i.value(), -4);
    EXPECT_EQ(l.value(), 1L << 40);
    EXPECT_EQ(f.value(), 1.5f);
    EXPECT_EQ(t.value().raw(), 77);
    EXPECT_EQ(s.value(), QStringLiteral("héllo"));
    EXPECT_EQ(e.value(), Phase::Archived);
    EXPECT_EQ(e.currentLayer(), Attribute::EXPLICIT);
    // The unknown name is refused but still taken from the buffer, which leaves nothing for the
    // two reads that follow.
    e.eventProcess("x", data); // unknown name
    EXPECT_EQ(e.value(), Phase::Archived);

    // Nothing left: a failed read changes nothing.
    i.eventProcess("x", data);
    l.eventProcess("x", data);
    EXPECT_EQ(i.value(), -4);
    EXPECT_EQ(l.value(), 1L << 40);
}

} // namespace
