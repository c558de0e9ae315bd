/*
 * Exercises node types together with the templates that use them: attributes, weak pointers,
 * events and the document monitor. The listener tests record calls in local variables and compare
 * them after raising events by hand.
 */
#include "client/DocumentMonitor.h"

#include "quillon/elements/Annotation.h"
#include "quillon/elements/FolderItem.h"
#include "quillon/serverindex/CanvasDocument.h"

#include "ostrel/Event.h"
#include "ostrel/WeakNodePtrT.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(TemplateInstancesTest, FolderItemHasItsThreeAttributesWithDefaults)
{
    Quillon::FolderItem item;
    EXPECT_EQ(item.folderItemName.name(), QByteArray("folder-item-name"));
    EXPECT_EQ(item.folderItemName.value(), QString());
    EXPECT_EQ(item.order.name(), QByteArray("order"));
    EXPECT_EQ(item.order.value(), 0.0f);
    EXPECT_EQ(item.preview.name(), QByteArray("preview"));
    // Lookup by name must give the address of the member itself, so a change made through either
    // is seen by both.
    EXPECT_EQ(item.attribute("folder-item-name"), &item.folderItemName);
    EXPECT_EQ(item.attribute("preview"), &item.preview);
}

TEST(TemplateInstancesTest, WeakCanvasPointerIsEmptyForNoneAndOnceTheCanvasIsGone)
{
    EXPECT_FALSE(Ostrel::WeakNodePtrT<Quillon::CanvasDocument>(nullptr));
    auto canvas = std::make_unique<Quillon::CanvasDocument>();
    const Ostrel::WeakNodePtrT<Quillon::CanvasDocument> weak(canvas.get());
    EXPECT_EQ(*weak, canvas.get());
    // Destroying the canvas must empty the weak pointer rather than leave it with a stale address.
    canvas.reset();
    EXPECT_FALSE(weak);
}

TEST(TemplateInstancesTest, CanvasListenersAreRemovedByTheirOwner)
{
    Ostrel::Event<Quillon::CanvasDocument*> added;
    // The owners are plain shared integers: their identity matters, not their value.
    auto list = std::make_shared<int>(0);
    auto other = std::make_shared<int>(0);
    std::vector<Quillon::CanvasDocument*> heardByList;
    int heardByOther = 0;
    added.addListener(list, [&](Quillon::CanvasDocument* canvas) { heardByList.push_back(canvas); });
    added.addListener(other, [&](Quillon::CanvasDocument*) { ++heardByOther; });
    Quillon::CanvasDocument canvas;
    added.raise(&canvas);
    // Returns how many listeners went: one for list, with other's left in place.
    EXPECT_EQ(added.removeListeners(std::weak_ptr<void>(list)), 1);
    added.raise(&canvas);
    EXPECT_EQ(heardByList, std::vector<Quillon::CanvasDocument*>{&canvas});
    // Two raises reach this listener, while list's was removed after the first.
    EXPECT_EQ(heardByOther, 2);
}

TEST(TemplateInstancesTest, AnnotationListenersHearAnnotationsOnly)
{
    Korrin::DocumentMonitor monitor;
    auto model = std::make_shared<int>(0);
    std::vector<Quillon::Annotation*> added;
    std::vector<QByteArray> deleted;
    monitor.onNodeAdded<Quillon::Annotation>(model, [&](Quillon::Annotation* a) { added.push_back(a); });
    monitor.onNodeDeleted<Quillon::Annotation>(model, [&](const QByteArray& name, int64_t) { deleted.push_back(name); });
    Quillon::Annotation annotation;
    Quillon::FolderItem item;
    monitor.raiseNodeAdded(annotation);
    monitor.raiseNodeAdded(item);
    // Deletion passes the type and name instead of a node, so the listener is chosen by typeid
    // alone.
    monitor.raiseNodeDeleted(typeid(Quillon::Annotation), "stroke-1", 7);
    monitor.raiseNodeDeleted(typeid(Quillon::FolderItem), "item-1", 7);
    EXPECT_EQ(added, std::vector<Quillon::Annotation*>{&annotation});
    EXPECT_EQ(deleted, std::vector<QByteArray>{"stroke-1"});
}

} // namespace
