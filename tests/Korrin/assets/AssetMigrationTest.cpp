/*
 * Checks the step that moves asset files from an older layout, named by a number and a SHA-512
 * digest, to paths built from the public hash, and that rewrites references to them in JSON
 * documents. The tests plant old files, rows and documents in a temporary directory, and migrate()
 * then runs the step on the SQLite connection's worker and turns a thrown exception into text.
 * Results are read back from disk, from the asset_files table and from the step itself. The last
 * test drives the document rewriter alone, without a database.
 */
#include "AssetTestSupport.h"
#include "support/TraceCapture.h"

#include "assets/AssetMigrationJson.h"
#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"
#include "ferrow/Blake3.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

using namespace Korrin;
using namespace AssetTest;

namespace {

QString sha512Hex(const QByteArray& content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha512).toHex());
}

// Builds an attribute value in the form the test documents hold it: the string serialized by the
// bundle writer, then base64. valueText() undoes both steps in reverse order.
QString assetValue(const QString& text)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    writer.write(text);
    return QString::fromLatin1(bundle.bytes().toBase64());
}

QString valueText(const QString& base64)
{
    Brisko::BundleCore bundle(QByteArray::fromBase64(base64.toLatin1()));
    Brisko::BundleReaderCore reader(bundle);
    QString text;
    reader.readString(text, 1000);
    return text;
}

class AssetMigrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection = std::make_shared<SqliteConnection>(dir.filePath(QStringLiteral("accounts.db")));
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs SQL on a
        // connection that failed to open.
        ASSERT_TRUE(connection->init(SqlSettings(), {}));
    }
    QString assets() const { return dir.filePath(QStringLiteral("assets")); }
    QString json() const { return dir.filePath(QStringLiteral("json")); }

    bool exec(const QString& sql)
    {
        // Qt ties a database connection to the thread that opened it, so the query is built and
        // run on the connection's worker, not on the test's thread.
        return onWorker(*connection, [this, sql] { return QSqlQuery(connection->database()).exec(sql); });
    }
    QVariant scalar(const QString& sql)
    {
        return onWorker(*connection, [this, sql] {
            QSqlQuery query(connection->database());
            // A failed query, an empty result and an SQL NULL all come back as a null QVariant; a
            // caller that must tell them apart has to check the row some other way.
            return query.exec(sql) && query.next() ? query.value(0) : QVariant();
        });
    }
    // Runs the step on the SQL thread; the thrown text, or empty.
    std::string migrate(AssetMigration& step)
    {
        return onWorker(*connection, [&]() -> std::string {
            // Caught inside the worker's task, so the exception becomes a return value; the text
            // is copied into the std::string before the exception object goes away.
            try {
                EXPECT_TRUE(step.migrate(*connection));
                return {};
            } catch (const std::exception& e) {
                return e.what();
            }
        });
    }
    // Writes content under its old name, old/<number>-<SHA-512 hex><suffix>, for instance
    // old/7-<128 digits>.png, and returns the path so that a test can check whether the file is
    // still there.
    QString oldFile(const QByteArray& content, int number, const QString& suffix = QString())
    {
        const QString path = QStringLiteral("%1/old/%2-%3%4").arg(assets()).arg(number).arg(sha512Hex(content), suffix);
        writeFile(path, content);
        return path;
    }
    // Path where the step has to put the content. The suffix is taken from name, so the default
    // empty name gives the bare hash.
    QString newFile(const QByteArray& content, const QString& name = QString()) const
    {
        return assets() + QLatin1Char('/') + AssetStorage::relativeFilePath(publicHashOf(content), name);
    }
    // The older table, keyed by the SHA-512 hex. Tests that don't call this run the step with no
    // asset table at all.
    void oldTable()
    {
        ASSERT_TRUE(exec(QStringLiteral("CREATE TABLE asset_files (hash TEXT PRIMARY KEY, original_filename TEXT, created TIMESTAMP)")));
    }

    // Members are destroyed in reverse order, so the fixture lets go of the connection before the
    // directory holding its database file is removed.
    Ferrow::TemporaryDir dir;
    std::shared_ptr<SqliteConnection> connection;
};

TEST_F(AssetMigrationTest, EmptyStoreGetsTheNewTable)
{
    AssetMigrationJson step(QString(), assets(), QStringLiteral("assets"), 1);
    TestSupport::TraceCapture trace;
    EXPECT_EQ(migrate(step), "");
    EXPECT_EQ(connection->progressMessage(), QStringLiteral("Migrating assets... 0"));
    EXPECT_EQ(trace.count("Migrated"), 0);
    // Succeeds only if the table exists with these six columns; having no rows doesn't make the
    // query fail.
    EXPECT_TRUE(exec(QStringLiteral("SELECT public_hash, private_hash, size, created, original_filename, verified FROM asset_files")));
    EXPECT_TRUE(step.documentPreview("doc").isEmpty());
}

TEST_F(AssetMigrationTest, OldFilesMoveToTheirPublicHashWithTheSuffixOfTheOriginalName)
{
    oldTable();
    const QByteArray photo = bytes(5000, 1), plain = bytes(300, 2);
    // The name in the row decides the new suffix, not the one on disk: this .png has to end up as
    // .jpg because of holiday.jpg. The second file has no row, so it loses its .bin and gets a
    // null original name.
    const QString photoOld = oldFile(photo, 7, QStringLiteral(".png"));
    const QString plainOld = oldFile(plain, 8, QStringLiteral(".bin"));
    ASSERT_TRUE(exec(QStringLiteral("INSERT INTO asset_files VALUES ('%1', 'holiday.jpg', '2020-01-02 03:04:05')").arg(sha512Hex(photo))));
    // Each name misses the old pattern in one way: 127 digits instead of 128, an extra character
    // right after the digest, uppercase digits, and no number before the dash. Such files must
    // stay where they are and not be counted.
    const QStringList untouched = {
        QStringLiteral("%1/old/7-%2").arg(assets(), sha512Hex("a").left(127)),
        QStringLiteral("%1/old/7-%2a").arg(assets(), sha512Hex("b")),
        QStringLiteral("%1/old/7-%2").arg(assets(), sha512Hex("c").toUpper()),
        QStringLiteral("%1/old/-%2").arg(assets(), sha512Hex("d")),
    };
    for (const QString& path : untouched)
        writeFile(path, "x");

    AssetMigrationJson step(QString(), assets(), QStringLiteral("assets"), 1);
    TestSupport::TraceCapture trace;
    EXPECT_EQ(migrate(step), "");
    EXPECT_EQ(readFile(newFile(photo, QStringLiteral("holiday.jpg"))), photo);
    EXPECT_EQ(readFile(newFile(plain)), plain);
    EXPECT_FALSE(QFileInfo::exists(photoOld));
    EXPECT_FALSE(QFileInfo::exists(plainOld));
    for (const QString& path : untouched)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_EQ(trace.count("Migrated 2 files"), 1);

    const QString where = QStringLiteral(" FROM asset_files WHERE public_hash = '%1'");
    const QString photoHash = QString::fromLatin1(publicHashOf(photo).toHex());
    EXPECT_EQ(scalar(QStringLiteral("SELECT original_filename") + where.arg(photoHash)).toString(), QStringLiteral("holiday.jpg"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT verified") + where.arg(photoHash)).toBool(), true);
    EXPECT_EQ(scalar(QStringLiteral("SELECT size") + where.arg(photoHash)).toLongLong(), 5000);
    // The old name and row hold only a SHA-512 digest, so this value has to come from hashing the
    // file's content.
    EXPECT_EQ(scalar(QStringLiteral("SELECT private_hash") + where.arg(photoHash)).toString(),
              QString::fromLatin1(AssetStorage::privateHashData(photo).toHex()));
    EXPECT_TRUE(scalar(QStringLiteral("SELECT original_filename") + where.arg(QString::fromLatin1(publicHashOf(plain).toHex()))).isNull());

    // The store then starts on the migrated files, trusting their rows.
    auto store = AssetStorage::create(assets(), connection);
    store->waitInit();
    EXPECT_TRUE(store->item(publicHashOf(photo))->verified);
    EXPECT_TRUE(store->item(publicHashOf(plain))->verified);
}

TEST_F(AssetMigrationTest, ACanvasDocumentsAssetReferencesAreRewritten)
{
    const QByteArray image = bytes(1000, 3), preview = bytes(200, 4);
    oldFile(image, 12, QStringLiteral(".png"));
    oldFile(preview, 13);
    const QString oldName = QStringLiteral("12-%1.png").arg(sha512Hex(image));
    // Writes one document folder and returns the path of its nodes file. The info file refers to
    // the preview by its bare digest, while the nodes refer to the image by its full old file
    // name.
    auto writeDocument = [&](const QString& name, const QString& type) {
        const QString folder = json() + QLatin1Char('/') + name;
        QJsonObject info{{"type", type},
                         {"id", name},
                         {"auxiliary_assets", QJsonArray{QJsonObject{{"role", "preview"},
                                                                     {"asset", QJsonObject{{"hash", sha512Hex(preview)}}}}}}};
        writeFile(folder + QStringLiteral("/document-info.json"), QJsonDocument(info).toJson());
        auto node = [&](const char* nodeType) {
            // The source attribute must stay second, since the source() helper below reads index
            // 1. The size attribute holds a serialized string that is no asset reference.
            return QJsonObject{{"type", nodeType},
                               {"attributes", QJsonArray{QJsonObject{{"name", "size"}, {"value", assetValue("x")}},
                                                         QJsonObject{{"name", "source"}, {"value", assetValue(oldName)}}}}};
        };
        QJsonObject nodes{{"nodes", QJsonArray{node("brevia_image_asset"), node("brevia_note")}}};
        writeFile(folder + QStringLiteral("/document-nodes.json"), QJsonDocument(nodes).toJson());
        return folder + QStringLiteral("/document-nodes.json");
    };
    // Both documents hold the same references and differ in name and type, so a difference in the
    // outcome shows that the type is what the step goes by.
    const QString canvas = writeDocument(QStringLiteral("canvas1"), QStringLiteral("qv-brevia"));
    const QString other = writeDocument(QStringLiteral("client1"), QStringLiteral("qv-client-state"));
    const QByteArray otherBefore = readFile(other);

    AssetMigrationJson step(json(), assets(), QStringLiteral("assets"), 1);
    EXPECT_EQ(migrate(step), "");
    const QJsonArray nodes = QJsonDocument::fromJson(readFile(canvas)).object().value("nodes").toArray();
    auto source = [&](int i) { return valueText(nodes.at(i).toObject().value("attributes").toArray().at(1).toObject().value("value").toString()); };
    // Only the image node is rewritten, to the bare public hash without number or suffix. The note
    // node carries the same value and keeps it.
    EXPECT_EQ(source(0), QString::fromLatin1(publicHashOf(image).toHex()));
    EXPECT_EQ(source(1), oldName);
    EXPECT_EQ(readFile(other), otherBefore);
    EXPECT_EQ(step.documentPreview("canvas1"), publicHashOf(preview));
    EXPECT_TRUE(step.documentPreview("client1").isEmpty());
    EXPECT_FALSE(onWorker(*connection, [&] { return connection->tableExists(QStringLiteral("asset_files_migration")); }));
}

TEST_F(AssetMigrationTest, AFailedMoveAbortsThePutsFilesBackAndTheStepCanRunAgain)
{
    const QByteArray a = bytes(100, 5), b = bytes(100, 6);
    const QString aOld = oldFile(a, 1), bOld = oldFile(b, 2);
    // A plain file where b's folder belongs makes its move fail.
    const QString blocker = QFileInfo(newFile(b)).absolutePath();
    writeFile(blocker, "in the way");

    AssetMigrationJson first(QString(), assets(), QStringLiteral("assets"), 1);
    EXPECT_EQ(migrate(first), "Failed to move asset files");
    // Whichever file is tried first, both must be at their old paths afterwards; a move that had
    // already succeeded is undone.
    EXPECT_TRUE(QFileInfo::exists(aOld));
    EXPECT_TRUE(QFileInfo::exists(bOld));
    EXPECT_FALSE(QFileInfo::exists(newFile(a)));

    ASSERT_TRUE(QFile::remove(blocker));
    // A new step object carries no state over from the failed run, so it has to succeed from the
    // disk and the database alone.
    AssetMigrationJson second(QString(), assets(), QStringLiteral("assets"), 1);
    EXPECT_EQ(migrate(second), "");
    EXPECT_EQ(readFile(newFile(a)), a);
    EXPECT_EQ(readFile(newFile(b)), b);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM asset_files")).toInt(), 2);
}

TEST(AssetDocumentNodeMigrationTest, ValuesWithoutAKnownDigestStay)
{
    AssetDocumentNodeMigration rewriter;
    // 64 bytes is the length of a SHA-512 digest and 32 that of the new hash. The map holds raw
    // bytes, while the serialized values hold hex.
    const QByteArray digest = QByteArray(64, '\x11');
    const AssetDocumentNodeMigration::HashMap map{{digest, QByteArray(32, '\x22')}};
    QString value = assetValue(QStringLiteral("3-") + QString::fromLatin1(digest.toHex()) + QStringLiteral(".pdf"));
    EXPECT_TRUE(rewriter.migrateSerializedValue(value, map));
    EXPECT_EQ(valueText(value), QString::fromLatin1(QByteArray(32, '\x22').toHex()));
    // In turn: text that isn't valid base64, a name without a dash, a well-formed digest that the
    // map lacks, and an empty value. Each must return false and leave the string as it was.
    for (QString unchanged : {QStringLiteral("not base64 !"), assetValue(QStringLiteral("nodash")),
                              assetValue(QStringLiteral("3-") + QString(128, QLatin1Char('f'))), QString()}) {
        const QString before = unchanged;
        EXPECT_FALSE(rewriter.migrateSerializedValue(unchanged, map));
        EXPECT_EQ(unchanged, before);
    }
    // Parses as JSON, but the top level is an array, so there is no object to take "nodes" from.
    QByteArray notJson("[1, 2]");
    EXPECT_FALSE(rewriter.migrateDocumentNodes(notJson, map));
}

} // namespace
