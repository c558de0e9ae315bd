/*
 * Checks two name tables built from literal entries: EnumNames, which maps names to numbers and
 * back, and FlagNames, which maps names to bit masks and sets up aliases for marked entries. Both
 * lower-case and sort their names once, while being built, and are only read afterwards. A flag
 * name refers to its aliases by index into aliases(), which is in name order, so adding a name to
 * a table can shift the indices expected here.
 */
#include "ostrel/EnumNames.h"
#include "ostrel/FlagNames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Ostrel::EnumName;
using Ostrel::EnumNames;
using Ostrel::FlagName;
using Ostrel::FlagNames;

TEST(EnumNamesTest, BuildsSortedLowerCaseTableUpToNullName)
{
    // The null name ends the table although the count says 4, so "never" is not read.
    const EnumName entries[] = {{"Zeta", 1}, {"alpha", 2}, {nullptr, 3}, {"never", 4}};
    const EnumNames names(entries, 4);
    ASSERT_EQ(names.names().size(), 2u);
    EXPECT_EQ(names.names()[0], EnumNames::Pair("alpha", 2));
    EXPECT_EQ(names.names()[1], EnumNames::Pair("zeta", 1));
}

TEST(EnumNamesTest, LookupsAreExactAndReportMisses)
{
    // Names are lower-cased when the table is built, but the text looked up is not, so "Archived"
    // misses its own entry. A miss reports value 0, which is also the real value of
    // "active_autosave"; only the found member tells the two apart.
    const EnumNames names{{"Archived", 2}, {"active_autosave", 0}};
    struct Case {
        const char* name;
        int32_t value;
        bool found;
    };
    const Case cases[] = {
        {"archived", 2, true}, {"Archived", 0, false}, {"active_autosave", 0, true},
        {"", 0, false},        {"archive", 0, false},  {"archivedx", 0, false},
    };
    for (const Case& c : cases) {
        const auto result = names.valueOf(c.name);
        EXPECT_EQ(result.found, c.found) << c.name;
        EXPECT_EQ(result.value, c.value) << c.name;
    }
}

TEST(EnumNamesTest, LaterDuplicateWinsAndSharedValueNamesFirstInByteOrder)
{
    const EnumNames names{{"b", 1}, {"a", 5}, {"c", 1}, {"a", 7}};
    ASSERT_EQ(names.names().size(), 3u);
    EXPECT_EQ(names.valueOf("a").value, 7);
    EXPECT_EQ(names.nameOf(1), QByteArray("b"));
    EXPECT_EQ(names.nameOf(7), QByteArray("a"));
    // The second "a" replaced 5 with 7, so no name is left for 5 and the result is empty.
    EXPECT_TRUE(names.nameOf(5).isEmpty());
}

TEST(EnumNamesTest, OrdersByPlainBytes)
{
    // '_' (0x5f) sorts before lower-case letters, digits before both.
    const EnumNames names{{"a_b", 0}, {"ab", 1}, {"a1", 2}};
    std::vector<QByteArray> order;
    for (const auto& pair : names.names())
        order.push_back(pair.first);
    // The second byte decides: '1' is 0x31, '_' is 0x5f and 'b' is 0x62.
    EXPECT_EQ(order, (std::vector<QByteArray>{"a1", "a_b", "ab"}));
}

std::vector<uint32_t> componentsOf(const FlagNames& names, const char* alias)
{
    // An unknown name or one without an alias yields {99}, so a test that expects an empty
    // component list cannot pass by mistyping the name.
    const FlagNames::FlagData* data = names.find(alias);
    if (!data || data->aliasIndex < 0)
        return {99};
    return names.aliases()[static_cast<size_t>(data->aliasIndex)].components;
}

TEST(FlagNamesTest, CompositeAliasGetsComponentsLowestBitFirst)
{
    const FlagNames names{{"AB", 3, true}, {"b", 2, true}, {"a", 1, true}};
    ASSERT_EQ(names.aliases().size(), 3u);
    // Aliases are created in name order: a, ab, b.
    EXPECT_EQ(names.aliases()[0].name, QByteArray("a"));
    EXPECT_EQ(names.aliases()[1].name, QByteArray("ab"));
    EXPECT_EQ(names.aliases()[2].name, QByteArray("b"));
    // Components are alias indices, not masks: bit 0 belongs to "a" at index 0 and bit 1 to "b" at
    // index 2, with "ab" itself between them.
    EXPECT_EQ(componentsOf(names, "ab"), (std::vector<uint32_t>{0, 2}));
    EXPECT_TRUE(componentsOf(names, "a").empty());
    EXPECT_TRUE(componentsOf(names, "b").empty());
    EXPECT_EQ(names.find("ab")->valueAliasIndex, 1);
}

TEST(FlagNamesTest, CompositeWithUncoveredBitHasNoComponents)
{
    const FlagNames names{{"x", 1, true}, {"xy", 3, true}};
    // Bit 1 of "xy" has no single-bit alias, so the list stays empty rather than holding "x"
    // alone. The alias itself still exists with its full mask.
    EXPECT_TRUE(componentsOf(names, "xy").empty());
    EXPECT_EQ(names.aliases()[1].flags, 3u);
}

TEST(FlagNamesTest, PlainNamesPointAtTheSameValueAlias)
{
    // "both" has no alias of its own but shares the mask of alias "ab"; "zero" asks for an alias
    // with mask 0 and gets none; "c" matches no alias.
    const FlagNames names{{"ab", 3, true}, {"both", 3, false}, {"zero", 0, true}, {"c", 4, false}};
    ASSERT_EQ(names.aliases().size(), 1u);
    const FlagNames::FlagData* both = names.find("both");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both->aliasIndex, -1);
    EXPECT_EQ(both->valueAliasIndex, 0);
    EXPECT_EQ(names.find("zero")->aliasIndex, -1);
    EXPECT_EQ(names.find("c")->valueAliasIndex, -1);
    EXPECT_EQ(names.find("Both"), nullptr);
    EXPECT_EQ(names.find("d"), nullptr);
}

TEST(FlagNamesTest, DuplicateNameOverwritesMaskAndKeepsAliasMark)
{
    // Both spellings become "a". The later mask 4 replaces 1, but the later false does not take
    // the alias away.
    const FlagNames names{{"a", 1, true}, {"A", 4, false}};
    ASSERT_EQ(names.names().size(), 1u);
    EXPECT_EQ(names.find("a")->flags, 4u);
    ASSERT_EQ(names.aliases().size(), 1u);
    EXPECT_EQ(names.aliases()[0].flags, 4u);
}

TEST(FlagNamesTest, LaterSameMaskAliasWinsForPlainNamesButFirstSingleBitAliasComposes)
{
    // Aliases p (1) and q (1) share a mask: plain "r" (mask 1) points at q, the later one; the
    // composite "pz" (mask 1|2) is made of p (first single-bit alias of bit 0) and z (bit 1).
    const FlagNames names{{"p", 1, true}, {"q", 1, true}, {"r", 1, false}, {"z", 2, true}, {"pz", 3, true}};
    const auto& aliases = names.aliases();
    ASSERT_EQ(aliases.size(), 4u); // p, pz, q, z
    EXPECT_EQ(aliases[static_cast<size_t>(names.find("r")->valueAliasIndex)].name, QByteArray("q"));
    // Index 0 is p and index 3 is z.
    EXPECT_EQ(componentsOf(names, "pz"), (std::vector<uint32_t>{0, 3}));
}

TEST(FlagNamesTest, EmptyTable)
{
    const FlagNames names{};
    EXPECT_TRUE(names.names().empty());
    EXPECT_TRUE(names.aliases().empty());
    EXPECT_EQ(names.find(""), nullptr);
}

} // namespace
