// The name rules of the folder tree: comparison, free names in both styles, and the copy state.
#include "folders/CopyState.h"
#include "folders/Folder.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

namespace {

using Brevia::Folder;

// A true result from compareNames means "the same name"; it is not an ordering. The rows fix two
// limits: outer spaces are dropped but inner ones count, so "Plan A" and "PlanA" differ, and case
// is ignored beyond ASCII, as the Greek and umlaut rows show.
TEST(FolderNames, CompareNamesIgnoresSurroundingSpaceAndCase)
{
    struct Case
    {
        QString a;
        QString b;
        bool equal;
    };
    const Case cases[] = {
        {"Plan", "Plan", true},
        {"Plan", "  plan ", true},
        {"PLAN", "plan", true},
        {QString::fromUtf8("Ärger"), QString::fromUtf8("ärger"), true},
        {QString::fromUtf8("ΣΟΦΙΑ"), QString::fromUtf8("σοφια"), true},
        {"Plan", "Plan 2", false},
        {"Plan A", "PlanA", false},
        {"Plan", "Plan copy", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Folder::compareNames(c.a, c.b), c.equal) << qPrintable(c.a) << " / " << qPrintable(c.b);
}

TEST(FolderNames, MakeUniqueNameTakesTheFirstFreeNameOfItsStyle)
{
    struct Case
    {
        Folder::UniqueNameType style;
        QString name;
        QStringList present;
        QString result;
    };
    // A name that is free comes back untouched. A taken one that already ends in its style's
    // suffix is counted on rather than given a second suffix: "Plan copy 7" gives "Plan copy 8".
    // The suffix is recognised in either case but written in lower case, so "PLAN COPY 7" becomes
    // "PLAN copy 8" while the base keeps its capitals. A copy suffix means nothing to
    // NumberedName, hence "Plan copy (1)".
    const Case cases[] = {
        {Folder::CopyName, "Plan", {}, "Plan"},
        {Folder::CopyName, "Plan", {"Plan"}, "Plan copy"},
        {Folder::CopyName, "Plan", {"Plan", "Plan copy"}, "Plan copy 2"},
        {Folder::CopyName, "Plan", {"plan", "PLAN COPY", "plan copy 2"}, "Plan copy 3"},
        {Folder::CopyName, "Plan copy", {"Plan copy"}, "Plan copy 2"},
        {Folder::CopyName, "Plan copy 7", {"Plan copy 7"}, "Plan copy 8"},
        {Folder::CopyName, "PLAN COPY 7", {"PLAN COPY 7"}, "PLAN copy 8"},
        {Folder::NumberedName, "Plan", {"Plan"}, "Plan (1)"},
        {Folder::NumberedName, "Plan", {"Plan", "Plan (1)"}, "Plan (2)"},
        {Folder::NumberedName, "Plan (3)", {"Plan (3)"}, "Plan (4)"},
        {Folder::NumberedName, "Plan (3)", {"Plan (3)", "plan (4)"}, "Plan (5)"},
        {Folder::NumberedName, "Plan copy", {"Plan copy"}, "Plan copy (1)"},
    };
    for (const Case& c : cases) {
        QSet<QString> present;
        for (const QString& name : c.present)
            present.insert(name.toLower());
        // Both sides are lowered, so "PLAN COPY" in the list blocks the candidate "Plan copy".
        const auto isFree = [&](const QString& name) { return !present.contains(name.toLower()); };
        EXPECT_EQ(Folder::makeUniqueName(c.name, isFree, c.style), c.result) << qPrintable(c.name);
    }
}

TEST(FolderNames, CopyStateKeepsWhatItLearnedAndNeverForgets)
{
    Brevia::CopyState state;
    EXPECT_EQ(state.strategy(), Folder::KeepBoth);
    EXPECT_FALSE(state.hasPassword("doc"));
    EXPECT_TRUE(state.password("doc").isNull());
    // An empty string that is not null still counts as a stored password, so hasPassword must not
    // be judged by the text's length.
    state.addPassword("doc", QString(""));
    EXPECT_TRUE(state.hasPassword("doc"));
    // A second password for the same document replaces the first.
    state.addPassword("doc", "secret");
    EXPECT_EQ(state.password("doc"), "secret");

    // Reserved names follow the same rule as compareNames: outer spaces and case do not matter.
    state.reserveName("  Plan Copy ");
    EXPECT_TRUE(state.isNameReserved("plan copy"));
    EXPECT_FALSE(state.isNameReserved("plan copy 2"));

    EXPECT_FALSE(state.hasSkippedDocuments());
    state.skipDocument("doc");
    EXPECT_TRUE(state.isDocumentSkipped("doc"));
    EXPECT_TRUE(state.hasSkippedDocuments());

    EXPECT_FALSE(state.isCancelled());
    state.cancel();
    EXPECT_TRUE(state.isCancelled());
}

} // namespace
