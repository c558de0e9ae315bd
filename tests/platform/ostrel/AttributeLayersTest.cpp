// Layer resolution and change notification of the typed attributes.
#include "ostrel/AttributeT.h"
#include "ostrel/Node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Ostrel::Attribute;
using L = Attribute::Layer;

// Records every change notification with the value visible at that moment.
template <typename A>
struct Recorder
{
    // The listener captures this, so a Recorder must stay where it was built and must not be
    // copied. It is never removed from the attribute: the tests declare the recorder second, so it
    // dies first, and the ROLE_CHANGE mask keeps the attribute's deletion notice from reaching it.
    explicit Recorder(A& attribute) : attribute(attribute)
    {
        // Inside the lambda the bare name would mean the constructor parameter, which is not
        // captured; this-> selects the member.
        attribute.addListener([this](Attribute*, int) { seen.push_back(this->attribute.value()); }, Attribute::ROLE_CHANGE);
    }
    A& attribute;
    std::vector<typename A::ValueType> seen;
};

TEST(AttributeLayers, FreshAttributeHoldsDefaultOnLayerZero)
{
    Ostrel::AttributeT<int> a(nullptr, "a", 4);
    EXPECT_EQ(a.value(), 4);
    EXPECT_EQ(a.currentLayer(), Attribute::DEFAULT);
    EXPECT_TRUE(a.isValueDefinedOnLayer(Attribute::DEFAULT));
    // Reading an undefined layer by name does not fall back to the default: each slot gives its
    // own 0, not 4.
    for (L layer : {Attribute::LOW_PRIORITY, Attribute::EXPLICIT, Attribute::HIGH_PRIORITY}) {
        EXPECT_FALSE(a.isValueDefinedOnLayer(layer));
        EXPECT_EQ(a.value(layer), 0);
    }
    // The two selectors resolve to whichever layer is current, so they count as defined even on a
    // fresh attribute.
    EXPECT_TRUE(a.isValueDefinedOnLayer(Attribute::CURRENT_LAYER));
    EXPECT_TRUE(a.isValueDefinedOnLayer(Attribute::CURRENT_VALUE));
    EXPECT_FALSE(a.isChanged());
}

// One step of a scripted sequence: an operation, then the expected visible value, current layer and
// notifications so far.
struct LayerStep
{
    enum Op { Set, Clear, Defaults } op;
    // A plain int, cast to the enum when the step runs, so that scripts can also pass the
    // selectors 5 and 6 and the number 4. Defaults ignores it.
    int layer;
    // Only Set uses this; the other operations carry a 0 as filler.
    int value;
    int visible;
    int currentLayer;
    // Cumulative since the start of the script, not just this step, so a silent step repeats the
    // list of the step before it.
    std::vector<int> notified;
};

struct LayerScript
{
    const char* name;
    int defaultValue;
    std::vector<LayerStep> steps;
};

class AttributeLayerScript : public ::testing::TestWithParam<LayerScript>
{
};

// All steps of a script run on one attribute, so each expectation depends on the steps before it.
// The default goes in through the constructor, before the recorder listens, and so never appears
// among the notifications.
TEST_P(AttributeLayerScript, EffectiveValueIsHighestDefinedLayer)
{
    const LayerScript& script = GetParam();
    Ostrel::AttributeT<int> a(nullptr, "a", script.defaultValue);
    Recorder<Ostrel::AttributeT<int>> recorder(a);
    int index = 0;
    for (const LayerStep& step : script.steps) {
        // Adds the zero-based step number to a failure message, since all steps share the same
        // assertions.
        SCOPED_TRACE(index++);
        switch (step.op) {
        case LayerStep::Set:
            a.setValue(step.value, L(step.layer));
            break;
        case LayerStep::Clear:
            a.clearValue(L(step.layer));
            break;
        case LayerStep::Defaults:
            a.setAsDefaults();
            break;
        }
        EXPECT_EQ(a.value(), step.visible);
        EXPECT_EQ(a.value(Attribute::CURRENT_LAYER), step.visible);
        EXPECT_EQ(int(a.currentLayer()), step.currentLayer);
        EXPECT_EQ(recorder.seen, step.notified);
    }
}

using S = LayerStep;
// Numbers in a step are operation, layer, value, visible value, current layer, notifications. In
// SetAsDefaultsFallsBackToLowPriority the default is 1, then 7 goes to layer 1 and 3 to layer 2,
// which shows 3. Making defaults moves the 3 to layer 0 and undefines layer 2, so layer 1 becomes
// current and 7 is announced again. Clearing layer 1 then uncovers the 3 on layer 0. Notifications
// follow the visible value, not the layer: a switch between layers holding equal values is silent.
INSTANTIATE_TEST_SUITE_P(
    Scripts, AttributeLayerScript,
    ::testing::Values(
        LayerScript{"LowerLayerStoresSilently", 0,
                    {{S::Set, 1, 5, 5, 1, {5}}, {S::Set, 0, 7, 5, 1, {5}}, {S::Clear, 1, 0, 7, 0, {5, 7}}}},
        LayerScript{"EqualValueOnHigherLayerIsSilent", 5, {{S::Set, 2, 5, 5, 2, {}}, {S::Clear, 2, 0, 5, 0, {}}}},
        LayerScript{"ClearBelowCurrentOnlyDropsFlag", 0,
                    {{S::Set, 1, 3, 3, 1, {3}}, {S::Set, 2, 4, 4, 2, {3, 4}}, {S::Clear, 1, 0, 4, 2, {3, 4}},
                     {S::Clear, 2, 0, 0, 0, {3, 4, 0}}}},
        LayerScript{"ClearFallsBackToEqualLowerValueSilently", 0,
                    {{S::Set, 1, 6, 6, 1, {6}}, {S::Set, 2, 6, 6, 2, {6}}, {S::Clear, 2, 0, 6, 1, {6}}}},
        LayerScript{"HighPriorityOutranksExplicit", 0,
                    {{S::Set, 3, 9, 9, 3, {9}}, {S::Set, 2, 1, 9, 3, {9}}, {S::Clear, 3, 0, 1, 2, {9, 1}}}},
        LayerScript{"SelectorsWriteAndClearTheCurrentLayer", 0,
                    {{S::Set, 1, 2, 2, 1, {2}}, {S::Set, 5, 3, 3, 1, {2, 3}}, {S::Set, 6, 4, 4, 1, {2, 3, 4}},
                     {S::Clear, 5, 0, 0, 0, {2, 3, 4, 0}}}},
        LayerScript{"LayerFourMeansCurrentLayer", 0, {{S::Set, 2, 2, 2, 2, {2}}, {S::Set, 4, 8, 8, 2, {2, 8}}}},
        LayerScript{"ClearingTheOnlyLayerKeepsLayerZero", 3, {{S::Clear, 0, 0, 3, 0, {}}, {S::Set, 2, 3, 3, 2, {}}}},
        LayerScript{"SetAsDefaultsWithoutExplicitDoesNothing", 1, {{S::Set, 1, 2, 2, 1, {2}}, {S::Defaults, 0, 0, 2, 1, {2}}}},
        LayerScript{"SetAsDefaultsMovesExplicitSilently", 1, {{S::Set, 2, 3, 3, 2, {3}}, {S::Defaults, 0, 0, 3, 0, {3}}}},
        LayerScript{"SetAsDefaultsFallsBackToLowPriority", 1,
                    {{S::Set, 1, 7, 7, 1, {7}}, {S::Set, 2, 3, 3, 2, {7, 3}}, {S::Defaults, 0, 0, 7, 1, {7, 3, 7}},
                     {S::Clear, 1, 0, 3, 0, {7, 3, 7, 3}}}},
        LayerScript{"SetAsDefaultsUnderHighPriorityIsSilent", 1,
                    {{S::Set, 3, 9, 9, 3, {9}}, {S::Set, 2, 3, 9, 3, {9}}, {S::Defaults, 0, 0, 9, 3, {9}},
                     {S::Clear, 3, 0, 3, 0, {9, 3}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AttributeLayers, SetAsDefaultsLeavesExplicitUndefinedAndUnchanged)
{
    Ostrel::AttributeT<int> a(nullptr, "a", 1);
    a.setValue(3, Attribute::EXPLICIT);
    EXPECT_TRUE(a.isChanged());
    // The 3 replaces the old default 1 on layer 0, so the visible value now equals the default and
    // the attribute no longer counts as changed.
    a.setAsDefaults();
    EXPECT_EQ(a.value(Attribute::DEFAULT), 3);
    EXPECT_FALSE(a.isValueDefinedOnLayer(Attribute::EXPLICIT));
    EXPECT_FALSE(a.isChanged());
}

TEST(AttributeLayers, StaleValueStaysReadableAfterClear)
{
    Ostrel::AttributeT<int> a(nullptr, "a");
    a.setValue(4, Attribute::LOW_PRIORITY);
    a.setValue(5, Attribute::EXPLICIT);
    // Clearing drops only the defined flag; the slot keeps its 4. Layer 2 stays current, so the
    // visible 5 is unaffected.
    a.clearValue(Attribute::LOW_PRIORITY);
    EXPECT_FALSE(a.isValueDefinedOnLayer(Attribute::LOW_PRIORITY));
    EXPECT_EQ(a.asInt(nullptr, Attribute::LOW_PRIORITY), 4);
}

// An explicit value equal to the default does not count as changed, although its layer is defined:
// the test compares values, not layers.
TEST(AttributeLayers, IsChangedComparesVisibleValueWithDefault)
{
    Ostrel::AttributeT<QString> a(nullptr, "a", QStringLiteral("x"));
    a.setValue(QStringLiteral("x"), Attribute::EXPLICIT);
    EXPECT_FALSE(a.isChanged());
    a.setValue(QStringLiteral("y"), Attribute::EXPLICIT);
    EXPECT_TRUE(a.isChanged());
}

TEST(AttributeLayers, CopyValueFromLayer)
{
    Ostrel::AttributeT<long> a(nullptr, "a", 2);
    Recorder<Ostrel::AttributeT<long>> recorder(a);
    // The copy defines the target layer and makes it current, yet 2 replaces 2 as the visible
    // value, so no listener runs.
    a.copyValueFromLayer(Attribute::DEFAULT, Attribute::EXPLICIT);
    EXPECT_TRUE(a.isValueDefinedOnLayer(Attribute::EXPLICIT));
    EXPECT_EQ(a.currentLayer(), Attribute::EXPLICIT);
    EXPECT_TRUE(recorder.seen.empty());
}

TEST(AttributeLayers, FloatEqualityIsTheBitPattern)
{
    Ostrel::AttributeT<float> a(nullptr, "a", -0.0f);
    Recorder<Ostrel::AttributeT<float>> recorder(a);
    // The two zeros compare equal with ==, but their sign bits differ, so this write has to be
    // stored and announced.
    a.setValue(0.0f, Attribute::EXPLICIT);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_FALSE(std::signbit(a.value()));
    const float nan = std::nanf("");
    a.setValue(nan, Attribute::EXPLICIT);
    a.setValue(nan, Attribute::EXPLICIT); // the identical NaN is no change
    // One notification for the zero and one for the first NaN.
    EXPECT_EQ(recorder.seen.size(), 2u);
}

// Unlike the float attribute, a colour with a NaN component never equals itself, so repeating it
// notifies again. Ordinary colours do compare equal: the two writes of the same red add one
// notification, from 2 to 3.
TEST(AttributeLayers, ColorWithNaNAlwaysCountsAsChange)
{
    Ostrel::AttributeT<Ferrow::Color> a(nullptr, "c");
    Recorder<Ostrel::AttributeT<Ferrow::Color>> recorder(a);
    const Ferrow::Color odd(std::nanf(""), 0, 0, 1);
    a.setValue(odd, Attribute::EXPLICIT);
    a.setValue(odd, Attribute::EXPLICIT);
    EXPECT_EQ(recorder.seen.size(), 2u);
    a.setValue(Ferrow::Color(1, 0, 0, 1), Attribute::EXPLICIT);
    a.setValue(Ferrow::Color(1, 0, 0, 1), Attribute::EXPLICIT);
    EXPECT_EQ(recorder.seen.size(), 3u);
}

TEST(AttributeLayers, ListenerSeesTheNewValueAndMayWriteAgain)
{
    Ostrel::AttributeT<int> a(nullptr, "a");
    std::vector<int> seen;
    a.addListener(
        [&](Attribute*, int) {
            // Recorded before the nested write. In the opposite order the inner call would record
            // 2 first and the outer one would then read 2 as well, giving 2, 2.
            seen.push_back(a.value());
            // Ends the recursion: the nested notification sees 2 and writes nothing.
            if (a.value() == 1)
                a.setValue(2, Attribute::EXPLICIT);
        },
        Attribute::ROLE_CHANGE);
    a.setValue(1, Attribute::EXPLICIT);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(a.value(), 2);
}

TEST(AttributeLayers, HostFindsTheAttributeByName)
{
    Ostrel::Node host;
    auto* a = new Ostrel::AttributeT<unsigned int>(nullptr, "count", 3);
    // The attribute was built without a host; from here on the node owns it and destroys it, so
    // the test must not delete it.
    host.addAttribute(a);
    EXPECT_EQ(host.attribute("count"), a);
    EXPECT_EQ(host.attribute("count")->asInt(), 3);
}

} // namespace
