// The element base chain on its own: the user-layer copy rule, cloning through a factory, depth
// renumbering, titles, and the chain's attributes against the server's definition of placed items.
#include "DefinitionFiles.h"

#include "quillon/elements/CanvasItem.h"
#include "quillon/elements/CopyAttributeIfDefinedOnUserLayer.h"

#include "client/ElementFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace Quillon;
using Ostrel::Attribute;

namespace {

// Has one attribute of its own, title, listed after the inherited ones. uiTitle() picks it up, but
// cloning leaves it behind because only the canvas item's attributes are copied.
class TestItem : public CanvasItem
{
public:
    TestItem() : CanvasItem(0) {}
    Ostrel::AttributeT<QString> title{this, "title"};
};

// Has a depth and takes part in sibling ordering, but is no item: it has no lock event, and
// copyValues refuses it as a source for a TestItem.
class TestLocation : public CanvasLocation
{
public:
    TestLocation() : CanvasLocation(1) {}
};

// An element the factory cannot create.
class UnknownItem : public CanvasItem
{
public:
    UnknownItem() : CanvasItem(0) {}
};

// A canvas element that is not placed: it takes no part in its parent's ordering.
class TestGroup : public CanvasElement
{
public:
    TestGroup() : CanvasElement(0) {}
};

// UnknownItem has no entry here, which is what makes cloneElement drop it as a child and return
// null for it as the root.
std::shared_ptr<Korrin::ElementFactory> testFactory()
{
    auto factory = std::make_shared<Korrin::ElementFactory>();
    factory->addFactory<TestItem>("test_item");
    factory->addFactory<TestLocation>("test_location");
    factory->addFactory<TestGroup>("test_group");
    return factory;
}

// Counts the value changes of attribute from now on and returns its slot in counter: 0 for the
// first call on an empty vector, 1 for the second. The listener keeps an index because a later
// push_back may move the ints. It holds the vector by reference, so counter must outlive every
// change still emitted.
int changesOf(Attribute& attribute, std::vector<int>& counter)
{
    counter.push_back(0);
    const size_t index = counter.size() - 1;
    attribute.addListener([&counter, index](Attribute*, int) { ++counter[index]; }, Attribute::ROLE_CHANGE);
    return int(index);
}

// Both lists are in child order and equally long: after[i] belongs to the child that started with
// before[i], wherever it falls in the depth order.
struct DepthCase
{
    const char* name;
    std::vector<float> before;
    std::vector<float> after;
};

class NormalizeDepth : public ::testing::TestWithParam<DepthCase>
{
};

TEST_P(NormalizeDepth, RenumbersSiblingsInDepthOrderKeepingTiesInChildOrder)
{
    const DepthCase& c = GetParam();
    Korrin::Element root;
    std::vector<TestItem*> children;
    for (float depth : c.before) {
        auto* child = new TestItem();
        // On the default layer, so that a depth found on the explicit layer afterwards can only
        // have been written by normalizeDepth.
        child->depth.setValue(depth, Attribute::DEFAULT);
        root.addAttribute(child);
        children.push_back(child);
    }
    CanvasLocation::normalizeDepth(root);
    for (size_t i = 0; i < children.size(); ++i) {
        EXPECT_EQ(children[i]->depth.value(), c.after[i]) << c.name << " child " << i;
        // A renumbered depth is a user edit; a kept one stays where it was.
        EXPECT_EQ(children[i]->depth.currentLayer() == Attribute::EXPLICIT, c.after[i] != c.before[i] || std::isnan(c.before[i]))
            << c.name << " child " << i;
    }
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The expected depths follow one walk in ascending order. The first stays if it is finite and at
// least 1, otherwise it becomes 10. A later one stays if it is finite and at least 0.5 above its
// predecessor's new depth, otherwise it becomes that depth plus 1. So 3, 3.4, 3.6, 20 gives 3, 4,
// then 5 since 3.6 is below 4.5, and 20 stays. NaN sorts first: 4, NaN, infinity becomes 11, 10,
// 12. Tests are named by index because GoogleTest allows no spaces in parameter names.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeDepth,
    ::testing::Values(DepthCase{"low ties", {0.2f, 0.2f, 5.0f}, {10, 11, 12}},
                      DepthCase{"small gaps", {3.0f, 3.4f, 3.6f, 20.0f}, {3, 4, 5, 20}},
                      DepthCase{"first exactly one", {1.0f}, {1.0f}},
                      DepthCase{"negative first", {-5.0f}, {10}},
                      DepthCase{"NaN first", {kNaN}, {10}},
                      DepthCase{"infinite first", {kInf}, {10}},
                      DepthCase{"gap of exactly one half", {2.0f, 2.5f}, {2.0f, 2.5f}},
                      DepthCase{"later NaN and infinity", {4.0f, kNaN, kInf}, {11, 10, 12}},
                      DepthCase{"unsorted children", {30.0f, 2.0f, 2.2f}, {30.0f, 2.0f, 3.0f}}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::to_string(info.index); });

// Ordering starts anew under each parent. The root orders only item, whose 5 is kept. The group is
// skipped but searched, so inner comes first in its own ordering and its default 0 becomes 10, as
// does grandChild's under item.
TEST(NormalizeDepthTree, DescendsThroughElementsThatAreNotPlacedAndLeavesThemOutOfTheOrdering)
{
    Korrin::Element root;
    auto* item = new TestItem();
    item->depth.setValue(5.0f, Attribute::EXPLICIT);
    root.addAttribute(item);
    auto* group = new TestGroup();
    root.addAttribute(group);
    auto* inner = new TestLocation();
    group->addAttribute(inner);
    auto* grandChild = new TestItem();
    item->addAttribute(grandChild);

    CanvasLocation::normalizeDepth(root);
    EXPECT_EQ(item->depth.value(), 5.0f);
    EXPECT_EQ(inner->depth.value(), 10.0f);
    EXPECT_EQ(grandChild->depth.value(), 10.0f);
}

// The listener sits on the group, which is the unplaced child of the root in the first call and
// itself a root without children in the second.
TEST(NormalizeDepthTree, ARootWithoutPlacedChildrenEmitsNothing)
{
    Korrin::Element root;
    auto* group = new TestGroup();
    root.addAttribute(group);
    std::vector<int> changes;
    changesOf(*group, changes);
    CanvasLocation::normalizeDepth(root);
    CanvasLocation::normalizeDepth(*group);
    EXPECT_EQ(changes[0], 0);
}

TEST(CopyRule, CopiesOnlyUserLayerValuesAndATupleWhole)
{
    TestItem source;
    TestItem target;
    target.location = {7.0f, 8.0f};
    // Removes the user value just assigned, so an explicit location found on the target later must
    // come from the copy.
    target.location.clearValue(Attribute::EXPLICIT);
    target.scale.setValue(3.0f, Attribute::DEFAULT);
    target.pinned.setValue(false, Attribute::EXPLICIT);
    // Only the y component is a user value: both components travel, x from its current value.
    source.location.component(0).setValue(4.0f, Attribute::DEFAULT);
    source.location.component(1).setValue(6.0f, Attribute::EXPLICIT);
    source.scale.setValue(9.0f, Attribute::DEFAULT);
    source.pinned.setValue(true, Attribute::EXPLICIT);
    source.depth.setValue(2.0f, Attribute::EXPLICIT);

    std::vector<int> changes;
    const int location = changesOf(target.location, changes);
    const int scale = changesOf(target.scale, changes);
    ASSERT_TRUE(target.copyValues(source));

    EXPECT_EQ(target.location.value(), Zephrin::Vector2T<float>(4.0f, 6.0f));
    EXPECT_TRUE(target.location.component(0).isValueDefinedOnLayer(Attribute::EXPLICIT));
    EXPECT_TRUE(target.location.component(1).isValueDefinedOnLayer(Attribute::EXPLICIT));
    // Two components were written, yet listeners of the tuple hear of one change.
    EXPECT_EQ(changes[location], 1);
    EXPECT_EQ(target.depth.value(), 2.0f);
    // A default of the source is never copied: the target keeps its own.
    EXPECT_EQ(target.scale.value(), 3.0f);
    EXPECT_EQ(changes[scale], 0);
    EXPECT_FALSE(target.size.isValueDefinedOnLayer(Attribute::EXPLICIT));
    // pinned stays out of the copy even as a user value: the source has true on the explicit layer
    // and the target keeps its false.
    EXPECT_FALSE(target.pinned.value());
}

TEST(CopyRule, AllDefaultsChangeNothingAndAnotherClassIsRefused)
{
    TestItem source;
    TestItem target;
    target.size = {300.0f, 200.0f};
    std::vector<int> changes;
    for (Attribute* attribute : target.attributes())
        changesOf(*attribute, changes);
    EXPECT_TRUE(target.copyValues(source));
    EXPECT_EQ(target.size.value(), Zephrin::SizeT<float>(300.0f, 200.0f));

    TestLocation placed;
    placed.depth.setValue(4.0f, Attribute::EXPLICIT);
    TestGroup group;
    // Having a depth in common is not enough to be accepted as a source. The refusal leaves no
    // partial copy: the source's user depth of 4 does not arrive and the target still reads 0.
    EXPECT_FALSE(target.copyValues(placed));
    EXPECT_FALSE(placed.copyValues(group));
    EXPECT_EQ(target.depth.value(), 0.0f);
    for (int count : changes)
        EXPECT_EQ(count, 0);
}

TEST(CopyRule, TheHelperLeavesEveryLayerOfTheTargetAloneWithoutASourceUserValue)
{
    Ostrel::AttributeT<float> source(nullptr, "a", 1.0f);
    Ostrel::AttributeT<float> target(nullptr, "a", 2.0f);
    // HIGH_PRIORITY outranks EXPLICIT, so the current value stays 5 throughout and only a look at
    // the explicit layer shows whether the helper wrote.
    target.setValue(5.0f, Attribute::HIGH_PRIORITY);
    copyAttributeIfDefinedOnUserLayer(target, source);
    EXPECT_FALSE(target.isValueDefinedOnLayer(Attribute::EXPLICIT));
    source.setValue(7.0f, Attribute::EXPLICIT);
    copyAttributeIfDefinedOnUserLayer(target, source);
    // Set below the higher layer: stored, but the current value stays.
    EXPECT_EQ(target.value(Attribute::EXPLICIT), 7.0f);
    EXPECT_EQ(target.value(), 5.0f);
}

TEST(CloneElement, GivesEveryCloneAFreshNameAndLeavesOutChildrenOfUnknownTypes)
{
    const std::shared_ptr<Korrin::ElementFactory> factory = testFactory();
    TestItem original;
    // The guid is empty until initName() runs. Without this call, a non-empty guid on the clone
    // would differ from the original's in any case and the check would prove nothing.
    original.initName();
    original.title.setValue(QStringLiteral("board"), Attribute::EXPLICIT);
    original.size = {40.0f, 50.0f};
    original.scale.setValue(2.0f, Attribute::DEFAULT);
    auto* group = new TestGroup();
    group->initName();
    original.addAttribute(group);
    auto* nested = new TestLocation();
    nested->initName();
    nested->depth.setValue(3.0f, Attribute::EXPLICIT);
    group->addAttribute(nested);
    auto* unknown = new UnknownItem();
    unknown->initName();
    original.addAttribute(unknown);
    auto* second = new TestItem();
    second->initName();
    original.addAttribute(second);

    std::unique_ptr<Korrin::Element> clone(original.cloneElement(factory));
    ASSERT_TRUE(clone);
    auto* item = dynamic_cast<TestItem*>(clone.get());
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->guid().isEmpty());
    EXPECT_NE(item->guid(), original.guid());
    EXPECT_EQ(item->name(), item->guid());
    // The class copies as a canvas item does: its own "title" stays behind.
    EXPECT_TRUE(item->title.value().isEmpty());
    EXPECT_EQ(item->size.value(), Zephrin::SizeT<float>(40.0f, 50.0f));
    // A default of the original is not a value of the clone.
    EXPECT_EQ(item->scale.value(), 1.0f);

    std::vector<CanvasElement*> children;
    // attributes() lists the item's own values, such as location and depth, along with its child
    // elements. The cast keeps only the elements, in child order.
    for (Attribute* attribute : item->attributes()) {
        if (auto* element = dynamic_cast<CanvasElement*>(attribute))
            children.push_back(element);
    }
    ASSERT_EQ(children.size(), 2u);
    auto* groupClone = dynamic_cast<TestGroup*>(children[0]);
    ASSERT_TRUE(groupClone);
    EXPECT_NE(groupClone->guid(), group->guid());
    EXPECT_TRUE(dynamic_cast<TestItem*>(children[1]));
    EXPECT_NE(children[1]->guid(), second->guid());
    ASSERT_EQ(groupClone->attributes().size(), 1u);
    auto* nestedClone = dynamic_cast<TestLocation*>(groupClone->attributes()[0]);
    ASSERT_TRUE(nestedClone);
    EXPECT_NE(nestedClone->guid(), nested->guid());
    EXPECT_EQ(nestedClone->depth.value(), 3.0f);

    // At the root there is nothing to leave out: a type without a factory entry, or no factory at
    // all, gives a null result.
    EXPECT_EQ(UnknownItem().cloneElement(factory), nullptr);
    EXPECT_EQ(original.cloneElement(nullptr), nullptr);
}

TEST(UiTitle, IsTheTitleAsItStandsOrTheDefault)
{
    TestItem item;
    EXPECT_EQ(item.uiTitle(), QStringLiteral("Canvas element"));
    item.title.setValue(QStringLiteral("   "), Attribute::EXPLICIT);
    EXPECT_EQ(item.uiTitle(), QStringLiteral("   "));
    item.title.setValue(QStringLiteral(" plan "), Attribute::EXPLICIT);
    EXPECT_EQ(item.uiTitle(), QStringLiteral(" plan "));
    // A "title" that is no text attribute is no title.
    TestLocation placed;
    placed.addAttribute(new Ostrel::AttributeT<int>(nullptr, "title", 5));
    EXPECT_EQ(placed.uiTitle(), QStringLiteral("Canvas element"));
}

TEST(BaseChain, DeclaresItsAttributesWithTheirDefaultsTheLockEventAndTheFlagWord)
{
    TestItem item;
    QList<QByteArray> names;
    for (const Attribute* attribute : item.attributes())
        names.append(attribute->name());
    // The list is flat: a tuple is followed at once by its components, and the attributes of a
    // base class come before those of the derived one.
    EXPECT_EQ(names, (QList<QByteArray>{"location", "location-x", "location-y", "depth", "size", "width", "height",
                                        "scale", "pinned", "title"}));
    EXPECT_EQ(item.location.value(), Zephrin::Vector2T<float>(0.0f, 0.0f));
    EXPECT_EQ(item.size.value(), Zephrin::SizeT<float>(100.0f, 100.0f));
    EXPECT_EQ(item.scale.value(), 1.0f);
    EXPECT_FALSE(item.pinned.value());
    for (const Attribute* attribute : item.attributes())
        EXPECT_FALSE(attribute->isValueDefinedOnLayer(Attribute::EXPLICIT)) << attribute->name().constData();
    EXPECT_TRUE(item.hasOutEvent("lock-status-change"));
    EXPECT_TRUE(item.guid().isEmpty());
    EXPECT_EQ(item.flags(), 0);
    EXPECT_EQ(TestLocation().flags(), 1);
    EXPECT_FALSE(TestLocation().hasOutEvent("lock-status-change"));

    // Comparing addresses checks that the list is one shared object handed out by reference, not
    // rebuilt for each call.
    EXPECT_EQ(&CanvasItem::movementAttributeNames(), &CanvasItem::movementAttributeNames());
    EXPECT_EQ(CanvasItem::movementAttributeNames(), (QList<QByteArray>{"location", "size", "scale", "depth"}));
}

TEST(BaseChain, AgreesWithTheServersDefinitionsOfPlacedElementsAndItems)
{
    TestLocation placed;
    EXPECT_EQ(CanvasTest::DefinitionFiles::differences(placed, "canvas_location"), QStringList());
    // UnknownItem adds nothing to the canvas item, whereas TestItem brings in title, which belongs
    // to the test class alone.
    UnknownItem item;
    EXPECT_EQ(CanvasTest::DefinitionFiles::differences(item, "canvas_item"), QStringList());
}

} // namespace
