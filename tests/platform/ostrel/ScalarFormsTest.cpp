// Text, archive and binary-event forms of the text, int, long and float attributes, taken round trip from
// every storage layer, and when each of them notifies.
#include "ferrow/BinaryData.h"
#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/AttributeT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using Ostrel::Archive;
using Ostrel::ArchiveElement;
using Ostrel::Attribute;

// One value of a type: what it reads back as from its text (six-digit floats lose digits) and its texts.
template <typename T>
struct FormCase
{
    T value;
    // Kept apart from value because the two forms lose different amounts: 1.0f / 3.0f comes back
    // from its text as 0.333333f, while a binary event carries the float whole.
    T readBack;
    const char* text;
};

// One name for all four types lets checkRoundTrips pick the wire form by T, with int as 32 bits
// and long as 64. An overload for a further built-in type has to stand above that template, since
// a later one would not be found from inside it.
void writeEvent(Ferrow::BinaryData& data, const QString& v) { data.writeString(v); }
void writeEvent(Ferrow::BinaryData& data, int v) { data.writeInt32(v); }
void writeEvent(Ferrow::BinaryData& data, long v) { data.writeInt64(v); }
void writeEvent(Ferrow::BinaryData& data, float v) { data.writeFloat32(v); }

// For every case and storage layer: asString of the layer, the archive of exactly that layer read into a
// fresh attribute, and a binary event; archive and event land on the user layer with one notification.
template <typename T>
void checkRoundTrips(const char* typeName, const char* tag, const std::vector<FormCase<T>>& cases)
{
    for (const FormCase<T>& c : cases) {
        // Counts through the layers as integers, so the enumerators from DEFAULT to HIGH_PRIORITY
        // have to be consecutive; the same number serves below as the bit position in the archive
        // mask.
        for (int layer = Attribute::DEFAULT; layer <= Attribute::HIGH_PRIORITY; ++layer) {
            SCOPED_TRACE(std::string(typeName) + " " + c.text + " on layer " + std::to_string(layer));
            Ostrel::AttributeT<T> source(nullptr, "value", T());
            source.setValue(c.value, Attribute::Layer(layer));
            bool ok = false;
            EXPECT_EQ(source.asString(&ok, Attribute::Layer(layer)), QString::fromUtf8(c.text));
            EXPECT_TRUE(ok);
            EXPECT_EQ(source.type(), QByteArray(typeName));

            // The archive's options are a bit mask with one bit per layer, so only the layer that
            // was just filled can be written.
            Archive archive(1 << layer);
            const ArchiveElement element = source.serialize(archive);
            ASSERT_FALSE(element.isNull());
            EXPECT_EQ(element.tag(), QString::fromUtf8(tag));
            EXPECT_EQ(element.get(), QString::fromUtf8(c.text));
            EXPECT_EQ(element.attribute(QStringLiteral("type")), QString::fromUtf8(typeName));

            Ostrel::AttributeT<T> target(nullptr, "value", T());
            int changes = 0;
            target.addListener([&](Attribute*, int) { ++changes; }, Attribute::ROLE_CHANGE);
            EXPECT_TRUE(target.deserialize(element));
            EXPECT_EQ(target.value(), c.readBack);
            EXPECT_EQ(target.currentLayer(), Attribute::EXPLICIT);
            // The target starts at T(), so a case that reads back as T() would change nothing
            // visible and must stay silent. None of the present cases does, so each expects one
            // notification.
            EXPECT_EQ(changes, c.readBack == T() ? 0 : 1);

            Ostrel::AttributeT<T> viaEvent(nullptr, "value", T());
            Ferrow::BinaryData data;
            writeEvent(data, c.value);
            viaEvent.eventProcess("value-set", data);
            // Compared with value and not readBack: the event does not pass through the six-digit
            // text, so 1234567.0f arrives unrounded here although the archive gives 1234570.0f.
            EXPECT_EQ(viaEvent.value(), c.value);
            EXPECT_TRUE(viaEvent.isValueDefinedOnLayer(Attribute::EXPLICIT));
        }
    }
}

TEST(ScalarForms, TextRoundTripsFromEveryLayer)
{
    // The second text holds letters outside ASCII, a comma and blanks, so a lossy character
    // conversion or a split at a separator would show.
    checkRoundTrips<QString>("QString", "string",
                             {{QStringLiteral("Canvas title"), QStringLiteral("Canvas title"), "Canvas title"},
                              {QStringLiteral("Grüße, 1 2"), QStringLiteral("Grüße, 1 2"), "Grüße, 1 2"}});
}

TEST(ScalarForms, IntegerRoundTripsFromEveryLayer)
{
    // 2147483647 is the largest 32-bit int, so it also shows that no step goes through a float,
    // which could not hold it exactly.
    checkRoundTrips<int>("int", "int", {{-42, -42, "-42"}, {2147483647, 2147483647, "2147483647"}, {7, 7, "7"}});
    // 4294967301 is 2^32 + 5, so a path that narrowed to 32 bits would come back as 5. The values
    // need a long of 64 bits.
    checkRoundTrips<long>("long", "long",
                          {{-42L, -42L, "-42"}, {4294967301L, 4294967301L, "4294967301"},
                           {-9223372036854775807L, -9223372036854775807L, "-9223372036854775807"}});
}

TEST(ScalarForms, FloatRoundTripsWithSixSignificantDigits)
{
    // The texts have six significant digits without trailing zeros, and switch to an exponent for
    // very small and for large numbers: 100 stays 100, 0.00001 becomes 1e-05 and 1234567 becomes
    // 1.23457e+06.
    checkRoundTrips<float>("float", "float",
                           {{0.1f, 0.1f, "0.1"},
                            {100.0f, 100.0f, "100"},
                            {0.00001f, 0.00001f, "1e-05"},
                            {-2.5f, -2.5f, "-2.5"},
                            // A seven-digit whole number loses its last digit in the six-digit text.
                            {1234567.0f, 1234570.0f, "1.23457e+06"},
                            {1.0f / 3.0f, 0.333333f, "0.333333"}});
}

TEST(ScalarForms, MalformedArchiveTextsReadAsZeroOnTheUserLayer)
{
    // A number followed by other characters counts as malformed as a whole: 12abc gives 0, not 12,
    // and 0x10 is not taken as hexadecimal.
    const char* texts[] = {"", "12abc", "abc", " ", "1e", "--3", "0x10"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ArchiveElement element(QStringLiteral("value"));
        element.set(QString::fromUtf8(text));
        // The defaults are 5 so that a read that did nothing could not pass for one that stored 0.
        Ostrel::AttributeT<int> i(nullptr, "i", 5);
        Ostrel::AttributeT<long> l(nullptr, "l", 5);
        Ostrel::AttributeT<float> f(nullptr, "f", 5.0f);
        // Reading reports success even for these texts, and the zero lands on the EXPLICIT layer,
        // where it hides the default. Tuple attributes differ: they refuse a malformed text and
        // keep their value.
        EXPECT_TRUE(i.deserialize(element));
        EXPECT_TRUE(l.deserialize(element));
        EXPECT_TRUE(f.deserialize(element));
        EXPECT_EQ(i.value(), 0);
        EXPECT_EQ(l.value(), 0);
        EXPECT_EQ(f.value(), 0.0f);
        EXPECT_EQ(i.currentLayer(), Attribute::EXPLICIT);
    }
}

TEST(ScalarForms, UnreadableBinaryEventsChangeNothing)
{
    // Two bytes are too few for a 32-bit or 64-bit number, and the text attribute refuses them as
    // well.
    Ferrow::BinaryData shortData(QByteArray("\x01\x02", 2));
    Ostrel::AttributeT<int> i(nullptr, "i", 5);
    Ostrel::AttributeT<long> l(nullptr, "l", 5);
    Ostrel::AttributeT<float> f(nullptr, "f", 5.0f);
    Ostrel::AttributeT<QString> s(nullptr, "s", QStringLiteral("kept"));
    int changes = 0;
    for (Attribute* a : std::initializer_list<Attribute*>{&i, &l, &f, &s}) {
        a->addListener([&](Attribute*, int) { ++changes; }, Attribute::ROLE_CHANGE);
        Ferrow::BinaryData data = shortData;
        a->eventProcess("value-set", data);
        // A refused event must not even leave the old value on the EXPLICIT layer, since that
        // would later hide changes on the layers below.
        EXPECT_FALSE(a->isValueDefinedOnLayer(Attribute::EXPLICIT));
    }
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(s.value(), QStringLiteral("kept"));
}

// Notification only when the current value changes: an equal value, a value on a lower layer and clearing
// a top layer that holds what the layer below holds are all silent.
TEST(ScalarForms, NotifiesOnlyWhenTheCurrentValueChanges)
{
    struct Step
    {
        const char* what;
        std::function<void(Ostrel::AttributeT<float>&)> apply;
        float visible;
        int changes;
    };
    // The steps run in order on one attribute, and changes is the total since the start, so a new
    // step shifts the totals after it. Setting 3 on HIGH_PRIORITY makes the total 2; putting 3 on
    // EXPLICIT beneath it and clearing the top both leave 3 visible and the total at 2. Clearing
    // EXPLICIT then uncovers the 9 stored on LOW_PRIORITY by the third step, for a total of 3.
    const Step steps[] = {
        {"user value", [](auto& a) { a.setValue(2.0f, Attribute::EXPLICIT); }, 2.0f, 1},
        {"equal value", [](auto& a) { a.setValue(2.0f, Attribute::EXPLICIT); }, 2.0f, 1},
        {"lower layer", [](auto& a) { a.setValue(9.0f, Attribute::LOW_PRIORITY); }, 2.0f, 1},
        {"top layer", [](auto& a) { a.setValue(3.0f, Attribute::HIGH_PRIORITY); }, 3.0f, 2},
        {"user layer below the top", [](auto& a) { a.setValue(3.0f, Attribute::EXPLICIT); }, 3.0f, 2},
        {"clear top over an equal value", [](auto& a) { a.clearValue(Attribute::HIGH_PRIORITY); }, 3.0f, 2},
        {"clear user layer", [](auto& a) { a.clearValue(Attribute::EXPLICIT); }, 9.0f, 3},
        {"negative zero differs", [](auto& a) { a.setValue(-0.0f, Attribute::EXPLICIT); }, -0.0f, 4},
        {"positive zero differs", [](auto& a) { a.setValue(0.0f, Attribute::EXPLICIT); }, 0.0f, 5},
    };
    Ostrel::AttributeT<float> a(nullptr, "depth", 1.0f);
    int changes = 0;
    a.addListener([&](Attribute*, int) { ++changes; }, Attribute::ROLE_CHANGE);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.apply(a);
        // -0.0f == 0.0f holds, so the value comparison below cannot tell the last two steps apart;
        // the sign bit can.
        EXPECT_EQ(std::signbit(a.value()), std::signbit(step.visible));
        EXPECT_EQ(a.value(), step.visible);
        EXPECT_EQ(changes, step.changes);
    }
}

TEST(ScalarForms, PercentageExpressionsStayOnTheirLayer)
{
    Ostrel::AttributeT<float> a(nullptr, "scale", 1.0f);
    // In this call the unit leaves no expression behind: the plain 50 is stored. setPercentage
    // below is what creates one.
    EXPECT_TRUE(a.set(50, Attribute::EXPLICIT, Attribute::UNIT_PERCENTAGE));
    EXPECT_EQ(a.value(), 50.0f);
    EXPECT_EQ(a.expression(Attribute::EXPLICIT), nullptr);

    a.setPercentage(50.0f, Attribute::EXPLICIT);
    ASSERT_NE(a.expression(Attribute::EXPLICIT), nullptr);
    const float base = a.percentageBase();
    // The expected value is computed from the attribute's own base, so the check holds whatever
    // that base is.
    EXPECT_EQ(a.value(), a.expression(Attribute::EXPLICIT)->evaluate(&base, 1));
    a.setPercentage(20.0f, Attribute::HIGH_PRIORITY);
    // A plain value replaces the expression on its own layer only; the percentage on EXPLICIT
    // stays, hidden by the 4 above it.
    a.setValue(4.0f, Attribute::HIGH_PRIORITY);
    EXPECT_EQ(a.expression(Attribute::HIGH_PRIORITY), nullptr);
    EXPECT_NE(a.expression(Attribute::EXPLICIT), nullptr);

    a.clearValue(Attribute::HIGH_PRIORITY);
    // The percentage moves from EXPLICIT to DEFAULT as an expression, not as the number it
    // evaluates to, and EXPLICIT is left empty.
    a.setAsDefaults();
    EXPECT_NE(a.expression(Attribute::DEFAULT), nullptr);
    EXPECT_EQ(a.expression(Attribute::EXPLICIT), nullptr);
    EXPECT_FALSE(a.isValueDefinedOnLayer(Attribute::EXPLICIT));

    // A binary event is a plain number on the user layer: it drops that layer's expression.
    a.setPercentage(30.0f, Attribute::EXPLICIT);
    Ferrow::BinaryData data;
    data.writeFloat32(6.0f);
    a.eventProcess("value-set", data);
    EXPECT_EQ(a.expression(Attribute::EXPLICIT), nullptr);
    EXPECT_EQ(a.value(), 6.0f);
}

} // namespace
