// Tuple attributes: locations and sizes whose elements are attributes of their own on the same node, one
// change of the tuple per operation, and their text, archive, style and binary-event forms.
#include "ferrow/ArrayMap.h"
#include "ferrow/BinaryData.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/AttributeLocation2f.h"
#include "ostrel/AttributeSizeT.h"
#include "ostrel/Node.h"
#include "ostrel/StyleValue.h"
#include "ostrel/TransitionManagerT.h"
#include "ostrel/TransitionParameters.h"

#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using Ostrel::Attribute;
using Ostrel::AttributeLocation2f;
using Ostrel::Node;
using Ostrel::StyleValue;
using Location = Zephrin::Vector2T<float>;
using SizeF = Ostrel::AttributeT<Zephrin::SizeT<float>>;
using SizeI = Ostrel::AttributeT<Zephrin::SizeT<int>>;

// Builds a style value with one number component for each entry, so the list length decides how
// many numbers the attribute gets to see.
StyleValue numbers(std::initializer_list<float> values)
{
    StyleValue v;
    for (float n : values)
        v.append(StyleValue::Component::number(n));
    return v;
}

// The tag is location even where a size attribute reads the element, so that attribute takes its
// text without regard to the tag.
Ostrel::ArchiveElement text(const char* t)
{
    Ostrel::ArchiveElement e(QStringLiteral("location"));
    e.set(QString::fromUtf8(t));
    return e;
}

// Counts notifications from its creation on, so the value given to the attribute's constructor is
// not included. The listener keeps this, so a Counter must stay where it was built.
struct Counter
{
    explicit Counter(Attribute& a) { a.addListener([this](Attribute*, int) { ++count; }, Attribute::ROLE_CHANGE); }
    int count = 0;
};

TEST(TupleAttribute, ComponentsAreAttributesOfTheHostUnderTheirNames)
{
    // Declared first and so destroyed last, after the attributes that were given a pointer to it.
    Node host;
    AttributeLocation2f location(&host, "location", Location(1, 2));
    SizeF size(&host, "size", Zephrin::SizeT<float>(640, 480), "width", "height");
    SizeI grid(&host, "grid-size", Zephrin::SizeT<int>(3, 4), "grid-width", "grid-height");
    EXPECT_EQ(host.attribute("location"), &location);
    // A location derives the names of its components from its own by adding -x and -y, while sizes
    // take them from the constructor.
    EXPECT_EQ(host.attribute("location-x"), &location.component(0));
    EXPECT_EQ(host.attribute("location-y"), &location.component(1));
    EXPECT_EQ(host.attribute("width"), &size.component(0));
    EXPECT_EQ(host.attribute("height"), &size.component(1));
    EXPECT_EQ(host.attribute("grid-height"), &grid.component(1));
    EXPECT_EQ(location.component(0).ownerShorthand(), &location);
    // Only the components are marked serializable, so the same numbers are not offered for storage
    // twice.
    EXPECT_FALSE(location.isSerializable());
    EXPECT_TRUE(location.component(0).isSerializable());
    EXPECT_EQ(location.type(), QByteArray("location2:float"));
    EXPECT_EQ(size.type(), QByteArray("size2:float"));
    EXPECT_EQ(grid.type(), QByteArray("size2:int"));
    EXPECT_EQ(location.value(), Location(1, 2));
    EXPECT_EQ(location.component(1).currentLayer(), Attribute::DEFAULT);
}

// Every operation gives at most one change of the tuple, and one that changes nothing gives none.
TEST(TupleAttribute, OneChangePerOperation)
{
    struct Step
    {
        const char* what;
        std::function<void(AttributeLocation2f&)> apply;
        Location value;
        int changes;
    };
    // The steps share one attribute, and changes is the running total, so their order matters. The
    // 8, 8 put on LOW_PRIORITY stays hidden under 1, 2 and shows, as the sixth change, once the
    // EXPLICIT layer is cleared. Set as defaults then moves nothing visible and the total stays at
    // 6.
    const Step steps[] = {
        {"only y changes", [](auto& a) { a.set(Location(10, 20)); }, Location(10, 20), 1},
        {"the same again", [](auto& a) { a.set(Location(10, 20)); }, Location(10, 20), 1},
        {"both change", [](auto& a) { a = Location(3, 4); }, Location(3, 4), 2},
        {"the x component directly", [](auto& a) { a.component(0).setValue(7.0f); }, Location(7, 4), 3},
        {"one number for both", [](auto& a) { a.set(5.0f); }, Location(5, 5), 4},
        {"a 4-vector gives x and y", [](auto& a) { a.set(Zephrin::Vector4T<float>(1, 2, 3, 4)); }, Location(1, 2), 5},
        {"a lower layer", [](auto& a) { a.set(Location(8, 8), Attribute::LOW_PRIORITY); }, Location(1, 2), 5},
        {"clearing the user layer", [](auto& a) { a.clearValue(Attribute::EXPLICIT); }, Location(8, 8), 6},
        {"set as defaults with no user value", [](auto& a) { a.setAsDefaults(); }, Location(8, 8), 6},
        {"a style value of one number", [](auto& a) { EXPECT_TRUE(a.set(numbers({7}))); }, Location(7, 7), 7},
        {"three numbers give x and y", [](auto& a) { EXPECT_TRUE(a.set(numbers({1, 2, 3}))); }, Location(1, 2), 8},
        {"an empty style value", [](auto& a) { EXPECT_FALSE(a.set(StyleValue())); }, Location(1, 2), 8},
        {"an archive text", [](auto& a) { EXPECT_TRUE(a.deserialize(text(" 10\t20 "))); }, Location(10, 20), 9},
    };
    Node host;
    // Shares its x with the first step, so that step changes y alone.
    AttributeLocation2f location(&host, "location", Location(10, 5));
    Counter tuple(location);
    Counter x(location.component(0));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.apply(location);
        EXPECT_EQ(location.value(), step.value);
        EXPECT_EQ(tuple.count, step.changes);
    }
    // x goes through 10, 3, 7, 5, 1, 8, 7, 1 and 10, which is eight changes. The tuple counts nine
    // because the first step moved only y.
    EXPECT_EQ(x.count, 8); // the x component notified its own listener once per change of x
}

TEST(TupleAttribute, ArchiveTextNeedsExactlyTwoNumbers)
{
    // Both numbers must be readable before either is stored: 10 abc must not leave a 10 in x. A
    // comma does not separate, and a third number is refused, though a style value of three is
    // accepted.
    const char* refused[] = {"", "10", "1 2 3", "10 abc", "abc 10", "10,20", "1e 2"};
    for (const char* t : refused) {
        SCOPED_TRACE(t);
        Node host;
        AttributeLocation2f location(&host, "location", Location(1, 2));
        Counter changes(location);
        EXPECT_FALSE(location.deserialize(text(t)));
        EXPECT_EQ(location.value(), Location(1, 2));
        EXPECT_FALSE(location.isValueDefinedOnLayer(Attribute::EXPLICIT));
        EXPECT_EQ(changes.count, 0);
    }
    Node host;
    SizeI grid(&host, "grid-size", Zephrin::SizeT<int>(1, 1), "grid-width", "grid-height");
    EXPECT_TRUE(grid.deserialize(text("10.7 -1.5")));
    // Fractions are cut towards zero; rounding would give 11 and -2.
    EXPECT_EQ(grid.value(), Zephrin::SizeT<int>(10, -1));
    EXPECT_EQ(grid.component(0).currentLayer(), Attribute::EXPLICIT);
}

TEST(TupleAttribute, TextFormsOfEachLayer)
{
    Node host;
    AttributeLocation2f location(&host, "location", Location(1000000, 0.5f));
    SizeI grid(&host, "grid-size", Zephrin::SizeT<int>(640, 480), "w", "h");
    bool ok = false;
    // A float component has six significant digits in its text, so 1000000 becomes 1e+06, while
    // integer components print in full.
    EXPECT_EQ(location.asString(&ok), QStringLiteral("1e+06 0.5"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(grid.asString(), QStringLiteral("640 480"));
    location.component(1).setValue(3.0f, Attribute::EXPLICIT);
    // Only y has a value on EXPLICIT, and the missing x is written as 0. With CURRENT_LAYER each
    // component reports its own topmost value, so x shows its default next to the explicit y.
    EXPECT_EQ(location.asString(nullptr, Attribute::EXPLICIT), QStringLiteral("0 3"));
    EXPECT_EQ(location.asString(nullptr, Attribute::CURRENT_LAYER), QStringLiteral("1e+06 3"));
    // One component with a value there is enough for the tuple to count as defined on a layer.
    EXPECT_TRUE(location.isValueDefinedOnLayer(Attribute::EXPLICIT));
    EXPECT_FALSE(location.isValueDefinedOnLayer(Attribute::HIGH_PRIORITY));
    EXPECT_TRUE(location.isValueDefinedOnLayer(Attribute::CURRENT_VALUE));
    EXPECT_TRUE(location.isChanged());
}

TEST(TupleAttribute, VectorsUnitsAndIntegerTruncation)
{
    Node host;
    AttributeLocation2f location(&host, "location");
    // The list names one unit, and it applies to both components.
    location.set(Zephrin::Vector2T<float>(50, 20), Attribute::EXPLICIT, {Attribute::UNIT_PERCENTAGE});
    EXPECT_NE(location.component(0).expression(Attribute::EXPLICIT), nullptr);
    EXPECT_NE(location.component(1).expression(Attribute::EXPLICIT), nullptr);
    location = Location(3, 4); // assignment is absolute
    EXPECT_EQ(location.component(0).expression(Attribute::EXPLICIT), nullptr);

    SizeI size(&host, "size", {}, "width", "height");
    size.set(Zephrin::Vector2T<float>(1.9f, -1.9f));
    // A vector is cut towards zero before it reaches the integer components, so 1.9 gives 1 and
    // -1.9 gives -1, unlike the single float below.
    EXPECT_EQ(size.value(), Zephrin::SizeT<int>(1, -1));
    size.set(2.5f); // the integer component rounds a float itself
    EXPECT_EQ(size.value(), Zephrin::SizeT<int>(3, 3));
}

TEST(TupleAttribute, ShorthandExpansion)
{
    Node host;
    AttributeLocation2f location(&host, "location");
    Ferrow::ArrayMap<Attribute*, StyleValue> map;
    // Refusal leaves the map empty. set() takes the first two of three numbers, but expansion
    // accepts exactly one or two.
    EXPECT_FALSE(location.handleShorthand(numbers({1, 2, 3}), map));
    EXPECT_FALSE(location.handleShorthand(StyleValue(), map));
    EXPECT_EQ(map.size(), 0u);
    EXPECT_TRUE(location.handleShorthand(numbers({4}), map));
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[&location.component(0)].asFloat(0), 4.0f);
    EXPECT_EQ(map[&location.component(1)].asFloat(0), 4.0f);
    // The map is keyed by component, so expanding again replaces 4 and 4 with 5 and 6 and adds no
    // entries.
    EXPECT_TRUE(location.handleShorthand(numbers({5, 6}), map));
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map[&location.component(1)].asFloat(0), 6.0f);
}

TEST(TupleAttribute, SizeBinaryEventsReadTwoFloats)
{
    Node host;
    SizeI size(&host, "size", Zephrin::SizeT<int>(1, 1), "width", "height");
    Counter changes(size);
    Ferrow::BinaryData data;
    // The event carries two 32-bit floats even for an integer size. They are cut towards zero,
    // 10.9 to 10 and -3.5 to -3, and both together make one change of the tuple.
    data.writeFloat32(10.9f);
    data.writeFloat32(-3.5f);
    size.eventProcess("size", data);
    EXPECT_EQ(size.value(), Zephrin::SizeT<int>(10, -3));
    EXPECT_EQ(changes.count, 1);

    TestSupport::TraceCapture trace;
    // Three bytes do not fill even the first float, so neither component is touched and the
    // failure is traced once.
    Ferrow::BinaryData shortData(QByteArray("\x01\x02\x03", 3));
    size.eventProcess("size", shortData);
    EXPECT_EQ(size.value(), Zephrin::SizeT<int>(10, -3));
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(trace.count("AttributeSizeT::eventProcess # Failed to parse data"), 1);
}

TEST(TupleAttribute, TransitionStepsOfEitherComponentAreChangesOfTheTuple)
{
    Node host;
    AttributeLocation2f location(&host, "location");
    Counter changes(location);
    Ostrel::TransitionParameters parameters;
    parameters.duration = 1.0f;
    // The parameters given to the tuple reach both components, which are float attributes and so
    // are stepped by the float manager.
    location.setTransitionParameters(parameters);
    location = Location(10, 20);
    EXPECT_EQ(changes.count, 0); // aimed, not shown yet
    Ostrel::TransitionManagerT<float>::instance()->update(0.5f);
    // One change per operation does not extend to animation: each component announces its own
    // step, so every update that moves both adds two, 2 here and 4 at the end.
    EXPECT_EQ(changes.count, 2); // x and y each moved once
    Ostrel::TransitionManagerT<float>::instance()->update(1.0f);
    EXPECT_EQ(location.value(), Location(10, 20));
    EXPECT_EQ(changes.count, 4);
}

} // namespace
