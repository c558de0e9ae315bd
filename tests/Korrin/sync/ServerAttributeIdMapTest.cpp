#include "sync/ServerAttributeIdMap.h"

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"

#include "brisko/TypeRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Korrin {
namespace {

// Two subscribers' maps of one document's attributes, with the ids the attributes keep under the
// subscribers' slots checked against the maps after every step: an id that outlives its map entry would
// send a change under a wire id the client no longer (or never) had.
class ServerAttributeIdMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto root = std::make_shared<ServerNode>(document.get());
        document->setRootNode(root);
        for (int i = 0; i < 4; ++i) {
            attributes.push_back(
                std::make_shared<ServerAttributeSimple>(document.get(), "a" + QByteArray::number(i), 0));
            root->addChildAttribute(attributes.back(), false);
        }
        first.emplace();
        second.emplace();
        first->setSlot(0, document);
        second->setSlot(1, document);
    }

    // Every copy under a map's slot is the map's write id (0 where it has none), and nothing is left under
    // the slots no map holds.
    void expectCopiesMatch(const char* step) const
    {
        SCOPED_TRACE(step);
        for (const auto& attribute : attributes) {
            for (uint32_t slot = 0; slot < 4; ++slot) {
                uint32_t expected = 0;
                for (const std::optional<ServerAttributeIdMap>* map : {&first, &second}) {
                    if (map->has_value() && (*map)->slot() == int(slot) && attribute->belongsTo(document))
                        expected = (*map)->writeIdByLocalId(*attribute);
                }
                EXPECT_EQ(expected, attribute->subscriberWriteId(slot)) << "slot " << slot;
            }
        }
    }

    Brisko::TypeRegistry registry;
    std::shared_ptr<ServerDocument> document = ServerDocument::create(registry, nullptr);
    std::vector<std::shared_ptr<ServerAttributeSimple>> attributes;
    std::optional<ServerAttributeIdMap> first;
    std::optional<ServerAttributeIdMap> second;
};

TEST_F(ServerAttributeIdMapTest, CopiesFollowEveryChangeOfTheMaps)
{
    const auto& a = attributes;
    first->addItemByWriteId(7, a[0]->id(), a[0]);
    first->addItemByWriteId(8, a[1]->id(), a[1]);
    second->addItemByWriteId(3, a[0]->id(), a[0]);
    expectCopiesMatch("introduced");
    EXPECT_EQ(7u, first->writeIdByLocalId(*a[0]));
    EXPECT_EQ(3u, second->writeIdByLocalId(*a[0]));
    EXPECT_EQ(2u, first->size());

    // A read id leaves the write id as it is; an attribute known by read id only has no copy.
    first->addItemByReadId(40, a[0]->id(), a[0]);
    first->addItemByReadId(41, a[2]->id(), a[2]);
    expectCopiesMatch("read ids");
    EXPECT_EQ(7u, first->writeIdByLocalId(*a[0]));
    EXPECT_EQ(a[0], first->findObjectByReadId(40));
    first->addItemByWriteId(9, a[2]->id(), a[2]);
    expectCopiesMatch("a write id for an attribute known by read id");
    EXPECT_EQ(3u, first->size());

    first->eraseByLocalId(*a[1]);
    expectCopiesMatch("erased");
    EXPECT_EQ(0u, first->writeIdByLocalId(*a[1]));
    first->eraseByLocalId(*a[2]);
    expectCopiesMatch("erased with its read id");
    EXPECT_EQ(0u, first->writeIdByLocalId(*a[2]));
    EXPECT_EQ(nullptr, first->findObjectByReadId(41));

    // Another slot: the old one is left empty, the new one holds the same ids.
    first->addItemByWriteId(11, a[3]->id(), a[3]);
    first->setSlot(2, document);
    expectCopiesMatch("moved to another slot");
    EXPECT_EQ(7u, first->writeIdByLocalId(*a[0]));
    EXPECT_EQ(11u, first->writeIdByLocalId(*a[3]));
    first->setSlot(-1, document);
    expectCopiesMatch("slot given back");
    EXPECT_EQ(7u, first->writeIdByLocalId(*a[0])) << "the map itself still answers";
    EXPECT_EQ(11u, first->writeIdByLocalId(*a[3])) << "an id kept under the slot alone moved into the map";
    first->setSlot(0, document);
    expectCopiesMatch("slot taken again");
    EXPECT_EQ(11u, first->writeIdByLocalId(*a[3]));

    second->clear();
    expectCopiesMatch("cleared");
    EXPECT_EQ(0u, second->writeIdByLocalId(*a[0]));
    second->addItemByWriteId(5, a[3]->id(), a[3]);
    second.reset();
    expectCopiesMatch("destroyed");
    EXPECT_EQ(0u, a[3]->subscriberWriteId(1));
}

// An attribute of another document is kept in the map alone (its slots are that document's subscribers');
// one that moves to another document loses the ids its old document's subscribers kept under their slots.
TEST_F(ServerAttributeIdMapTest, AttributesOfOtherDocumentsAreNotCopied)
{
    const auto elsewhere = ServerDocument::create(registry, nullptr);
    const auto foreign = std::make_shared<ServerAttributeSimple>(elsewhere.get(), "f", 0);
    first->addItemByWriteId(4, foreign->id(), foreign);
    EXPECT_EQ(0u, foreign->subscriberWriteId(0));
    EXPECT_EQ(4u, first->writeIdByLocalId(*foreign));

    first->addItemByWriteId(6, attributes[0]->id(), attributes[0]);
    attributes[0]->setDocument(elsewhere.get());
    EXPECT_EQ(0u, attributes[0]->subscriberWriteId(0));
    EXPECT_EQ(0u, first->writeIdByLocalId(*attributes[0]));
    first->eraseByLocalId(*foreign);
    EXPECT_EQ(0u, first->writeIdByLocalId(*foreign));
}

// The read ids a client names its attributes by, counted up as a client does and far beyond as a peer may
// send them: each leads to its attribute until it is rebound or its attribute is forgotten, and one that
// names another attribute, or an attribute already known under another local id, is refused unchanged.
TEST_F(ServerAttributeIdMapTest, ReadIdsLeadToTheirAttributesAndConflictsChangeNothing)
{
    const auto& a = attributes;
    const uint32_t huge = 0xfffffff0u;
    first->addItemByReadId(1, a[0]->id(), a[0]);
    first->addItemByReadId(2, a[1]->id(), a[1]);
    first->addItemByReadId(huge, a[2]->id(), a[2]);
    first->addItemByWriteId(5, a[1]->id(), a[1]);
    expectCopiesMatch("bound");
    EXPECT_EQ(a[0], first->findObjectByReadId(1));
    EXPECT_EQ(a[2], first->findObjectByReadId(huge));
    EXPECT_EQ(huge, first->readIdByLocalId(*a[2]));
    EXPECT_EQ(nullptr, first->findObjectByReadId(3));

    struct Conflict
    {
        const char* name;
        uint32_t readId;
        size_t attribute;
        uint64_t localId;
        const char* text;
    };
    const std::vector<Conflict> conflicts{
        {"a bound read id for another attribute", 2, 3, a[3]->id(), "addItemByReadId A"},
        {"a huge bound read id for another attribute", huge, 0, a[0]->id(), "addItemByReadId A"},
        {"a new read id on a local id that holds another attribute", 9, 3, a[1]->id(), "addItemByReadId B"},
    };
    for (const Conflict& c : conflicts) {
        SCOPED_TRACE(c.name);
        try {
            first->addItemByReadId(c.readId, c.localId, a[c.attribute]);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(c.text, e.what());
        }
        EXPECT_EQ(a[1], first->findObjectByReadId(2));
        EXPECT_EQ(a[2], first->findObjectByReadId(huge));
        EXPECT_EQ(nullptr, first->findObjectByReadId(9));
        EXPECT_EQ(5u, first->writeIdByLocalId(*a[1]));
        EXPECT_EQ(3u, first->size());
    }
    try {
        first->addItemByWriteId(6, a[1]->id(), a[3]);
        ADD_FAILURE() << "a write id on a local id that holds another attribute was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("addItemByReadId B", e.what());
    }
    expectCopiesMatch("refused");

    // A new read id for a known attribute replaces its old one; forgetting it frees its read id.
    first->addItemByReadId(7, a[1]->id(), a[1]);
    EXPECT_EQ(nullptr, first->findObjectByReadId(2));
    EXPECT_EQ(a[1], first->findObjectByReadId(7));
    EXPECT_EQ(5u, first->writeIdByLocalId(*a[1])) << "the write id stays";
    first->eraseByLocalId(*a[2]);
    EXPECT_EQ(nullptr, first->findObjectByReadId(huge));
    first->addItemByReadId(huge, a[3]->id(), a[3]);
    EXPECT_EQ(a[3], first->findObjectByReadId(huge));
    first->eraseByLocalId(*a[1]);
    expectCopiesMatch("forgotten");
    EXPECT_EQ(nullptr, first->findObjectByReadId(7));
    EXPECT_EQ(0u, a[1]->subscriberWriteId(0));
    EXPECT_EQ(2u, first->size());
}

// A writer's map of many attributes, named by read ids counting up and each given a write id, as a client
// writing a large canvas fills it: every id answers until the attributes are forgotten one by one.
TEST_F(ServerAttributeIdMapTest, AWritersManyAttributesKeepBothIds)
{
    const auto root = document->rootNode();
    std::vector<std::shared_ptr<ServerAttributeSimple>> many;
    for (uint32_t i = 0; i < 3000; ++i) {
        many.push_back(std::make_shared<ServerAttributeSimple>(document.get(), "m" + QByteArray::number(i), 0));
        root->addChildAttribute(many.back(), false);
        first->addItemByReadId(i + 1, many.back()->id(), many.back());
        first->addItemByWriteId(10000 + i, many.back()->id(), many.back());
    }
    for (uint32_t i = 0; i < many.size(); ++i) {
        ASSERT_EQ(many[i], first->findObjectByReadId(i + 1));
        ASSERT_EQ(i + 1, first->readIdByLocalId(*many[i]));
        ASSERT_EQ(10000 + i, first->writeIdByLocalId(*many[i]));
        ASSERT_EQ(10000 + i, many[i]->subscriberWriteId(0));
    }
    first->setSlot(3, document);
    for (uint32_t i = 0; i < many.size(); ++i)
        ASSERT_EQ(10000 + i, many[i]->subscriberWriteId(3));
    for (uint32_t i = 0; i < many.size(); i += 2)
        first->eraseByLocalId(*many[i]);
    for (uint32_t i = 0; i < many.size(); ++i) {
        ASSERT_EQ(i % 2 ? many[i] : nullptr, first->findObjectByReadId(i + 1));
        ASSERT_EQ(i % 2 ? 10000 + i : 0, many[i]->subscriberWriteId(3));
    }
    EXPECT_EQ(many.size() / 2, first->size());
}

// The entries of forgotten attributes are taken by the attributes named after them: each id answers for
// its own attribute only, and no forgotten read id leads to the attribute that took its entry.
TEST_F(ServerAttributeIdMapTest, EntriesOfForgottenAttributesAnswerOnlyForTheirNewAttributes)
{
    constexpr uint32_t kCount = 700;
    const auto root = document->rootNode();
    std::vector<std::shared_ptr<ServerAttributeSimple>> many;
    const auto add = [&](uint32_t i) {
        many.push_back(std::make_shared<ServerAttributeSimple>(document.get(), "r" + QByteArray::number(i), 0));
        root->addChildAttribute(many.back(), false);
        first->addItemByReadId(i + 1, many.back()->id(), many.back());
        first->addItemByWriteId(50000 + i, many.back()->id(), many.back());
    };
    for (uint32_t i = 0; i < kCount; ++i)
        add(i);
    for (uint32_t i = 0; i < kCount; i += 2)
        first->eraseByLocalId(*many[i]);
    for (uint32_t i = kCount; i < 2 * kCount; ++i)
        add(i);
    ASSERT_EQ(kCount / 2 + kCount, first->size());
    for (uint32_t i = 0; i < many.size(); ++i) {
        SCOPED_TRACE(i);
        const bool kept = i >= kCount || i % 2 == 1;
        ASSERT_EQ(kept ? many[i] : nullptr, first->findObjectByReadId(i + 1));
        ASSERT_EQ(kept ? i + 1 : 0, first->readIdByLocalId(*many[i]));
        ASSERT_EQ(kept ? 50000 + i : 0, first->writeIdByLocalId(*many[i]));
        ASSERT_EQ(kept ? 50000 + i : 0, many[i]->subscriberWriteId(0));
    }
    // A forgotten attribute's read id named again leads to the attribute that takes it.
    first->addItemByReadId(1, attributes[3]->id(), attributes[3]);
    EXPECT_EQ(attributes[3], first->findObjectByReadId(1));
}

// An attribute the client named stays answerable by its read id after the server took it off its node,
// until the client's map forgets it: the map holds it, and its read id then leads to the attribute that
// takes it.
TEST_F(ServerAttributeIdMapTest, AnAttributeTheServerDroppedStaysAnswerableUntilForgotten)
{
    const auto root = document->rootNode();
    auto dropped = std::make_shared<ServerAttributeSimple>(document.get(), "dropped", 0);
    root->addChildAttribute(dropped, false);
    first->addItemByReadId(30, dropped->id(), dropped);
    first->addItemByWriteId(12, dropped->id(), dropped);
    root->removeChildAttribute("dropped", false);
    const std::weak_ptr<ServerAttributeSimple> weak = dropped;
    dropped.reset();
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(weak.lock(), first->findObjectByReadId(30));
    EXPECT_EQ(30u, first->readIdByLocalId(*weak.lock()));
    EXPECT_EQ(12u, first->writeIdByLocalId(*weak.lock()));

    first->eraseByLocalId(*weak.lock());
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(nullptr, first->findObjectByReadId(30));
    first->addItemByReadId(30, attributes[2]->id(), attributes[2]);
    EXPECT_EQ(attributes[2], first->findObjectByReadId(30));
    expectCopiesMatch("read id taken again");
}

} // namespace
} // namespace Korrin
