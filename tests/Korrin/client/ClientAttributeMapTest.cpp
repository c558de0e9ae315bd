/*
 * Exercises a map that reaches one shared monitor through an attribute's address, a read id or a
 * write id. The fixture starts with an empty map and two attributes that serve as keys by address.
 * One test follows a single attribute through adding, rebinding, forgetting and erasing. The other
 * runs a table of refused adds and then looks the map over through the same lookups to see that
 * nothing moved.
 */
#include "DocumentReplicaTestSupport.h"

#include "client/AttributeMonitorSimple.h"
#include "client/ClientAttributeMap.h"

#include "ostrel/AttributeT.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

class ClientAttributeMapTest : public ClientTest::DocumentReplicaTest
{
protected:
    // Makes a new monitor on every call, so a comparison of pointers tells which one the map
    // holds.
    std::shared_ptr<Korrin::AttributeMonitor> monitor()
    {
        return std::make_shared<Korrin::AttributeMonitorSimple>(replica());
    }

    Korrin::ClientAttributeMap map;
    Ostrel::AttributeT<int> a{nullptr, "a"};
    Ostrel::AttributeT<int> b{nullptr, "b"};
};

TEST_F(ClientAttributeMapTest, EveryIdOfAnAttributeLeadsToItsOneMonitor)
{
    const auto first = monitor();
    map.addItemByLocalId(&a, first);
    map.addItemByReadId(7, &a, first);
    map.addItemByWriteId(3, &a, first);
    EXPECT_EQ(map.findObjectByLocalId(&a), first);
    EXPECT_EQ(map.findObjectByReadId(7), first);
    EXPECT_EQ(map.findObjectByWriteId(3), first);
    EXPECT_EQ(map.readIdByLocalId(&a), 7u);
    EXPECT_EQ(map.writeIdByLocalId(&a), 3u);

    // A new read id replaces the earlier one, which leads nowhere after it.
    map.addItemByReadId(8, &a, first);
    EXPECT_EQ(map.findObjectByReadId(7), nullptr);
    EXPECT_EQ(map.findObjectByReadId(8), first);

    EXPECT_TRUE(map.forgetWriteId(3));
    EXPECT_FALSE(map.forgetWriteId(3));
    // Zero is the answer for "no id", and forgetting the write id leaves the read id bound.
    EXPECT_EQ(map.writeIdByLocalId(&a), 0u);
    EXPECT_EQ(map.findObjectByReadId(8), first);

    EXPECT_EQ(map.eraseByLocalId(&a), first);
    EXPECT_EQ(map.findObjectByReadId(8), nullptr);
    EXPECT_EQ(map.eraseByLocalId(&a), nullptr);
    EXPECT_EQ(map.size(), 0u);

    // Known again, the attribute starts without ids.
    map.addItemByLocalId(&a, first);
    EXPECT_EQ(map.readIdByLocalId(&a), 0u);
    EXPECT_EQ(map.writeIdByLocalId(&a), 0u);
}

struct ConflictCase
{
    const char* name;
    std::function<void(Korrin::ClientAttributeMap&, const Ostrel::Attribute*, const Ostrel::Attribute*,
                       const std::shared_ptr<Korrin::AttributeMonitor>&)>
        add;
    const char* error;
};

// a holds a monitor under read id 1 and write id 2; b is unknown. Each case names another monitor for one of them.
TEST_F(ClientAttributeMapTest, AConflictIsRefusedAndChangesNothing)
{
    // A conflict can come from either side: read id 1 is taken by a's monitor, while read id 9 is
    // free but a already has a different monitor. The read side tells the two apart by A and B in
    // the text; the write side uses one text for both.
    const ConflictCase cases[] = {
        {"another monitor for a", [](auto& m, auto a, auto, auto& o) { m.addItemByLocalId(a, o); }, "addItemByLocalId"},
        {"read id 1 for b", [](auto& m, auto, auto b, auto& o) { m.addItemByReadId(1, b, o); }, "addItemByReadId A"},
        {"read id 9 for a", [](auto& m, auto a, auto, auto& o) { m.addItemByReadId(9, a, o); }, "addItemByReadId B"},
        {"write id 2 for b", [](auto& m, auto, auto b, auto& o) { m.addItemByWriteId(2, b, o); }, "addItemByWriteId"},
        {"write id 9 for a", [](auto& m, auto a, auto, auto& o) { m.addItemByWriteId(9, a, o); }, "addItemByWriteId"},
    };
    for (const ConflictCase& c : cases) {
        SCOPED_TRACE(c.name);
        map.clear();
        const auto held = monitor();
        map.addItemByReadId(1, &a, held);
        map.addItemByWriteId(2, &a, held);
        try {
            c.add(map, &a, &b, monitor());
            // This does not end the test, so the checks on the map below still run and show what
            // the accepted add changed.
            ADD_FAILURE() << "no conflict";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(map.size(), 1u);
        EXPECT_EQ(map.findObjectByLocalId(&a), held);
        EXPECT_EQ(map.findObjectByReadId(1), held);
        EXPECT_EQ(map.findObjectByWriteId(2), held);
        // Id 9 must not stay behind from an add that was refused because of the attribute.
        EXPECT_EQ(map.findObjectByReadId(9), nullptr);
        EXPECT_EQ(map.findObjectByWriteId(9), nullptr);
        EXPECT_EQ(map.findObjectByLocalId(&b), nullptr);
    }
}

} // namespace
