#include "DocumentReplicaTestSupport.h"

#include "client/AttributeMonitorSimple.h"
#include "client/ClientDocumentObjectMap.h"
#include "client/DocumentMonitor.h"
#include "client/Element.h"
#include "client/NodeMonitor.h"

#include "ostrel/AttributeT.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeindex>
#include <vector>

namespace {

class Note : public Korrin::Element
{
};

class StickyNote : public Note
{
};

class Shape : public Korrin::Element
{
};

TEST(DocumentMonitor, ListenersHearOnlyTheirExactClass)
{
    Korrin::DocumentMonitor monitor;
    const auto owner = std::make_shared<int>(0);
    std::vector<Note*> added;
    std::vector<QByteArray> changed;
    std::vector<std::pair<Note*, int64_t>> moved;
    monitor.onNodeAdded<Note>(owner, [&](Note* note) { added.push_back(note); });
    monitor.onNodeChanged<Note>(owner, [&](Note*, Ostrel::Attribute* attribute) { changed.push_back(attribute->name()); });
    monitor.onNodeReparented<Note>(owner, [&](Note* note, int64_t host) { moved.emplace_back(note, host); });

    Note note;
    StickyNote sticky;
    Shape shape;
    Ostrel::AttributeT<QString> title(nullptr, "title");
    for (Korrin::Element* element : std::vector<Korrin::Element*>{&note, &sticky, &shape}) {
        monitor.raiseNodeAdded(*element);
        monitor.raiseNodeChanged(*element, &title);
        monitor.raiseNodeReparented(*element, 7);
    }
    EXPECT_EQ(added, std::vector<Note*>{&note});
    EXPECT_EQ(changed, std::vector<QByteArray>{"title"});
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].first, &note);
    EXPECT_EQ(moved[0].second, 7);
}

TEST(DocumentMonitor, DeletedListenersGetTheGivenClassNameAndHost)
{
    Korrin::DocumentMonitor monitor;
    const auto owner = std::make_shared<int>(0);
    std::vector<std::pair<QByteArray, int64_t>> deleted;
    monitor.onNodeDeleted<Note>(owner, [&](const QByteArray& name, int64_t host) { deleted.emplace_back(name, host); });
    monitor.raiseNodeDeleted(typeid(Note), "note-1", 42);
    monitor.raiseNodeDeleted(typeid(StickyNote), "note-2", 43);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].first, QByteArray("note-1"));
    EXPECT_EQ(deleted[0].second, 42);
}

TEST(DocumentMonitor, RaisingForAnUnregisteredClassCreatesNoEntryAndExpiredOwnersAreSkipped)
{
    Korrin::DocumentMonitor monitor;
    Note note;
    monitor.raiseNodeAdded(note);
    monitor.raiseNodeDeleted(typeid(Note), "gone", 1);
    monitor.raiseNodeChanged(note, nullptr);
    monitor.raiseNodeVectorChanged(note, nullptr, nullptr);
    EXPECT_EQ(monitor.registeredClassCount(), 0u);

    int calls = 0;
    auto owner = std::make_shared<int>(0);
    monitor.onNodeAdded<Note>(owner, [&](Note*) { ++calls; });
    monitor.onNodeVectorChanged<Note>(owner, [&](Note*, Ostrel::AttributeContainerBase*, const Ostrel::AttributeEvent*) { ++calls; });
    monitor.raiseNodeAdded(note);
    monitor.raiseNodeVectorChanged(note, nullptr, nullptr);
    EXPECT_EQ(calls, 2);
    owner.reset();
    monitor.raiseNodeAdded(note);
    monitor.raiseNodeVectorChanged(note, nullptr, nullptr);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(monitor.registeredClassCount(), 2u);
}

struct ClearCase
{
    uint32_t first;
    uint32_t last;
    std::vector<uint32_t> forgotten;
};

class ObjectMapClear : public ClientTest::DocumentReplicaTest, public testing::WithParamInterface<ClearCase>
{
};

// Write ids 1..6 are bound alternately to node and attribute monitors, each also known by local and read id.
TEST_P(ObjectMapClear, ForgetsOnlyTheWriteIdsOfTheRange)
{
    const ClearCase& c = GetParam();
    Korrin::ClientDocumentObjectMap map;
    std::vector<std::unique_ptr<Ostrel::AttributeT<int>>> attributes;
    for (uint32_t id = 1; id <= 6; ++id) {
        if (id % 2 == 0) {
            attributes.push_back(std::make_unique<Ostrel::AttributeT<int>>(nullptr, "value"));
            const Ostrel::Attribute* key = attributes.back().get();
            auto monitor = std::make_shared<Korrin::AttributeMonitorSimple>(replica());
            map.attributes.addItemByReadId(100 + id, key, monitor);
            map.attributes.addItemByWriteId(id, key, monitor);
        } else {
            auto monitor = std::make_shared<Korrin::NodeMonitor>(replica(), QByteArray::number(id), "node");
            map.nodes.addItemByReadId(100 + id, QByteArray::number(id), id, monitor);
            map.nodes.addItemByWriteId(id, QByteArray::number(id), id, monitor);
        }
        map.allocateWriteId();
    }
    map.clear(c.first, c.last);
    EXPECT_EQ(map.nextWriteId, 7u);
    for (uint32_t id = 1; id <= 6; ++id) {
        const bool forgotten = std::find(c.forgotten.begin(), c.forgotten.end(), id) != c.forgotten.end();
        SCOPED_TRACE(id);
        if (id % 2 == 0) {
            const Ostrel::Attribute* key = attributes[id / 2 - 1].get();
            const auto monitor = map.attributes.findObjectByLocalId(key);
            ASSERT_TRUE(monitor);
            EXPECT_EQ(map.attributes.findObjectByReadId(100 + id), monitor);
            EXPECT_EQ(map.attributes.readIdByLocalId(key), 100 + id);
            EXPECT_EQ(map.attributes.writeIdByLocalId(key), forgotten ? 0u : id);
            EXPECT_EQ(map.attributes.findObjectByWriteId(id) == nullptr, forgotten);
        } else {
            const auto holder = map.nodes.holderByLocalId(id);
            ASSERT_TRUE(holder);
            EXPECT_EQ(map.nodes.holderByReadId(100 + id), holder);
            EXPECT_EQ(map.nodes.holderByGuid(QByteArray::number(id)), holder);
            EXPECT_EQ(holder->writeId, forgotten ? 0u : id);
            EXPECT_EQ(map.nodes.holderByWriteId(id) == nullptr, forgotten);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, ObjectMapClear,
                         testing::Values(ClearCase{5, 5, {}}, ClearCase{7, 5, {}}, ClearCase{3, 6, {3, 4, 5}},
                                         ClearCase{1, 7, {1, 2, 3, 4, 5, 6}}, ClearCase{6, 100, {6}}));

} // namespace
