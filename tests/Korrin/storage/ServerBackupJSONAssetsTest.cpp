// The backup of a JSON store with its asset files, written by a running store and restored into an
// empty server, on the server's own document types.
#include "support/ServerBackupTestSupport.h"
#include "support/StubDocumentHost.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"

#include "brisko/ValueTypeId.h"
#include "core/MainThreadExecutor.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "ferrow/TemporaryDir.h"
#include "storage/ServerBackup.h"
#include "storage/ServerBackupJSON.h"
#include "storage/json/DocumentStorageJSON.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

using namespace Korrin;
using namespace BackupTest;
using BackupFlag = ServerBackup::BackupFlag;

namespace {

// The first four characters go into the document name, so the canvases are called "Canvas 0b3e"
// and "Canvas 9f27" and sort in that order.
const QByteArray kCanvasA = "0b3e6a52-5d0e-4a8e-9d55-6f4c1e0a7b11";
const QByteArray kCanvasB = "9f27c0d4-1c3b-4e55-8a7e-2d9b6c5f3e22";

// A made-up asset hash of 32 equal bytes: hashOf('\xa1') is "a1" repeated to 64 characters in hex,
// so a failing comparison shows at once which asset is meant.
QByteArray hashOf(char c)
{
    return QByteArray(32, c);
}

// Puts an asset into a subdirectory named by the first two hex digits, as in assets/a1/a1a1...
// With an empty root the result starts with a slash, which the tests drop with mid(1) to get the
// relative names that tree() uses as keys.
QString assetPath(const QString& assets, const QByteArray& hash)
{
    const QByteArray hex = hash.toHex();
    return assets + '/' + QString::fromLatin1(hex.left(2)) + '/' + QString::fromLatin1(hex);
}

// Uses EXPECT because an ASSERT cannot return from a function with a result; when stat fails the
// test is marked as failed and goes on with the zeroed status.
struct stat statOf(const QString& file)
{
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0) << file.toStdString();
    return status;
}

void sqlite(const QString& file, const QString& sql)
{
    const QString name = QStringLiteral("assets-backup-") + file;
    {
        // The database and query objects must be gone before removeDatabase, or Qt warns that the
        // connection is still in use; the inner block ends their lives in time.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(sql)) << sql.toStdString();
    }
    QSqlDatabase::removeDatabase(name);
}

class ServerBackupJSONAssetsTest : public ::testing::Test {
protected:
    // Turns on JSON storage alone, since a configuration with both SQL and JSON enabled is refused
    // by the backup.
    void SetUp() override
    {
        settings.setSqlEnabled(false);
        settings.setJsonStorageEnabled(true);
        settings.setJsonStorageRootDir(path("store"));
        settings.setAssetDir(path("assets"));
        settings.setBackupRoot(path("backups"));
    }

    // Also runs after tests that closed the store themselves; resetting an empty pointer does
    // nothing, so closing twice does no harm.
    void TearDown() override { closeStore(); }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Starts a store on whatever the directory holds, as a server start would. The tests call it
    // again after a restore, with new document and store objects, so what they then see comes from
    // the files and not from memory.
    void openStore()
    {
        documents = std::make_shared<ServerDocuments>(host);
        ASSERT_TRUE(documents->loadDocumentTypes(QStringLiteral("quadrelle:server")));
        store = std::make_shared<DocumentStorageJSON>(main, host->typeRegistry(), host, path("store"));
        host->setStorage(store);
        // The listing ends asynchronously, so the wait keeps running the main executor that the
        // store was given.
        auto listing = store->listAllDocumentsFromStorage(documents);
        ASSERT_TRUE(waitWhileRunning([&] { return listing.isReady(); }));
        ASSERT_TRUE(listing.hasValue());
    }

    // Some changes reach the files only when the store is released, so tests call this before they
    // look at the directory. The store goes first, while the documents still exist, then the work
    // left on the main executor runs, and the documents go last.
    void closeStore()
    {
        store.reset();
        main->drain();
        documents.reset();
    }

    // Runs the queued main-thread work before each look at the condition. The test itself occupies
    // that thread, so a plain wait would leave the queue untouched.
    bool waitWhileRunning(const std::function<bool()>& condition)
    {
        return TestSupport::waitFor([&] {
            main->run();
            return condition();
        });
    }

    // Points the canvas's background at another image, a change that the store writes at its release.
    static void showImage(const std::shared_ptr<ServerDocument>& canvas, const QByteArray& hash)
    {
        // The temporary attribute only turns the hex text into the serialized form, the same way
        // createCanvas makes the first value. Nothing in the chain is checked for null, so the
        // canvas must have its nodes loaded and must come from createCanvas.
        canvas->rootNode()->childNode("with-image")->childAttribute("background-image")->asSimpleAttribute()->setSerializedValue(
            ServerAttributeSimple::createT<QString>(canvas.get(), "v", QString::fromLatin1(hash.toHex()))->serializedValue(),
            0xFFFFFFFF);
    }

    // A canvas whose background shows the image asset; a second background without an asset.
    std::shared_ptr<ServerDocument> createCanvas(const QByteArray& id, const QByteArray& imageHash)
    {
        auto document = ServerDocument::create(host->typeRegistry(), host);
        document->setId(id);
        document->setName(QStringLiteral("Canvas ") + QString::fromLatin1(id.left(4)));
        document->setDocumentType("qv-brevia");
        auto root = std::make_shared<ServerNode>(document.get());
        root->guid = id + "-root";
        root->type = "node";
        root->name = "root";
        for (const char* name : {"with-image", "plain"}) {
            // The guid joins the document id and the node name, so the nodes of two canvases never
            // share one.
            auto background = std::make_shared<ServerNode>(document.get());
            background->guid = id + '-' + name;
            background->type = "brevia_canvas_background";
            background->name = name;
            if (QByteArray(name) == "with-image") {
                const QByteArray value =
                    ServerAttributeSimple::createT<QString>(document.get(), "v", QString::fromLatin1(imageHash.toHex()))
                        ->serializedValue();
                // The value is serialized as a string, but the attribute itself carries the Asset
                // type.
                background->addChildAttribute(std::make_shared<ServerAttributeSimple>(document.get(), "background-image",
                                                                                      value, Brisko::ValueTypeId::Asset),
                                              false);
            }
            root->addChildNode(background, false);
        }
        document->setRootNode(root);
        document->setStored(true);
        EXPECT_TRUE(documents->addDocument(document, true));
        return document;
    }

    // Sorted, so that the tests can compare with a fixed list whatever order the documents come
    // in.
    QStringList documentNames() const
    {
        QStringList names;
        for (const auto& document : documents->documents())
            names.append(document->name());
        names.sort();
        return names;
    }

    ServerBackup backup() const { return ServerBackup(settings, QStringLiteral("qv-brevia"), QStringLiteral("26.4.0")); }

    // Members are destroyed in reverse order, so the directory, declared first, outlives all that
    // may still use its files. The host gets a bare pointer to the executor, which is why main has
    // to stand before it.
    Ferrow::TemporaryDir dir;
    Settings settings;
    std::shared_ptr<MainThreadExecutor> main = std::make_shared<MainThreadExecutor>();
    std::shared_ptr<TestSupport::StubDocumentHost> host = std::make_shared<TestSupport::StubDocumentHost>(main.get());
    std::shared_ptr<ServerDocuments> documents;
    std::shared_ptr<DocumentStorageJSON> store;
};

TEST_F(ServerBackupJSONAssetsTest, BackupOfAStoreWithAssetsRestoresIntoAnEmptyServer)
{
    openStore();
    createCanvas(kCanvasA, hashOf('\xa1'));
    const auto second = createCanvas(kCanvasB, hashOf('\xb2'));
    // A change that only the store's release writes: the new image replaces the old one.
    showImage(second, hashOf('\xc3'));
    closeStore();
    // The replaced image b2 gets a file as well, so the backup has an unused asset that it must
    // leave out.
    for (const QByteArray& hash : {hashOf('\xa1'), hashOf('\xb2'), hashOf('\xc3')})
        writeFile(assetPath(path("assets"), hash), "bytes of " + hash.toHex());
    sqlite(path("store/users.db"), "CREATE TABLE users (id INTEGER, name TEXT)");
    sqlite(path("store/users.db"), "INSERT INTO users VALUES (1000, 'ada')");

    // Works on the closed store's files alone: a1 from the first canvas and c3 from the second,
    // while b2 is no longer named by a document.
    EXPECT_EQ(ServerBackupJSON::usedAssets(path("store")), (QSet<QByteArray>{hashOf('\xa1'), hashOf('\xc3')}));
    const QString target = path("backups/full");
    backup().createBackup(target, {}, QString());
    // Only the assets in use are in the backup.
    const QMap<QString, QByteArray> assets = tree(ServerBackup::assetDirname(target));
    // assetPath("", a1...) gives "/a1/a1a1...", and mid(1) makes it "a1/a1a1...". The map's keys
    // are sorted, so a1 comes before c3.
    EXPECT_EQ(assets.keys(), (QStringList{assetPath("", hashOf('\xa1')).mid(1), assetPath("", hashOf('\xc3')).mid(1)}));
    EXPECT_EQ(QFileInfo(assetPath(ServerBackup::assetDirname(target), hashOf('\xa1'))).fileName().size(), 64);

    // Both trees are read into memory before the directories are removed, as they are the
    // reference for the restore.
    const QMap<QString, QByteArray> storeFiles = tree(path("store"));
    const QMap<QString, QByteArray> assetFiles = tree(path("assets"));
    QDir(path("store")).removeRecursively();
    QDir(path("assets")).removeRecursively();
    backup().restoreBackup(target, QString());

    // Lock files, backup copies and the account database with any side files SQLite puts next to
    // it are left out of the comparison on both sides. keys() returns a list of its own, so
    // removing from the map inside the loop is fine.
    QMap<QString, QByteArray> restoredStore = tree(path("store"));
    QMap<QString, QByteArray> expectedStore = storeFiles;
    for (auto* files : {&restoredStore, &expectedStore})
        for (const QString& name : files->keys())
            if (name.endsWith("/lock") || name.endsWith(".backup") || name.startsWith("users.db"))
                files->remove(name);
    EXPECT_EQ(restoredStore, expectedStore);
    QMap<QString, QByteArray> usedAssetFiles = assetFiles;
    usedAssetFiles.remove(assetPath("", hashOf('\xb2')).mid(1));
    EXPECT_EQ(tree(path("assets")), usedAssetFiles);

    // The restored store lists and loads both canvases as they were, new image included.
    openStore();
    // The action map that the first start created comes back with them.
    EXPECT_EQ(documentNames(), (QStringList{"Canvas 0b3e", "Canvas 9f27", "Vantor Actions"}));
    // Listing makes the document known, but its nodes are there only after loadFromStorage has
    // finished.
    const auto restored = documents->findDocumentById(kCanvasB);
    restored->loadFromStorage(store);
    ASSERT_TRUE(waitWhileRunning([&] { return !restored->isLoading(); }));
    ASSERT_TRUE(restored->rootNode());
    EXPECT_EQ(restored->rootNode()->children().size(), 2u);
    // The running store is asked too, and must give the same set that usedAssets read from the
    // files.
    auto futureAssets = store->collectAssetIds();
    ASSERT_TRUE(waitWhileRunning([&] { return futureAssets.isReady(); }));
    EXPECT_EQ(futureAssets.value(), (QSet<QByteArray>{hashOf('\xa1'), hashOf('\xc3')}));
}

// The backup links the store's document files; the running store replaces a file when it writes it
// again, so the backup keeps the document as it was when the backup was taken.
TEST_F(ServerBackupJSONAssetsTest, StoreWritesAfterTheBackupLeaveTheBackupAsItWas)
{
    openStore();
    createCanvas(kCanvasA, hashOf('\xa1'));
    closeStore();
    // The file for c3 exists from the start, though the canvas still shows only a1.
    for (const QByteArray& hash : {hashOf('\xa1'), hashOf('\xc3')})
        writeFile(assetPath(path("assets"), hash), "bytes of " + hash.toHex());
    const QString live = path("store/") + QString::fromLatin1(kCanvasA);
    const QString target = path("backups/early");
    backup().createBackup(target, {}, QString());
    const QString taken = ServerBackupJSON::documentsDirname(target) + '/' + QString::fromLatin1(kCanvasA);
    const QMap<QString, QByteArray> backedUp = tree(taken);
    ASSERT_EQ(backedUp.keys(), (QStringList{"document-info.json", "document-nodes.json"}));
    std::map<QString, struct stat> before;
    for (const QString& name : backedUp.keys()) {
        before[name] = statOf(taken + '/' + name);
        // Equal inode numbers mean one file under two names. Both names exist at this moment, so
        // the number cannot have been reused.
        EXPECT_EQ(before[name].st_ino, statOf(live + '/' + name).st_ino) << "not linked: " << name.toStdString();
    }

    // The running store renames the canvas and shows another image.
    openStore();
    const auto canvas = documents->findDocumentById(kCanvasA);
    canvas->loadFromStorage(store);
    ASSERT_TRUE(waitWhileRunning([&] { return !canvas->isLoading(); }));
    ASSERT_TRUE(canvas->rootNode());
    showImage(canvas, hashOf('\xc3'));
    canvas->setName(QStringLiteral("Renamed"));
    store->saveDocumentName(canvas);
    closeStore();
    // Makes sure that the store really wrote both files; without a change the checks below would
    // prove nothing.
    EXPECT_NE(readFile(live + "/document-nodes.json"), backedUp.value("document-nodes.json"));
    EXPECT_NE(readFile(live + "/document-info.json"), backedUp.value("document-info.json"));
    EXPECT_EQ(tree(taken), backedUp);
    // Equal bytes could also come from rewriting the file, so the inode and the modification time
    // down to the nanosecond must have stayed as well.
    for (const QString& name : backedUp.keys()) {
        const struct stat after = statOf(taken + '/' + name);
        EXPECT_EQ(after.st_ino, before[name].st_ino) << name.toStdString();
        EXPECT_EQ(after.st_mtim.tv_sec, before[name].st_mtim.tv_sec) << name.toStdString();
        EXPECT_EQ(after.st_mtim.tv_nsec, before[name].st_mtim.tv_nsec) << name.toStdString();
    }

    // Restored into an empty server, the canvas is the one of the backup's time.
    QDir(path("store")).removeRecursively();
    QDir(path("assets")).removeRecursively();
    backup().restoreBackup(target, QString());
    // Restoring must not alter the backup it reads from either.
    EXPECT_EQ(tree(taken), backedUp);
    openStore();
    // The old name is back in place of "Renamed", and below only a1 is in use, not c3.
    EXPECT_EQ(documentNames(), (QStringList{"Canvas 0b3e", "Vantor Actions"}));
    auto futureAssets = store->collectAssetIds();
    ASSERT_TRUE(waitWhileRunning([&] { return futureAssets.isReady(); }));
    EXPECT_EQ(futureAssets.value(), QSet<QByteArray>{hashOf('\xa1')});
}

TEST_F(ServerBackupJSONAssetsTest, UsedAssetsSkipsADocumentThatCannotBeReadAndCountsEachAssetOnce)
{
    openStore();
    createCanvas(kCanvasA, hashOf('\x11'));
    createCanvas(kCanvasB, hashOf('\x11'));
    closeStore();
    // The text breaks off after the key, so this document's information cannot be parsed.
    writeFile(path("store/cd6b2a3e-0000-4000-8000-000000000000/document-info.json"), "{\"id\": ");
    // Starts after the store has closed, so it records only what usedAssets itself reports.
    TestSupport::TraceCapture trace;
    EXPECT_EQ(ServerBackupJSON::usedAssets(path("store")), QSet<QByteArray>{hashOf('\x11')});
    EXPECT_EQ(trace.count("Failed to open document " + path("store/cd6b2a3e-0000-4000-8000-000000000000").toUtf8()), 1);
    // A store directory that does not exist gives an empty set rather than an error.
    EXPECT_TRUE(ServerBackupJSON::usedAssets(path("nothing-here")).isEmpty());
}

} // namespace
