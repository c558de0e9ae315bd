/*
 * Checks the conversion between string lists and PostgreSQL's array text, such as {"7"}, in both
 * directions and then as a round trip. The way back has two modes, chosen by a flag: numeric
 * arrays are split at commas, others are read by their quoted parts. Round trips use the second
 * mode, as literal() puts its elements in quotes.
 */
#include "sql/PsqlArrayText.h"

#include <gtest/gtest.h>

using Korrin::PsqlArrayText;

namespace {

TEST(PsqlArrayText, LiteralsQuoteEveryElementWithoutBlanks)
{
    EXPECT_EQ(PsqlArrayText::literal({}), QStringLiteral("{}"));
    EXPECT_EQ(PsqlArrayText::literal({"(1,2)", "(3,4)"}), QStringLiteral("{\"(1,2)\",\"(3,4)\"}"));
    EXPECT_EQ(PsqlArrayText::literal({"7"}), QStringLiteral("{\"7\"}"));
    // Quotes and backslashes get a backslash in front. An empty element becomes a pair of quotes,
    // which sets it apart from no element.
    EXPECT_EQ(PsqlArrayText::literal({"a\"b", "c\\d", ""}), QStringLiteral("{\"a\\\"b\",\"c\\\\d\",\"\"}"));
}

TEST(PsqlArrayText, ElementsComeBackFromTheDatabaseForms)
{
    // Numeric reading keeps empty places, so {1,,3} has three elements; the other mode drops bare
    // words and a last element whose quote is not closed. Text lacking a brace gives nullopt,
    // unlike {}, which is an empty list.
    const struct {
        const char* text;
        bool numeric;
        std::optional<QStringList> elements;
    } cases[] = {
        {"{}", false, QStringList()},
        {"{}", true, QStringList()},
        {"{1,2.5,-3}", true, QStringList{"1", "2.5", "-3"}},
        {"{1,,3}", true, QStringList{"1", "", "3"}},
        {"{\"(1,2,3,4)\",\"(5,6,7,8)\"}", false, QStringList{"(1,2,3,4)", "(5,6,7,8)"}},
        {"{\"a\\\"b\",\"c\\\\d\"}", false, QStringList{"a\"b", "c\\d"}},
        {"{plain,\"quoted\"}", false, QStringList{"quoted"}},
        {"{\"(1,2)\",\"(3,}", false, QStringList{"(1,2)"}},
        {"[1,2]", true, std::nullopt},
        {"{1,2", true, std::nullopt},
        {"{", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PsqlArrayText::elements(QString::fromLatin1(c.text), c.numeric), c.elements);
    }
}

TEST(PsqlArrayText, ALiteralReadsBackAsItsElements)
{
    const QStringList elements{"(0.1,2)", "x\"y", "back\\slash", "", "{braces}"};
    EXPECT_EQ(PsqlArrayText::elements(PsqlArrayText::literal(elements), false), elements);
}

} // namespace
