/*
 * Checks how SQL names are formed from plain ones: the plural ending of table names added and
 * taken off, dashes in column names turned into underscores, and field names quoted. Pluralizing
 * and depluralizing change a byte array in place, so two small helpers take a copy and return it,
 * which lets a case be one comparison. The cases cover the empty name as well as names that hold
 * quotes and SQL text.
 */
#include "sql/SqlTableNames.h"

#include <gtest/gtest.h>

using Korrin::SqlTableNames;

namespace {

QByteArray plural(QByteArray name)
{
    SqlTableNames::pluralize(name);
    return name;
}

QByteArray singular(QByteArray name)
{
    SqlTableNames::depluralize(name);
    return name;
}

struct NameCase {
    const char* singular;
    const char* plural;
};

TEST(DocumentStoragePSQLNames, PluralizeAndDepluralizeAreInverseOnTableNames)
{
    // Names ending in canvas or index take "es"; the others take a bare "s", so "box" gives "boxs"
    // and the empty name gives "s".
    const NameCase cases[] = {
        {"canvas", "canvases"},        {"shared_canvas", "shared_canvases"}, {"canvas_item", "canvas_items"},
        {"index", "indexes"},          {"server_index", "server_indexes"},   {"note", "notes"},
        {"box", "boxs"},               {"my_canvasx", "my_canvasxs"},        {"x_", "x_s"},
        {"", "s"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.singular);
        EXPECT_EQ(plural(c.singular), c.plural);
        EXPECT_EQ(singular(c.plural), c.singular);
    }
}

TEST(DocumentStoragePSQLNames, TheIrregularWordsAreExactAndCaseSensitive)
{
    EXPECT_EQ(plural("Canvas"), "Canvass");
    EXPECT_EQ(plural("canvases"), "canvasess");
    EXPECT_EQ(singular("Canvases"), "Canvase");
    // An irregular plural read back gives its singular, whatever the singular's own plural is.
    EXPECT_EQ(singular(plural("canvase")), "canvas");
}

TEST(DocumentStoragePSQLNames, DepluralizeLeavesNamesWithoutAFinalS)
{
    for (const char* name : {"", "data", "s_x", "canvas_"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(singular(name), name);
    }
    // The last letter alone decides here, so a singular that ends in s loses it too.
    EXPECT_EQ(singular("news"), "new");
    EXPECT_EQ(singular("s"), "");
}

TEST(DocumentStoragePSQLNames, ColumnNamesTurnDashesIntoUnderscoresAndFieldNamesAreQuotedIdentifiers)
{
    // A quote inside a name is doubled in the field form but not in the column form, so the column
    // form cannot simply be put between quotes.
    const struct {
        const char* attribute;
        const char* column;
        const char* field;
    } cases[] = {
        {"background-color", "background_color", "\"background_color\""},
        {"x", "x", "\"x\""},
        {"a--b-", "a__b_", "\"a__b_\""},
        {"", "", "\"\""},
        {"say \"hi\"", "say \"hi\"", "\"say \"\"hi\"\"\""},
        {"x\"; DROP TABLE nodes; --", "x\"; DROP TABLE nodes; __", "\"x\"\"; DROP TABLE nodes; __\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attribute);
        EXPECT_EQ(SqlTableNames::toDbColumnName(c.attribute), c.column);
        EXPECT_EQ(SqlTableNames::toDbFieldName(c.attribute), c.field);
    }
}

} // namespace
