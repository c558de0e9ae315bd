// The backup of a JSON store with its asset files, written by a running store and restored into an
// empty server, on the server's own document types.
#include "ServerBackupTestSupport.h"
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
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace Korrin;
using namespace BackupTest;
using BackupFlag = ServerBackup::BackupFlag;

namespace {

const QByteArray kCanvasA = "0b3e6a52-5d0e-4a8e-9d55-6f4c1e0a7b11";
const QByteArray kCanvasB = "9f27c0d4-1c3b-4e55-8a7e-2d9b6c5f3e22";

QByteArray hashOf(char c)
{
    return QByteArray(32, c);
}

QString assetPath(const QString& assets, const QByteArray& hash)
{
    const QByteArray hex = hash.toHex();
    return assets + '/' + QString::fromLatin1(hex.left(2)) + '/' + QString::fromLatin1(hex);
}

void sqlite(const QString& file, const QString& sql)
{
    const QString name = QStringLiteral("assets-backup-") + file;
    {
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
    void SetUp() override
    {
        settings.setSqlEnabled(false);
        settings.setJsonStorageEnabled(true);
        settings.setJsonStorageRootDir(path("store"));
        settings.setAssetDir(path("assets"));
        settings.setBackupRoot(path("backups"));
    }

    void TearDown() override { closeStore(); }

    QString path(const QString& name) const { return dir.filePath(name); }

    void openStore()
    {
        documents = std::make_shared<ServerDocuments>(host);
        ASSERT_TRUE(documents->loadDocumentTypes(QStringLiteral("quadrelle:server")));
        store = std::make_shared<DocumentStorageJSON>(main, host->typeRegistry(), host, path("store"));
        host->setStorage(store);
        auto listing = store->listAllDocumentsFromStorage(documents);
        ASSERT_TRUE(waitWhileRunning([&] { return listing.isReady(); }));
        ASSERT_TRUE(listing.hasValue());
    }

    void closeStore()
    {
        store.reset();
        main->drain();
        documents.reset();
    }

    bool waitWhileRunning(const std::function<bool()>& condition)
    {
        return TestSupport::waitFor([&] {
            main->run();
            return condition();
        });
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
            auto background = std::make_shared<ServerNode>(document.get());
            background->guid = id + '-' + name;
            background->type = "brevia_canvas_background";
            background->name = name;
            if (QByteArray(name) == "with-image") {
                const QByteArray value =
                    ServerAttributeSimple::createT<QString>(document.get(), "v", QString::fromLatin1(imageHash.toHex()))
                        ->serializedValue();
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

    QStringList documentNames() const
    {
        QStringList names;
        for (const auto& document : documents->documents())
            names.append(document->name());
        names.sort();
        return names;
    }

    ServerBackup backup() const { return ServerBackup(settings, QStringLiteral("qv-brevia"), QStringLiteral("26.4.0")); }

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
    second->rootNode()->childNode("with-image")->childAttribute("background-image")->asSimpleAttribute()->setSerializedValue(
        ServerAttributeSimple::createT<QString>(second.get(), "v", QString::fromLatin1(hashOf('\xc3').toHex()))->serializedValue(),
        0xFFFFFFFF);
    closeStore();
    for (const QByteArray& hash : {hashOf('\xa1'), hashOf('\xb2'), hashOf('\xc3')})
        writeFile(assetPath(path("assets"), hash), "bytes of " + hash.toHex());
    sqlite(path("store/users.db"), "CREATE TABLE users (id INTEGER, name TEXT)");
    sqlite(path("store/users.db"), "INSERT INTO users VALUES (1000, 'ada')");

    EXPECT_EQ(ServerBackupJSON::usedAssets(path("store")), (QSet<QByteArray>{hashOf('\xa1'), hashOf('\xc3')}));
    const QString target = path("backups/full");
    backup().createBackup(target, {}, QString());
    // Only the assets in use are in the backup.
    const QMap<QString, QByteArray> assets = tree(ServerBackup::assetDirname(target));
    EXPECT_EQ(assets.keys(), (QStringList{assetPath("", hashOf('\xa1')).mid(1), assetPath("", hashOf('\xc3')).mid(1)}));
    EXPECT_EQ(QFileInfo(assetPath(ServerBackup::assetDirname(target), hashOf('\xa1'))).fileName().size(), 64);

    const QMap<QString, QByteArray> storeFiles = tree(path("store"));
    const QMap<QString, QByteArray> assetFiles = tree(path("assets"));
    QDir(path("store")).removeRecursively();
    QDir(path("assets")).removeRecursively();
    backup().restoreBackup(target, QString());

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
    const auto restored = documents->findDocumentById(kCanvasB);
    restored->loadFromStorage(store);
    ASSERT_TRUE(waitWhileRunning([&] { return !restored->isLoading(); }));
    ASSERT_TRUE(restored->rootNode());
    EXPECT_EQ(restored->rootNode()->children().size(), 2u);
    auto futureAssets = store->collectAssetIds();
    ASSERT_TRUE(waitWhileRunning([&] { return futureAssets.isReady(); }));
    EXPECT_EQ(futureAssets.value(), (QSet<QByteArray>{hashOf('\xa1'), hashOf('\xc3')}));
}

TEST_F(ServerBackupJSONAssetsTest, UsedAssetsSkipsADocumentThatCannotBeReadAndCountsEachAssetOnce)
{
    openStore();
    createCanvas(kCanvasA, hashOf('\x11'));
    createCanvas(kCanvasB, hashOf('\x11'));
    closeStore();
    writeFile(path("store/cd6b2a3e-0000-4000-8000-000000000000/document-info.json"), "{\"id\": ");
    TestSupport::TraceCapture trace;
    EXPECT_EQ(ServerBackupJSON::usedAssets(path("store")), QSet<QByteArray>{hashOf('\x11')});
    EXPECT_EQ(trace.count("Failed to open document " + path("store/cd6b2a3e-0000-4000-8000-000000000000").toUtf8()), 1);
    EXPECT_TRUE(ServerBackupJSON::usedAssets(path("nothing-here")).isEmpty());
}

} // namespace
