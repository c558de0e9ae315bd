// Premultiplied colour attributes: what premultiplies on the way in, the text, display and archive forms,
// and blending during a transition.
#include "ferrow/ValueTexts.h"
#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/StyleValue.h"
#include "ostrel/TransitionManagerT.h"
#include "ostrel/TransitionParameters.h"

#include <gtest/gtest.h>

#include <memory>

#include <limits>

namespace {

using Ferrow::ColorPMA;
using Ostrel::Attribute;
using Ostrel::StyleValue;
using ColorAttribute = Ostrel::AttributeT<ColorPMA>;

TEST(ColorPMAAttribute, InputsArePremultiplied)
{
    // The ColorPMA constructor takes its components as they are, whereas a Vector4T handed to
    // set() is straight colour and gets its red, green and blue multiplied by alpha.
    ColorAttribute c(nullptr, "background-color", ColorPMA(0, 0, 0, 1));
    // Red 1 times alpha 0.5 is stored as 0.5. The display text scales that to 0..255 and prints
    // 127.5, while alpha stays in 0..1.
    EXPECT_TRUE(c.set(Zephrin::Vector4T<float>(1, 0, 0, 0.5f)));
    EXPECT_EQ(c.value(), ColorPMA(0.5f, 0, 0, 0.5f));
    EXPECT_EQ(c.asString(nullptr, Attribute::EXPLICIT), QStringLiteral("rgba_pma(127.5, 0, 0, 0.5)"));
    // Alpha 0 makes all three products 0, so the original 0.3, 0.7 and 1 cannot be recovered from
    // the stored value.
    EXPECT_TRUE(c.set(Zephrin::Vector4T<float>(0.3f, 0.7f, 1, 0)));
    EXPECT_EQ(c.value(), ColorPMA(0, 0, 0, 0));

    // The eight-digit form carries alpha in its last byte: 0x80 is 128, so alpha is 128/255, about
    // 0.502, and red 1 shrinks to the same number.
    const struct
    {
        const char* text;
        ColorPMA value;
    } texts[] = {
        {"#000000", ColorPMA(0, 0, 0, 1)},
        {"white", ColorPMA(1, 1, 1, 1)},
        {"red", ColorPMA(1, 0, 0, 1)},
        {"#ff000080", ColorPMA(1.0f * (128.0f / 255.0f), 0, 0, 128.0f / 255.0f)},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.text);
        EXPECT_TRUE(c.set(QString::fromUtf8(t.text)));
        EXPECT_FLOAT_EQ(c.value().r, t.value.r);
        EXPECT_FLOAT_EQ(c.value().a, t.value.a);
    }
    EXPECT_EQ(c.type(), QByteArray("color"));
}

TEST(ColorPMAAttribute, RefusedInputsChangeNothing)
{
    ColorAttribute c(nullptr, "color", ColorPMA(0.25f, 0.25f, 0.25f, 0.5f));
    int changes = 0;
    c.addListener([&](Attribute*, int) { ++changes; }, Attribute::ROLE_CHANGE);
    EXPECT_FALSE(c.set(QStringLiteral("not a colour")));
    EXPECT_FALSE(c.set(QStringLiteral("#12345")));
    EXPECT_FALSE(c.set(StyleValue()));
    EXPECT_FALSE(c.set(StyleValue(StyleValue::Component::keyword(QStringLiteral("sideways")))));
    EXPECT_FALSE(c.set(StyleValue(StyleValue::Component::number(3))));
    // Two keywords that would each be accepted alone are refused together.
    StyleValue two(StyleValue::Component::keyword(QStringLiteral("red")));
    two.append(StyleValue::Component::keyword(QStringLiteral("red")));
    EXPECT_FALSE(c.set(two));
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(c.isValueDefinedOnLayer(Attribute::EXPLICIT));

    EXPECT_TRUE(c.set(StyleValue(StyleValue::Component::keyword(QStringLiteral("red")))));
    EXPECT_EQ(c.value(), ColorPMA(1, 0, 0, 1));
    EXPECT_TRUE(c.set(StyleValue(StyleValue::Component::color(Zephrin::Vector4T<float>(0, 1, 0, 0.5f)))));
    EXPECT_EQ(c.value(), ColorPMA(0, 0.5f, 0, 0.5f));
    // The result of set() says that the input was understood, not that the value moved: this
    // returns true but notifies nobody, so the count stays at 2.
    EXPECT_TRUE(c.set(Zephrin::Vector4T<float>(0, 1, 0, 0.5f))); // the colour it already holds
    EXPECT_EQ(changes, 2);
}

TEST(ColorPMAAttribute, ColourTexts)
{
    using Ferrow::StringUtils::fromString;
    using Ferrow::StringUtils::toString;
    EXPECT_EQ(toString(ColorPMA(0.5f, 0.5f, 0.5f, 0.5f)), QStringLiteral("0.5 0.5 0.5 0.5"));
    EXPECT_EQ(toString(ColorPMA(1, 0, 1e-7f, 1)), QStringLiteral("1 0 1e-07 1"));
    // Components that are not given keep the defaults 0, 0, 0 and alpha 1. One that cannot be read
    // becomes 0 and ends the reading: "1 1 1x" fails at alpha and gives 0 there, but "1,1,1,1"
    // fails at green, so alpha keeps its 1. The overflowing 1e99 also becomes 0, yet reading goes
    // on to 0.5.
    const struct
    {
        const char* text;
        ColorPMA value;
    } reads[] = {
        {"0.5 0.25", ColorPMA(0.5f, 0.25f, 0, 1)},
        {"", ColorPMA(0, 0, 0, 1)},
        {"1 1 1x", ColorPMA(1, 1, 1, 0)},
        {"1,1,1,1", ColorPMA(1, 0, 0, 1)},
        {"  0.1\t0.2\n0.3 0.4 0.5", ColorPMA(0.1f, 0.2f, 0.3f, 0.4f)},
        {"word", ColorPMA(0, 0, 0, 1)},
        {"-1 +2 3e-1 1", ColorPMA(-1, 2, 0.3f, 1)},
        {"1e99 0.5", ColorPMA(0, 0.5f, 0, 1)},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(fromString<ColorPMA>(QByteArray(r.text)), r.value);
    }
    // The explicit length of 8 keeps the zero byte and the text behind it in the array; reading
    // still stops at that byte.
    EXPECT_EQ(fromString<ColorPMA>(QByteArray("0.5\0 0.5", 8)), ColorPMA(0.5f, 0, 0, 1));
}

TEST(ColorPMAAttribute, ArchiveRoundTripIsNotPremultipliedTwice)
{
    ColorAttribute source(nullptr, "text-color", ColorPMA(0, 0, 0, 1));
    source.set(Zephrin::Vector4T<float>(0.2f, 0.4f, 0.6f, 0.5f), Attribute::EXPLICIT);
    EXPECT_TRUE(source.serialize(*std::make_unique<Ostrel::Archive>(Ostrel::Archive::LAYER_HIGH_PRIORITY)).isNull());
    const Ostrel::ArchiveElement element = source.serialize(*std::make_unique<Ostrel::Archive>(Ostrel::Archive::ALL_LAYERS));
    ASSERT_FALSE(element.isNull());
    // The text holds the products, such as 0.2 * 0.5 = 0.1 for red. Multiplying by alpha again on
    // the way back would give 0.05.
    EXPECT_EQ(element.get(), QStringLiteral("0.1 0.2 0.3 0.5"));
    EXPECT_EQ(element.name(), QStringLiteral("text-color"));
    EXPECT_EQ(element.attribute(QStringLiteral("type")), QStringLiteral("color"));
    ColorAttribute copy(nullptr, "text-color", ColorPMA(1, 1, 1, 1));
    EXPECT_TRUE(copy.deserialize(element));
    EXPECT_EQ(copy.value(), source.value());
    EXPECT_EQ(copy.currentLayer(), Attribute::EXPLICIT);
}

TEST(ColorPMAAttribute, UndefinedLayersAndNaN)
{
    ColorAttribute c(nullptr, "color", ColorPMA(0, 0, 0, 1));
    bool ok = false;
    // An undefined layer reads as all zeros and still sets ok, so ok does not tell whether the
    // layer is defined.
    EXPECT_EQ(c.asString(&ok, Attribute::HIGH_PRIORITY), QStringLiteral("rgba_pma(0, 0, 0, 0)"));
    EXPECT_TRUE(ok);
    int changes = 0;
    c.addListener([&](Attribute*, int) { ++changes; }, Attribute::ROLE_CHANGE);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    c.setValue(ColorPMA(nan, 0, 0, 1));
    c.setValue(ColorPMA(nan, 0, 0, 1));
    EXPECT_EQ(changes, 2); // a colour holding NaN is never equal, so always a change
}

TEST(ColorPMAAttribute, TransitionBlendsThePremultipliedComponents)
{
    ColorAttribute c(nullptr, "color", ColorPMA(1, 1, 1, 1));
    Ostrel::TransitionParameters parameters;
    parameters.duration = 1.0f;
    c.setTransitionParameters(parameters);
    // With transition parameters in place this starts a blend instead of a jump, so they have to
    // be set first.
    c.setValue(ColorPMA(0, 0, 0, 0));
    Ostrel::TransitionManagerT<ColorPMA>::instance()->update(0.5f);
    EXPECT_EQ(c.value(), ColorPMA(0.5f, 0.5f, 0.5f, 0.5f));
    // 0.5 + 0.6 runs past the duration of 1, and the value stops exactly at the target.
    Ostrel::TransitionManagerT<ColorPMA>::instance()->update(0.6f);
    EXPECT_EQ(c.value(), ColorPMA(0, 0, 0, 0));
    int changes = 0;
    c.addListener([&](Attribute*, int) { ++changes; }, Attribute::ROLE_CHANGE);
    c.setAnimatedValue(ColorPMA(0, 0, 0, 0));
    c.setAnimatedValue(ColorPMA(0, 0, 0, 0.25f));
    EXPECT_EQ(changes, 1);
    // The animated value shows in value() only; CURRENT_LAYER still reads the layer beneath it.
    EXPECT_EQ(c.value(Attribute::CURRENT_LAYER), ColorPMA(0, 0, 0, 0));
}

} // namespace
