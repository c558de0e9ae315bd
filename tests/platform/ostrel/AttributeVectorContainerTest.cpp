// Vector container attributes and their event listener lists: the events of each operation, listeners
// that change the list while it sends, and the destruction event.
#include "ostrel/AttributeVectorContainer.h"
#include "ostrel/Node.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Ostrel::AttributeEvent;
using Ostrel::AttributeEventListenerList;
using Ostrel::AttributeVectorContainer;

struct Seen
{
    uint32_t type;
    int index;
    // Needed by the vector comparisons in the assertions.
    friend bool operator==(const Seen& a, const Seen& b) { return a.type == b.type && a.index == b.index; }
};

// Lets gtest print readable events when a comparison fails. It has to sit in the same namespace as
// Seen to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << "{" << s.type << ", " << s.index << "}";
}

// Records every event of the mask that the container sends.
struct Recorder
{
    std::vector<Seen> seen;
    // The lambda captures this and is not removed when the recorder dies. The default mask leaves
    // out the destruction event, so a recorder declared after its container is not called once it
    // is gone. With a mask that includes destruction, the recorder has to outlive the container.
    uint64_t listen(Ostrel::AttributeContainerBase& container, uint32_t mask = AttributeEvent::kAllButDestroyedMask)
    {
        return container.eventListeners().addListener(mask, [this](const AttributeEvent& e) {
            seen.push_back({e.type, e.index});
        });
    }
};

TEST(AttributeVectorContainer, EachOperationSendsItsEventWithThePosition)
{
    AttributeVectorContainer<int> v(nullptr, "groups");
    Recorder recorder;
    recorder.listen(v);
    // The contents go from 1 2 3 to 1 2 3 4, then 0 1 2 3 4, then 0 2 3 4 after the erase, and end
    // as 0 20 3 4. Each event carries the position at the time of its operation; a replacement
    // reports 0.
    v.replaceAll({1, 2, 3});
    v.insertAt(3, 4);  // the end appends
    v.insertAt(0, 0);
    v.eraseAt(1);      // the former 1
    v.setAt(1, 20);
    v.setAt(1, 20);    // the same value: nothing
    EXPECT_EQ(v.values(), (std::vector<int>{0, 20, 3, 4}));
    const std::vector<Seen> expected{{AttributeEvent::REPLACED, 0}, {AttributeEvent::INSERTED, 3},
                                     {AttributeEvent::INSERTED, 0}, {AttributeEvent::ERASED, 1},
                                     {AttributeEvent::CHANGED, 1}};
    EXPECT_EQ(recorder.seen, expected);
}

TEST(AttributeVectorContainer, ReplacingAnnouncesUnlessEmptyStaysEmpty)
{
    struct Case
    {
        std::vector<float> before;
        std::vector<float> after;
        // Only emptiness decides: replacing 1.5 by an equal 1.5 still sends an event, because the
        // contents are not compared.
        size_t events;
    } cases[] = {{{}, {}, 0}, {{}, {1.5f}, 1}, {{1.5f}, {}, 1}, {{1.5f}, {1.5f}, 1}};
    for (const Case& c : cases) {
        AttributeVectorContainer<float> v(nullptr, "widths");
        // Filled before the recorder listens, so that only replaceAll is counted.
        v.storage() = c.before;
        Recorder recorder;
        recorder.listen(v);
        v.replaceAll(c.after);
        EXPECT_EQ(recorder.seen.size(), c.events) << c.before.size() << " -> " << c.after.size();
        EXPECT_EQ(v.values(), c.after);
    }
}

TEST(AttributeVectorContainer, SetAtComparesWithTheElementTypesEquality)
{
    // Bezier nodes are equal within 2^-23 per component; colours compare exactly.
    AttributeVectorContainer<Glenmar::BezierNode> points(nullptr, "points");
    points.storage().push_back({});
    Recorder pointEvents;
    pointEvents.listen(points);
    // 2^-23 is about 1.19e-7, so a difference of 1e-7 counts as equal and sends nothing, while the
    // 1e-6 below lies outside the tolerance.
    points.setAt(0, Glenmar::BezierNode({1e-7f, 0, 0}, {0, 0, 0}, {0, 0, 0}));
    EXPECT_TRUE(pointEvents.seen.empty());
    points.setAt(0, Glenmar::BezierNode({1e-6f, 0, 0}, {0, 0, 0}, {0, 0, 0}));
    EXPECT_EQ(pointEvents.seen.size(), 1u);

    AttributeVectorContainer<Ferrow::ColorPMA> colors(nullptr, "colors");
    colors.storage().push_back({0, 0, 0, 1});
    Recorder colorEvents;
    colorEvents.listen(colors);
    // The same 1e-7 that a Bezier node ignores is a change here.
    colors.setAt(0, {0, 0, 1e-7f, 1});
    EXPECT_EQ(colorEvents.seen.size(), 1u);
}

// The name is "vector:" followed by the element type as spelled in C++, with its namespace.
TEST(AttributeVectorContainer, TypeNamesTheElementType)
{
    EXPECT_EQ(AttributeVectorContainer<float>(nullptr, "a").type(), "vector:float");
    EXPECT_EQ(AttributeVectorContainer<long>(nullptr, "a").type(), "vector:long");
    EXPECT_EQ(AttributeVectorContainer<Glenmar::BezierNode>(nullptr, "a").type(), "vector:Glenmar::BezierNode");
    EXPECT_EQ(AttributeVectorContainer<Ferrow::ColorPMA>(nullptr, "a").type(), "vector:Ferrow::ColorPMA");
}

TEST(AttributeVectorContainer, DestructionIsSentFirstAndOnlyToItsMask)
{
    // The recorders and the vector are declared outside the scope of the host because the
    // destruction event writes to them.
    Recorder all;
    Recorder content;
    std::vector<long> seenAtDestruction;
    {
        Ostrel::Node host(nullptr, "canvas");
        auto* ids = new AttributeVectorContainer<long>(&host, "anchor-ids");
        ids->storage() = {7, 8};
        all.listen(*ids, 0xffffffffu);
        content.listen(*ids, AttributeEvent::kContentMask);
        // Reads the values from within the destruction event, which works only if the event is
        // sent while the storage is still intact. The copy is checked after the container is gone.
        ids->eventListeners().addListener(AttributeEvent::DESTROYED, [&](const AttributeEvent&) {
            seenAtDestruction = ids->values();
        });
        bool deletionSeen = false;
        // The general deletion notice of the attribute is sent as well; the container's own event
        // does not replace it.
        ids->addListener([&](Ostrel::Attribute*, int) { deletionSeen = true; }, Ostrel::Attribute::ROLE_DELETE);
        // Deleting an attribute that still has a host is allowed: it leaves the host, so the
        // lookup finds nothing and the host does not destroy it a second time.
        delete ids;
        EXPECT_TRUE(deletionSeen);
        EXPECT_EQ(host.attribute("anchor-ids"), nullptr);
    }
    EXPECT_EQ(all.seen, (std::vector<Seen>{{AttributeEvent::DESTROYED, 0}}));
    EXPECT_TRUE(content.seen.empty());
    EXPECT_EQ(seenAtDestruction, (std::vector<long>{7, 8}));
}

TEST(AttributeEventListenerList, MasksSelectListenersAndIdsAreNeverReused)
{
    AttributeEventListenerList list;
    std::vector<int> calls;
    const uint64_t first = list.addListener(AttributeEvent::INSERTED, [&](const AttributeEvent&) { calls.push_back(1); });
    const uint64_t second = list.addListener(AttributeEvent::kContentMask, [&](const AttributeEvent&) { calls.push_back(2); });
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    // The insertion reaches both listeners and the change only the second. The destruction reaches
    // neither, since the content mask does not include it.
    list.send(AttributeEvent::INSERTED, 0);
    list.send(AttributeEvent::CHANGED, 0);
    list.send(AttributeEvent::DESTROYED, 0);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
    list.removeListener(first);
    list.removeListener(first);  // twice is harmless
    // The id is 3 although 1 has been freed. The size of 2 counts the second listener and this
    // one.
    EXPECT_EQ(list.addListener(AttributeEvent::INSERTED, [](const AttributeEvent&) {}), 3u);
    EXPECT_EQ(list.size(), 2);
}

TEST(AttributeEventListenerList, ChangesDuringASendTakeEffectAsRemovedAtOnceAndAddedAfterwards)
{
    AttributeEventListenerList list;
    std::vector<int> calls;
    // Captured by reference, because the lambda needs ids that are assigned only after it has been
    // registered.
    uint64_t third = 0;
    uint64_t first = 0;
    first = list.addListener(AttributeEvent::ERASED, [&](const AttributeEvent&) {
        calls.push_back(1);
        // The lambda still uses its captures in the next lines, so the list must not destroy the
        // function object while it runs.
        list.removeListener(first);  // itself
        list.removeListener(third);  // a later one, not yet reached
        list.addListener(AttributeEvent::ERASED, [&](const AttributeEvent&) { calls.push_back(4); });
    });
    list.addListener(AttributeEvent::ERASED, [&](const AttributeEvent&) { calls.push_back(2); });
    third = list.addListener(AttributeEvent::ERASED, [&](const AttributeEvent&) { calls.push_back(3); });
    list.send(AttributeEvent::ERASED, 5);
    // The third listener is removed before its turn, and the new one waits for the next send.
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    calls.clear();
    list.send(AttributeEvent::ERASED, 5);
    // The first listener is gone, so no further copy of the fourth is added and the size stays at
    // 2.
    EXPECT_EQ(calls, (std::vector<int>{2, 4}));
    EXPECT_EQ(list.size(), 2);
}

} // namespace
