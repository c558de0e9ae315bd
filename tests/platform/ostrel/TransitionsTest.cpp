// Value transitions: timing curve, retargeting, stepping by the manager, detaching.
#include "ostrel/AttributeT.h"
#include "ostrel/BezierTimingFunction.h"
#include "ostrel/TransitionManagerT.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Ostrel::Attribute;
using Ostrel::TransitionParameters;

// Builds parameters by position, so it depends on the order duration, delay, timing function. The
// default timing function is the straight line that the Curves test checks, which lets the tests
// expect plain proportions.
TransitionParameters linear(float duration, float delay = 0.0f)
{
    return TransitionParameters{duration, delay, Ostrel::BezierTimingFunction{}};
}

// The manager belongs to the value type and not to a test, so whatever a test leaves in it is seen
// by the next one.
template <typename T>
Ostrel::TransitionManagerT<T>& manager()
{
    return *Ostrel::TransitionManagerT<T>::instance();
}

// Collects the visible values announced by an attribute.
template <typename A>
struct Recorder
{
    // The listener keeps this, so a Recorder must not be copied or moved, and no change may be
    // announced once it is gone. The tests declare it after its attribute, in the same scope.
    explicit Recorder(A& a) : attribute(a)
    {
        // Reads the visible value, which during a transition is the interpolated one and not the
        // target.
        a.addListener([this](Attribute*, int) { seen.push_back(attribute.value()); }, Attribute::ROLE_CHANGE);
    }
    A& attribute;
    std::vector<typename A::ValueType> seen;
};

// Every test leaves no animation of its own behind, so counts start at zero.
class Transitions : public ::testing::Test
{
protected:
    // Runs after the test body, when its local attributes are already destroyed. Their entries
    // stay in the manager's list until an update removes them, so a step of zero clears them
    // without advancing time.
    void TearDown() override
    {
        manager<float>().update(0.0f);
        manager<int>().update(0.0f);
        manager<QString>().update(0.0f);
        EXPECT_EQ(manager<float>().animations().size(), 0u);
    }
};

TEST(BezierTimingFunction, Curves)
{
    // The control points (0.42, 0) and (0.58, 1) mirror each other about the centre, which is why
    // the curve passes through 0.5 at half time.
    const Ostrel::BezierTimingFunction ease{0.42f, 0.0f, 0.58f, 1.0f};
    EXPECT_NEAR(ease.y(0.5f), 0.5f, 1e-4f);
    // The ends are compared exactly: a transition that has run its full time must land on its
    // target, not near it.
    EXPECT_EQ(ease.y(0.0f), 0.0f);
    EXPECT_EQ(ease.y(1.0f), 1.0f);
    EXPECT_LT(ease.y(0.25f), 0.25f); // eases in
    const Ostrel::BezierTimingFunction straight;
    for (float x : {0.1f, 0.3f, 0.77f})
        EXPECT_NEAR(straight.y(x), x, 1e-4f);
}

TEST(TransitionManager, OneManagerPerValueType)
{
    auto* floats = Ostrel::TransitionManagerT<float>::instance();
    EXPECT_EQ(Ostrel::TransitionManagerT<float>::instance(), floats);
    // The two managers are of unrelated pointer types until both are cast to their common base.
    EXPECT_NE(static_cast<Ostrel::TransitionManager*>(Ostrel::TransitionManagerT<int>::instance()),
              static_cast<Ostrel::TransitionManager*>(floats));
    const auto all = Ostrel::TransitionManager::instances();
    EXPECT_NE(std::find(all.begin(), all.end(), floats), all.end());
}

TEST_F(Transitions, FloatRunsLinearlyAndEndsExactly)
{
    Ostrel::AttributeT<float> f(nullptr, "f", 0.0f);
    f.setTransitionParameters(linear(2.0f));
    ASSERT_NE(f.transition(), nullptr);
    Recorder<Ostrel::AttributeT<float>> recorder(f);
    f.setValue(10.0f, Attribute::EXPLICIT);
    EXPECT_TRUE(recorder.seen.empty()); // the visible value moves only in update
    // The layer already holds the target; only the value without a layer argument follows the
    // animation.
    EXPECT_EQ(f.value(Attribute::CURRENT_LAYER), 10.0f);
    EXPECT_EQ(manager<float>().countActiveTransitions(), 1);
    // Each step is 0.5 of 2 seconds, a quarter of the way from 0 to 10. The last value is compared
    // exactly, since the end must not carry rounding from the steps.
    for (int i = 0; i < 4; ++i)
        manager<float>().update(0.5f);
    ASSERT_EQ(recorder.seen.size(), 4u);
    EXPECT_NEAR(recorder.seen[0], 2.5f, 1e-3f);
    EXPECT_NEAR(recorder.seen[1], 5.0f, 1e-3f);
    EXPECT_NEAR(recorder.seen[2], 7.5f, 1e-3f);
    EXPECT_EQ(recorder.seen[3], 10.0f);
    // A finished transition announces nothing more.
    manager<float>().update(0.5f);
    EXPECT_EQ(recorder.seen.size(), 4u);
    EXPECT_EQ(manager<float>().countActiveTransitions(), 0);
}

TEST_F(Transitions, DelayHoldsTheValue)
{
    Ostrel::AttributeT<float> f(nullptr, "f", 0.0f);
    f.setTransitionParameters(linear(2.0f, 1.0f));
    Recorder<Ostrel::AttributeT<float>> recorder(f);
    f.setValue(10.0f, Attribute::EXPLICIT);
    // This update uses up the whole delay. The transition counts as active although nothing has
    // moved; the next second is half of the 2-second run and gives 5.
    manager<float>().update(1.0f);
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_EQ(manager<float>().countActiveTransitions(), 1);
    manager<float>().update(1.0f);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_NEAR(f.value(), 5.0f, 1e-3f);
}

TEST_F(Transitions, RetargetTurnsBackThenRestarts)
{
    Ostrel::AttributeT<float> f(nullptr, "f", 0.0f);
    f.setTransitionParameters(linear(2.0f));
    f.setValue(10.0f, Attribute::EXPLICIT);
    manager<float>().update(1.0f);
    EXPECT_NEAR(f.value(), 5.0f, 1e-3f);

    f.setValue(0.0f, Attribute::EXPLICIT); // back to the start: reverse, no jump
    // Going back to the start value keeps the position, 0.5, and only turns the rate negative. At
    // half a position per second, 0.5 seconds lead to 0.25, which is 2.5, and another 0.5 to 0.
    EXPECT_LT(f.transition()->rate, 0.0f);
    manager<float>().update(0.5f);
    EXPECT_NEAR(f.value(), 2.5f, 1e-3f);
    manager<float>().update(0.5f);
    EXPECT_EQ(f.value(), 0.0f);

    f.setValue(10.0f, Attribute::EXPLICIT); // reversed run finished: a fresh run from 0
    manager<float>().update(1.0f);
    EXPECT_NEAR(f.value(), 5.0f, 1e-3f);
    // 20 is neither end of the running transition, so it cannot be reversed. It starts anew from
    // the visible 5 with the full 2 seconds, and after one of them stands at 5 + 15 / 2 = 12.5.
    f.setValue(20.0f, Attribute::EXPLICIT); // a third value restarts from the visible value
    EXPECT_NEAR(f.transition()->from, 5.0f, 1e-3f);
    EXPECT_EQ(f.transition()->to, 20.0f);
    manager<float>().update(1.0f);
    EXPECT_NEAR(f.value(), 12.5f, 1e-3f);
}

TEST_F(Transitions, SwitchingOffSnapsWithOneChange)
{
    Ostrel::AttributeT<float> f(nullptr, "f", 0.0f);
    f.setTransitionParameters(linear(2.0f));
    Recorder<Ostrel::AttributeT<float>> recorder(f);
    f.setValue(10.0f, Attribute::EXPLICIT);
    manager<float>().update(0.5f);
    // A zero duration removes the transition and shows the target at once. The recorder then holds
    // two values: 2.5 from the update and 10 from this jump.
    f.setTransitionParameters(linear(0.0f));
    EXPECT_EQ(f.transition(), nullptr);
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen.back(), 10.0f);
    EXPECT_EQ(manager<float>().countActiveTransitions(), 0);
    // Detaching ends the activity immediately, but the list entry stays until the next update, so
    // the size is taken here and expected to drop by one only after it.
    const size_t before = manager<float>().animations().size();
    manager<float>().update(0.5f);
    EXPECT_EQ(manager<float>().animations().size(), before - 1);
    f.setValue(3.0f, Attribute::EXPLICIT); // immediate again
    EXPECT_EQ(f.value(), 3.0f);
}

TEST_F(Transitions, NewParametersKeepTheDirection)
{
    Ostrel::AttributeT<float> f(nullptr, "f", 0.0f);
    f.setTransitionParameters(linear(2.0f));
    f.setValue(10.0f, Attribute::EXPLICIT);
    manager<float>().update(1.0f);
    f.setValue(0.0f, Attribute::EXPLICIT);
    f.setTransitionParameters(linear(4.0f));
    // The rate is one over the duration, with the sign of the direction: -1/2 becomes -1/4. The
    // position stays at half way, so the visible value does not jump.
    EXPECT_FLOAT_EQ(f.transition()->rate, -0.25f);
    EXPECT_FLOAT_EQ(f.transition()->position, 0.5f);
}

TEST_F(Transitions, DestroyedAttributeInTheMiddleIsReplacedByTheLast)
{
    auto first = std::make_unique<Ostrel::AttributeT<float>>(nullptr, "a", 0.0f);
    auto middle = std::make_unique<Ostrel::AttributeT<float>>(nullptr, "b", 0.0f);
    auto last = std::make_unique<Ostrel::AttributeT<float>>(nullptr, "c", 0.0f);
    for (auto* a : {first.get(), middle.get(), last.get()}) {
        a->setTransitionParameters(linear(1.0f));
        a->setValue(4.0f, Attribute::EXPLICIT);
    }
    // Still counts all three. Destroying the middle attribute lowers the number of active
    // transitions at once, but its entry leaves the list only during update.
    const size_t count = manager<float>().animations().size();
    middle.reset();
    EXPECT_EQ(manager<float>().countActiveTransitions(), 2);
    manager<float>().update(0.5f);
    EXPECT_EQ(manager<float>().animations().size(), count - 1);
    EXPECT_NEAR(first->value(), 2.0f, 1e-3f);
    EXPECT_NEAR(last->value(), 2.0f, 1e-3f); // moved into the hole and still advanced in this pass
    // The attribute and its transition point at each other, so the link back has to be still right
    // after the entry has moved within the list.
    EXPECT_EQ(last->transition()->attribute, last.get());
}

TEST_F(Transitions, ListenerMayDestroyAndCreateDuringUpdate)
{
    auto doomed = std::make_unique<Ostrel::AttributeT<float>>(nullptr, "d", 0.0f);
    Ostrel::AttributeT<float> trigger(nullptr, "t", 0.0f);
    std::unique_ptr<Ostrel::AttributeT<float>> created;
    trigger.setTransitionParameters(linear(1.0f));
    doomed->setTransitionParameters(linear(1.0f));
    trigger.setValue(1.0f, Attribute::EXPLICIT);
    doomed->setValue(1.0f, Attribute::EXPLICIT);
    // Runs inside update, so the manager's list loses one attribute and gains another in the
    // middle of the pass over it.
    trigger.addListener(
        [&](Attribute*, int) {
            // The second update announces trigger's final value and comes here again; without this
            // check it would replace created once more.
            if (created)
                return;
            doomed.reset();
            created = std::make_unique<Ostrel::AttributeT<float>>(nullptr, "n", 0.0f);
            created->setTransitionParameters(linear(1.0f));
            created->setValue(1.0f, Attribute::EXPLICIT);
        },
        Attribute::ROLE_CHANGE);
    manager<float>().update(0.5f);
    ASSERT_TRUE(created);
    EXPECT_NEAR(trigger.value(), 0.5f, 1e-3f);
    EXPECT_EQ(created->transition()->attribute, created.get());
    // A whole duration finishes created whether or not it was already advanced in the pass that
    // created it.
    manager<float>().update(1.0f);
    EXPECT_EQ(trigger.value(), 1.0f);
    EXPECT_EQ(created->value(), 1.0f);
}

TEST_F(Transitions, DiscreteAndIntegerInterpolation)
{
    Ostrel::AttributeT<QString> s(nullptr, "s", QStringLiteral("old"));
    Ostrel::AttributeT<int> i(nullptr, "i", 0);
    s.setTransitionParameters(linear(2.0f));
    i.setTransitionParameters(linear(2.0f));
    s.setValue(QStringLiteral("new"), Attribute::EXPLICIT);
    i.setValue(3, Attribute::EXPLICIT);
    // Text cannot be blended, so it switches at half way: 0.9 of 2 seconds is 0.45 and still shows
    // the old text, and the further 0.1 reaches 0.5 and shows the new one.
    manager<QString>().update(0.9f);
    manager<int>().update(0.5f);
    EXPECT_EQ(s.value(), QStringLiteral("old"));
    EXPECT_EQ(i.value(), 1); // 0.75 rounds to 1
    manager<QString>().update(0.1f);
    manager<int>().update(0.5f);
    EXPECT_EQ(s.value(), QStringLiteral("new"));
    EXPECT_EQ(i.value(), 2); // 1.5 rounds away from zero
    // Default parameters switch transitions off, so i goes from 2 to its target 3 without a
    // further update.
    s.setTransitionParameters({});
    i.setTransitionParameters({});
    EXPECT_EQ(i.value(), 3);
}

TEST(TransitionInterpolation, PerValueType)
{
    using Ostrel::AttributeValueTraits;
    // A float cannot hold 0xFFFFFFFF and rounds it up to 2^32, whose low 32 bits are all zero.
    // Even at the end of the range the result is therefore 0 and not the target.
    EXPECT_EQ(AttributeValueTraits<unsigned int>::interpolate(0u, 0xFFFFFFFFu, 1.0f), 0u); // 2^32 keeps its low bits
    EXPECT_EQ(AttributeValueTraits<long>::interpolate(0, 3000000000L, 0.5f), 1500000000L);
    // This lies above the largest signed long, so a conversion through one would not do. Only its
    // top four bits are set, so a float holds it exactly and equality can be asked for.
    EXPECT_EQ(AttributeValueTraits<unsigned long>::interpolate(0, 0xF000000000000000UL, 1.0f), 0xF000000000000000UL);
    const Ferrow::TimeStamp a(Ferrow::TimeStamp::fromSecondsI(1700000000));
    const Ferrow::TimeStamp b = a + Ferrow::TimeStamp::fromSecondsI(1000);
    const Ferrow::TimeStamp mid = AttributeValueTraits<Ferrow::TimeStamp>::interpolate(a, b, 0.5f);
    EXPECT_GT(mid, a); // real dates stay in range rather than collapsing to -2^31
    EXPECT_LT(mid, b);
    EXPECT_EQ(AttributeValueTraits<Ferrow::Color>::interpolate(Ferrow::Color(0, 0, 0, 0), Ferrow::Color(1, 1, 1, 1), 0.5f),
              Ferrow::Color(0.5f, 0.5f, 0.5f, 0.5f));
}

} // namespace
