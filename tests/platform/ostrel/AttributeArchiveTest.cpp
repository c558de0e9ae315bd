// Archive element form of the typed attributes and the text forms behind it.
#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/AttributeT.h"
#include "ostrel/EnumNames.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Ostrel::Archive;
using Ostrel::ArchiveElement;
using Ostrel::Attribute;

enum class Phase : int32_t { Active = 0, Disabled = 1, Archived = 2, Invalidated = 3 };

// Attributes are given the address of this table, so it is a function-local static that outlives
// the attributes of the tests.
const Ostrel::EnumNames& phaseNames()
{
    static const Ostrel::EnumNames names{
        {"active_autosave", 0}, {"disabled_autosave", 1}, {"archived", 2}, {"invalidated", 3}};
    return names;
}

// Builds an element without an archive. Its tag is not the one serialize would write for an int or
// a colour, so the reading tests below depend on the text alone.
ArchiveElement textElement(const QString& text)
{
    ArchiveElement element(QStringLiteral("value"));
    element.set(text);
    return element;
}

// The attribute has 10 on the default layer, 20 on the explicit one and 30 on the high priority
// one. Serializing takes the highest layer that is both requested and defined; asking just for the
// undefined low priority layer gives a null element and does not fall back to the default 10.
TEST(AttributeArchive, OptionBitsChooseTheHighestRequestedDefinedLayer)
{
    Ostrel::AttributeT<int> a(nullptr, "a", 10);
    a.setValue(20, Attribute::EXPLICIT);
    a.setValue(30, Attribute::HIGH_PRIORITY);
    const struct {
        int options;
        const char* text; // null: a null element
    } cases[] = {
        {Archive::LAYER_DEFAULT | Archive::LAYER_EXPLICIT, "20"},
        {Archive::ALL_LAYERS, "30"},
        {Archive::LAYER_DEFAULT, "10"},
        {Archive::LAYER_LOW_PRIORITY, nullptr},
        {0, nullptr},
        {0x30, nullptr}, // only bits 0-3 count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Archive archive(c.options);
        const ArchiveElement element = a.serialize(archive);
        // A null text marks the cases where no requested layer is defined. They end here, because
        // there is no element text to compare.
        if (!c.text) {
            EXPECT_TRUE(element.isNull());
            continue;
        }
        ASSERT_FALSE(element.isNull());
        EXPECT_EQ(element.get(), QString::fromLatin1(c.text));
    }
    a.clearValue(Attribute::HIGH_PRIORITY);
    // A cleared layer counts as undefined even though it held 30 before. The temporary archive
    // lives until the end of the full expression, so it is still there while the element is asked.
    EXPECT_TRUE(a.serialize(*std::make_unique<Archive>(Archive::LAYER_HIGH_PRIORITY)).isNull());
}

TEST(AttributeArchive, ElementCarriesTagNameAndType)
{
    Archive archive(Archive::ALL_LAYERS);
    Ostrel::AttributeT<QString> text(nullptr, "title", QStringLiteral("hi"));
    ArchiveElement element = text.serialize(archive);
    EXPECT_EQ(element.tag(), QStringLiteral("string"));
    EXPECT_EQ(element.name(), QStringLiteral("title"));
    EXPECT_EQ(element.attribute(QStringLiteral("type")), QStringLiteral("QString"));
    EXPECT_EQ(element.get(), QStringLiteral("hi"));

    // The explicit length of 8 keeps the NUL and the text after it in the byte array; built from
    // the bare literal, the array would end at the NUL and the case would test nothing.
    Ostrel::AttributeT<Ferrow::Color> colour(nullptr, QByteArray("c\0hidden", 8), Ferrow::Color(1, 0, 0, 1));
    element = colour.serialize(archive);
    EXPECT_EQ(element.tag(), QStringLiteral("Ferrow.Color"));
    EXPECT_EQ(element.name(), QStringLiteral("c")); // up to the first NUL
    EXPECT_EQ(element.get(), QStringLiteral("1 0 0 1"));
    EXPECT_EQ(element.attribute(QStringLiteral("type")), QStringLiteral("Ferrow::Color"));

    Ostrel::AttributeT<unsigned long> unnamed(nullptr, "");
    element = unnamed.serialize(archive);
    EXPECT_FALSE(element.hasName());
    EXPECT_EQ(element.attribute(QStringLiteral("type")), QStringLiteral("unsigned long"));

    // Enumerations are written as their number, not as the name from the table: Archived gives
    // "2".
    Ostrel::AttributeT<Phase> state(nullptr, "state", Phase::Archived, &phaseNames());
    EXPECT_EQ(state.serialize(archive).get(), QStringLiteral("2"));
}

TEST(AttributeArchive, WritesTheStoredLayerValueNotTheTransitionStep)
{
    Ostrel::AttributeT<float> f(nullptr, "f", 0.0f);
    f.setTransitionParameters({2.0f, 0.0f, {}});
    f.setValue(10.0f, Attribute::EXPLICIT);
    // No update of the transition has run yet, so the visible value is still the old 0 while the
    // explicit layer already holds 10. An archive that took the visible value would store a
    // passing animation step.
    EXPECT_EQ(f.value(), 0.0f);
    Archive archive(Archive::LAYER_EXPLICIT);
    EXPECT_EQ(f.serialize(archive).get(), QStringLiteral("10"));
    f.setTransitionParameters({});
}

TEST(AttributeArchive, FloatTexts)
{
    Archive archive(Archive::ALL_LAYERS);
    // Six significant digits are written, so a third does not come back as the same float. The
    // round trip test further down therefore uses floats such as 0.25 that the short text holds
    // exactly.
    Ostrel::AttributeT<float> third(nullptr, "f", 1.0f / 3.0f);
    Ostrel::AttributeT<float> tiny(nullptr, "f", 2.5e-7f);
    EXPECT_EQ(third.serialize(archive).get(), QStringLiteral("0.333333"));
    EXPECT_EQ(tiny.serialize(archive).get(), QStringLiteral("2.5e-07"));
}

struct ReadCase
{
    const char* text;
    int expected;
};

TEST(AttributeArchive, IntegerTextsConvertWholeOrGiveZero)
{
    // The whole text has to be a decimal number: "12abc" gives 0 rather than 12, and "0x10" gives
    // 0 rather than 16.
    const ReadCase cases[] = {{"12", 12}, {"-7", -7}, {"12abc", 0}, {"", 0}, {"0x10", 0}};
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The default 99 is none of the expected values, so a 0 proves that the unreadable text
        // was really written to the explicit layer and not skipped.
        Ostrel::AttributeT<int> a(nullptr, "a", 99);
        EXPECT_TRUE(a.deserialize(textElement(QString::fromLatin1(c.text))));
        EXPECT_EQ(a.value(), c.expected);
        EXPECT_EQ(a.currentLayer(), Attribute::EXPLICIT);
    }
}

TEST(AttributeArchive, ColourTexts)
{
    const struct {
        const char* text;
        // Components missing from the text become 0, except alpha, which becomes 1: "1 0.5" reads
        // as (1, 0.5, 0, 1). A fifth number is ignored.
        Ferrow::Color expected;
    } cases[] = {
        {"1 0.5", Ferrow::Color(1, 0.5f, 0, 1)},
        {"x", Ferrow::Color(0, 0, 0, 1)},
        {"0.2 0.4 0.6 0.8 9", Ferrow::Color(0.2f, 0.4f, 0.6f, 0.8f)},
        {"", Ferrow::Color(0, 0, 0, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from white makes a colour that was left untouched differ from each expected
        // one.
        Ostrel::AttributeT<Ferrow::Color> a(nullptr, "c", Ferrow::Color(1, 1, 1, 1));
        EXPECT_TRUE(a.deserialize(textElement(QString::fromLatin1(c.text))));
        EXPECT_EQ(a.value(), c.expected);
    }
}

// Unlike plain integers, an enumeration refuses what it can't place. 7 is a readable number but
// has no entry in the table, so deserialize returns false and the value stays Active.
TEST(AttributeArchive, EnumerationReadsIntegersOrNames)
{
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {{"2", true}, {"ARCHIVED", true}, {"archived", true}, {"7", false}, {"bogus", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Ostrel::AttributeT<Phase> a(nullptr, "state", Phase::Active, &phaseNames());
        EXPECT_EQ(a.deserialize(textElement(QString::fromLatin1(c.text))), c.accepted);
        EXPECT_EQ(a.value(), c.accepted ? Phase::Archived : Phase::Active);
    }
}

// Sends a value through serialize and deserialize into a second attribute that has no default of
// its own. Only the default layer of the source is defined, so that is the one written. The check
// is EXPECT_TRUE because ASSERT macros need a function returning void.
template <typename T>
T roundTrip(const T& value)
{
    Archive archive(Archive::ALL_LAYERS);
    Ostrel::AttributeT<T> source(nullptr, "v", value);
    Ostrel::AttributeT<T> target(nullptr, "v");
    EXPECT_TRUE(target.deserialize(source.serialize(archive)));
    return target.value();
}

TEST(AttributeArchive, TextFormsRoundTrip)
{
    // The limits show that no type passes through a narrower or differently signed one on its way:
    // 0xFFFFFFFF would turn negative as a signed 32-bit number, and the 64-bit limits would lose
    // their upper half.
    EXPECT_EQ(roundTrip<int>(std::numeric_limits<int>::min()), std::numeric_limits<int>::min());
    EXPECT_EQ(roundTrip<unsigned int>(0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(roundTrip<long>(std::numeric_limits<long>::min()), std::numeric_limits<long>::min());
    EXPECT_EQ(roundTrip<unsigned long>(0xFFFFFFFFFFFFFFFFUL), 0xFFFFFFFFFFFFFFFFUL);
    EXPECT_EQ(roundTrip<float>(0.25f), 0.25f);
    EXPECT_EQ(roundTrip<QString>(QStringLiteral(" spaced <&> ")), QStringLiteral(" spaced <&> "));
    EXPECT_EQ(roundTrip<bool>(true), true);
    EXPECT_EQ(roundTrip(Ferrow::TimeStamp(-123456789012345LL)), Ferrow::TimeStamp(-123456789012345LL));
    EXPECT_EQ(roundTrip(Ferrow::TimeStamp::max()), Ferrow::TimeStamp::max());
    EXPECT_EQ(roundTrip(Ferrow::Color(0.25f, 0.5f, 0.75f, 1.0f)), Ferrow::Color(0.25f, 0.5f, 0.75f, 1.0f));
}

// The conversion below the attribute knows no names and never refuses: "archived" gives 0, which
// is Active. Matching names and rejecting unknown numbers is thus the work of deserialize. Text
// after the number is ignored here, while an int attribute turns such a text into 0.
TEST(AttributeArchive, EnumerationFromTextTakesLowThirtyTwoBits)
{
    using Traits = Ostrel::AttributeValueTraits<Phase>;
    EXPECT_EQ(Traits::fromText("2"), Phase::Archived);
    EXPECT_EQ(Traits::fromText("  3 trailing"), Phase::Invalidated);
    EXPECT_EQ(Traits::fromText("4294967298"), Phase::Archived); // 2^32 + 2
    EXPECT_EQ(Traits::fromText("archived"), Phase::Active);
    EXPECT_EQ(Traits::fromText(""), Phase::Active);
}

} // namespace
