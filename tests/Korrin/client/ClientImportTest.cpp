// Canvas import through a real server on the JSON store: an export file becomes a new document, the
// assets the server lacks are uploaded, and refusals and lost connections fail the caller's future.
#include "ExportTestSupport.h"
#include "RealServerTestSupport.h"

#include "client/ClientDocumentHandler.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/Documents.h"
#include "client/ExportFile.h"

#include "ferrow/TemporaryDir.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace ClientTest;

namespace {

// Gives a readable text for a result that holds a value too, so a comparison with an expected
// failure prints "no failure" instead of throwing.
template <class T>
std::string failureOf(const Futures::Try<T>& result)
{
    return result.hasException() ? result.exception().what() : std::string("no failure");
}

// Connects a real client over loopback TCP to a server that already stores one document. The tests
// fetch that document, write it to an export file and import the file through the same connection,
// then look into the server's own objects to see what arrived.
class ClientImport : public ::testing::Test
{
protected:
    // A failed ASSERT in here keeps the test body from running, so the tests can use the server,
    // the stored document and the client without checking them again.
    void SetUp() override
    {
        ASSERT_TRUE(server.started);
        stored = server.storeDocument();
        QUrl url;
        url.setScheme(QStringLiteral("tcp"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(server.port());
        client = std::make_unique<RealClient>(url, false, assets.store);
        ASSERT_TRUE(client->waitConnected()) << client->connection->latestErrorString().toStdString();
    }

    // The client goes first, while the server and the asset store it was given still exist.
    void TearDown() override { client.reset(); }

    // Runs the manager's update on every round, since an answer is only performed there. True
    // means no more than that the future is ready, with a value or a failure, so callers check
    // which of the two it is.
    template <class T>
    bool settles(Futures::Future<T>& future)
    {
        return waitFor([&] {
            client->manager->update();
            return future.isReady();
        });
    }

    // The stored document as the server hands it out, with extra info members and asset records.
    Korrin::DocumentJSON storedDocument(const QJsonObject& extraInfo = {}, const QList<Korrin::AssetInfo>& assetList = {})
    {
        // Type and id are all that the request is given to find the document.
        auto info = std::make_shared<Korrin::DocumentInfo>();
        info->setDocumentType(kNodeTestType);
        info->setDocumentId(stored->id());
        auto future = client->connection->requestDocumentAsJSON(info);
        EXPECT_TRUE(settles(future));
        Korrin::DocumentJSON json = future.value();
        QJsonObject object = Korrin::ExportFile::byteArrayToJsonObject(json.info);
        // Inserting replaces a member of the same name. An extra "type" therefore overrides the
        // type the server exported, while an unknown name is simply added.
        for (auto it = extraInfo.begin(); it != extraInfo.end(); ++it)
            object.insert(it.key(), it.value());
        json.info = Korrin::ExportFile::jsonObjectToByteArray(object);
        // The asset list is replaced and not extended, so a file written with the default argument
        // lists no assets.
        json.assets = assetList;
        return json;
    }

    // The file goes into the fixture's temporary directory. The asset store is passed along so
    // that the listed assets can be taken from it.
    QString writeFile(const Korrin::DocumentJSON& json, const QString& fileName)
    {
        const QString path = dir.filePath(fileName);
        Korrin::ExportFile file;
        EXPECT_TRUE(file.write(path, json, assets.store, true));
        return path;
    }

    // Its importCount() shows whether an import is still registered, which the future alone does
    // not tell.
    Korrin::ClientDocumentHandler& handler() { return *client->connection->core()->documentHandler(); }

    // Members are destroyed in reverse order, so the client must stay below the server and the
    // asset store that it uses.
    RealServer server;
    ExportTest::TestStore assets;
    Ferrow::TemporaryDir dir;
    std::shared_ptr<Korrin::ServerDocument> stored;
    std::unique_ptr<RealClient> client;
};

TEST_F(ClientImport, AnImportedFileIsAListedAndLoadableDocumentUnderAFreshIdWithoutPasswords)
{
    // The file carries a main password hash, so the check further down that no main password is
    // set has something to disprove.
    const QString path = writeFile(storedDocument({{"main_password_hash", "c2VjcmV0"}}), QStringLiteral("a.qvbrevia"));
    auto renamed = client->connection->importDocument(path, QByteArray(), QStringLiteral("Imported copy"));
    ASSERT_TRUE(settles(renamed));
    ASSERT_TRUE(renamed.hasValue()) << failureOf(renamed.result());
    auto kept = client->connection->importDocument(path, QByteArray());
    ASSERT_TRUE(settles(kept));
    ASSERT_TRUE(kept.hasValue()) << failureOf(kept.result());
    // Both imports have settled, so neither may remain registered with the handler.
    EXPECT_EQ(handler().importCount(), 0u);

    // Two imports of one file are two documents, neither under the file's id.
    const QByteArray id = renamed.value();
    EXPECT_EQ(id.size(), 36);
    EXPECT_NE(id, stored->id());
    EXPECT_NE(kept.value(), id);
    // Looked up in the server's own documents, so the result does not depend on what the client
    // believes.
    const auto document = server.server->documents()->findDocumentById(id);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->name(), QStringLiteral("Imported copy"));
    EXPECT_FALSE(document->passwords().main.isSet());
    const auto unnamed = server.server->documents()->findDocumentById(kept.value());
    ASSERT_TRUE(unnamed);
    // Without a new name the import keeps the one from the file, here that of the stored document.
    EXPECT_EQ(unnamed->name(), QStringLiteral("shared"));

    auto list = client->connection->requestListOfAllDocumentsFromServer();
    ASSERT_TRUE(settles(list));
    // The settled request is not taken as proof that the entry is there, so the client's own list
    // is polled for the new id.
    ASSERT_TRUE(waitFor([&] {
        client->manager->update();
        return client->connection->documents()->findDocumentInfoById(id) != nullptr;
    }));
    EXPECT_TRUE(client->subscribe(id));
}

TEST_F(ClientImport, TheAssetsTheServerListsAsMissingAreUploaded)
{
    // The asset is added to the client's store only, so the server has to ask for it during the
    // import.
    const Korrin::AssetInfo asset = assets.add("imported asset bytes", QStringLiteral("photo.png"));
    const QString path = writeFile(storedDocument({}, {asset}), QStringLiteral("assets.qvbrevia"));
    auto future = client->connection->importDocument(path, QByteArray(), QString());
    ASSERT_TRUE(settles(future));
    ASSERT_TRUE(future.hasValue()) << failureOf(future.result());
    // The server's storage is searched by the public form of the hash, not by the hash in the
    // asset record. The item must exist as soon as the import has succeeded.
    const auto held = server.server->assetStorage()->item(Korrin::AssetStorage::publicHash(asset.hash));
    ASSERT_TRUE(held);
    // The import may settle before the upload is finished, so the file is read only after the item
    // is marked as verified.
    ASSERT_TRUE(waitFor([&] {
        client->manager->update();
        return held->verified.load();
    }));
    EXPECT_EQ(AssetTest::readFile(held->filePath), "imported asset bytes");
}

TEST_F(ClientImport, RefusalsAndUnreadableFilesFailTheFutureWithTheirText)
{
    struct Case {
        const char* what;
        QString path;
        std::string text;
    };
    const QString refusedPath = writeFile(storedDocument({{"type", "server-index"}}), QStringLiteral("index.qvbrevia"));
    const QString missingPath = dir.filePath(QStringLiteral("absent.qvbrevia"));
    const Case cases[] = {
        // The test type's nodes are unknown to an index document: the server cannot convert them.
        {"refused by the server", refusedPath, "Could not convert the data"},
        {"no such file", missingPath, "Could not read file \"" + missingPath.toStdString() + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case, so that a document left behind by a failed import would show
        // as a higher count.
        const size_t before = server.server->documents()->documents().size();
        auto future = client->connection->importDocument(c.path, QByteArray(), QString());
        // The missing file is reported through the future as well; importDocument itself does not
        // throw for it.
        ASSERT_TRUE(settles(future));
        ASSERT_TRUE(future.hasException());
        EXPECT_EQ(failureOf(future.result()), c.text);
        // Both cases must give the same kind of exception, whether the server refused the data or
        // the client could not read the file.
        EXPECT_TRUE(future.result().exception().template is_compatible_with<std::invalid_argument>());
        EXPECT_EQ(handler().importCount(), 0u);
        EXPECT_EQ(server.server->documents()->documents().size(), before);
    }
}

TEST_F(ClientImport, AConnectionFailedForGoodEndsAWaitingImport)
{
    const QString path = writeFile(storedDocument(), QStringLiteral("lost.qvbrevia"));
    auto future = client->connection->importDocument(path, QByteArray(), QString());
    // The answer is only performed by an update; the import stays registered until then.
    ASSERT_TRUE(waitFor([&] { return handler().importCount() == 1u; }));
    // The wait above runs no update, unlike settles(), so an answer that has already arrived
    // cannot complete the import before the close.
    client->connection->close();
    ASSERT_TRUE(settles(future));
    ASSERT_TRUE(future.hasException());
    EXPECT_EQ(failureOf(future.result()), "Connection failed");
    // A failed import has to be removed from the handler just like a completed one.
    EXPECT_EQ(handler().importCount(), 0u);
}

} // namespace
