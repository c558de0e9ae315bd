// The canvas root and its registry: the type's names, the built-in palettes, the child look-ups and the
// anchor-id clean-up; every registered type with its class and lock record; one registry for every
// thread; and a canvas of the registry's classes shared by two real clients of a real server.
#include "CanvasServerFixture.h"
#include "DefinitionFiles.h"

#include "quillon/documents/Connection.h"
#include "quillon/documents/ConnectorContainer.h"
#include "quillon/documents/Interaction.h"
#include "quillon/documents/Leadership.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/documents/TransientRoot.h"
#include "quillon/documents/VideoOutputAnchor.h"
#include "quillon/documents/VideoOutputMap.h"
#include "quillon/documents/VideoOutputSink.h"
#include "quillon/documents/View.h"
#include "quillon/elements/Anchor.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Asset.h"
#include "quillon/elements/AuxPcStream.h"
#include "quillon/elements/Bookmark.h"
#include "quillon/elements/BookmarkContainer.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/CanvasLink.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/Folder.h"
#include "quillon/elements/FolderItem.h"
#include "quillon/elements/IPVideoStream.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/Presentation.h"
#include "quillon/elements/PresentationContainer.h"
#include "quillon/elements/PresentationSlide.h"
#include "quillon/elements/RdpConnection.h"
#include "quillon/elements/ScreenShareStream.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/TableCell.h"
#include "quillon/elements/VideoAsset.h"

#include "client/AssetContainer.h"
#include "client/AssetNode.h"
#include "client/AttributeGroups.h"
#include "client/ElementFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <typeindex>
#include <vector>

using namespace Quillon;
using Ferrow::ColorPMA;
using Ostrel::Attribute;

namespace {

TEST(SharedCanvasFacts, NameTheCanvasTypeItsSchemaAndItsExportSuffix)
{
    EXPECT_EQ(SharedCanvas::documentType(), "qv-brevia");
    // The schema name has an underscore where the document type has a hyphen, so one cannot be
    // used in place of the other.
    EXPECT_EQ(SharedCanvas::defaultSqlSchemaName(), QStringLiteral("qv_brevia"));
    EXPECT_EQ(SharedCanvas::fileFormatSuffix(true), QStringLiteral(".qvbrevia"));
    EXPECT_EQ(SharedCanvas::fileFormatSuffix(false), QStringLiteral("qvbrevia"));
}

TEST(SharedCanvasFacts, BuiltInPalettesAreTheOpaqueColoursInOrder)
{
    // Scales 8-bit channels to 0..1, so 0x3a, which is 58, becomes about 0.227; the alpha is fixed
    // at 1.
    const auto rgb = [](int r, int g, int b) { return ColorPMA(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); };
    const std::vector<ColorPMA> notes{rgb(0x3a, 0xaa, 0x34), rgb(0x1d, 0x71, 0xb8), rgb(0xfc, 0xea, 0x0f),
                                      rgb(0xe6, 0x33, 0x2a), rgb(0x66, 0x25, 0x83), rgb(0xff, 0xff, 0xff)};
    const std::vector<ColorPMA> annotations{rgb(0xe7, 0xe7, 0xf2), rgb(0, 0, 0),          rgb(0x05, 0x39, 0xdb),
                                            rgb(0xf7, 0xf7, 0x00), rgb(0x08, 0xc4, 0x1a), rgb(0xf2, 0x00, 0x00)};
    // The loop below indexes both palettes with one counter, so both lengths have to match the six
    // expected colours before it starts.
    ASSERT_EQ(SharedCanvas::noteBackgroundPresetsDefaults().size(), notes.size());
    ASSERT_EQ(SharedCanvas::annotationPresetsDefaults().size(), annotations.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        const ColorPMA& n = SharedCanvas::noteBackgroundPresetsDefaults()[i];
        const ColorPMA& a = SharedCanvas::annotationPresetsDefaults()[i];
        EXPECT_NEAR(n.r, notes[i].r, 1e-6) << i;
        EXPECT_NEAR(n.g, notes[i].g, 1e-6) << i;
        EXPECT_NEAR(n.b, notes[i].b, 1e-6) << i;
        EXPECT_EQ(n.a, 1.0f) << i;
        EXPECT_NEAR(a.r, annotations[i].r, 1e-6) << i;
        EXPECT_NEAR(a.g, annotations[i].g, 1e-6) << i;
        EXPECT_NEAR(a.b, annotations[i].b, 1e-6) << i;
        EXPECT_EQ(a.a, 1.0f) << i;
    }
    // Built once: every call answers the same list.
    EXPECT_EQ(&SharedCanvas::noteBackgroundPresetsDefaults(), &SharedCanvas::noteBackgroundPresetsDefaults());
}

TEST(SharedCanvasRoot, StartsWithTheNoteBackgroundsAndAFreshUuid)
{
    SharedCanvas canvas;
    SharedCanvas other;
    // A new canvas starts with a filled note background list; the annotation list stays empty
    // although annotationPresetsDefaults() has six colours.
    EXPECT_EQ(canvas.noteBackgroundColorPresets.values(), SharedCanvas::noteBackgroundPresetsDefaults());
    EXPECT_TRUE(canvas.annotationColorPresets.isEmpty());
    EXPECT_TRUE(canvas.noteTextColorPresets.isEmpty());
    EXPECT_TRUE(canvas.connectorColorPresets.isEmpty());
    EXPECT_TRUE(canvas.anchorIds.isEmpty());
    EXPECT_EQ(canvas.resetColorPresetsRequest.value(), 0);
    EXPECT_EQ(canvas.flags(), 1);
    // 36 characters is the length of a UUID written with hyphens and without braces; the
    // comparison with toLower() rules out capital digits.
    EXPECT_EQ(canvas.name().size(), 36);
    EXPECT_EQ(canvas.name(), canvas.name().toLower());
    EXPECT_NE(canvas.name(), other.name());
    EXPECT_EQ(CanvasTest::DefinitionFiles::differences(canvas, "brevia_shared_canvas"), QStringList());
    EXPECT_EQ(ConnectorContainer().flags(), 0);
}

TEST(SharedCanvasRoot, ChildLookUpsAnswerOnlyChildrenOfTheirClassAndCreateNothing)
{
    SharedCanvas canvas;
    EXPECT_EQ(canvas.uploadFolder(), nullptr);
    EXPECT_EQ(canvas.presentations(), nullptr);
    EXPECT_EQ(canvas.background(), nullptr);
    EXPECT_EQ(canvas.connectors(), nullptr);
    // Asked by name to show that the look-ups above left no child behind.
    EXPECT_EQ(canvas.attribute("upload-folder"), nullptr);

    // Each name taken by a child of another class.
    for (const char* name : {"upload-folder", "presentations", "background", "connectors"})
        canvas.addAttribute(name, new Note());
    // A note under the expected name must come back as nullptr, not as a pointer cast to the wrong
    // class.
    EXPECT_EQ(canvas.uploadFolder(), nullptr);
    EXPECT_EQ(canvas.presentations(), nullptr);
    EXPECT_EQ(canvas.background(), nullptr);
    EXPECT_EQ(canvas.connectors(), nullptr);

    SharedCanvas proper;
    auto* folder = new Folder();
    auto* presentations = new PresentationContainer();
    auto* background = new CanvasBackground();
    auto* connectors = new ConnectorContainer();
    proper.addAttribute("upload-folder", folder);
    proper.addAttribute("presentations", presentations);
    proper.addAttribute("background", background);
    proper.addAttribute("connectors", connectors);
    EXPECT_EQ(proper.uploadFolder(), folder);
    EXPECT_EQ(proper.presentations(), presentations);
    EXPECT_EQ(proper.background(), background);
    EXPECT_EQ(proper.connectors(), connectors);
}

TEST(SharedCanvasRoot, RemovingNullAnchorIdsReplacesTheListOnceOnlyWhenOneWent)
{
    // replacements is the number of change notifications expected from one clean-up, not the
    // number of ids removed.
    struct Case
    {
        std::vector<long> before;
        std::vector<long> after;
        int replacements;
    };
    // Zero is the null id: {5, 0, 7, 0} loses two ids and becomes {5, 7} with one notification,
    // while -3 is kept. A list without zeros, the empty one included, must cause none.
    const Case cases[] = {
        {{5, 0, 7, 0}, {5, 7}, 1},
        {{5, 7}, {5, 7}, 0},
        {{}, {}, 0},
        {{0, 0}, {}, 1},
        {{-3, 0, 9}, {-3, 9}, 1},
    };
    for (const Case& c : cases) {
        // Declared before the canvas, so the listener's reference stays valid while the canvas is
        // destroyed at the end of the pass.
        int notifications = 0;
        SharedCanvas canvas;
        // Filled before the listener is attached, so this first replacement is not counted.
        canvas.anchorIds.replaceAll(c.before);
        canvas.anchorIds.eventListeners().addListener(Ostrel::AttributeEvent::kAllButDestroyedMask,
                                                      [&](const Ostrel::AttributeEvent&) { ++notifications; });
        canvas.removeNullAnchorIds();
        EXPECT_EQ(canvas.anchorIds.values(), c.after) << c.before.size();
        EXPECT_EQ(notifications, c.replacements) << c.before.size();
    }
}

// Which lock record a type is expected to have. None stands for a type without attribute groups;
// the two MovementWith values stand for the movement attributes extended by more names in the same
// lock group; TableCell has no lock group at all.
enum class Record { None, Movement, MovementWithText, MovementWithModelPose, TableCell };

// One expected registration: the type name passed to createElement(), the exact class that has to
// come out, and the kind of its lock record.
struct RegistryRow
{
    const char* type;
    std::type_index created;
    Record record;
};

// The complete expected registry. The test compares its length with the factory's creators, so a
// newly registered type needs a row here, with None if it has no attribute groups.
const RegistryRow kCanvasRows[] = {
    {"brevia_anchor", typeid(Anchor), Record::Movement},
    {"brevia_annotation", typeid(Annotation), Record::None},
    {"brevia_browser", typeid(Browser), Record::Movement},
    {"brevia_bookmark", typeid(Bookmark), Record::Movement},
    {"brevia_bookmark_container", typeid(BookmarkContainer), Record::Movement},
    {"brevia_asset", typeid(Asset), Record::MovementWithModelPose},
    {"brevia_canvas_link", typeid(CanvasLink), Record::Movement},
    {"brevia_image_asset", typeid(ImageAsset), Record::Movement},
    {"brevia_note", typeid(Note), Record::MovementWithText},
    {"brevia_pdf_asset", typeid(PDFAsset), Record::Movement},
    {"brevia_video_asset", typeid(VideoAsset), Record::Movement},
    {"brevia_video_ip_stream", typeid(IPVideoStream), Record::Movement},
    {"brevia_video_screen_share_stream", typeid(ScreenShareStream), Record::Movement},
    {"brevia_video_aux_pc_stream", typeid(AuxPcStream), Record::Movement},
    {"brevia_shared_canvas", typeid(SharedCanvas), Record::Movement},
    {"brevia_table", typeid(Table), Record::Movement},
    {"brevia_table_cell", typeid(TableCell), Record::TableCell},
    {"brevia_video_output_anchor", typeid(VideoOutputAnchor), Record::Movement},
    {"brevia_video_output_map", typeid(VideoOutputMap), Record::Movement},
    {"brevia_video_output_sink", typeid(VideoOutputSink), Record::Movement},
    {"brevia_presentation_container", typeid(PresentationContainer), Record::None},
    {"brevia_presentation", typeid(Presentation), Record::None},
    {"brevia_presentation_slide", typeid(PresentationSlide), Record::None},
    {"brevia_canvas_background", typeid(CanvasBackground), Record::None},
    {"brevia_rdp_connection", typeid(RdpConnection), Record::Movement},
    {"brevia_connector", typeid(Connector), Record::Movement},
    {"brevia_connector_container", typeid(ConnectorContainer), Record::None},
    {"brevia_connection", typeid(Connection), Record::None},
    {"brevia_leadership", typeid(Leadership), Record::None},
    {"brevia_interaction", typeid(Interaction), Record::None},
    {"brevia_view", typeid(View), Record::None},
    {"brevia_folder_item", typeid(FolderItem), Record::None},
    {"brevia_folder", typeid(Folder), Record::None},
    {"node", typeid(Korrin::Element), Record::None},
    {"asset_container", typeid(Korrin::AssetContainer), Record::None},
    {"asset_node", typeid(Korrin::AssetNode), Record::None},
};

// Gives the names of the lock group if there is exactly one. With none or several it returns an
// empty list, which fails the comparison with the movement names, so an extra group does not go
// unnoticed.
QVector<QByteArray> lockGroupNames(const Korrin::AttributeGroups& groups)
{
    return groups.lockGroups.size() == 1 ? groups.lockGroups.front()->names() : QVector<QByteArray>{};
}

TEST(CanvasRegistry, CreatesEveryCanvasTypeAsItsClassWithItsLockRecord)
{
    const std::shared_ptr<Korrin::ElementFactory> factory = SharedCanvas::elementFactory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->creators().size(), std::size(kCanvasRows));
    // QVector compares element by element, so the order of these names matters as well.
    const QVector<QByteArray> movement{"location", "size", "scale", "depth"};
    // Holds record addresses; types that share a record add a single entry, so the final size is
    // the number of distinct records.
    std::set<Korrin::AttributeGroups*> movementRecords;
    for (const RegistryRow& row : kCanvasRows) {
        SCOPED_TRACE(row.type);
        std::unique_ptr<Korrin::Element> element(factory->createElement(row.type));
        ASSERT_TRUE(element);
        const Korrin::Element& made = *element;
        EXPECT_EQ(std::type_index(typeid(made)), row.created);
        // The reverse look-up from object to type name is skipped for the row of the plain element
        // class.
        if (row.created != typeid(Korrin::Element)) {
            EXPECT_EQ(factory->typeNameOf(*element), row.type);
        }
        const std::shared_ptr<Korrin::AttributeGroups> groups = factory->findAttributeGroupsForType(row.type);
        if (row.record == Record::None) {
            EXPECT_FALSE(groups);
            continue;
        }
        ASSERT_TRUE(groups);
        switch (row.record) {
        case Record::Movement:
            EXPECT_EQ(lockGroupNames(*groups), movement);
            EXPECT_EQ(groups->unsynchronisedAttributes.names(), (QVector<QByteArray>{"remote-stream-available"}));
            movementRecords.insert(groups.get());
            break;
        case Record::MovementWithText:
            // lockGroupNames() accepts a single group, so text has to be in the same group as the
            // movement attributes and not in one of its own.
            EXPECT_EQ(lockGroupNames(*groups), movement + QVector<QByteArray>({"text"}));
            break;
        case Record::MovementWithModelPose:
            EXPECT_EQ(lockGroupNames(*groups), movement + QVector<QByteArray>({"model-yaw", "model-pitch"}));
            break;
        case Record::TableCell:
            // A cell has nothing to lock: the four movement attributes are listed as
            // unsynchronised instead.
            EXPECT_TRUE(groups->lockGroups.isEmpty());
            EXPECT_EQ(groups->unsynchronisedAttributes.names(),
                      (QVector<QByteArray>{"remote-stream-available", "depth", "location", "scale", "size"}));
            break;
        // Not reached, since such rows have continued above; it keeps the switch complete over the
        // enumeration.
        case Record::None:
            break;
        }
    }
    // One movement record, shared by every type that moves as a whole.
    EXPECT_EQ(movementRecords.size(), 1u);
    // A created table is one cell; a created canvas root carries the note palette.
    std::unique_ptr<Korrin::Element> table(factory->createElement("brevia_table"));
    // The loop above checks that this type is created as a Table, which the static_cast relies on.
    EXPECT_EQ(static_cast<Table*>(table.get())->gridSize.value(), Zephrin::SizeT<int>(1, 1));
    // An unregistered type name gives nullptr instead of a plain element.
    EXPECT_EQ(factory->createElement("brevia_annotation_container"), nullptr);
}

TEST(CanvasRegistry, MakesTheTransientRootAndKeepsPlainNodes)
{
    const std::shared_ptr<Korrin::ElementFactory> factory = SharedCanvas::elementFactory();
    std::unique_ptr<Korrin::Element> root(factory->createTransientRoot());
    ASSERT_TRUE(root);
    const Korrin::Element& madeRoot = *root;
    EXPECT_EQ(std::type_index(typeid(madeRoot)), std::type_index(typeid(TransientRoot)));
    // The root answers the type name "node" although its class is TransientRoot; the mapping does
    // not hold in reverse, as createElement("node") below makes a plain element.
    EXPECT_EQ(factory->typeNameOf(*root), "node");
    EXPECT_EQ(factory->keyOf<TransientRoot>(), QByteArray("node"));
    std::unique_ptr<Korrin::Element> plain(factory->createElement("node"));
    const Korrin::Element& madePlain = *plain;
    EXPECT_EQ(std::type_index(typeid(madePlain)), std::type_index(typeid(Korrin::Element)));
}

TEST(CanvasRegistry, IsBuiltOnceWhateverThreadAsksFirst)
{
    // The first calls race; whichever builds it, everybody gets the same registry.
    std::vector<std::shared_ptr<Korrin::ElementFactory>> seen(6);
    std::vector<std::thread> threads;
    // seen has its full size before the threads start and each thread writes its own slot, so no
    // lock is needed. The index is captured by value because i changes while the threads run.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = SharedCanvas::elementFactory(); });
    for (std::thread& t : threads)
        t.join();
    for (const auto& factory : seen)
        EXPECT_EQ(factory, SharedCanvas::elementFactory());
}

TEST(CanvasRegistryOnServer, TwoClientsShareACanvasOfTheRegistrysClasses)
{
    CanvasTest::CanvasServer server({}, "brevia_shared_canvas");
    ASSERT_TRUE(server.started());
    CanvasTest::CanvasClient a{server};
    CanvasTest::CanvasClient b{server};
    a.factory = SharedCanvas::elementFactory();
    b.factory = SharedCanvas::elementFactory();
    // Each client registers the factory before it subscribes, so that the root arrives as a
    // SharedCanvas and the casts below succeed.
    a.manager().setElementFactory(SharedCanvas::documentType(), a.factory);
    b.manager().setElementFactory(SharedCanvas::documentType(), b.factory);
    ASSERT_TRUE(a.subscribe());
    ASSERT_TRUE(b.subscribe());
    auto* mine = dynamic_cast<SharedCanvas*>(a.root());
    auto* theirs = dynamic_cast<SharedCanvas*>(b.root());
    ASSERT_TRUE(mine && theirs);
    // The replica's transient root comes from the registry's createTransientRoot(), not from the
    // plain default.
    EXPECT_TRUE(dynamic_cast<TransientRoot*>(b.document().transientRoot()));

    // The subtree is put together before the commit, while it is not yet attached to the canvas,
    // so it goes out as a whole.
    auto* connectors = new ConnectorContainer();
    connectors->initName();
    auto* connector = new Connector();
    connector->initName();
    // Added without an explicit name, so the connector is filed under the one from initName(), by
    // which the other client finds it below.
    connectors->addAttribute(connector);
    auto* background = new CanvasBackground();
    background->initName();
    ASSERT_TRUE(a.commit([&] {
        // The explicit names matter here: connectors() and background() look for these and not for
        // the names from initName().
        mine->addAttribute("connectors", connectors);
        mine->addAttribute("background", background);
        mine->anchorIds.replaceAll({5, 0, 7, 0});
    }));
    // Waits for the three changes together; four ids mean that the zeros have been carried over
    // unchanged.
    ASSERT_TRUE(b.pump([&] {
        return theirs->connectors() && theirs->background() && theirs->anchorIds.size() == 4;
    }));
    EXPECT_NE(dynamic_cast<Connector*>(theirs->connectors()->attribute(connector->name())), nullptr);

    // The clean-up is a change of its own and needs a commit; b then has to hold exactly {5, 7} in
    // that order.
    ASSERT_TRUE(a.commit([&] { mine->removeNullAnchorIds(); }));
    ASSERT_TRUE(b.pump([&] { return theirs->anchorIds.values() == std::vector<long>{5, 7}; }));
}

} // namespace
