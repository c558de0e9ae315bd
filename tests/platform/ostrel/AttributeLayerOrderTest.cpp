// Writes, clears, copies and default moves over the four storage layers in every order, with and without a
// transition, for each kind of value an attribute holds. After every step the attribute must answer like a
// model that keeps four plain layers and takes the visible value from the highest defined one: each layer's
// stored value (an untouched layer holds T{}, a cleared one its last value), its defined flag, the current
// layer, the visible value, isChanged and the number of change announcements.
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeStringList.h"
#include "ostrel/AttributeT.h"
#include "ostrel/AttributeVector2T.h"
#include "ostrel/BezierTimingFunction.h"
#include "ostrel/TransitionManagerT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Ostrel::Attribute;
using L = Attribute::Layer;

enum class Shade { Dark, Mid, Light };

// Static, because the attributes made by Samples<Shade> get the address of this table.
const Ostrel::EnumNames& shadeNames()
{
    static const Ostrel::EnumNames names{{"dark", 0}, {"mid", 1}, {"light", 2}};
    return names;
}

// Per value type: the attribute, its default (sample 0) and two other values.
template <typename T>
struct Samples
{
    using Attr = Ostrel::AttributeT<T>;
    // Returns a pointer so that run can build a fresh attribute for each sequence. The default has
    // to be sample 0, since the model starts from the same value.
    static std::unique_ptr<Attr> make(const T& defaultValue)
    {
        return std::make_unique<Attr>(nullptr, QByteArrayLiteral("a"), defaultValue);
    }
};

// Enumerations need their name table as an extra constructor argument, which the general template
// has no place for.
template <>
struct Samples<Shade>
{
    using Attr = Ostrel::AttributeT<Shade>;
    static std::unique_ptr<Attr> make(Shade defaultValue)
    {
        return std::make_unique<Attr>(nullptr, QByteArrayLiteral("a"), defaultValue, &shadeNames());
    }
};

// Only declared, so a value type added to the list without its own samples fails to link instead
// of running with made-up values. Samples such as the 0 for int equal T{}: a written layer can
// then hold the same value as an untouched one, and only the defined flag tells them apart.
template <typename T>
std::array<T, 3> samples();
template <>
std::array<int, 3> samples() { return {5, -7, 0}; }
// The default itself is T{} here, and 2^40 would be lost if a layer were kept in 32 bits.
template <>
std::array<long, 3> samples() { return {0, 1L << 40, -1}; }
template <>
std::array<float, 3> samples() { return {1.0f, 0.0f, -2.5f}; }
// There are only two bool values, so sample 2 repeats the default. Writing it over the default
// must define the layer without announcing a change.
template <>
std::array<bool, 3> samples() { return {true, false, true}; }
template <>
std::array<QString, 3> samples() { return {QStringLiteral("default"), QString(), QStringLiteral("second")}; }
template <>
std::array<QStringList, 3> samples() { return {QStringList{QStringLiteral("a"), QStringLiteral("b")}, QStringList{}, QStringList{QStringLiteral("c")}}; }
template <>
std::array<Ferrow::Color, 3> samples() { return {Ferrow::Color(1, 0, 0, 1), Ferrow::Color(), Ferrow::Color(0, 0, 1, 0.5f)}; }
template <>
std::array<Ferrow::ColorPMA, 3> samples()
{
    return {Ferrow::ColorPMA(1, 0, 0, 1), Ferrow::ColorPMA(), Ferrow::ColorPMA(0, 0, 0.5f, 0.5f)};
}
template <>
std::array<Zephrin::Vector2T<float>, 3> samples()
{
    using V = Zephrin::Vector2T<float>;
    return {V(1.5f, 2.0f), V(0.0f, 0.0f), V(-3.0f, 4.0f)};
}
template <>
std::array<Zephrin::Vector2T<int>, 3> samples()
{
    using V = Zephrin::Vector2T<int>;
    return {V(1, 2), V(0, 0), V(-3, 4)};
}
template <>
std::array<Ferrow::TimeStamp, 3> samples()
{
    return {Ferrow::TimeStamp(int64_t(1) << 30), Ferrow::TimeStamp(), Ferrow::TimeStamp(-5)};
}
template <>
std::array<Shade, 3> samples() { return {Shade::Mid, Shade::Dark, Shade::Light}; }

// One operation: kind, layer (the source for a copy), the sample written or the target of a copy.
struct Op
{
    // describe uses these as indexes into its list of words, so both must keep the same order.
    enum Kind { Set, Clear, Copy, Defaults } kind;
    int layer;
    // Clear and Defaults ignore it.
    int argument;
};

// Gives the failing sequence in a form that can be retyped as operations, for example "set(2,1)
// clear(2,0) ".
std::string describe(const std::vector<Op>& ops)
{
    std::ostringstream text;
    static constexpr const char* kinds[] = {"set", "clear", "copy", "defaults"};
    for (const Op& op : ops)
        text << kinds[op.kind] << '(' << op.layer << ',' << op.argument << ") ";
    return text.str();
}

// Four plain layers; the visible value is the highest defined layer's, and every change of it is announced
// once.
template <typename T>
struct Model
{
    using Traits = Ostrel::AttributeValueTraits<T>;

    // Setting the visible value here means that the default is not counted as a change.
    explicit Model(const T& defaultValue) : visible(defaultValue) { stored[0] = defaultValue; }

    // Layer 0 is the fallback whatever its flag says: after a clear of the default layer with
    // nothing else defined, its last value stays visible.
    int current() const
    {
        for (int layer = 3; layer > 0; --layer) {
            if (defined[size_t(layer)])
                return layer;
        }
        return 0;
    }
    // Compares values, not layers. If layers 2 and 3 both hold 7, clearing layer 3 moves the
    // current layer but announces nothing.
    void settle()
    {
        const T& next = stored[size_t(current())];
        if (!Traits::equal(next, visible)) {
            visible = next;
            ++announced;
        }
    }
    void apply(const Op& op, const std::array<T, 3>& values)
    {
        switch (op.kind) {
        case Op::Set:
            stored[size_t(op.layer)] = values[size_t(op.argument)];
            defined[size_t(op.layer)] = true;
            break;
        case Op::Clear:
            // Only the flag goes; the stored value stays readable, and a later copy from this
            // layer still uses it.
            defined[size_t(op.layer)] = false;
            break;
        case Op::Copy:
            // The source need not be defined. Copying from an untouched layer writes T{} to the
            // target and makes it defined, which can change the visible value.
            stored[size_t(op.argument)] = T(stored[size_t(op.layer)]);
            defined[size_t(op.argument)] = true;
            break;
        case Op::Defaults:
            // Without an explicit value there is nothing to move, and the default must keep its
            // value.
            if (!defined[2])
                return;
            stored[0] = stored[2];
            defined[0] = true;
            // Layer 0 is written while layer 2 is still defined, so this first call finds no
            // visible change. Dropping layer 2 afterwards shows something new only if layer 1
            // takes over with another value. In the opposite order the old default could show for
            // a moment and be announced.
            settle();
            defined[2] = false;
            break;
        }
        settle();
    }

    std::array<T, 4> stored{};
    // The default layer counts as defined from the start, before anything is written.
    std::array<bool, 4> defined{true, false, false, false};
    T visible;
    int announced = 0;
};

// Runs the attribute and the model side by side and reports the first difference as text. The
// transition manager is one shared instance per value type, so animations left over from one test
// would reach the next.
template <typename T>
class AttributeLayerOrder : public ::testing::Test
{
protected:
    using Attr = typename Samples<T>::Attr;
    using Traits = Ostrel::AttributeValueTraits<T>;

    void TearDown() override
    {
        // Lets the manager drop the records of the destroyed attributes.
        Ostrel::TransitionManagerT<T>::instance()->update(0.0f);
        EXPECT_EQ(Ostrel::TransitionManagerT<T>::instance()->animations().size(), 0u);
    }

    // The counterpart of Model::apply on the real attribute. Both switches must give an operation
    // the same meaning, above all which of its numbers is the source and which the target of a
    // copy.
    static void applyTo(Attr& a, const Op& op, const std::array<T, 3>& values)
    {
        switch (op.kind) {
        case Op::Set:
            a.setValue(values[size_t(op.argument)], L(op.layer));
            break;
        case Op::Clear:
            a.clearValue(L(op.layer));
            break;
        case Op::Copy:
            a.copyValueFromLayer(L(op.layer), L(op.argument));
            break;
        case Op::Defaults:
            a.setAsDefaults();
            break;
        }
    }

    // The first difference between the attribute and the model, or an empty text.
    static std::string layersDiffer(const Attr& a, const Model<T>& model)
    {
        for (int layer = 0; layer < 4; ++layer) {
            if (!Traits::equal(a.value(L(layer)), model.stored[size_t(layer)]))
                return "value of layer " + std::to_string(layer);
            if (a.isValueDefinedOnLayer(L(layer)) != model.defined[size_t(layer)])
                return "defined flag of layer " + std::to_string(layer);
        }
        if (int(a.currentLayer()) != model.current())
            return "current layer";
        // The selector for the current layer must give the stored value of that layer. During a
        // transition this is the target, not the value shown at the moment, so it can be checked
        // before the update.
        if (!Traits::equal(a.value(Attribute::CURRENT_LAYER), model.stored[size_t(model.current())]))
            return "value of the current layer";
        return {};
    }
    static std::string visibleDiffers(const Attr& a, const Model<T>& model, int announced)
    {
        if (!Traits::equal(a.value(), model.visible))
            return "visible value";
        if (announced != model.announced)
            return "announcements: " + std::to_string(announced) + " instead of " + std::to_string(model.announced);
        // The attribute counts as changed only if a layer above the default is current and shows
        // another value. Writing a value equal to the default on a higher layer leaves it
        // unchanged.
        const bool changed = model.current() != 0 && !Traits::equal(model.visible, model.stored[0]);
        if (a.isChanged() != changed)
            return "isChanged";
        return {};
    }

    // Runs one sequence on a fresh attribute; with a transition every step is followed by one update that
    // ends the animation, before which the visible value must not have moved.
    static std::string run(const std::vector<Op>& ops, bool withTransition)
    {
        const std::array<T, 3> values = samples<T>();
        std::unique_ptr<Attr> a = Samples<T>::make(values[0]);
        int announced = 0;
        // The role limits the count to change announcements, the same ones that the model counts.
        a->addListener([&](Attribute*, int) { ++announced; }, Attribute::ROLE_CHANGE);
        if (withTransition)
            a->setTransitionParameters(Ostrel::TransitionParameters{1.0f, 0.0f, Ostrel::BezierTimingFunction{}});
        Model<T> model(values[0]);
        for (size_t step = 0; step < ops.size(); ++step) {
            // A copy, because applying the step to the model below replaces its visible value.
            const T before = model.visible;
            applyTo(*a, ops[step], values);
            model.apply(ops[step], values);
            std::string problem = layersDiffer(*a, model);
            if (problem.empty() && withTransition) {
                // The layers must have moved already, but the announcement is still due. If the
                // step changes the visible value and the model has counted 3, the attribute may
                // have announced only 2; if nothing visible changes, both counts agree.
                if (!Traits::equal(a->value(), before) || announced != model.announced - (Traits::equal(before, model.visible) ? 0 : 1))
                    problem = "value moved before the transition ran";
                // Ten is well past the duration of one, so this single update ends the animation
                // and the comparison below sees the final value.
                Ostrel::TransitionManagerT<T>::instance()->update(10.0f);
            }
            if (problem.empty())
                problem = visibleDiffers(*a, model, announced);
            // The text names the whole sequence and the failing step, counted from 0, so the case
            // can be repeated alone.
            if (!problem.empty())
                return describe(ops) + "step " + std::to_string(step) + ": " + problem;
        }
        return {};
    }

    // Every sequence of length steps over the operations; stops at the first failing one.
    static void runAll(const std::vector<Op>& alphabet, int steps, bool withTransition)
    {
        // One digit per step, each an index into the alphabet, counted up like an odometer. With
        // 16 operations and 4 steps this gives 16^4 = 65536 sequences.
        std::vector<size_t> digits(size_t(steps), 0);
        std::vector<Op> ops(size_t(steps), alphabet[0]);
        for (;;) {
            for (size_t i = 0; i < digits.size(); ++i)
                ops[i] = alphabet[digits[i]];
            const std::string problem = run(ops, withTransition);
            // The ASSERT leaves only this function, so a caller with a second run after it still
            // starts that one.
            ASSERT_TRUE(problem.empty()) << problem;
            size_t i = 0;
            // The first digit moves fastest. One that reaches the alphabet size goes back to 0 and
            // carries into the next; for two steps and 16 operations, (15, 0) is followed by (0,
            // 1).
            while (i < digits.size() && ++digits[i] == alphabet.size())
                digits[i++] = 0;
            // The carry ran past the last digit, so all digits are back at 0 and the sequences
            // would repeat.
            if (i == digits.size())
                return;
        }
    }

    // Three sets and one clear for each of four layers: 16 operations.
    static std::vector<Op> setsAndClears()
    {
        std::vector<Op> ops;
        for (int layer = 0; layer < 4; ++layer) {
            for (int sample = 0; sample < 3; ++sample)
                ops.push_back({Op::Set, layer, sample});
            ops.push_back({Op::Clear, layer, 0});
        }
        return ops;
    }
    // Adds the 12 copies between different layers and the default move to the 16 operations, 29 in
    // all. That makes 29^3 = 24389 sequences of three steps.
    static std::vector<Op> withCopiesAndDefaults()
    {
        std::vector<Op> ops = setsAndClears();
        for (int from = 0; from < 4; ++from) {
            for (int to = 0; to < 4; ++to) {
                if (from != to)
                    ops.push_back({Op::Copy, from, to});
            }
        }
        ops.push_back({Op::Defaults, 0, 0});
        return ops;
    }
};

using ValueTypes = ::testing::Types<int, long, float, bool, QString, QStringList, Ferrow::Color, Ferrow::ColorPMA,
                                    Zephrin::Vector2T<float>, Zephrin::Vector2T<int>, Ferrow::TimeStamp, Shade>;
TYPED_TEST_SUITE(AttributeLayerOrder, ValueTypes);

TYPED_TEST(AttributeLayerOrder, EveryFourStepsOfSetsAndClears)
{
    this->runAll(this->setsAndClears(), 4, false);
}

TYPED_TEST(AttributeLayerOrder, EveryFourStepsOfSetsAndClearsUnderATransition)
{
    this->runAll(this->setsAndClears(), 4, true);
}

TYPED_TEST(AttributeLayerOrder, EveryThreeStepsWithCopiesAndDefaultMoves)
{
    // Three steps instead of four keep the larger alphabet affordable: 29^4 would be 707281
    // sequences for each value type, with and without a transition.
    this->runAll(this->withCopiesAndDefaults(), 3, false);
    this->runAll(this->withCopiesAndDefaults(), 3, true);
}

// All four layers written in every order, then cleared in every order.
TYPED_TEST(AttributeLayerOrder, AllLayersSetThenClearedInEveryOrder)
{
    // next_permutation visits all orders only when it starts from the sorted one, so both arrays
    // begin ascending. 24 write orders times 24 clear orders, with and without a transition, give
    // 1152 runs for each value type.
    std::array<int, 4> setOrder{0, 1, 2, 3};
    do {
        std::array<int, 4> clearOrder{0, 1, 2, 3};
        do {
            std::vector<Op> ops;
            // Layers 0 and 2 get sample 1, layers 1 and 3 get sample 2. Neighbouring layers thus
            // differ, and a clear that falls back to the wrong neighbour shows up.
            for (int layer : setOrder)
                ops.push_back({Op::Set, layer, 1 + (layer & 1)});
            for (int layer : clearOrder)
                ops.push_back({Op::Clear, layer, 0});
            for (bool withTransition : {false, true}) {
                const std::string problem = this->run(ops, withTransition);
                ASSERT_TRUE(problem.empty()) << problem;
            }
        } while (std::next_permutation(clearOrder.begin(), clearOrder.end()));
    } while (std::next_permutation(setOrder.begin(), setOrder.end()));
}

// A transition half way: the visible value is between the two, while every layer already holds its target.
TEST(AttributeLayerOrderTransition, LayersHoldTargetsWhileTheVisibleValueMoves)
{
    auto* manager = Ostrel::TransitionManagerT<float>::instance();
    {
        // The inner block destroys the attribute before the last update, in which the manager
        // drops the record of its animation.
        Ostrel::AttributeT<float> a(nullptr, "a", 0.0f);
        a.setTransitionParameters(Ostrel::TransitionParameters{2.0f, 0.0f, Ostrel::BezierTimingFunction{}});
        a.setValue(4.0f, Attribute::HIGH_PRIORITY);
        // A write below the current layer must neither restart nor redirect the running animation.
        a.setValue(8.0f, Attribute::LOW_PRIORITY);
        // Half of the duration of 2 has passed, so the value is half way from 0 to 4.
        manager->update(1.0f);
        EXPECT_NEAR(a.value(), 2.0f, 1e-4f);
        EXPECT_EQ(a.value(Attribute::HIGH_PRIORITY), 4.0f);
        EXPECT_EQ(a.value(Attribute::LOW_PRIORITY), 8.0f);
        EXPECT_EQ(a.value(Attribute::CURRENT_LAYER), 4.0f);
        a.clearValue(Attribute::HIGH_PRIORITY); // retargets from the visible 2 to 8
        EXPECT_EQ(a.currentLayer(), Attribute::LOW_PRIORITY);
        EXPECT_NEAR(a.value(), 2.0f, 1e-4f);
        manager->update(1.0f);
        // The new transition starts at the visible 2 and takes the full duration again: half way
        // to 8 is 2 + 6 / 2 = 5.
        EXPECT_NEAR(a.value(), 5.0f, 1e-4f);
        manager->update(1.0f);
        EXPECT_EQ(a.value(), 8.0f);
        EXPECT_EQ(a.value(Attribute::HIGH_PRIORITY), 4.0f);
    }
    manager->update(0.0f);
    EXPECT_EQ(manager->animations().size(), 0u);
}

// The reference for an undefined layer stays valid and keeps answering for that layer.
TEST(AttributeLayerOrderTransition, ReferencesToLayersStayValid)
{
    Ostrel::AttributeT<QString> a(nullptr, "a", QStringLiteral("d"));
    const QString& low = a.value(Attribute::LOW_PRIORITY);
    const QString& high = a.value(Attribute::HIGH_PRIORITY);
    // Neither layer is defined, so both references give a null string and not the visible default
    // "d".
    EXPECT_TRUE(low.isNull());
    EXPECT_TRUE(high.isNull());
    a.setValue(QStringLiteral("x"), Attribute::EXPLICIT);
    a.setValue(QStringLiteral("h"), Attribute::HIGH_PRIORITY);
    const QString& stored = a.value(Attribute::HIGH_PRIORITY);
    a.clearValue(Attribute::HIGH_PRIORITY);
    a.setValue(QStringLiteral("l"), Attribute::LOW_PRIORITY);
    EXPECT_EQ(stored, QStringLiteral("h"));
    // Clearing removed only the flag; the layer still answers from the same place, so a reference
    // taken earlier stays good.
    EXPECT_EQ(&a.value(Attribute::HIGH_PRIORITY), &stored);
    EXPECT_EQ(a.value(Attribute::LOW_PRIORITY), QStringLiteral("l"));
    EXPECT_EQ(a.value(), QStringLiteral("x"));
}

} // namespace
