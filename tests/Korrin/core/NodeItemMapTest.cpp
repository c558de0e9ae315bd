/*
 * Checks how one map files shared items under a local id, a read id, a write id, one or more guids
 * and a name, and how an erase takes those keys away again. An add call finds the holder already
 * there, extends it, makes a new one, or throws std::invalid_argument with the map unchanged.
 * Small cases fix these rules for two item types, the second with its own ItemMapTraits. Two large
 * cases repeat the calls over thousands of nodes, one erasing them in shuffled order, the other
 * watching the capacity of the indexes while they fill.
 */
#include "core/NodeItemMap.h"

#include "support/ThrownText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

// Hands out its name through name() and has no ItemMapTraits specialisation here, so it exercises
// the map's default way of reading a name; Member below takes the other way.
struct Named
{
    explicit Named(const QByteArray& n)
        : m_name(n)
    {
    }
    const QByteArray& name() const { return m_name; }
    QByteArray m_name;
};

using Map = Korrin::NodeItemMap<Named, long>;

// An item that keeps its name in a member and fails a write id on a taken local id with the read-id text,
// as the server's nodes do.
struct Member
{
    explicit Member(const QByteArray& n)
        : name(n)
    {
    }
    QByteArray name;
};

} // namespace

// The unnamed namespace is closed around this because a specialisation of a Korrin template cannot
// be declared inside it. It must also stand before the first use that would instantiate the traits
// for Member.
template <>
struct Korrin::ItemMapTraits<Member>
{
    // Thrown when a write id is added for a local id that another object holds. A write id that is
    // itself taken still gives "addItemByWriteId".
    static constexpr const char* writeIdLocalConflict = "addItemByReadId B";

    static QByteArray nameOf(const Member& item) { return item.name; }
};

namespace {

using MemberMap = Korrin::NodeItemMap<Member, uint64_t>;

// a and b are distinct objects with the same name, so a lookup by name shows which of them was
// registered, while c has a name of its own. Each test gets a new fixture and so starts with an
// empty map.
class NodeItemMapTest : public ::testing::Test
{
protected:
    std::shared_ptr<Named> a = std::make_shared<Named>("shape");
    std::shared_ptr<Named> b = std::make_shared<Named>("shape");
    std::shared_ptr<Named> c = std::make_shared<Named>("other");
    Map map;
};

TEST_F(NodeItemMapTest, ReadIdRegistersGuidAndNameOnce)
{
    const Map::HolderPtr holder = map.addItemByReadId(5, "guid-a", 100, a);
    EXPECT_EQ(map.addItemByReadId(5, "guid-a", 100, a), holder);
    // A write id for a known guid, local id and object joins the existing holder, so one holder
    // answers to 5, 9 and "guid-a". The single entry under "shape" shows that three adds filed the
    // name once.
    EXPECT_EQ(map.addItemByWriteId(9, "guid-a", 100, a), holder);
    EXPECT_EQ(map.holderByGuid("guid-a"), holder);
    EXPECT_EQ(map.findObjectByReadId(5), a);
    EXPECT_EQ(map.findObjectByWriteId(9), a);
    EXPECT_EQ(map.findObjectsByName("shape").size(), 1u);
}

TEST_F(NodeItemMapTest, KnownReadIdMovesTheGuidEntryToTheNewGuid)
{
    const Map::HolderPtr holder = map.addItemByReadId(5, "guid-a", 100, a);
    // The same read id, local id and object with another guid is no conflict: the holder gains
    // "guid-b", and "guid-a" goes on leading to the same object.
    EXPECT_EQ(map.addItemByReadId(5, "guid-b", 100, a), holder);
    EXPECT_EQ(map.findObjectByGuid("guid-b"), a);
    EXPECT_EQ(map.findObjectByGuid("guid-a"), a);
}

TEST_F(NodeItemMapTest, ConflictsAreRefusedBeforeAnythingChanges)
{
    map.addItemByReadId(5, "guid-a", 100, a);
    map.addItemByWriteId(9, "guid-a", 100, a);
    struct Case
    {
        const char* text;
        std::function<void()> call;
    };
    // Each call offers b with one key that a already holds, next to keys that are free. The first
    // reuses read id 5 with the free local id 200, the second reuses local id 100 with the free
    // read id 6, and the text tells the two apart.
    const std::vector<Case> cases = {
        {"addItemByReadId A2", [&] { map.addItemByReadId(5, "guid-b", 200, b); }},
        {"addItemByReadId B2", [&] { map.addItemByReadId(6, "guid-b", 100, b); }},
        {"addItemByWriteId", [&] { map.addItemByWriteId(9, "guid-b", 200, b); }},
        {"addItemByWriteId", [&] { map.addItemByWriteId(10, "guid-b", 100, b); }},
        {"Guid already present in map", [&] { map.addItemByGuid("guid-a", 200, b); }},
        {"Guid already present in map B", [&] { map.addItemByGuid("guid-b", 100, b); }},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>(item.call), item.text);
        EXPECT_EQ(map.size(), 1u) << item.text;
        // The free keys of the refused call must not have been entered either. As b is also named
        // "shape", a name filed before the check would show up as a second entry in the list
        // below.
        EXPECT_EQ(map.findObjectByGuid("guid-b"), nullptr) << item.text;
        EXPECT_EQ(map.findObjectByLocalId(200), nullptr) << item.text;
        EXPECT_EQ(map.findObjectsByName("shape"), std::vector<std::shared_ptr<Named>>{a}) << item.text;
    }
}

TEST_F(NodeItemMapTest, GuidOfTheSameObjectAgainChangesNothing)
{
    map.addItemByGuid("guid-a", 100, a);
    // A known guid with the same object is accepted, even with another local id, but 300 is not
    // entered. With a different object the same call throws, as the conflict cases show.
    map.addItemByGuid("guid-a", 300, a);
    EXPECT_EQ(map.findObjectByLocalId(100), a);
    EXPECT_EQ(map.findObjectByLocalId(300), nullptr);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.findObjectsByName("shape").size(), 1u);
}

TEST_F(NodeItemMapTest, EraseDropsEveryKeyOfTheHolderAndOnlyItsName)
{
    map.addItemByReadId(5, "guid-a", 100, a);
    map.addItemByWriteId(9, "guid-a", 100, a);
    map.addItemByReadId(6, "guid-b", 200, b);
    map.addItemByGuid("guid-c", 300, c);

    // Only the local id and the guid are passed, yet read id 5 and write id 9 go too, since they
    // are found through the holder of local id 100. The equally named b must stay in the name
    // list.
    map.eraseItem(100, "guid-a");
    EXPECT_EQ(map.findObjectByLocalId(100), nullptr);
    EXPECT_EQ(map.findObjectByReadId(5), nullptr);
    EXPECT_EQ(map.findObjectByWriteId(9), nullptr);
    EXPECT_EQ(map.findObjectByGuid("guid-a"), nullptr);
    EXPECT_EQ(map.findObjectsByName("shape"), std::vector<std::shared_ptr<Named>>{b});
    EXPECT_EQ(map.findObjectByReadId(6), b);

    // Without a holder for the local id only the guid entry goes.
    map.eraseItem(999, "guid-c");
    EXPECT_EQ(map.findObjectByGuid("guid-c"), nullptr);
    EXPECT_EQ(map.findObjectByLocalId(300), c);
    EXPECT_EQ(map.findObjectsByName("other").size(), 1u);
}

TEST_F(NodeItemMapTest, AReintroducedNodeLeavesNoStaleReadIdAfterErase)
{
    map.addItemByReadId(5, "guid-a", 100, a);
    // The node comes back under read id 6, which replaces 5 at once. If 5 were kept, it could
    // still lead to the object after the erase.
    map.addItemByReadId(6, "guid-a", 100, a);
    EXPECT_EQ(map.findObjectByReadId(5), nullptr);
    map.eraseItem(100, "guid-a");
    EXPECT_EQ(map.findObjectByReadId(6), nullptr);
    EXPECT_EQ(map.findObjectByReadId(5), nullptr);
    EXPECT_EQ(map.size(), 0u);
}

TEST_F(NodeItemMapTest, AGuidBoundAnewLeadsToItsNewHolderAfterTheOldOneIsErased)
{
    map.addItemByReadId(5, "guid-a", 100, a);
    map.addItemByReadId(6, "guid-b", 100, a);
    // Adding by read id does not refuse a guid that leads elsewhere: "guid-a" now belongs to the
    // holder of local id 200. The holder of 100 had both guids before, so its erase must drop
    // "guid-b" but leave "guid-a" alone.
    map.addItemByReadId(7, "guid-a", 200, b);
    map.addItemByGuid("guid-c", 300, c);

    EXPECT_EQ(map.eraseByLocalId(100), a);
    EXPECT_EQ(map.findObjectByGuid("guid-a"), b);
    EXPECT_EQ(map.findObjectByGuid("guid-b"), nullptr);

    // eraseItem drops the guid given wherever it leads; the erased holder's own guid entry stays.
    map.eraseItem(300, "guid-a");
    EXPECT_EQ(map.findObjectByGuid("guid-c"), c);
    EXPECT_EQ(map.findObjectByLocalId(200), b);
    // b lost its guid entry above but is still filed under local id 200, so it can be erased by
    // that. What remains is "guid-c", which the call with the unknown local id 999 removes.
    EXPECT_EQ(map.eraseByLocalId(200), b);
    EXPECT_EQ(map.findObjectByGuid("guid-c"), c);
    map.eraseItem(999, "guid-c");
    EXPECT_TRUE(map.byGuid().isEmpty());
    EXPECT_EQ(map.size(), 0u);
}

// A large subscribed document forgotten node by node, in a shuffled order: every step drops exactly the
// node's keys, and the maps end empty.
TEST(NodeItemMapEraseTest, ErasingManyNodesOneByOneKeepsTheMapsConsistent)
{
    constexpr long kCount = 100000;
    // The names are shared by i % 97, so each one covers 1030 or 1031 nodes, and an erase has to
    // pick the right object out of a long list.
    constexpr long kNames = 97;
    Map map;
    map.reserve(kCount);
    std::vector<std::shared_ptr<Named>> objects;
    objects.reserve(kCount);
    const auto guidOf = [](long i) { return QByteArray("guid-") + QByteArray::number(qlonglong(i)); };
    // Every tenth node also carries a second guid, as a node whose guid was reassigned does.
    const auto secondGuidOf = [](long i) { return QByteArray("second-") + QByteArray::number(qlonglong(i)); };
    for (long i = 0; i < kCount; ++i) {
        objects.push_back(std::make_shared<Named>("name-" + QByteArray::number(qlonglong(i % kNames))));
        // Read and write ids run one ahead of the local id, so node 0 has id 1 and a mix-up of the
        // two kinds of key would be noticed.
        const uint32_t id = uint32_t(i + 1);
        map.addItemByReadId(id, guidOf(i), i, objects.back());
        if (i % 2 == 0)
            map.addItemByWriteId(id, guidOf(i), i, objects.back());
        if (i % 10 == 0)
            map.addItemByReadId(id, secondGuidOf(i), i, objects.back());
    }
    ASSERT_EQ(map.size(), size_t(kCount));
    // 100000 first guids and 10000 second ones make 110000 entries, while the number of holders
    // stays at 100000.
    ASSERT_EQ(map.byGuid().size(), kCount + kCount / 10);

    std::vector<long> order(kCount);
    for (long i = 0; i < kCount; ++i)
        order[size_t(i)] = i;
    // The fixed seed makes a failing order repeatable with the same standard library.
    std::shuffle(order.begin(), order.end(), std::mt19937(20261216));

    int guids = map.byGuid().size();
    for (size_t step = 0; step < order.size(); ++step) {
        const long i = order[step];
        const uint32_t id = uint32_t(i + 1);
        // Nodes with two guids go through eraseByLocalId, which drops both. eraseItem drops just
        // the guid it is given and would leave the other one behind.
        const bool two = i % 10 == 0;
        // A node with one guid is also erased the way the client drops a monitor, by local id and guid.
        if (!two && step % 3 == 0)
            map.eraseItem(i, guidOf(i));
        else
            ASSERT_EQ(map.eraseByLocalId(i), objects[size_t(i)]) << i;
        guids -= two ? 2 : 1;
        ASSERT_EQ(map.findObjectByLocalId(i), nullptr) << i;
        ASSERT_EQ(map.findObjectByReadId(id), nullptr) << i;
        ASSERT_EQ(map.findObjectByWriteId(id), nullptr) << i;
        ASSERT_EQ(map.findObjectByGuid(guidOf(i)), nullptr) << i;
        ASSERT_EQ(map.findObjectByGuid(secondGuidOf(i)), nullptr) << i;
        // step counts from 0, so after the first erase 99999 nodes must be left.
        ASSERT_EQ(map.size(), order.size() - step - 1) << i;
        ASSERT_EQ(map.byGuid().size(), guids) << i;

        if (step == order.size() / 2) {
            // Half-way, every node not yet erased is still found under each of its keys and its name.
            std::vector<size_t> named(kNames, 0);
            // Covers the 49999 nodes still present after step 50000. This pass over all survivors
            // runs once, as repeating it at every step would make the work quadratic.
            for (size_t later = step + 1; later < order.size(); ++later) {
                const long j = order[later];
                const std::shared_ptr<Named>& object = objects[size_t(j)];
                ASSERT_EQ(map.findObjectByLocalId(j), object) << j;
                ASSERT_EQ(map.findObjectByReadId(uint32_t(j + 1)), object) << j;
                // Write ids were given to even nodes alone, so an odd node must give null here.
                ASSERT_EQ(map.findObjectByWriteId(uint32_t(j + 1)), j % 2 == 0 ? object : nullptr) << j;
                ASSERT_EQ(map.findObjectByGuid(guidOf(j)), object) << j;
                ASSERT_EQ(map.findObjectByGuid(secondGuidOf(j)), j % 10 == 0 ? object : nullptr) << j;
                ++named[size_t(j % kNames)];
            }
            for (long n = 0; n < kNames; ++n)
                ASSERT_EQ(map.findObjectsByName("name-" + QByteArray::number(qlonglong(n))).size(), named[size_t(n)])
                    << n;
        }
    }
    EXPECT_TRUE(map.byGuid().isEmpty());
    EXPECT_TRUE(map.byLocalId().empty());
    EXPECT_TRUE(map.byReadId().empty());
    EXPECT_TRUE(map.byWriteId().empty());
    for (long n = 0; n < kNames; ++n)
        EXPECT_TRUE(map.findObjectsByName("name-" + QByteArray::number(qlonglong(n))).empty()) << n;
}

class MemberNodeItemMapTest : public ::testing::Test
{
protected:
    std::shared_ptr<Member> a = std::make_shared<Member>("shape");
    std::shared_ptr<Member> b = std::make_shared<Member>("shape");
    MemberMap map;
};

TEST_F(MemberNodeItemMapTest, TraitsGiveTheNameAndTheWriteIdConflictText)
{
    map.addItemByReadId(5, "guid-a", 100, a);
    map.addItemByWriteId(9, "guid-b", 200, b);
    // The comparison also fixes the order of the list: a was added first and comes first.
    EXPECT_EQ(map.findObjectsByName("shape"), (std::vector<std::shared_ptr<Member>>{a, b}));
    EXPECT_EQ(map.readIdByLocalId(100), 5u);
    EXPECT_EQ(map.writeIdByLocalId(200), 9u);

    // Local id 100 belongs to a, so write id 10 fails on the local id and gives the text from the
    // traits. The next call uses the free local id 300 but the taken write id 9.
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { map.addItemByWriteId(10, "guid-c", 100, b); }),
              "addItemByReadId B");
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { map.addItemByWriteId(9, "guid-c", 300, a); }),
              "addItemByWriteId");
    EXPECT_EQ(map.findObjectByGuid("guid-c"), nullptr);
    EXPECT_EQ(map.findObjectByWriteId(10), nullptr);
    EXPECT_EQ(map.size(), 2u);
}

TEST_F(MemberNodeItemMapTest, EraseByLocalIdDropsEveryGuidAndTheName)
{
    map.addItemByReadId(5, "guid-a", 100, a);
    // The second guid arrives with a write id instead of a read id and still joins the holder of
    // local id 100, because the object is the same.
    map.addItemByWriteId(9, "guid-a2", 100, a);
    map.addItemByWriteId(7, "guid-b", 200, b);

    EXPECT_EQ(map.eraseByLocalId(100), a);
    EXPECT_EQ(map.findObjectByGuid("guid-a"), nullptr);
    EXPECT_EQ(map.findObjectByGuid("guid-a2"), nullptr);
    EXPECT_EQ(map.findObjectByReadId(5), nullptr);
    EXPECT_EQ(map.findObjectByWriteId(9), nullptr);
    EXPECT_EQ(map.findObjectsByName("shape"), std::vector<std::shared_ptr<Member>>{b});
    EXPECT_EQ(map.byGuid().size(), 1);

    // An unknown local id changes nothing.
    EXPECT_EQ(map.eraseByLocalId(100), nullptr);
    EXPECT_EQ(map.findObjectByGuid("guid-b"), b);
    EXPECT_EQ(map.eraseByLocalId(200), b);
    EXPECT_TRUE(map.findObjectsByName("shape").empty());
    EXPECT_TRUE(map.byGuid().isEmpty());
    EXPECT_TRUE(map.byWriteId().empty());
}

} // namespace

namespace {

// Filled by write ids and grown ahead whenever it says it is near its growth (as a server does, a little
// later), no index of a map past its first few entries rehashes within an insertion, and every entry is still
// found by each of its keys.
TEST(NodeItemMapGrowth, GrownAheadWhenNearNoInsertionRehashes)
{
    MemberMap map;
    std::vector<std::shared_ptr<Member>> members;
    // Gives how many entries each watched index can hold at present, so a changed number means
    // that the index has grown. The read id index is left out because this test adds by write id
    // alone.
    const auto capacities = [&] {
        return std::vector<size_t>{map.byLocalId().max_load(), map.byWriteId().max_load(),
                                   size_t(map.byGuid().capacity())};
    };
    int growths = 0;
    bool pending = false;
    // Up to three insertions pass between the request and the growth: asked for at the end of
    // round 4, it runs at the start of round 8, after 5, 6 and 7. nearGrowth() must therefore
    // report early enough to leave room for them.
    for (uint64_t i = 1; i <= 5000; ++i) {
        // The growth runs a few insertions after the map asked for it.
        if (pending && i % 4 == 0) {
            map.growAhead();
            pending = false;
            ++growths;
        }
        // Taken after growAhead(), so a difference below can come from the insertion alone.
        const std::vector<size_t> before = capacities();
        members.push_back(std::make_shared<Member>("m" + QByteArray::number(qulonglong(i))));
        map.addItemByWriteId(uint32_t(i), "g" + QByteArray::number(qulonglong(i)), i, members.back());
        if (i > 64) {
            ASSERT_EQ(capacities(), before) << "insertion " << i << " rehashed";
        }
        pending = pending || map.nearGrowth();
    }
    // Shows that the map was really grown in several steps and did not simply start out large
    // enough for 5000 entries.
    EXPECT_GE(growths, 6);
    for (uint64_t i = 1; i <= 5000; ++i) {
        const QByteArray n = QByteArray::number(qulonglong(i));
        ASSERT_EQ(map.findObjectByWriteId(uint32_t(i)), members[i - 1]) << i;
        ASSERT_EQ(map.findObjectByLocalId(i), members[i - 1]) << i;
        ASSERT_EQ(map.findObjectByGuid("g" + n), members[i - 1]) << i;
        ASSERT_EQ(map.findObjectsByName("m" + n).size(), 1u) << i;
    }
    const std::vector<size_t> settled = capacities();
    if (!map.nearGrowth()) {
        map.growAhead();
        EXPECT_EQ(capacities(), settled) << "a map not near its growth stays as it is";
    }
}

} // namespace
