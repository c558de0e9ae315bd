/*
 * Checks how lock groups and the set of unsynchronised names are filled and searched, and how an
 * element factory hands such an object out by type name. Lock groups are kept in the order they
 * were added and a search by attribute name walks that order, while the unsynchronised names sit
 * apart and are not found by it.
 */
#include "client/AttributeGroups.h"
#include "client/ElementFactory.h"

#include "support/TraceCapture.h"

#include <gtest/gtest.h>

namespace {

using Names = QVector<QByteArray>;

TEST(AttributeGroups, StartsWithoutLockGroupsAndWithTheRemoteStreamFlagUnsynchronised)
{
    const Korrin::AttributeGroups groups;
    EXPECT_TRUE(groups.lockGroups.isEmpty());
    EXPECT_EQ(groups.unsynchronisedAttributes.names(), Names{"remote-stream-available"});
    EXPECT_FALSE(groups.findLockGroupWithAttribute("remote-stream-available"));
}

TEST(AttributeGroups, GroupsKeepOrderAndDropRepeatsWithinOneList)
{
    TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
    Korrin::AttributeGroups groups;
    // An empty list still makes a group, so the next one lands at index 1.
    groups.addLockGroup({});
    // The second "location" is dropped without a trace line: three names become two, in the order
    // of their first appearance.
    groups.addLockGroup({"location", "size", "location"});
    ASSERT_EQ(groups.lockGroups.size(), 2);
    EXPECT_TRUE(groups.lockGroups[0]->names().isEmpty());
    EXPECT_EQ(groups.lockGroups[1]->names(), (Names{"location", "size"}));
    EXPECT_EQ(groups.findLockGroupWithAttribute("size"), groups.lockGroups[1]);
    EXPECT_EQ(trace.count("is already in a previous group"), 0) << trace.text().constData();
}

TEST(AttributeGroups, ANameOfAnEarlierGroupIsReportedOnceAndTheEarlierGroupStillFindsIt)
{
    TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
    Korrin::AttributeGroups groups;
    groups.addLockGroup({"location", "size"});
    groups.addLockGroup({"size", "depth"});
    ASSERT_EQ(groups.lockGroups.size(), 2);
    // The clash does not thin out the later group: "size" stays in both, and the lookup settles it
    // by returning the first match.
    EXPECT_EQ(groups.lockGroups[1]->names(), (Names{"size", "depth"}));
    EXPECT_EQ(groups.findLockGroupWithAttribute("size"), groups.lockGroups[0]);
    EXPECT_EQ(groups.findLockGroupWithAttribute("depth"), groups.lockGroups[1]);
    EXPECT_EQ(trace.lines(Ferrow::Trace::Fatal),
              std::vector<QByteArray>{"AttributeGroups::addGroup # Attribute size is already in a previous group"});
}

TEST(AttributeGroups, TheElementFactoryHandsOutOneObjectForSeveralTypes)
{
    Korrin::ElementFactory factory;
    const auto groups = std::make_shared<Korrin::AttributeGroups>();
    groups->unsynchronisedAttributes.addAttribute("depth");
    factory.setAttributeGroups("table_cell", groups);
    // Only the pointer is stored under each type name, so both types share later changes to the
    // object.
    factory.setAttributeGroups("table", groups);
    EXPECT_EQ(factory.findAttributeGroupsForType("table_cell"), groups);
    EXPECT_EQ(factory.findAttributeGroupsForType("table"), groups);
    EXPECT_FALSE(factory.findAttributeGroupsForType("node"));
}

} // namespace
