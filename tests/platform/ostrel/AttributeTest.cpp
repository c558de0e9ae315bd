/*
 * Exercises the untyped attribute base class, its listener list and the style value types. The
 * listener tests register lambdas under a role mask, trigger them through emitChange and
 * emitDelete, by joining a node or by destruction, and then compare the recorded calls. Listeners
 * run synchronously in the order they were added, and they write to locals of the test, so
 * whatever a deletion listener touches has to be declared outside the attribute's scope. The style
 * tests build components and read them back through each conversion.
 */
#include "ostrel/Archive.h"
#include "ostrel/Attribute.h"
#include "ostrel/Node.h"
#include "ostrel/StyleValue.h"

#include "ferrow/ColorPMA.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace {

using Ostrel::Attribute;
using Ostrel::Node;

struct Call
{
    int listener;
    // The single role that triggered the call, not the mask the listener was registered with; in
    // these tests 1 is deletion, 2 a change and 4 a change of host.
    int role;
    bool operator==(const Call& o) const { return listener == o.listener && role == o.role; }
};

TEST(AttributeTest, BaseRefusesEveryValueOperation)
{
    Attribute attribute(nullptr, "plain");
    // Set to true again before each conversion, so that the false afterwards can only come from
    // the call under test.
    bool ok = true;
    EXPECT_EQ(attribute.asFloat(&ok), 0.0f);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(attribute.asInt(&ok), 0);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_TRUE(attribute.asString(&ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(attribute.set(1.0f));
    EXPECT_FALSE(attribute.set(1));
    EXPECT_FALSE(attribute.set(QStringLiteral("x")));
    EXPECT_FALSE(attribute.set(Zephrin::Vector2T<float>(1, 2)));
    EXPECT_FALSE(attribute.set(Zephrin::Vector4T<float>(1, 2, 3, 4)));
    EXPECT_FALSE(attribute.set(Ostrel::StyleValue(Ostrel::StyleValue::Component::number(1))));
    EXPECT_FALSE(attribute.isChanged());
    EXPECT_EQ(attribute.attribute("x"), nullptr);
    Ostrel::Archive archive;
    EXPECT_TRUE(attribute.serialize(archive).isNull());
    EXPECT_FALSE(attribute.isValueDefinedOnLayer(Attribute::EXPLICIT));
    EXPECT_TRUE(attribute.isValueDefinedOnLayer(Attribute::CURRENT_LAYER)) << "selectors always count as defined";
    EXPECT_TRUE(attribute.isSerializable());
}

TEST(AttributeTest, HostGivenAtConstructionFindsTheAttributeByName)
{
    // Declared before the attribute so that it is destroyed after it. An attribute leaves its host
    // when it dies, so the host does not try to destroy a stack object.
    Node host;
    Attribute member(&host, "member");
    EXPECT_EQ(member.host(), &host);
    EXPECT_EQ(host.attribute("member"), &member);
    // The lookup follows the current name; no second registration with the host is needed.
    member.setName("renamed");
    EXPECT_EQ(host.attribute("renamed"), &member);
}

TEST(AttributeTest, ListenerIdsAreConsecutiveFromOneAndNeverReused)
{
    Attribute attribute(nullptr, "a");
    const int64_t first = attribute.addListener([](Attribute*, int) {}, Attribute::ROLE_CHANGE);
    const int64_t second = attribute.addListener([](Attribute*, int) {}, Attribute::ROLE_CHANGE);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, first + 1);
    attribute.removeListener(second);
    // Removing an id a second time, or one that was never given out, does nothing. The next id is
    // 3 even though 2 is free again, so a stale id cannot hit a newer listener.
    attribute.removeListener(second);
    attribute.removeListener(-1);
    EXPECT_EQ(attribute.addListener([](Attribute*, int) {}, Attribute::ROLE_CHANGE), 3);
}

TEST(AttributeTest, ListenersAreCalledForTheirRolesInOrder)
{
    // Outlives the inner scope because the last two calls arrive while the host is being
    // destroyed.
    std::vector<Call> calls;
    {
        Node host;
        auto* attribute = new Attribute(nullptr, "a");
        auto listen = [&](int id, int roles) {
            attribute->addListener([&calls, id](Attribute*, int role) { calls.push_back({id, role}); }, roles);
        };
        listen(1, Attribute::ROLE_CHANGE);
        listen(2, Attribute::ROLE_ALL);
        listen(3, Attribute::ROLE_DELETE);
        listen(4, Attribute::ROLE_HOST);
        attribute->emitChange();
        host.addAttribute(attribute);
    } // the host destroys the attribute
    // The change reaches listeners 1 and 2, joining the host reaches 2 and 4, and the destruction
    // reaches 2 and 3. Within each event the order is that of registration.
    EXPECT_EQ(calls, (std::vector<Call>{{1, 2}, {2, 2}, {2, 4}, {4, 4}, {2, 1}, {3, 1}}));
}

TEST(AttributeTest, DeletionIsAnnouncedOnceEvenWhenEmittedEarly)
{
    int deletions = 0;
    {
        Attribute attribute(nullptr, "a");
        attribute.addListener([&](Attribute*, int) { ++deletions; }, Attribute::ROLE_DELETE);
        // The destructor must notice that the deletion has already been sent; otherwise the count
        // would be 2.
        attribute.emitDelete();
    }
    EXPECT_EQ(deletions, 1);
}

TEST(AttributeTest, ListenerMayRemoveItselfAndOthersWhileListenersRun)
{
    Attribute attribute(nullptr, "a");
    std::vector<int> calls;
    // Both ids are captured by reference, because addListener returns them only after the lambda
    // has been created.
    int64_t self = 0;
    int64_t later = 0;
    self = attribute.addListener([&](Attribute*, int) {
        calls.push_back(1);
        // The lambda goes on using its captures after removing itself, so the list has to keep the
        // function object alive until the call returns.
        attribute.removeListener(self);
        attribute.removeListener(later);
        attribute.addListener([&](Attribute*, int) { calls.push_back(3); }, Attribute::ROLE_CHANGE);
    }, Attribute::ROLE_CHANGE);
    later = attribute.addListener([&](Attribute*, int) { calls.push_back(2); }, Attribute::ROLE_CHANGE);
    attribute.emitChange();
    EXPECT_EQ(calls, std::vector<int>{1}) << "removed before reached; added during the walk waits";
    attribute.emitChange();
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

TEST(AttributeTest, AListenerThatAddsManyWhileRunningKeepsItsOwnState)
{
    struct State
    {
        Attribute attribute{nullptr, "a"};
        std::vector<int> tags;
        int runs = 0;
        int added = 0;
    } state;
    // Small enough to live inside its function object, where the list's growth would move it were it not kept.
    state.attribute.addListener([s = &state, tag = 7](Attribute*, int) {
        // Only the first run adds listeners and sends again. The nested send enters this lambda
        // with runs at 1 and skips the block, which ends the recursion.
        if (s->runs++ == 0) {
            for (int i = 0; i < 20; ++i)
                s->attribute.addListener([s](Attribute*, int) { ++s->added; }, Attribute::ROLE_CHANGE);
            s->attribute.emitChange();
        }
        // Reads the captured tag after the list has grown by twenty entries. If the growth had
        // moved or freed the running function object, this would no longer be a reliable 7.
        s->tags.push_back(tag);
    }, Attribute::ROLE_CHANGE);
    state.attribute.emitChange();
    // The nested send runs all twenty-one; the outer walk only the one it started with.
    EXPECT_EQ(state.tags, (std::vector<int>{7, 7}));
    EXPECT_EQ(state.added, 20);
    // No listeners are added this time, so the same twenty each run once more: 20 + 20 = 40.
    state.attribute.emitChange();
    EXPECT_EQ(state.tags, (std::vector<int>{7, 7, 7}));
    EXPECT_EQ(state.added, 40);
}

TEST(AttributeTest, RemoveListenersByReceiverHonoursTheRoleMask)
{
    Attribute attribute(nullptr, "a");
    Node receiver;
    Node otherReceiver;
    std::vector<Call> calls;
    attribute.addListener(&receiver, [&](Attribute*, int role) { calls.push_back({1, role}); },
                          Attribute::ROLE_CHANGE | Attribute::ROLE_DELETE);
    attribute.addListener(&otherReceiver, [&](Attribute*, int role) { calls.push_back({2, role}); }, Attribute::ROLE_CHANGE);
    // Takes away one role only. The listener stays registered for deletion, which is why it is
    // missing from the change but still gets role 1 below.
    attribute.removeListeners(&receiver, Attribute::ROLE_CHANGE);
    attribute.emitChange();
    attribute.emitDelete();
    EXPECT_EQ(calls, (std::vector<Call>{{2, 2}, {1, 1}}));
    attribute.removeListeners(&receiver);
    attribute.removeListeners(nullptr);
}

TEST(AttributeTest, ExceptionFromListenerDoesNotWedgeLaterRemovals)
{
    Attribute attribute(nullptr, "a");
    int calls = 0;
    const int64_t thrower = attribute.addListener([](Attribute*, int) { throw std::runtime_error("boom"); },
                                                  Attribute::ROLE_CHANGE);
    // The exception passes through emitChange to the caller and cuts the walk short.
    EXPECT_THROW(attribute.emitChange(), std::runtime_error);
    attribute.removeListener(thrower);
    attribute.addListener([&](Attribute*, int) { ++calls; }, Attribute::ROLE_CHANGE);
    attribute.emitChange();
    // Also proves that the thrower is gone: it came first in the list and would have thrown before
    // the counter was reached.
    EXPECT_EQ(calls, 1);
}

TEST(AttributeTest, OwnerShorthandAndSerializableFlag)
{
    Attribute shorthand(nullptr, "margin");
    Attribute component(nullptr, "margin-x");
    EXPECT_EQ(component.ownerShorthand(), nullptr);
    component.setOwnerShorthand(&shorthand);
    EXPECT_EQ(component.ownerShorthand(), &shorthand);
    component.setSerializable(false);
    EXPECT_FALSE(component.isSerializable());
}

TEST(StyleValueTest, ExpressionsEvaluatePlainNumbersAndPercentages)
{
    const float base[] = {200.0f};
    Ostrel::SimpleExpression plain(2.5f);
    EXPECT_EQ(plain.evaluate(base, 1), 2.5f);
    EXPECT_FALSE(plain.replace(1, 0)) << "only the percentage tag reinterprets the number";
    Ostrel::SimpleExpression percent(50.0f);
    // The second argument is the index of the parameter the percentage refers to: 50 percent of
    // base[0] = 200 gives 100. A negative index is refused.
    EXPECT_TRUE(percent.replace(Attribute::UNIT_PERCENTAGE, 0));
    EXPECT_EQ(percent.evaluate(base, 1), 100.0f);
    EXPECT_EQ(percent.evaluate(), 0.0f) << "a missing parameter contributes nothing";
    EXPECT_FALSE(Ostrel::SimpleExpression(1.0f).replace(Attribute::UNIT_PERCENTAGE, -1));
}

TEST(StyleValueTest, ComponentsConvertByValueType)
{
    using C = Ostrel::StyleValue::Component;
    using S = Ostrel::StyleValue;
    const C number = C::number(2.9f);
    const C percent = C::number(25.0f, Attribute::UNIT_PERCENTAGE);
    const C color = C::color(Zephrin::Vector4T<float>(1.0f, 0.5f, 0.0f, 0.5f));
    const C keyword = C::keyword("Archived");
    const C expression = C::expression(Ostrel::SimpleExpression(-7.5f));
    EXPECT_EQ(number.type(), S::TYPE_NUMBER);
    EXPECT_EQ(number.asInt(), 2) << "truncated towards zero";
    // Truncation rather than rounding down, which would give -8.
    EXPECT_EQ(expression.asInt(), -7);
    // A plain cast of NaN or of an out-of-range float to int is undefined in C++, so the
    // conversion must handle both: NaN becomes 0 and 1e20 is clamped.
    EXPECT_EQ(C::number(std::numeric_limits<float>::quiet_NaN()).asInt(), 0);
    EXPECT_EQ(C::number(1e20f).asInt(), std::numeric_limits<int>::max());
    const float base[] = {8.0f};
    // 25 percent of 8 is 2.
    EXPECT_EQ(percent.asExpr().evaluate(base, 1), 2.0f);
    EXPECT_TRUE(keyword.canConvert(S::TYPE_KEYWORD));
    EXPECT_FALSE(number.canConvert(S::TYPE_KEYWORD));
    EXPECT_TRUE(color.canConvert(S::TYPE_COLOR_PMA));
    EXPECT_EQ(keyword.asKeyword(), "Archived");
    // Asking for the wrong type gives an empty keyword instead of failing, so callers that must
    // tell the difference check canConvert first.
    EXPECT_TRUE(number.asKeyword().isEmpty());
    const Ferrow::ColorPMA pma = color.asColorPMA();
    // Premultiplied by the alpha of 0.5: red 1.0 becomes 0.5 and green 0.5 becomes 0.25, while
    // alpha itself is unchanged.
    EXPECT_FLOAT_EQ(pma.r, 0.5f);
    EXPECT_FLOAT_EQ(pma.g, 0.25f);
    EXPECT_FLOAT_EQ(pma.a, 0.5f);

    S value(number);
    value.append(keyword);
    EXPECT_EQ(value.size(), 2);
    EXPECT_TRUE(value.isNumber(0));
    EXPECT_EQ(value.asKeyword(1), "Archived");
}

} // namespace
