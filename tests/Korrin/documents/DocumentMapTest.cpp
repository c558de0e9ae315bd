/*
 * Checks that a document map keeps its two lookups, by wire id and by document id, in step when
 * entries are added, replaced and erased. Wire ids are unique and the first owner wins, while one
 * document id may occur under several wire ids and resolves to the newest.
 */
#include "documents/DocumentMap.h"

#include "documents/ServerDocument.h"

#include "brisko/TypeRegistry.h"

#include <gtest/gtest.h>

namespace Korrin {
namespace {

TEST(DocumentMapTest, FindsItemsByWireIdAndDocumentIdAndErasesBothEntries)
{
    Brisko::TypeRegistry registry;
    auto first = ServerDocument::create(registry, nullptr);
    auto second = ServerDocument::create(registry, nullptr);
    DocumentMap map;
    map.setDocumentWireId(4, "doc-a", first);
    // A wire id already present keeps its first document.
    map.setDocumentWireId(4, "doc-b", second);
    map.setDocumentWireId(5, "doc-b", second);

    ASSERT_TRUE(map.findByWireId(4));
    EXPECT_EQ(map.findByWireId(4)->document, first);
    EXPECT_EQ(map.findByDocumentId("doc-b")->wireId, 5u);
    // Three calls but two entries: the second one, for the occupied wire id 4, added nothing.
    EXPECT_EQ(map.size(), 2);

    map.eraseByDocumentId("doc-a");
    EXPECT_FALSE(map.findByWireId(4));
    map.eraseByWireId(5);
    EXPECT_FALSE(map.findByDocumentId("doc-b"));
    EXPECT_EQ(map.size(), 0);
}

TEST(DocumentMapTest, TheFirstDocumentOfAWireIdKeepsItAndAKeyPointsAtItsLatestItem)
{
    Brisko::TypeRegistry registry;
    const auto one = ServerDocument::create(registry, nullptr);
    const auto two = ServerDocument::create(registry, nullptr);
    DocumentMap map;
    map.setDocumentWireId(5, "a", one);
    map.setDocumentWireId(5, "b", two);
    EXPECT_EQ(map.findByWireId(5)->document, one);
    EXPECT_EQ(map.findByDocumentId("b"), nullptr);

    // Document id "a" now has items under 5 and 6. The lookup by id moves to 6, but the item under
    // 5 stays, hence a size of 2.
    map.setDocumentWireId(6, "a", two);
    EXPECT_EQ(map.findByDocumentId("a")->wireId, 6u);
    EXPECT_EQ(map.findByWireId(5)->documentId, "a");
    EXPECT_EQ(map.size(), 2);

    // Removing the older wire id keeps the key on its newer item.
    map.eraseByWireId(5);
    EXPECT_FALSE(map.containsWireId(5));
    EXPECT_EQ(map.findByDocumentId("a")->wireId, 6u);
    map.eraseByWireId(6);
    EXPECT_EQ(map.findByDocumentId("a"), nullptr);
}

} // namespace
} // namespace Korrin
