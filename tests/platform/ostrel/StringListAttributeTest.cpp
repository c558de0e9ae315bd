// The list-of-texts attribute: its archive form, its text form and its transitions, which switch
// lists at half way instead of blending them.
#include "support/TraceCapture.h"

#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/AttributeStringList.h"
#include "ostrel/AttributeT.h"
#include "ostrel/Node.h"
#include "ostrel/TransitionManagerT.h"
#include "ostrel/TransitionParameters.h"

#include <gtest/gtest.h>

namespace {

using StringList = Ostrel::AttributeT<QStringList>;

TEST(StringListAttribute, ArchivesAsOneStringChildPerEntryAndReadsItBack)
{
    Ostrel::Node node;
    StringList list(&node, "skip");
    // The empty middle entry must get a child of its own or the list would come back shorter, and
    // the markup character in the last one must come back unchanged from get().
    list.setValue({QStringLiteral("db"), QString(), QStringLiteral("a<b")});
    Ostrel::Archive archive(1 << Ostrel::Attribute::EXPLICIT);
    const Ostrel::ArchiveElement element = list.serialize(archive);
    EXPECT_EQ(element.tag(), QStringLiteral("string-list"));
    EXPECT_EQ(element.name(), QStringLiteral("skip"));
    EXPECT_EQ(element.attribute(QStringLiteral("type")), QStringLiteral("QStringList"));
    // An ASSERT, because the loop below indexes the children.
    ASSERT_EQ(element.childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(element.child(i).tag(), QStringLiteral("string"));
        EXPECT_EQ(element.child(i).get(), list.value()[i]);
    }

    StringList copy(nullptr, "copy");
    // The element carries the name skip and the attribute is called copy, so reading does not
    // depend on matching names.
    EXPECT_TRUE(copy.deserialize(element));
    EXPECT_EQ(copy.value(), list.value());
    EXPECT_EQ(copy.type(), QByteArray("QStringList"));
}

TEST(StringListAttribute, ReadingSkipsChildrenOfOtherNamesWithOneWarningEach)
{
    Ostrel::ArchiveElement element(QStringLiteral("string-list"));
    Ostrel::ArchiveElement first(QStringLiteral("string"));
    first.set(QStringLiteral("one"));
    Ostrel::ArchiveElement other(QStringLiteral("number"));
    other.set(QStringLiteral("7"));
    Ostrel::ArchiveElement second(QStringLiteral("string"));
    second.set(QStringLiteral("two"));
    element.add(first);
    element.add(other);
    element.add(second);

    // Stands before deserialize so that the warning raised there is captured.
    TestSupport::TraceCapture log;
    StringList list(nullptr, "list");
    ASSERT_TRUE(list.deserialize(element));
    EXPECT_EQ(list.value(), QStringList({QStringLiteral("one"), QStringLiteral("two")}));
    const auto warnings = log.lines(Ferrow::Trace::Warning);
    ASSERT_EQ(warnings.size(), 1u) << log.text().toStdString();
    // Only the end of the line is compared, which leaves whatever precedes the message free to
    // vary.
    EXPECT_TRUE(warnings[0].endsWith("deserialize # Unknown tag number")) << warnings[0].toStdString();
}

TEST(StringListAttribute, WritesNothingWithoutAValueOnASelectedLayer)
{
    StringList list(nullptr, "list");
    list.setValue({QStringLiteral("x")}, Ostrel::Attribute::HIGH_PRIORITY);
    // Only the explicit layer is selected, and it holds nothing.
    Ostrel::Archive archive(1 << Ostrel::Attribute::EXPLICIT);
    EXPECT_TRUE(list.serialize(archive).isNull());
    // The highest selected layer with a value is written.
    list.setValue({QStringLiteral("low")}, Ostrel::Attribute::LOW_PRIORITY);
    Ostrel::Archive lowAndExplicit((1 << Ostrel::Attribute::LOW_PRIORITY) | (1 << Ostrel::Attribute::EXPLICIT));
    // 6 is binary 110, so LOW_PRIORITY and EXPLICIT take bit positions 1 and 2.
    EXPECT_EQ(lowAndExplicit.options(), 6);
    // HIGH_PRIORITY still holds x and is what the attribute shows, but it is not in the mask.
    // EXPLICIT is selected and empty, so the choice falls to LOW_PRIORITY.
    EXPECT_EQ(list.serialize(lowAndExplicit).child(0).get(), QStringLiteral("low"));
}

TEST(StringListAttribute, TextFormIsTheEntriesJoinedByCommas)
{
    StringList list(nullptr, "list");
    // Empty pieces are dropped, at the ends and between two commas alike. The text form therefore
    // cannot carry an empty entry, which the archive form keeps.
    EXPECT_TRUE(list.set(QStringLiteral(",db,,assets,")));
    EXPECT_EQ(list.value(), QStringList({QStringLiteral("db"), QStringLiteral("assets")}));
    EXPECT_EQ(list.asString(), QStringLiteral("db,assets"));
}

TEST(StringListAttribute, ATransitionShowsTheStartListUntilHalfWayThenTheTarget)
{
    StringList list(nullptr, "list");
    // Set before the transition parameters, so that this value shows at once and is not itself
    // animated.
    list.setValue({QStringLiteral("start")});
    Ostrel::TransitionParameters parameters;
    parameters.duration = 1.0f;
    list.setTransitionParameters(parameters);
    ASSERT_NE(list.transition(), nullptr);
    // The manager is one shared object per value type, so the count of 1 below also relies on no
    // other list transition being active.
    auto* manager = Ostrel::TransitionManagerT<QStringList>::instance();
    EXPECT_EQ(manager, Ostrel::TransitionManagerT<QStringList>::instance());

    list.setValue({QStringLiteral("target")});
    EXPECT_EQ(list.value(), QStringList({QStringLiteral("start")}));
    EXPECT_EQ(manager->countActiveTransitions(), 1);
    // With a duration of 1 the updates reach 0.25, 0.75 and then the end. The list switches in the
    // second one, past half way, yet the transition stays active until the third has used up the
    // duration.
    manager->update(0.25f);
    EXPECT_EQ(list.value(), QStringList({QStringLiteral("start")}));
    manager->update(0.5f);
    EXPECT_EQ(list.value(), QStringList({QStringLiteral("target")}));
    manager->update(0.5f);
    EXPECT_EQ(list.value(), QStringList({QStringLiteral("target")}));
    EXPECT_EQ(manager->countActiveTransitions(), 0);
}

} // namespace
