// The command-line parser over a node's attributes: which words set which attribute, what is left over
// and what the argument vector holds afterwards.
#include "ostrel/AttributeStringList.h"
#include "ostrel/AttributeT.h"
#include "ostrel/CmdParser.h"
#include "ostrel/Node.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Options
{
    // Must come first: the attributes register with the node in their constructors and leave it
    // when destroyed, so it has to be built before them and die after them.
    Ostrel::Node node;
    Ostrel::AttributeT<bool> flag{&node, "flag", false};
    Ostrel::AttributeT<bool> onByDefault{&node, "on-by-default", true};
    Ostrel::AttributeT<QString> text{&node, "text"};
    Ostrel::AttributeT<QStringList> list{&node, "list"};
};

struct Case
{
    const char* name;
    std::vector<const char*> words; // after argv[0]
    bool flag;
    bool onByDefault;
    QString text;
    QStringList list;
    // Expected both as the return value and as what remains in argv behind the program name.
    QStringList leftovers;
};

class CmdParserTest : public ::testing::TestWithParam<Case> {};

TEST_P(CmdParserTest, SetsTheNamedAttributesAndLeavesTheRestInOrder)
{
    const Case& c = GetParam();
    // The parser may rearrange these pointers but must not write through them, since they refer to
    // string literals.
    std::vector<char*> argv{const_cast<char*>("program")};
    for (const char* word : c.words)
        argv.push_back(const_cast<char*>(word));
    // Mirrors the arguments of main: a null pointer ends the vector and is not counted. For the
    // single word --flag the vector has 3 entries and argc is 2.
    argv.push_back(nullptr);
    int argc = int(argv.size()) - 1;
    Options options;

    // Takes argc by reference and lowers it to the words that are left.
    const QStringList leftovers = Ostrel::CmdParser::parse(argc, argv.data(), options.node);

    EXPECT_EQ(options.flag.value(), c.flag);
    EXPECT_EQ(options.onByDefault.value(), c.onByDefault);
    EXPECT_EQ(options.text.value(), c.text);
    EXPECT_EQ(options.list.value(), c.list);
    EXPECT_EQ(leftovers, c.leftovers);
    // argv[0] stays; the leftovers follow it, and the count matches.
    ASSERT_EQ(argc, 1 + c.leftovers.size());
    EXPECT_STREQ(argv[0], "program");
    // Reached only when the count matched, so neither argv nor the expected list is read past its
    // end.
    for (int i = 1; i < argc; ++i)
        EXPECT_EQ(QString::fromLocal8Bit(argv[size_t(i)]), c.leftovers[i - 1]);
}

// In TextValueMayLookLikeAnOption the word after --text is taken as its value unseen, so the text
// becomes "--flag" and the flag stays false. The no- prefix works for bool attributes only, which
// leaves --no-text over, and the empty piece in "db,,assets" is dropped.
INSTANTIATE_TEST_SUITE_P(
    Words, CmdParserTest,
    ::testing::Values(
        Case{"Nothing", {}, false, true, {}, {}, {}},
        Case{"FlagOn", {"--flag"}, true, true, {}, {}, {}},
        Case{"FlagOffByNo", {"--no-on-by-default"}, false, false, {}, {}, {}},
        Case{"TextTakesTheNextWord", {"--text", "value", "rest"}, false, true, "value", {}, {"rest"}},
        Case{"TextValueMayLookLikeAnOption", {"--text", "--flag"}, false, true, "--flag", {}, {}},
        Case{"TextWithoutValueIsLeftOver", {"--text"}, false, true, {}, {}, {"--text"}},
        Case{"ListSplitsAtCommas", {"--list", "db,,assets"}, false, true, {}, {"db", "assets"}, {}},
        Case{"UnknownOptionsAndWordsKeepTheirOrder", {"a", "--unknown", "--flag", "b"}, true, true, {}, {}, {"a", "--unknown", "b"}},
        Case{"NoBeforeAnUnknownNameIsLeftOver", {"--no-text", "--no-such"}, false, true, {}, {}, {"--no-text", "--no-such"}},
        Case{"SingleDashAndBareDoubleDashAreWords", {"-flag", "--"}, false, true, {}, {}, {"-flag", "--"}},
        Case{"LaterWordWins", {"--flag", "--no-flag", "--text", "a", "--text", "b"}, false, true, "b", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
