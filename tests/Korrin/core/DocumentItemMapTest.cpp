/*
 * Checks that a map which finds one object by local id, read id or write id keeps those look-ups
 * in step. The addItem calls return the holder that carries both wire ids, and each test then asks
 * the look-ups what they make of it. Refused registrations are judged by look-ups taken before and
 * after the throw. The last test drives two kinds of map through the same steps and compares their
 * answers.
 */
#include "core/DocumentItemMap.h"

#include "support/ThrownText.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

struct Watched
{
    int tag = 0;
};

using Map = Korrin::DocumentItemMap<Watched, const void*>;

class DocumentItemMapTest : public ::testing::Test
{
protected:
    // Every look-up of the map, to compare before and after a refused registration.
    struct Snapshot
    {
        // otherByRead follows read id 8, which one of the refused calls tries to bind; it is null
        // beforehand and has to stay null.
        std::shared_ptr<Watched> byLocal, byRead, byWrite, otherByRead;
        uint32_t writeId;
        size_t size;
        // The shared pointers compare by address, so equal snapshots mean the same objects and not
        // merely equal contents.
        bool operator==(const Snapshot&) const = default;
    };

    Snapshot snapshot() const
    {
        return {map.findObjectByLocalId(&keyA), map.findObjectByReadId(7), map.findObjectByWriteId(3),
                map.findObjectByReadId(8), map.writeIdByLocalId(&keyA), map.size()};
    }

    // Just the addresses of these two ints matter: they are the local ids.
    int keyA = 0;
    int keyB = 0;
    std::shared_ptr<Watched> a = std::make_shared<Watched>();
    std::shared_ptr<Watched> b = std::make_shared<Watched>();
    Map map;
};

TEST_F(DocumentItemMapTest, ReadAndWriteIdsShareOneHolderWithTheLocalId)
{
    const Map::HolderPtr byRead = map.addItemByReadId(7, &keyA, a);
    const Map::HolderPtr byWrite = map.addItemByWriteId(3, &keyA, a);
    // The second call finds the holder through the local id and adds the write id to it, instead
    // of making a second one.
    EXPECT_EQ(byRead, byWrite);
    EXPECT_EQ(byRead->readId, 7u);
    EXPECT_EQ(byRead->writeId, 3u);
    EXPECT_EQ(map.holderByLocalId(&keyA), byRead);
    EXPECT_EQ(map.findObjectByReadId(7), a);
    EXPECT_EQ(map.findObjectByWriteId(3), a);
    EXPECT_EQ(map.writeIdByLocalId(&keyA), 3u);
    // Three keys lead to this item, yet it counts once: size counts items, not ids.
    EXPECT_EQ(map.size(), 1u);
}

TEST_F(DocumentItemMapTest, RegisteringTheSameTripleAgainChangesNothing)
{
    const Map::HolderPtr first = map.addItemByReadId(7, &keyA, a);
    const Snapshot before = snapshot();
    EXPECT_EQ(map.addItemByReadId(7, &keyA, a), first);
    EXPECT_EQ(map.addItemByLocalId(&keyA, a), first);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(DocumentItemMapTest, ObjectIntroducedOnlyByTheServerHasNoWriteId)
{
    map.addItemByReadId(7, &keyA, a);
    // Zero means "no write id", both for keyA, known by its read id alone, and for keyB, which was
    // never registered.
    EXPECT_EQ(map.writeIdByLocalId(&keyA), 0u);
    EXPECT_EQ(map.writeIdByLocalId(&keyB), 0u);
    EXPECT_EQ(map.findObjectByWriteId(0), nullptr);
}

TEST_F(DocumentItemMapTest, ASecondWireIdReplacesTheFirst)
{
    const Map::HolderPtr holder = map.addItemByReadId(7, &keyA, a);
    map.addItemByWriteId(3, &keyA, a);
    // The holder stays and its read id goes from 7 to 8. Id 7 must leave the index at the same
    // time, or a late look-up by 7 would still find this object.
    EXPECT_EQ(map.addItemByReadId(8, &keyA, a), holder);
    EXPECT_EQ(map.addItemByWriteId(4, &keyA, a), holder);
    EXPECT_EQ(holder->readId, 8u);
    EXPECT_EQ(holder->writeId, 4u);
    EXPECT_EQ(map.findObjectByReadId(7), nullptr);
    EXPECT_EQ(map.findObjectByWriteId(3), nullptr);
    EXPECT_EQ(map.findObjectByReadId(8), a);
    EXPECT_EQ(map.findObjectByWriteId(4), a);
    // The freed id can name another object.
    EXPECT_NE(map.addItemByReadId(7, &keyB, b), holder);
}

TEST_F(DocumentItemMapTest, ConflictsAreRefusedBeforeAnythingChanges)
{
    map.addItemByReadId(7, &keyA, a);
    map.addItemByWriteId(3, &keyA, a);
    const Snapshot before = snapshot();
    struct Case
    {
        const char* text;
        std::function<void()> call;
    };
    // The texts are the exact exception messages. For read ids they tell the causes apart: "A"
    // when id 7 already belongs to another object, "B" when id 8 is free but keyA is bound to a.
    // The two write id conflicts share one message.
    const std::vector<Case> cases = {
        {"addItemByLocalId", [&] { map.addItemByLocalId(&keyA, b); }},
        {"addItemByReadId A", [&] { map.addItemByReadId(7, &keyB, b); }},
        {"addItemByReadId B", [&] { map.addItemByReadId(8, &keyA, b); }},
        {"addItemByWriteId", [&] { map.addItemByWriteId(3, &keyB, b); }},
        {"addItemByWriteId", [&] { map.addItemByWriteId(4, &keyA, b); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>(c.call), c.text);
        // One snapshot serves all the cases, because each refusal must leave the map as the next
        // case expects it.
        EXPECT_EQ(snapshot(), before) << c.text;
    }
}

TEST_F(DocumentItemMapTest, ClearEmptiesEveryIndex)
{
    // The two items are reached by different wire ids, one by read id and one by write id, so that
    // each index has something to lose.
    map.addItemByReadId(7, &keyA, a);
    map.addItemByWriteId(3, &keyB, b);
    map.clear();
    EXPECT_EQ(map.size(), 0u);
    EXPECT_EQ(map.findObjectByReadId(7), nullptr);
    EXPECT_EQ(map.findObjectByWriteId(3), nullptr);
    EXPECT_EQ(map.findObjectByLocalId(&keyB), nullptr);
}

TEST_F(DocumentItemMapTest, EraseByLocalIdDropsEveryIndexOfTheHolder)
{
    const Map::HolderPtr holder = map.addItemByReadId(7, &keyA, a);
    map.addItemByWriteId(3, &keyA, a);
    map.addItemByReadId(8, &keyB, b);
    EXPECT_EQ(map.readIdByLocalId(&keyA), 7u);

    // The erased object is handed back, so the caller can go on using it after the map has let go.
    EXPECT_EQ(map.eraseByLocalId(&keyA), a);
    EXPECT_EQ(map.findObjectByReadId(7), nullptr);
    EXPECT_EQ(map.findObjectByWriteId(3), nullptr);
    EXPECT_EQ(map.holderByLocalId(&keyA), nullptr);
    EXPECT_EQ(map.readIdByLocalId(&keyA), 0u);
    EXPECT_EQ(map.findObjectByReadId(8), b);
    // Read id 8 of keyB is what remains; the one write id belonged to the erased item.
    EXPECT_EQ(map.byReadId().size(), 1u);
    EXPECT_TRUE(map.byWriteId().empty());

    // An unknown local id returns nothing and leaves the other item.
    EXPECT_EQ(map.eraseByLocalId(&keyA), nullptr);
    EXPECT_EQ(map.size(), 1u);
    // The holder keeps its ids: other owners of it still see what it was bound to.
    EXPECT_EQ(holder->writeId, 3u);
}

} // namespace

namespace {

// A map whose write ids its owner hands out itself keeps them in the holders alone: every look-up but the
// one by write id answers as with the index, and a local id bound to another object is still refused.
TEST(DocumentItemMapWithoutWriteIndex, HoldersCarryTheWriteIdsTheIndexedMapWouldGive)
{
    using Plain = Korrin::DocumentItemMap<Watched, const void*, Korrin::HolderT<Watched>, false>;
    int keys[3] = {};
    const std::vector<std::shared_ptr<Watched>> objects{std::make_shared<Watched>(), std::make_shared<Watched>(),
                                                        std::make_shared<Watched>()};
    Map indexed;
    Plain plain;
    // The two maps are of different types, so each step is a generic lambda that is called once
    // with either.
    const auto both = [&](auto&& step) {
        step(indexed);
        step(plain);
    };
    // After these steps keys[0] has read id 7 and write id 3, keys[1] has write id 5 in place of
    // 4, and keys[2] is gone together with read id 9. That leaves two items.
    both([&](auto& m) { m.addItemByReadId(7, &keys[0], objects[0]); });
    both([&](auto& m) { m.addItemByWriteId(3, &keys[0], objects[0]); });
    both([&](auto& m) { m.addItemByWriteId(4, &keys[1], objects[1]); });
    both([&](auto& m) { m.addItemByWriteId(5, &keys[1], objects[1]); });
    both([&](auto& m) { m.addItemByReadId(9, &keys[2], objects[2]); });
    both([&](auto& m) { m.eraseByLocalId(&keys[2]); });
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plain.writeIdByLocalId(&keys[i]), indexed.writeIdByLocalId(&keys[i]));
        EXPECT_EQ(plain.readIdByLocalId(&keys[i]), indexed.readIdByLocalId(&keys[i]));
        EXPECT_EQ(plain.findObjectByLocalId(&keys[i]), indexed.findObjectByLocalId(&keys[i]));
    }
    for (const uint32_t readId : {7u, 9u})
        EXPECT_EQ(plain.findObjectByReadId(readId), indexed.findObjectByReadId(readId)) << readId;
    EXPECT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain.writeIdByLocalId(&keys[1]), 5u);
    // Write id 6 is unused, so the refusal comes from keys[0] being bound to objects[0]. The
    // holder must still say 3 afterwards: the check has to come before the id is written.
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { plain.addItemByWriteId(6, &keys[0], objects[1]); }),
              "addItemByWriteId");
    EXPECT_EQ(plain.writeIdByLocalId(&keys[0]), 3u);
}

} // namespace
