/*
 * Builds a whole store by letting the real store worker write one template canvas, then cloning
 * its two files as bytes. Each clone differs by plain text replacement of the document id and of
 * the encoded asset reference, so documentId, assetHash and assetValue must produce exactly what
 * the template contains. The account database, the asset files and the settings pointing at them
 * follow. A file or database that cannot be written ends the process through qFatal.
 */
#include "CanvasStoreFiles.h"

#include "DocumentStorageJSONWorker_p.h"

#include "documents/json/JSONStorageDocument.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/TypeRegistry.h"
#include "core/QuadrelleRoot.h"
#include "documents/ServerDocumentTypes.h"
#include "ostrel/AttributeT.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace CanvasStoreFiles {

namespace {

using namespace Korrin;

// A made-up name, not a digest of the file's content: asset 7 starts with the characters 0007,
// followed by 28 filler bytes. The index must stay below 10,000, as a fifth digit would make the
// hash 33 bytes long.
QByteArray assetHash(int i)
{
    QByteArray hash(32, '\x5a');
    hash.replace(0, 4, QByteArray::number(i).rightJustified(4, '0'));
    return hash;
}

// Serializes the hex text as a QString attribute. The template is written with this value and
// later searched for it, so both uses have to go through here.
QByteArray assetValue(const QByteArray& hash)
{
    Brisko::TypeRegistry registry;
    Ostrel::AttributeT<QString> attribute(nullptr, "v", QString::fromLatin1(hash.toHex()));
    const auto serializer = registry.createSerializer(&attribute);
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    serializer.write(writer);
    return bundle.bytes();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("Cannot write %s", qPrintable(path));
}

// The two files of the canvas the store writes, whose id is documentId(0) and whose background shows asset 0.
std::pair<QByteArray, QByteArray> templateCanvas(const QString& scratch)
{
    ServerDocumentTypes types;
    if (!types.loadDocumentTypes(QStringLiteral("quadrelle:server")))
        qFatal("No document types");
    {
        // The worker's scope ends before the files are read back below.
        DocumentStorageJSONWorker store(scratch);
        DocumentRecord record;
        record.id = documentId(0);
        record.type = "qv-brevia";
        record.name = QStringLiteral("Canvas");
        record.version = JSONStorageDocument::currentJSONVersion("qv-brevia");
        record.nodeTypes = types.documentType("qv-brevia");
        store.addDocument(record);
        store.addSingleNode({record.id, "root"}, "node", "root", "");
        store.addSingleNode({record.id, "background"}, "brevia_canvas_background", "background", "root");
        store.setAttributeSimple({{record.id, "background"}, "background-image"}, assetValue(assetHash(0)));
        for (int n = 0; n < 20; ++n) {
            const QByteArray node = "node-" + QByteArray::number(n);
            store.addSingleNode({record.id, node}, "node", node, "root");
        }
        store.setDocumentRootNode(record.id, "root");
    }
    const QString directory = scratch + '/' + QString::fromLatin1(documentId(0));
    QFile infoFile(JSONStorageDocument::metadataFilename(directory));
    QFile nodesFile(JSONStorageDocument::nodedataFilename(directory));
    if (!infoFile.open(QIODevice::ReadOnly) || !nodesFile.open(QIODevice::ReadOnly))
        qFatal("No template document");
    return {infoFile.readAll(), nodesFile.readAll()};
}

} // namespace

// The number is padded to 12 digits, which any non-negative int fits, so all ids have 36
// characters; 42 ends in 000000000042.
QByteArray documentId(int i)
{
    return QByteArray("00000000-0000-4000-8000-") + QByteArray::number(i).rightJustified(12, '0');
}

Korrin::Settings write(const QString& root, int documents, int assets, int assetBytes)
{
    // Needed before templateCanvas, which loads the document types through the quadrelle: search
    // path.
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    setupQuadrelleSearchPath();
    const QDir dir(root);
    // Written beside store/, not inside it, so the template is not one of the store's canvases.
    const auto [info, nodes] = templateCanvas(dir.filePath(QStringLiteral("template")));
    const QByteArray templateAsset = assetValue(assetHash(0)).toBase64();
    for (int i = 0; i < documents; ++i) {
        const QString directory = dir.filePath(QStringLiteral("store/")) + QString::fromLatin1(documentId(i));
        QDir().mkpath(directory);
        // replace works in place, hence the copy that keeps the template intact for the next
        // canvas.
        writeFile(JSONStorageDocument::metadataFilename(directory), QByteArray(info).replace(documentId(0), documentId(i)));
        // If the encoded value were not found, replace would change nothing and every canvas would
        // show asset 0. With 3 assets, canvases 0 to 4 show assets 0, 1, 2, 0, 1; assets must not
        // be 0.
        writeFile(JSONStorageDocument::nodedataFilename(directory),
                  QByteArray(nodes).replace(templateAsset, assetValue(assetHash(i % assets)).toBase64()));
    }
    {
        // The handle and the query must be gone before removeDatabase, hence the block. SQLite
        // creates no folders, so store/ must already exist from the loop above, and a users table
        // left from an earlier call would make the CREATE fail.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-accounts"));
        db.setDatabaseName(dir.filePath(QStringLiteral("store/users.db")));
        QSqlQuery query(db);
        if (!db.open() || !query.exec(QStringLiteral("CREATE TABLE users (id INTEGER, name TEXT)")))
            qFatal("No account database");
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-accounts"));
    const QByteArray content(assetBytes, '\x42');
    for (int i = 0; i < assets; ++i) {
        const QByteArray hex = assetHash(i).toHex();
        // The folder is the first two hex digits of the hash, the code of the index's leading
        // digit: assets 0 to 999 all share folder 30, and 1000 opens 31.
        const QString folder = dir.filePath(QStringLiteral("assets/")) + QString::fromLatin1(hex.left(2));
        QDir().mkpath(folder);
        writeFile(folder + '/' + QString::fromLatin1(hex), content);
    }

    Korrin::Settings settings;
    settings.setSqlEnabled(false);
    settings.setJsonStorageEnabled(true);
    settings.setJsonStorageRootDir(dir.filePath(QStringLiteral("store")));
    settings.setAssetDir(dir.filePath(QStringLiteral("assets")));
    settings.setBackupRoot(dir.filePath(QStringLiteral("backups")));
    return settings;
}

} // namespace CanvasStoreFiles
