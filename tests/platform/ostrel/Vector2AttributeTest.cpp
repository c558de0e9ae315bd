// Two-component vector attributes: equality, text and archive forms, binary events by component, style
// values and the integer vector's truncation and rounded transitions.
#include "ferrow/BinaryData.h"
#include "ferrow/ValueTexts.h"
#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/AttributeVector2T.h"
#include "ostrel/StyleValue.h"
#include "ostrel/TransitionManagerT.h"
#include "ostrel/TransitionParameters.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Ostrel::Attribute;
using Ostrel::StyleValue;
using V2f = Zephrin::Vector2T<float>;
using V2i = Zephrin::Vector2T<int>;
using VectorF = Ostrel::AttributeT<V2f>;
using VectorI = Ostrel::AttributeT<V2i>;

TEST(Vector2Attribute, FloatVectorsAreEqualWithinTheFloatEpsilon)
{
    VectorF a(nullptr, "offset", V2f(1, 2));
    int changes = 0;
    a.addListener([&](Attribute*, int) { ++changes; }, Attribute::ROLE_CHANGE);
    a.setValue(V2f(1.0f + 1.0f / 8388608.0f, 2), Attribute::DEFAULT);
    EXPECT_EQ(changes, 0);
    a.setValue(V2f(1.001f, 2), Attribute::DEFAULT);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(a.type(), QByteArray("vector2:float"));
    EXPECT_EQ(VectorI(nullptr, "i").type(), QByteArray("vector2:int"));
}

TEST(Vector2Attribute, TextForms)
{
    using Ferrow::StringUtils::fromString;
    using Ferrow::StringUtils::toString;
    EXPECT_EQ(toString(V2f(0.1f, 1.0f / 3.0f)), QStringLiteral("0.1 0.333333"));
    EXPECT_EQ(toString(V2f(1000000, 0.25f)), QStringLiteral("1e+06 0.25"));
    EXPECT_EQ(toString(V2f(1.5f, -2)), QStringLiteral("1.5 -2"));
    EXPECT_EQ(toString(V2i(-3, 40)), QStringLiteral("-3 40"));
    const struct
    {
        const char* text;
        V2f value;
    } reads[] = {
        {"3 4 trailing words", V2f(3, 4)}, {"5", V2f(5, 0)},        {"", V2f(0, 0)},
        {"word", V2f(0, 0)},               {"  -1.5e1\t2", V2f(-15, 2)}, {"7 x 9", V2f(7, 0)},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(fromString<V2f>(QByteArray(r.text)), r.value);
    }
    EXPECT_EQ(fromString<V2i>(QByteArray("12 -7")), V2i(12, -7));
    EXPECT_EQ(fromString<V2f>(QByteArray("1 2\0 3", 6)), V2f(1, 2));
    EXPECT_EQ(fromString<V2f>(QByteArray("1\0 2", 4)), V2f(1, 0));
}

TEST(Vector2Attribute, ArchiveRoundTripAndUnreadableTexts)
{
    VectorI cell(nullptr, "cell-index", V2i(0, 0));
    cell.setValue(V2i(-3, 40), Attribute::EXPLICIT);
    Ostrel::Archive archive(Ostrel::Archive::LAYER_EXPLICIT);
    const Ostrel::ArchiveElement element = cell.serialize(archive);
    ASSERT_FALSE(element.isNull());
    EXPECT_EQ(element.get(), QStringLiteral("-3 40"));
    EXPECT_EQ(element.attribute(QStringLiteral("type")), QStringLiteral("vector2:int"));
    VectorI copy(nullptr, "cell-index");
    EXPECT_TRUE(copy.deserialize(element));
    EXPECT_EQ(copy.value(), V2i(-3, 40));

    VectorF offset(nullptr, "offset", V2f(7, 8));
    Ostrel::ArchiveElement word(QStringLiteral("v"));
    word.set(QStringLiteral("word"));
    EXPECT_TRUE(offset.deserialize(word));
    EXPECT_EQ(offset.value(), V2f(0, 0));
    EXPECT_EQ(offset.currentLayer(), Attribute::EXPLICIT);
    EXPECT_TRUE(offset.serialize(*std::make_unique<Ostrel::Archive>(Ostrel::Archive::LAYER_HIGH_PRIORITY)).isNull());
}

TEST(Vector2Attribute, BinaryEventsByComponent)
{
    VectorF offset(nullptr, "offset", V2f(7, 8));
    Ferrow::BinaryData one;
    one.writeFloat32(2.5f);
    Ferrow::BinaryData copy = one;
    offset.eventProcess("1", copy);
    EXPECT_EQ(offset.value(), V2f(7, 2.5f));
    EXPECT_EQ(offset.currentLayer(), Attribute::EXPLICIT);
    copy = one;
    offset.eventProcess("2", copy);
    EXPECT_EQ(offset.value(), V2f(7, 2.5f));
    EXPECT_EQ(copy.position(), 0); // nothing read
    copy = one;
    offset.eventProcess("x", copy); // not a number: component 0
    EXPECT_EQ(offset.value(), V2f(2.5f, 2.5f));
    Ferrow::BinaryData whole;
    whole.writeFloat32(1);
    whole.writeFloat32(2);
    offset.eventProcess("", whole);
    EXPECT_EQ(offset.value(), V2f(1, 2));
    Ferrow::BinaryData shortData(QByteArray("\x01\x02", 2));
    offset.eventProcess("", shortData);
    offset.eventProcess("0", shortData);
    EXPECT_EQ(offset.value(), V2f(1, 2));

    VectorI cell(nullptr, "cell-index");
    Ferrow::BinaryData ints;
    ints.writeInt32(4);
    ints.writeInt32(-5);
    cell.eventProcess("", ints);
    EXPECT_EQ(cell.value(), V2i(4, -5));
}

TEST(Vector2Attribute, StyleValuesAndVectorSetter)
{
    VectorI cell(nullptr, "cell-index", V2i(9, 9));
    StyleValue two;
    two.append(StyleValue::Component::number(1.9f));
    two.append(StyleValue::Component::number(-2.9f));
    EXPECT_FALSE(cell.set(two)); // not uniform
    two.setUniform(true);
    EXPECT_TRUE(cell.set(two));
    EXPECT_EQ(cell.value(), V2i(1, -2));
    StyleValue one(StyleValue::Component::number(1));
    one.setUniform(true);
    EXPECT_FALSE(cell.set(one));
    StyleValue keywordFirst;
    keywordFirst.append(StyleValue::Component::keyword(QStringLiteral("auto")));
    keywordFirst.append(StyleValue::Component::number(1));
    keywordFirst.setUniform(true);
    EXPECT_FALSE(cell.set(keywordFirst));
    EXPECT_TRUE(cell.set(V2f(1.9f, -1.9f)));
    EXPECT_EQ(cell.value(), V2i(1, -1));
}

TEST(Vector2Attribute, IntegerTransitionRoundsEachStep)
{
    VectorI cell(nullptr, "cell-index", V2i(0, 0));
    Ostrel::TransitionParameters parameters;
    parameters.duration = 1.0f;
    cell.setTransitionParameters(parameters);
    cell.setValue(V2i(3, 3), Attribute::EXPLICIT);
    Ostrel::TransitionManagerT<V2i>::instance()->update(0.5f);
    EXPECT_EQ(cell.value(), V2i(2, 2)); // 1.5 rounds half away from zero
    Ostrel::TransitionManagerT<V2i>::instance()->update(0.5f);
    EXPECT_EQ(cell.value(), V2i(3, 3));
}

} // namespace
