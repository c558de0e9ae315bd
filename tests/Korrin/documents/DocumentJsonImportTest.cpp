/*
 * Imports snapshots of personal folders and canvases and checks what the server answers, registers
 * and stores. The conversion runs on a background thread and the result is handled on the main
 * one, so tests wait for the answer or, when none may come, for a marker task. A refused import
 * must leave the registry as it was and add nothing to the storage. Where the storage is expected
 * to stay unused, its record is cleared after the set-up, which adds documents too.
 */
#include "DocumentJsonImportFixture.h"

using namespace Korrin;
using namespace ImportTests;

namespace {

TEST_F(DocumentJsonImportTest, ASnapshotImportsAsAnEqualStoredDocumentWithNewNodeIdentities)
{
    const auto source = folderDocument("pf-src");
    receive(importOf(snapshotOf(source)));
    const auto reply = importResponse();
    EXPECT_TRUE(reply.success) << reply.errorText.toStdString();
    EXPECT_EQ(reply.requestId, 31u);
    // The folder's snapshot lists no assets, so there is nothing to ask the client for.
    EXPECT_TRUE(reply.assetSizes.isEmpty());

    const auto imported = server->documents()->findDocumentById(kNewId);
    ASSERT_NE(imported, nullptr);
    EXPECT_NE(imported, source);
    EXPECT_EQ(imported->documentType(), "personal-folder");
    EXPECT_EQ(imported->name(), QStringLiteral("Plans"));
    EXPECT_TRUE(imported->isStored());
    ASSERT_NE(imported->rootNode(), nullptr);
    EXPECT_EQ(imported->rootNode()->type, "node");
    // Source and copy are registered side by side, so a guid taken over would name two nodes. Node
    // names such as "f1" are kept.
    EXPECT_NE(imported->rootNode()->guid, source->rootNode()->guid);
    const auto folder = imported->rootNode()->childNode("f1");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->type, "brevia_folder");
    EXPECT_NE(folder->guid, "guid-f1-pf-src");
    EXPECT_EQ(folder->stringAttribute("folder-name"), QStringLiteral("Q3"));
    EXPECT_EQ(server->storage()->calls("addDocumentToStorage " + QByteArray(kNewId)).size(), 1u);
    EXPECT_EQ(server->storage()->calls("saveDocumentToStorage " + QByteArray(kNewId)).size(), 1u);
}

TEST_F(DocumentJsonImportTest, RefusedDataIsAnsweredWithItsTextAndRegistersNothing)
{
    const DocumentJSON good = snapshotOf(folderDocument("pf-src"));
    const auto canvas = server->addStoredDocument("cv-src", "qv-brevia", "Locked canvas");
    canvas->setVersion(JSONStorageDocument::currentJSONVersion("qv-brevia"));
    // Has to happen before the snapshot is taken, because the import learns of the protection from
    // the snapshot.
    protect(*canvas, QStringLiteral("main-pw"));
    const DocumentJSON lockedCanvas = snapshotOf(canvas);
    // A tree of the root alone, whose node type every document type knows.
    const DocumentJSON bare = snapshotOf(server->addStoredDocument("bare-src", "personal-folder", "Bare"));
    // Data made by qCompress starts with the uncompressed size as four big-endian bytes. This one
    // declares 2147483647 bytes but holds only 64 bytes of filler.
    QByteArray hugeDeclared("\x7f\xff\xff\xff", 4);
    hugeDeclared += QByteArray(64, 'x');

    struct Case
    {
        const char* name;
        MessageDocumentJSONImport message;
        QString text;
    };
    // Works on a copy of the good snapshot, so each case differs from an acceptable import only by
    // its own change or id.
    auto with = [&](const std::function<void(DocumentJSON&)>& change, const QByteArray& id = kNewId) {
        DocumentJSON json = good;
        change(json);
        return importOf(json, id);
    };
    const QString notConverted = QStringLiteral("Could not convert the data");
    const Case cases[] = {
        {"empty info", with([](DocumentJSON& j) { j.info.clear(); }), notConverted},
        {"info not compressed", with([](DocumentJSON& j) { j.info = "{\"id\": 1}"; }), notConverted},
        {"damaged node JSON", with([](DocumentJSON& j) { j.nodes = qCompress("{\"nodes\": [ {"); }), notConverted},
        {"declared size above the limit", with([&](DocumentJSON& j) { j.nodes = hugeDeclared; }), notConverted},
        {"server index",
         with([&](DocumentJSON& j) {
             // The folder tree is exchanged for the bare one and the version is set to that of the
             // new type, so that the type itself is the only reason left to refuse the import.
             j.nodes = bare.nodes;
             j.info = recompressed(j.info, [](QJsonObject& o) {
                 o.insert(QStringLiteral("type"), QStringLiteral("server-index"));
                 o.insert(QStringLiteral("version"),
                          QString::number(JSONStorageDocument::currentJSONVersion("server-index")));
             });
         }),
         QStringLiteral("Document type \"server-index\" is prohibited to create")},
        {"root not among the nodes",
         with([](DocumentJSON& j) {
             // The JSON stays well formed and passes the conversion; the import fails later, when
             // no node has the id "gone", and so gives another text than damaged JSON.
             j.nodes = recompressed(j.nodes, [](QJsonObject& o) { o.insert(QStringLiteral("rootNodeId"), QStringLiteral("gone")); });
         }),
         QStringLiteral("Corrupted data")},
        {"id not a lower-case UUID", with([](DocumentJSON&) {}, "../Not-An-Id"),
         QStringLiteral("Invalid document id \"../Not-An-Id\"")},
        {"password-protected canvas", importOf(lockedCanvas),
         QStringLiteral("The server doesn't allow password-protected canvases")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, so that the answer read below can't be the one of the
        // case before.
        connect(alice);
        server->storage()->clear();
        receive(c.message);
        const auto reply = importResponse();
        EXPECT_FALSE(reply.success);
        EXPECT_EQ(reply.requestId, 31u);
        EXPECT_EQ(reply.errorText, c.text);
        EXPECT_TRUE(reply.assetSizes.isEmpty());
        // Looks up the id the message carried, since one case uses another id than the default.
        EXPECT_EQ(server->documents()->findDocumentById(c.message.documentId), nullptr);
        EXPECT_TRUE(server->storage()->calls("addDocumentToStorage").empty());
    }
}

TEST_F(DocumentJsonImportTest, TheSizeLimitIsASetting)
{
    const DocumentJSON json = snapshotOf(folderDocument("pf-src"));
    // This is a local copy, so the lower limit applies only once it is handed back through
    // setSettings().
    Settings settings = server->settings();
    settings.setValue(QStringLiteral("system/max-import-text-size"), 16);
    server->setSettings(settings);
    receive(importOf(json));
    // Going over the limit gives the same text as damaged data, so the client can't tell the two
    // apart by it.
    EXPECT_EQ(importResponse().errorText, QStringLiteral("Could not convert the data"));
    EXPECT_EQ(server->documents()->findDocumentById(kNewId), nullptr);
}

TEST_F(DocumentJsonImportTest, AnIdAlreadyRegisteredFailsAndKeepsTheRegisteredDocument)
{
    // Occupies the id that importOf() uses by default, so the import meets it in the registry.
    const auto existing = folderDocument(kNewId);
    const DocumentJSON json = snapshotOf(folderDocument("pf-src"));
    server->storage()->clear();
    receive(importOf(json));
    EXPECT_EQ(importResponse().errorText, QStringLiteral("Importing failed"));
    // Compares the pointers: the registered document must be the same object, not one rebuilt from
    // the snapshot.
    EXPECT_EQ(server->documents()->findDocumentById(kNewId), existing);
    EXPECT_TRUE(server->storage()->calls("addDocumentToStorage").empty());
}

TEST_F(DocumentJsonImportTest, AClientGoneBeforeTheConversionEndsGetsNothingAndNothingIsRegistered)
{
    const DocumentJSON json = snapshotOf(folderDocument("pf-src"));
    receive(importOf(json));
    // Only the handler is destroyed below. The connection stays alive, so an answer sent too late
    // would still be recorded and noticed.
    const auto* first = connection.get();
    handler.reset();
    server->storage()->clear();
    // The conversion runs on the one-thread pool; a password check queued after it ends after it.
    bool later = false;
    // The marker takes the same two steps as the import, first the background thread and then the
    // main one. Being queued later, it sets the flag only after the import has had its turn on
    // both, so the checks below don't pass merely by being early.
    server->channelBackgroundExecutor()->add([&later, executor = server->channelMainThreadExecutor()] {
        executor->add([&later] { later = true; });
    });
    ASSERT_TRUE(server->runUntil([&later] { return later; }));
    EXPECT_TRUE(first->sent().empty());
    EXPECT_EQ(server->documents()->findDocumentById(kNewId), nullptr);
    EXPECT_TRUE(server->storage()->calls("addDocumentToStorage").empty());
}

} // namespace
