// Clearing layers of a bool attribute: only clearing the current layer can change the value, and only
// when the layer that becomes current holds another value; a running transition is retargeted instead.
#include "ostrel/AttributeT.h"
#include "ostrel/TransitionManagerT.h"
#include "ostrel/TransitionParameters.h"

#include <gtest/gtest.h>

namespace {

using Ostrel::Attribute;

TEST(BoolLayerClearing, OnlyAChangeOfTheCurrentValueNotifies)
{
    const struct
    {
        const char* what;
        bool defaultValue;
        bool lowValue;  // set on layer 1 when setLow
        bool setLow;
        bool userValue; // set on layer 2
        Attribute::Layer cleared;
        bool visible;
        int changes;    // after the user value was set
    } cases[] = {
        {"user layer over an equal default", true, false, false, true, Attribute::EXPLICIT, true, 0},
        {"user layer over another default", false, false, false, true, Attribute::EXPLICIT, false, 1},
        {"a layer below the current one", false, true, true, true, Attribute::LOW_PRIORITY, true, 0},
        {"an undefined layer above", false, false, false, true, Attribute::HIGH_PRIORITY, true, 0},
        {"the current layer by selector", false, false, false, true, Attribute::CURRENT_LAYER, false, 1},
        {"the current value selector", false, false, false, true, Attribute::CURRENT_VALUE, false, 1},
        {"falls to the nearest defined layer", false, true, true, false, Attribute::EXPLICIT, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ostrel::AttributeT<bool> flag(nullptr, "pinned", c.defaultValue);
        if (c.setLow)
            flag.setValue(c.lowValue, Attribute::LOW_PRIORITY);
        flag.setValue(c.userValue, Attribute::EXPLICIT);
        int changes = 0;
        flag.addListener([&](Attribute*, int) { ++changes; }, Attribute::ROLE_CHANGE);
        flag.clearValue(c.cleared);
        EXPECT_EQ(flag.value(), c.visible);
        EXPECT_EQ(changes, c.changes);
    }
}

TEST(BoolLayerClearing, RunningTransitionTurnsBack)
{
    Ostrel::AttributeT<bool> flag(nullptr, "presenting", false);
    Ostrel::TransitionParameters parameters;
    parameters.duration = 1.0f;
    flag.setTransitionParameters(parameters);
    flag.setValue(true, Attribute::EXPLICIT);
    ASSERT_NE(flag.transition(), nullptr);
    Ostrel::TransitionManagerT<bool>::instance()->update(0.25f);
    EXPECT_FALSE(flag.value());
    flag.clearValue(Attribute::EXPLICIT); // back towards false: the forward run reverses
    EXPECT_LT(flag.transition()->rate, 0.0f);
    Ostrel::TransitionManagerT<bool>::instance()->update(1.0f);
    EXPECT_FALSE(flag.value());
    EXPECT_EQ(flag.currentLayer(), Attribute::DEFAULT);
}

} // namespace
