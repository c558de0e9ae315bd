// The smaller element classes: anchors, bookmarks, canvas links and browsers, annotation strokes,
// connectors and folders, and clones of a folder and of a table with their children.
#include "ElementTypes.h"

#include "quillon/elements/Anchor.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Bookmark.h"
#include "quillon/elements/BookmarkContainer.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/CanvasLink.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/Folder.h"
#include "quillon/elements/FolderItem.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/TableCell.h"

#include "client/ElementFactory.h"
#include "ostrel/AttributeEvent.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

using namespace Quillon;
using Ostrel::Attribute;

namespace {

// Cloning takes a factory to create the new elements, so it needs the canvas types registered
// first. Each call builds a fresh one, and the tests share no state through it.
std::shared_ptr<Korrin::ElementFactory> canvasFactory()
{
    auto factory = std::make_shared<Korrin::ElementFactory>();
    CanvasTest::registerElementTypes(*factory);
    return factory;
}

// Looks at direct children only, in child order, and skips children of other types. Nested
// elements need a second call on the inner node, as the folder clone test does.
template <typename T>
std::vector<T*> childrenOf(const Ostrel::Node& node)
{
    std::vector<T*> result;
    for (Attribute* child : node.attributes()) {
        if (auto* typed = dynamic_cast<T*>(child))
            result.push_back(typed);
    }
    return result;
}

TEST(Anchors, DrawTheirIdsOnTheUserLayerAndKeepNameAndIdWhenCopied)
{
    Anchor first;
    Anchor second;
    EXPECT_NE(first.anchorId.value(), 0);
    EXPECT_NE(first.anchorId.value(), second.anchorId.value());
    EXPECT_EQ(first.anchorId.currentLayer(), Attribute::EXPLICIT);
    // The drawn id sits on the user layer. The default layer still says 0, a value the drawn ids
    // must avoid.
    EXPECT_EQ(first.anchorId.value(Attribute::DEFAULT), 0);

    EXPECT_EQ(first.uiTitle(), QStringLiteral("New anchor"));
    // A name of blanks alone counts as no name. Otherwise the title is trimmed and inner runs of
    // white space shrink to one blank, while the stored name is left alone.
    first.anchorName.setValue(QStringLiteral("   "), Attribute::EXPLICIT);
    EXPECT_EQ(first.uiTitle(), QStringLiteral("New anchor"));
    first.anchorName.setValue(QStringLiteral("  north \t  gate "), Attribute::EXPLICIT);
    EXPECT_EQ(first.uiTitle(), QStringLiteral("north gate"));

    first.location = Zephrin::Vector2T<float>(10.0f, 20.0f);
    const long secondId = second.anchorId.value();
    // The position travels, but the id and the name do not, so two anchors never end up sharing an
    // id through copying.
    EXPECT_TRUE(second.copyValues(first));
    EXPECT_EQ(second.location.value(), Zephrin::Vector2T<float>(10.0f, 20.0f));
    EXPECT_EQ(second.anchorId.value(), secondId);
    EXPECT_TRUE(second.anchorName.value().isEmpty());

    // cloneElement hands over a raw pointer that the caller has to delete, hence the unique_ptr.
    // The clone draws its own id, just as a newly built anchor does.
    std::unique_ptr<Korrin::Element> clone(first.cloneElement(canvasFactory()));
    auto* anchorClone = dynamic_cast<Anchor*>(clone.get());
    ASSERT_TRUE(anchorClone);
    EXPECT_NE(anchorClone->anchorId.value(), first.anchorId.value());
}

TEST(Bookmarks, AreCreatedListedInChildOrderAndFoundByGuid)
{
    BookmarkContainer container;
    // Created first but with the higher order. The list below still starts with it, because
    // bookmarks() follows child order and does not sort by the order value.
    Bookmark* later = container.createBookmark(QStringLiteral("https://example.org/"), QStringLiteral("Example"), 5.0f);
    Bookmark* earlier = container.createBookmark(QStringLiteral("https://example.org/"), QString(), 1.0f);
    container.addAttribute(new Note());
    // The note gets a findable name, so the null expected for it below shows that the lookup
    // checks the type as well as the name.
    container.attributes().back()->setName("not-a-bookmark");
    EXPECT_NE(later->guid(), earlier->guid());
    EXPECT_EQ(later->name(), later->guid());
    EXPECT_EQ(container.bookmarks(), (std::vector<Bookmark*>{later, earlier}));
    EXPECT_EQ(container.bookmark(QString::fromUtf8(earlier->guid())), earlier);
    EXPECT_EQ(container.bookmark(QStringLiteral("unknown")), nullptr);
    EXPECT_EQ(container.bookmark(QStringLiteral("not-a-bookmark")), nullptr);
    // Without a title the generic one is shown; the url is not used in its place.
    EXPECT_EQ(earlier->uiTitle(), QStringLiteral("Canvas element"));
    EXPECT_EQ(later->uiTitle(), QStringLiteral("Example"));
    EXPECT_EQ(later->flags(), 1);
    EXPECT_EQ(container.flags(), 1);

    Bookmark copy;
    EXPECT_TRUE(copy.copyValues(*later));
    EXPECT_EQ(copy.url.value(), QStringLiteral("https://example.org/"));
    EXPECT_EQ(copy.title.value(), QStringLiteral("Example"));
    EXPECT_EQ(copy.order.value(), 5.0f);
    // The source has no values of its own, so the copy succeeds without overwriting the url. An
    // empty source does not reset its target.
    Bookmark untouched;
    untouched.url.setValue(QStringLiteral("kept"), Attribute::EXPLICIT);
    EXPECT_TRUE(untouched.copyValues(Bookmark()));
    EXPECT_EQ(untouched.url.value(), QStringLiteral("kept"));
    EXPECT_FALSE(untouched.copyValues(container));
}

TEST(LinksAndBrowsers, ALinksSizeIsAUserValueABrowsersIsADefault)
{
    CanvasLink link;
    EXPECT_EQ(link.size.value(), Zephrin::SizeT<float>(225.0f, 331.0f));
    // The link's size is set on the user layer on top of a default of 100, for both components.
    // This decides what copying does below.
    EXPECT_TRUE(link.size.component(0).isValueDefinedOnLayer(Attribute::EXPLICIT));
    EXPECT_TRUE(link.size.component(1).isValueDefinedOnLayer(Attribute::EXPLICIT));
    EXPECT_EQ(link.size.component(0).value(Attribute::DEFAULT), 100.0f);
    CanvasLink resized;
    resized.size = Zephrin::SizeT<float>(500.0f, 500.0f);
    // A fresh link carries 225 by 331 as user values, so copying from it replaces the 500 by 500.
    EXPECT_TRUE(resized.copyValues(CanvasLink()));
    EXPECT_EQ(resized.size.value(), Zephrin::SizeT<float>(225.0f, 331.0f));

    Browser browser;
    EXPECT_EQ(browser.size.value(), Zephrin::SizeT<float>(100.0f, 100.0f));
    EXPECT_FALSE(browser.size.isValueDefinedOnLayer(Attribute::EXPLICIT));
    Browser resizedBrowser;
    resizedBrowser.size = Zephrin::SizeT<float>(500.0f, 500.0f);
    // The same steps with a browser leave 500 by 500 in place, because a fresh browser has its
    // size on the default layer alone and user values are what gets copied.
    EXPECT_TRUE(resizedBrowser.copyValues(Browser()));
    EXPECT_EQ(resizedBrowser.size.value(), Zephrin::SizeT<float>(500.0f, 500.0f));

    EXPECT_EQ(browser.uiTitle(), QStringLiteral("Web browser"));
    EXPECT_EQ(link.uiTitle(), QStringLiteral("Link to canvas"));
    link.title.setValue(QStringLiteral("Floor 2"), Attribute::EXPLICIT);
    EXPECT_EQ(link.uiTitle(), QStringLiteral("Floor 2"));
    // A link refuses a browser as its source and keeps its size.
    EXPECT_FALSE(link.copyValues(browser));
    EXPECT_EQ(link.size.value(), Zephrin::SizeT<float>(225.0f, 331.0f));
}

TEST(Annotations, CopyTheirPointsAlwaysAndAnnounceOnlyARealChange)
{
    Annotation fresh;
    EXPECT_EQ(fresh.annotationPage.value(), -1);
    EXPECT_EQ(fresh.lineWidth.value(), 1.0f);
    EXPECT_EQ(fresh.lineColor.value(), Ferrow::ColorPMA(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_TRUE(fresh.points.isEmpty());
    EXPECT_EQ(fresh.flags(), 1);
    // The lookup by attribute name returns null because an annotation has no size attribute.
    EXPECT_EQ(fresh.attribute("size"), nullptr);

    Annotation drawn;
    const Zephrin::Vector3T<float> p(1.0f, 2.0f, 0.0f);
    // Two nodes are put in first, so that copying an empty list is a real change.
    drawn.points.replaceAll({Glenmar::BezierNode(p, p, p), Glenmar::BezierNode(p, p, p)});
    // The colour goes on the default layer of the target. The source has no user colour either, so
    // this one has to survive the copy.
    drawn.lineColor.setValue(Ferrow::ColorPMA(0.0f, 0.0f, 0.5f, 0.5f), Attribute::DEFAULT);
    std::vector<uint32_t> events;
    drawn.points.eventListeners().addListener(Ostrel::AttributeEvent::kContentMask,
                                              [&](const Ostrel::AttributeEvent& event) { events.push_back(event.type); });

    // Points are copied even when the source has none, unlike values that travel only when set by
    // the user. The target is emptied with a single REPLACED event, not one event for each node.
    EXPECT_TRUE(drawn.copyValues(fresh));
    EXPECT_TRUE(drawn.points.isEmpty());
    EXPECT_EQ(events, (std::vector<uint32_t>{Ostrel::AttributeEvent::REPLACED}));
    // Only a user-layer colour travels.
    EXPECT_EQ(drawn.lineColor.value(), Ferrow::ColorPMA(0.0f, 0.0f, 0.5f, 0.5f));
    // Both lists are empty by now, so the second copy succeeds without an event and the count
    // stays at 1.
    EXPECT_TRUE(drawn.copyValues(fresh));
    EXPECT_EQ(events.size(), 1u);
    EXPECT_FALSE(drawn.copyValues(Note()));
}

TEST(Connectors, StartAsAWhiteCurveAndCopyUserValuesOnly)
{
    Connector connector;
    EXPECT_EQ(connector.connectorType.value(), Connector::ConnectorType::Curve);
    EXPECT_TRUE(connector.src.value().isEmpty());
    EXPECT_TRUE(connector.dst.value().isEmpty());
    EXPECT_EQ(connector.srcTip.value(), Connector::LineTip::None);
    EXPECT_EQ(connector.dstTip.value(), Connector::LineTip::None);
    EXPECT_EQ(connector.lineColor.value(), Ferrow::ColorPMA(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(connector.lineWidth.value(), 3.0f);
    EXPECT_EQ(connector.flags(), 3);
    EXPECT_EQ(connector.uiTitle(), QStringLiteral("Connector"));

    Connector source;
    // Set on the default layer, so the width of 8 must not travel and the target keeps 3.
    source.lineWidth.setValue(8.0f, Attribute::DEFAULT);
    // One component is a user value and the other a default. They are copied as a pair as soon as
    // one qualifies: the target gets (0.25, 0.75), with the second component raised to the user
    // layer as well.
    source.srcRelLocation.component(0).setValue(0.25f, Attribute::EXPLICIT);
    source.srcRelLocation.component(1).setValue(0.75f, Attribute::DEFAULT);
    EXPECT_TRUE(connector.copyValues(source));
    EXPECT_EQ(connector.lineWidth.value(), 3.0f);
    EXPECT_EQ(connector.srcRelLocation.value(), Zephrin::Vector2T<float>(0.25f, 0.75f));
    EXPECT_TRUE(connector.srcRelLocation.component(1).isValueDefinedOnLayer(Attribute::EXPLICIT));
    EXPECT_FALSE(connector.copyValues(Note()));
}

TEST(Folders, AnnounceTheirDeletionWhileTheirValuesAreWhole)
{
    Ostrel::Node listener;
    QStringList heard;
    auto* folder = new Folder();
    folder->folderName.setValue(QStringLiteral("Uploads"), Attribute::EXPLICIT);
    // The handler runs inside the delete and reads the folder's name. The event therefore has to
    // be sent while the folder's own members still exist: C++ destroys members before it runs base
    // class destructors, so sending it from a base would be too late. SYNCHRONOUS matters too,
    // since a deferred handler would read a deleted folder.
    folder->eventAddListener("folder-deleted", &listener, Ostrel::Node::SYNCHRONOUS,
                             [&](const Ferrow::BinaryData&) { heard << folder->folderName.value(); });
    delete folder;
    EXPECT_EQ(heard, QStringList{QStringLiteral("Uploads")});

    Folder target;
    Folder source;
    // Only the order is set on the source, so the order is copied and the target's own name stays.
    source.order.setValue(2.0f, Attribute::EXPLICIT);
    target.folderName.setValue(QStringLiteral("kept"), Attribute::EXPLICIT);
    EXPECT_TRUE(target.copyValues(source));
    EXPECT_EQ(target.order.value(), 2.0f);
    EXPECT_EQ(target.folderName.value(), QStringLiteral("kept"));
    EXPECT_FALSE(target.copyValues(Note()));
    EXPECT_EQ(target.uiTitle(), QStringLiteral("Canvas element"));
}

TEST(Clones, AFolderIsClonedWithItsChildrenUnderNewNames)
{
    Folder folder;
    folder.initName();
    folder.folderName.setValue(QStringLiteral("Library"), Attribute::EXPLICIT);
    // Collects the guids of the folder and its named children, so that the clone's guids can be
    // checked against them.
    std::set<QByteArray> originals{folder.guid()};
    for (int i = 0; i < 3; ++i) {
        auto* note = new Note();
        note->initName();
        note->text.setValue(QStringLiteral("note %1").arg(i), Attribute::EXPLICIT);
        folder.addAttribute(note);
        originals.insert(note->guid());
    }
    auto* inner = new Folder();
    inner->initName();
    // Sits one level deeper, which makes the test cover cloning of grandchildren and not just of
    // direct children.
    inner->addAttribute(new Browser());
    folder.addAttribute(inner);
    originals.insert(inner->guid());

    std::unique_ptr<Korrin::Element> clone(folder.cloneElement(canvasFactory()));
    auto* folderClone = dynamic_cast<Folder*>(clone.get());
    ASSERT_TRUE(folderClone);
    EXPECT_EQ(folderClone->folderName.value(), QStringLiteral("Library"));
    EXPECT_FALSE(originals.count(folderClone->guid()));
    const std::vector<Note*> notes = childrenOf<Note>(*folderClone);
    ASSERT_EQ(notes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The text shows that values came along and that the notes kept their child order; the
        // guid checks show that each copy was given a new name.
        EXPECT_EQ(notes[size_t(i)]->text.value(), QStringLiteral("note %1").arg(i));
        EXPECT_FALSE(originals.count(notes[size_t(i)]->guid()));
        EXPECT_EQ(notes[size_t(i)]->name(), notes[size_t(i)]->guid());
    }
    const std::vector<Folder*> folders = childrenOf<Folder>(*folderClone);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(childrenOf<Browser>(*folders[0]).size(), 1u);
}

TEST(Clones, ATableIsClonedWithItsCells)
{
    Table table({2, 2});
    table.initName();
    table.createCells();
    // Cloning starts from an edited table: removing a column leaves 1 by 2, and inserting at row 2
    // appends to make 1 by 3. The clone has to show that grid, not the one the table was built
    // with.
    table.removeColumn(0);
    table.addRow(2);
    std::unique_ptr<Korrin::Element> clone(table.cloneElement(canvasFactory()));
    auto* tableClone = dynamic_cast<Table*>(clone.get());
    ASSERT_TRUE(tableClone);
    EXPECT_EQ(tableClone->gridSize.value(), Zephrin::SizeT<int>(1, 3));
    EXPECT_EQ(tableClone->rowHeights.values(), table.rowHeights.values());
    std::set<std::pair<int, int>> positions;
    for (TableCell* cell : childrenOf<TableCell>(*tableClone)) {
        positions.insert({cell->cellIndex.value().x, cell->cellIndex.value().y});
        EXPECT_EQ(cell->depth.value(), 0.01f);
    }
    // The cells must arrive with their indices, since a cell that lost its index would sit at (-1,
    // -1).
    EXPECT_EQ(positions, (std::set<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}}));
    std::set<QByteArray> names;
    // The original's cell guids are gathered first, then each cloned cell is checked against them;
    // a shared guid would make two cells indistinguishable by name.
    for (TableCell* cell : childrenOf<TableCell>(table))
        names.insert(cell->guid());
    for (TableCell* cell : childrenOf<TableCell>(*tableClone))
        EXPECT_FALSE(names.count(cell->guid()));
}

TEST(Backgrounds, StartSolidAndDarkWithAGridAndKeepTheirDefaultsWhenCloned)
{
    CanvasBackground background;
    // Colours are stored with premultiplied alpha, so the expected ones go through the same
    // conversion from straight colour before they are compared.
    const auto colour = [](const char* text) { return Ferrow::ColorPMA::fromStraight(Ferrow::Color(QString::fromLatin1(text))); };
    EXPECT_EQ(background.backgroundType.value(), CanvasBackground::Type::Solid);
    EXPECT_EQ(background.backgroundType.asString(), QStringLiteral("solid"));
    EXPECT_EQ(background.backgroundColor.value(), colour("#25242d"));
    EXPECT_EQ(background.backgroundColor.value().a, 1.0f);
    EXPECT_TRUE(background.backgroundImage.value().isEmpty());
    EXPECT_EQ(background.backgroundImageSize.asString(), QStringLiteral("fit"));
    EXPECT_TRUE(background.backgroundVideo.value().isEmpty());
    EXPECT_EQ(background.backgroundVideoAnchor.value().raw(), 0);
    EXPECT_TRUE(background.gridVisible.value());
    EXPECT_EQ(background.gridColor.value(), colour("#525160"));
    EXPECT_EQ(background.effect01Color1.value(), colour("#000000"));
    EXPECT_EQ(background.effect01Color2.value(), colour("#165ad0"));
    EXPECT_EQ(background.effect01Speed.value(), 0.5f);
    EXPECT_EQ(background.effect01Scale.value(), 8.0f);
    EXPECT_EQ(background.flags(), 1);
    EXPECT_EQ(background.uiTitle(), QStringLiteral("Canvas element"));

    CanvasBackground changed;
    changed.initName();
    // Both are set on the user layer, where other elements copy values. The background must ignore
    // them all the same.
    changed.gridVisible.setValue(false, Attribute::EXPLICIT);
    changed.effect01Speed.setValue(2.0f, Attribute::EXPLICIT);
    // Copying reports success but transfers nothing, and even a note is accepted as the source
    // where other elements return false. Code that calls this cannot take true as a sign that the
    // background now matches.
    EXPECT_TRUE(background.copyValues(changed));
    EXPECT_TRUE(background.copyValues(Note()));
    EXPECT_TRUE(background.gridVisible.value());
    std::unique_ptr<Korrin::Element> clone(changed.cloneElement(canvasFactory()));
    auto* backgroundClone = dynamic_cast<CanvasBackground*>(clone.get());
    ASSERT_TRUE(backgroundClone);
    // The clone therefore starts from the defaults, a visible grid and speed 0.5, and not from the
    // changed values.
    EXPECT_TRUE(backgroundClone->gridVisible.value());
    EXPECT_EQ(backgroundClone->effect01Speed.value(), 0.5f);
}

TEST(FolderItems, HoldTheirElementAsContentAndCloneItUnderThatName)
{
    FolderItem empty;
    EXPECT_EQ(empty.content(), nullptr);
    // A child under the name "content" is not enough: an integer attribute there is not an
    // element, so content() still returns null.
    empty.addAttribute("content", new Ostrel::AttributeT<int>(nullptr, "content", 1));
    EXPECT_EQ(empty.content(), nullptr);

    FolderItem item;
    item.initName();
    item.folderItemName.setValue(QStringLiteral("Sketch"), Attribute::EXPLICIT);
    // A default-layer order does not travel, so the clone below reports 0 and not 4.
    item.order.setValue(4.0f, Attribute::DEFAULT);
    auto* note = new Note();
    note->initName();
    note->text.setValue(QStringLiteral("held"), Attribute::EXPLICIT);
    // The note is stored under the fixed name "content" and not under its guid. That name is how
    // content() finds it.
    item.addAttribute("content", note);
    auto* extra = new Browser();
    extra->initName();
    // An ordinary child beside the content. It has to be cloned too, but under a new guid of its
    // own.
    item.addAttribute(extra);
    ASSERT_EQ(item.content(), note);

    std::unique_ptr<Korrin::Element> clone(item.cloneElement(canvasFactory()));
    auto* itemClone = dynamic_cast<FolderItem*>(clone.get());
    ASSERT_TRUE(itemClone);
    EXPECT_NE(itemClone->guid(), item.guid());
    EXPECT_EQ(itemClone->folderItemName.value(), QStringLiteral("Sketch"));
    EXPECT_EQ(itemClone->order.value(), 0.0f);
    // Cloning has to treat the two children differently: the content keeps its fixed name while
    // receiving a new guid. Had it been stored under that guid, content() would return null here.
    auto* content = dynamic_cast<Note*>(itemClone->content());
    ASSERT_TRUE(content);
    EXPECT_NE(content->guid(), note->guid());
    EXPECT_EQ(content->text.value(), QStringLiteral("held"));
    const std::vector<Browser*> browsers = childrenOf<Browser>(*itemClone);
    ASSERT_EQ(browsers.size(), 1u);
    EXPECT_EQ(browsers[0]->name(), browsers[0]->guid());
    EXPECT_TRUE(itemClone->preview.value().isEmpty());

    Folder folder;
    // An item and the folder that may hold it refuse each other as a source, and the refused call
    // leaves the item's name untouched.
    EXPECT_FALSE(item.copyValues(folder));
    EXPECT_FALSE(folder.copyValues(item));
    EXPECT_EQ(item.folderItemName.value(), QStringLiteral("Sketch"));
}

TEST(Clones, AFolderOfItemsKeepsEachItemsContent)
{
    Folder folder;
    folder.initName();
    for (int i = 0; i < 3; ++i) {
        auto* item = new FolderItem();
        item->initName();
        auto* note = new Note();
        note->initName();
        note->text.setValue(QStringLiteral("item %1").arg(i), Attribute::EXPLICIT);
        // Here the items are themselves children being cloned, so the fixed name has to survive
        // one level further down than in the single item test.
        item->addAttribute("content", note);
        folder.addAttribute(item);
    }
    std::unique_ptr<Korrin::Element> clone(folder.cloneElement(canvasFactory()));
    // Checked before the dereference below, so a failed clone ends the test and does not crash it.
    ASSERT_TRUE(clone);
    const std::vector<FolderItem*> items = childrenOf<FolderItem>(*clone);
    ASSERT_EQ(items.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        auto* content = dynamic_cast<Note*>(items[size_t(i)]->content());
        ASSERT_TRUE(content);
        // The numbered text ties each content to its own item, so swapped contents or reordered
        // items would show up.
        EXPECT_EQ(content->text.value(), QStringLiteral("item %1").arg(i));
    }
}

} // namespace
