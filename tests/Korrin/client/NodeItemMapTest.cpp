#include "client/NodeItemMap.h"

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
    EXPECT_EQ(map.findByGuid("guid-a"), holder);
    EXPECT_EQ(map.findObjectByReadId(5), a);
    EXPECT_EQ(map.findObjectByWriteId(9), a);
    EXPECT_EQ(map.findObjectsByName("shape").size(), 1);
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
        EXPECT_EQ(map.findObjectsByName("shape"), QList<std::shared_ptr<Named>>{a}) << item.text;
    }
}

TEST_F(NodeItemMapTest, GuidOfTheSameObjectAgainChangesNothing)
{
    map.addItemByGuid("guid-a", 100, a);
    map.addItemByGuid("guid-a", 300, a);
    EXPECT_EQ(map.findObjectByLocalId(100), a);
    EXPECT_EQ(map.findObjectByLocalId(300), nullptr);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.findObjectsByName("shape").size(), 1);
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
    EXPECT_EQ(map.findObjectsByName("shape"), QList<std::shared_ptr<Named>>{b});
    EXPECT_EQ(map.findObjectByReadId(6), b);

    // Without a holder for the local id only the guid entry goes.
    map.eraseItem(999, "guid-c");
    EXPECT_EQ(map.findObjectByGuid("guid-c"), nullptr);
    EXPECT_EQ(map.findObjectByLocalId(300), c);
    EXPECT_EQ(map.findObjectsByName("other").size(), 1);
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

} // namespace
