// The code-action and personal-folder documents: their registries, finding actions by code and by
// scheme and target, the map's change event, replacing actions through a real server's code-action
// document, and copying and cloning personal folders.
#include "CanvasServerFixture.h"

#include "support/FutureText.h"
#include "support/server/JsonStoreServer.h"

#include "quillon/documents/SharedCanvas.h"
#include "quillon/documents/VantorAction.h"
#include "quillon/documents/VantorActionMap.h"
#include "quillon/documents/VantorFolder.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Asset.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasLink.h"
#include "quillon/elements/FolderItem.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/TableCell.h"
#include "quillon/elements/VideoAsset.h"

#include "accounts/ActingUser.h"
#include "client/AssetContainer.h"
#include "client/AssetNode.h"
#include "client/ElementFactory.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndex.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeindex>
#include <vector>

using namespace Quillon;
using Ostrel::Attribute;

namespace {

VantorAction* action(const char* scheme, const char* target, long code)
{
    auto* a = new VantorAction();
    a->initName();
    a->scheme.setValue(QString::fromUtf8(scheme), Attribute::EXPLICIT);
    a->target.setValue(QString::fromUtf8(target), Attribute::EXPLICIT);
    a->code.setValue(code, Attribute::EXPLICIT);
    return a;
}

std::string failure(Futures::Future<Futures::Unit>& future)
{
    return future.isReady() && future.hasException() ? TestSupport::failureText(future) : "";
}

TEST(VantorRegistries, HoldTheirTypesAndOnlyTheTableCellsRecord)
{
    EXPECT_EQ(VantorActionMap::documentType(), "vantor-action");
    EXPECT_EQ(VantorFolder::documentType(), "personal-folder");
    const auto actions = VantorActionMap::elementFactory();
    ASSERT_TRUE(actions);
    EXPECT_EQ(actions, VantorActionMap::elementFactory());
    EXPECT_EQ(actions->creators().size(), 5u);
    std::unique_ptr<Korrin::Element> created(actions->createElement("vantor_action"));
    EXPECT_TRUE(dynamic_cast<VantorAction*>(created.get()));
    created.reset(actions->createElement("vantor_action_map"));
    EXPECT_TRUE(dynamic_cast<VantorActionMap*>(created.get()));
    EXPECT_FALSE(actions->findAttributeGroupsForType("vantor_action"));

    const auto folders = VantorFolder::elementFactory();
    ASSERT_TRUE(folders);
    const std::pair<const char*, std::type_index> rows[] = {
        {"brevia_folder_item", typeid(FolderItem)}, {"brevia_folder", typeid(Folder)},
        {"brevia_personal_folder", typeid(VantorFolder)}, {"brevia_annotation", typeid(Annotation)},
        {"brevia_asset", typeid(Asset)}, {"brevia_browser", typeid(Browser)},
        {"brevia_canvas_link", typeid(CanvasLink)}, {"brevia_image_asset", typeid(ImageAsset)},
        {"brevia_note", typeid(Note)}, {"brevia_pdf_asset", typeid(PDFAsset)},
        {"brevia_table", typeid(Table)}, {"brevia_table_cell", typeid(TableCell)},
        {"brevia_video_asset", typeid(VideoAsset)}, {"node", typeid(Korrin::Element)},
        {"asset_container", typeid(Korrin::AssetContainer)}, {"asset_node", typeid(Korrin::AssetNode)},
    };
    EXPECT_EQ(folders->creators().size(), std::size(rows));
    for (const auto& [type, class_] : rows) {
        std::unique_ptr<Korrin::Element> element(folders->createElement(type));
        ASSERT_TRUE(element) << type;
        const Korrin::Element& made = *element;
        EXPECT_EQ(std::type_index(typeid(made)), class_) << type;
        if (QByteArray(type) != "brevia_table_cell") {
            EXPECT_FALSE(folders->findAttributeGroupsForType(type)) << type;
        }
    }
    // The cells' record is the canvas registry's own.
    EXPECT_EQ(folders->findAttributeGroupsForType("brevia_table_cell"),
              SharedCanvas::elementFactory()->findAttributeGroupsForType("brevia_table_cell"));
    EXPECT_TRUE(folders->findAttributeGroupsForType("brevia_table_cell"));
}

TEST(VantorActionMap, FindsTheFirstActionByCodeOrBySchemeAndTarget)
{
    VantorActionMap map;
    VantorAction* a = action("s", "t1", 5);
    VantorAction* b = action("s", "t2", 9);
    VantorAction* twin = action("s", "t2", 5);
    VantorAction* high = action("s", "t3", -1);
    for (VantorAction* each : {a, b, twin, high})
        map.addAttribute(each);
    EXPECT_EQ(map.findVantorActionByCode(5), a);
    EXPECT_EQ(map.findVantorActionByCode(9), b);
    EXPECT_EQ(map.findVantorActionByCode(4), nullptr);
    // The code is unsigned: all bits set is the stored -1.
    EXPECT_EQ(map.findVantorActionByCode(UINT64_MAX), high);
    EXPECT_EQ(map.findVantorAction(QStringLiteral("s"), "t2"), b);
    EXPECT_EQ(map.findVantorAction(QStringLiteral("S"), "t2"), nullptr);
    EXPECT_EQ(map.findVantorAction(QStringLiteral("s"), "T2"), nullptr);
    // Only the bytes before a zero byte count.
    EXPECT_EQ(map.findVantorAction(QStringLiteral("s"), QByteArray("t1\0junk", 7)), a);
    // Children of other classes are passed over.
    map.addAttribute(new Korrin::Element());
    EXPECT_EQ(map.findVantorAction(QStringLiteral("s"), "t3"), high);
}

TEST(VantorActionMap, ReportsActionsAddedChangedAndRemoved)
{
    VantorActionMap map;
    std::vector<VantorAction*> reported;
    map.actionChanged.addListener(Ostrel::EventFlags(), nullptr, [&](VantorAction* a) { reported.push_back(a); });
    VantorAction* a = action("s", "t1", 5);
    map.addAttribute(a);
    a->target.setValue(QStringLiteral("t9"), Attribute::EXPLICIT);
    a->code.setValue(6, Attribute::EXPLICIT);
    a->scheme.setValue(QStringLiteral("s"), Attribute::EXPLICIT);
    EXPECT_EQ(reported, (std::vector<VantorAction*>{a, a, a}));
    map.addAttribute(new Korrin::Element());
    reported.clear();
    delete a;
    EXPECT_EQ(reported.size(), 1u);
    // An action outside a map reports nothing.
    std::unique_ptr<VantorAction> alone(action("s", "t", 1));
    alone->code.setValue(2, Attribute::EXPLICIT);
    EXPECT_EQ(reported.size(), 1u);
}

TEST(VantorActionMap, OutsideADocumentSettingFailsAndChangesNothing)
{
    VantorActionMap map;
    map.addAttribute(action("s", "t1", 5));
    auto future = map.setVantorAction(QStringLiteral("s"), "t2", 5);
    ASSERT_TRUE(future.isReady());
    EXPECT_EQ(failure(future), "Connection lost");
    EXPECT_EQ(map.attributes().size(), 1u);
}

// The server's code-action document, with two canvases as targets.
class VantorActionsOnServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        second = TestSupport::JsonStoreServer::storeDocument(server.server(), CanvasTest::kCanvasType,
                                                             QStringLiteral("second"));
        // Filed in the server index, where the rights to edit it come from.
        const auto filed = server.server().serverIndex()->createCanvasDocument(
            second, Korrin::ActingUser(), QByteArray(),
            Korrin::ServerIndex::CreateFlags(Korrin::ServerIndex::CreateFlag::SkipPermissionCheck));
        ASSERT_TRUE(filed.hasValue());
        for (const auto& document : server.server().documents()->documents()) {
            if (document->documentType() == VantorActionMap::documentType())
                actionsId = document->id();
        }
        ASSERT_FALSE(actionsId.isEmpty());
        client.manager().setElementFactory(VantorActionMap::documentType(), VantorActionMap::elementFactory());
        ASSERT_TRUE(client.subscribe(VantorActionMap::documentType(), actionsId));
        map = dynamic_cast<VantorActionMap*>(client.root());
        ASSERT_NE(map, nullptr);
    }

    bool set(const QByteArray& target, uint64_t code, std::string* error = nullptr)
    {
        auto future = map->setVantorAction(QStringLiteral("open_canvas"), target, code);
        if (!client.pump([&] { return future.isReady(); }))
            return false;
        if (error)
            *error = failure(future);
        else if (future.hasException())
            ADD_FAILURE() << failure(future);
        return future.hasValue();
    }

    std::vector<VantorAction*> actions() const
    {
        std::vector<VantorAction*> list;
        for (Ostrel::Attribute* child : map->attributes()) {
            if (auto* a = dynamic_cast<VantorAction*>(child))
                list.push_back(a);
        }
        return list;
    }

    CanvasTest::CanvasServer server;
    CanvasTest::CanvasClient client{server};
    std::shared_ptr<Korrin::ServerDocument> second;
    QByteArray actionsId;
    VantorActionMap* map = nullptr;
};

TEST_F(VantorActionsOnServer, ANewActionReplacesTheOnesWithItsCodeAndWithItsTarget)
{
    const QByteArray first = server.canvasId();
    const QByteArray other = second->id();
    ASSERT_TRUE(set(first, 5));
    ASSERT_TRUE(set(other, 9));
    ASSERT_EQ(actions().size(), 2u);

    // Code 5 belongs to the first canvas, the target to the action with code 9: both go.
    ASSERT_TRUE(set(other, 5));
    ASSERT_TRUE(client.pump([&] { return actions().size() == 1; }));
    VantorAction* only = actions().front();
    EXPECT_EQ(only->code.value(), 5);
    EXPECT_EQ(only->target.value(), QString::fromUtf8(other));
    EXPECT_EQ(only->scheme.value(), QStringLiteral("open_canvas"));

    // The same action again: found by code and by target, deleted once.
    ASSERT_TRUE(set(other, 5));
    ASSERT_TRUE(client.pump([&] { return actions().size() == 1 && actions().front() != only; }));

    // What the server refuses fails the future with its text, and leaves no action in the local copy.
    std::string error;
    EXPECT_FALSE(set("no-such-document", 11, &error));
    EXPECT_EQ(error, "Target document for vantor_action not found");
    EXPECT_EQ(map->findVantorActionByCode(11), nullptr);
    EXPECT_EQ(actions().size(), 1u);

    // Codes use all 64 bits.
    const uint64_t wide = (uint64_t(1) << 40) + 3;
    ASSERT_TRUE(set(first, wide));
    ASSERT_TRUE(client.pump([&] { return actions().size() == 2; }));
    ASSERT_NE(map->findVantorActionByCode(wide), nullptr);
    EXPECT_EQ(map->findVantorActionByCode(wide)->target.value(), QString::fromUtf8(first));
}

TEST(VantorFolder, CopiesOnlyTheUserValuesThatTheSourceSet)
{
    VantorFolder source;
    source.folderName.setValue(QStringLiteral("Mine"), Attribute::EXPLICIT);
    source.userEmail.setValue(QStringLiteral("ann@example.org"), Attribute::EXPLICIT);
    source.userLastName.setValue(QStringLiteral("Lee"), Attribute::EXPLICIT);
    source.userVantorCode.setValue(-2, Attribute::EXPLICIT);
    VantorFolder target;
    target.userFirstName.setValue(QStringLiteral("Kept"), Attribute::EXPLICIT);
    target.userLastName.setValue(QStringLiteral("Replaced"), Attribute::EXPLICIT);
    EXPECT_TRUE(target.copyValues(source));
    EXPECT_EQ(target.folderName.value(), QStringLiteral("Mine"));
    EXPECT_EQ(target.userEmail.value(), QStringLiteral("ann@example.org"));
    EXPECT_EQ(target.userFirstName.value(), QStringLiteral("Kept"));
    EXPECT_EQ(target.userLastName.value(), QStringLiteral("Lee"));
    EXPECT_EQ(target.userVantorCode.value(), -2);

    // From a plain folder: nothing, and false.
    Folder plain;
    plain.folderName.setValue(QStringLiteral("Plain"), Attribute::EXPLICIT);
    VantorFolder untouched;
    EXPECT_FALSE(untouched.copyValues(plain));
    EXPECT_TRUE(untouched.folderName.value().isEmpty());
}

TEST(VantorFolder, ClonesAHierarchyThroughThePersonalFolderRegistry)
{
    VantorFolder folder;
    folder.initName();
    folder.userEmail.setValue(QStringLiteral("ann@example.org"), Attribute::EXPLICIT);
    auto* item = new FolderItem();
    item->initName();
    item->folderItemName.setValue(QStringLiteral("Sketch"), Attribute::EXPLICIT);
    folder.addAttribute(item);
    std::unique_ptr<Korrin::Element> clone(VantorFolder::cloneElementHierarchy(&folder));
    auto* copied = dynamic_cast<VantorFolder*>(clone.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied->name(), folder.name());
    EXPECT_EQ(copied->userEmail.value(), QStringLiteral("ann@example.org"));
    ASSERT_EQ(copied->attributes().size(), folder.attributes().size());
    FolderItem* copiedItem = nullptr;
    for (Ostrel::Attribute* child : copied->attributes())
        copiedItem = copiedItem ? copiedItem : dynamic_cast<FolderItem*>(child);
    ASSERT_NE(copiedItem, nullptr);
    EXPECT_EQ(copiedItem->folderItemName.value(), QStringLiteral("Sketch"));
    // A type the personal folder does not hold is not cloned.
    Quillon::SharedCanvas canvas;
    EXPECT_EQ(VantorFolder::cloneElementHierarchy(&canvas), nullptr);
}

} // namespace
