#include "core/NodeItemMap.h"

#include "support/ThrownText.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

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

template <>
struct Korrin::ItemMapTraits<Member>
{
    static constexpr const char* writeIdLocalConflict = "addItemByReadId B";

    static QByteArray nameOf(const Member& item) { return item.name; }
};

namespace {

using MemberMap = Korrin::NodeItemMap<Member, uint64_t>;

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
    EXPECT_EQ(map.addItemByWriteId(9, "guid-a", 100, a), holder);
    EXPECT_EQ(map.holderByGuid("guid-a"), holder);
    EXPECT_EQ(map.findObjectByReadId(5), a);
    EXPECT_EQ(map.findObjectByWriteId(9), a);
    EXPECT_EQ(map.findObjectsByName("shape").size(), 1u);
}

TEST_F(NodeItemMapTest, KnownReadIdMovesTheGuidEntryToTheNewGuid)
{
    const Map::HolderPtr holder = map.addItemByReadId(5, "guid-a", 100, a);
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
        EXPECT_EQ(map.findObjectByGuid("guid-b"), nullptr) << item.text;
        EXPECT_EQ(map.findObjectByLocalId(200), nullptr) << item.text;
        EXPECT_EQ(map.findObjectsByName("shape"), std::vector<std::shared_ptr<Named>>{a}) << item.text;
    }
}

TEST_F(NodeItemMapTest, GuidOfTheSameObjectAgainChangesNothing)
{
    map.addItemByGuid("guid-a", 100, a);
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
    map.addItemByReadId(6, "guid-a", 100, a);
    EXPECT_EQ(map.findObjectByReadId(5), nullptr);
    map.eraseItem(100, "guid-a");
    EXPECT_EQ(map.findObjectByReadId(6), nullptr);
    EXPECT_EQ(map.findObjectByReadId(5), nullptr);
    EXPECT_EQ(map.size(), 0u);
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
    EXPECT_EQ(map.findObjectsByName("shape"), (std::vector<std::shared_ptr<Member>>{a, b}));
    EXPECT_EQ(map.readIdByLocalId(100), 5u);
    EXPECT_EQ(map.writeIdByLocalId(200), 9u);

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
