#include "assets/AssetMigration.h"

#include "assets/AssetStorage.h"
#include "ferrow/BGThread.h"
#include "ferrow/Condition.h"
#include "ferrow/SingleShotTask.h"
#include "ferrow/Trace.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/SqlConnection.h"
#include "sql/SqlHelpers.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <cstdio>
#include <vector>

namespace Korrin {

struct AssetMigration::Item {
    QString path;
    QString sha512;
    QByteArray privateHash;
    QByteArray publicHash;
    uint64_t size = 0;
};

namespace {

void run(QSqlQuery& query)
{
    if (!execSql(query, __FILE__, __LINE__, Q_FUNC_INFO))
        throw std::runtime_error("SQL query failed");
}

// Schema statements run unprepared: PostgreSQL prepares only data statements.
void runText(SqlConnection& connection, const QString& sql)
{
    QSqlQuery query(connection.database());
    if (!query.exec(sql) && !printSqlErrors(query, __FILE__, __LINE__, Q_FUNC_INFO))
        throw std::runtime_error("SQL query failed");
}

bool renameFile(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

AssetMigration::AssetMigration(const QString& assetDirectory, const QString& moduleName, int targetVersion)
    : DBMigration(moduleName, targetVersion), m_assetDirectory(assetDirectory),
      m_pool(std::make_shared<Ferrow::BGThread>(QStringLiteral("AssetMigrate"), 0))
{
}

AssetMigration::~AssetMigration() = default;

QByteArray AssetMigration::documentPreview(const QByteArray& documentId) const
{
    Ferrow::MutexLocker lock(m_previewMutex);
    return m_documentPreviews.value(documentId);
}

void AssetMigration::recordPreview(const QByteArray& documentId, const QByteArray& publicHash)
{
    Ferrow::MutexLocker lock(m_previewMutex);
    m_documentPreviews.insert(documentId, publicHash);
}

void AssetMigration::finalize(SqlConnection&) {}

bool AssetMigration::migrate(SqlConnection& connection)
{
    static const QRegularExpression assetFileSha512Re(QStringLiteral("^(\\d+)-([0-9a-f]{128})(\\..+)?$"));
    m_pool->setThreadCount(QThread::idealThreadCount());

    Ferrow::Mutex mutex;
    Ferrow::Condition condition;
    std::vector<Item> results;
    int pending = 0;
    bool announced = false;
    if (!m_assetDirectory.isEmpty()) {
        QDirIterator it(m_assetDirectory, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const auto match = assetFileSha512Re.match(it.fileName());
            if (!match.hasMatch())
                continue;
            if (!announced) {
                Ferrow::Trace::info("Migrating assets...");
                connection.setProgressMessage(QStringLiteral("Migrating assets"));
                announced = true;
            }
            {
                Ferrow::MutexLocker lock(mutex);
                ++pending;
            }
            m_pool->addTask(std::make_shared<Ferrow::SingleShotTask>([&, path, sha512 = match.captured(2)] {
                uint64_t size = 0;
                const QByteArray privateHash = AssetStorage::privateHashFile(path, &size);
                {
                    Ferrow::MutexLocker lock(mutex);
                    if (!privateHash.isEmpty())
                        results.push_back({path, sha512, privateHash, AssetStorage::publicHash(privateHash), size});
                    --pending;
                }
                condition.wakeOne();
            }));
        }
    }

    // Files moved in this run, so that a failure can put them back.
    std::vector<std::pair<QString, QString>> moved;
    try {
        const bool oldTable = connection.tableExists(QStringLiteral("asset_files"));
        if (!connection.tableExists(QStringLiteral("asset_files_new")))
            runText(connection, QStringLiteral("CREATE TABLE asset_files_new (public_hash TEXT PRIMARY KEY, private_hash TEXT, "
                                               "size BIGINT NOT NULL, created TIMESTAMP NOT NULL, original_filename TEXT, "
                                               "verified BOOLEAN NOT NULL DEFAULT FALSE)"));
        int count = 0;
        double total = 0;
        QElapsedTimer sinceLog;
        sinceLog.start();
        Ferrow::MutexLocker lock(mutex);
        for (;;) {
            const QString progress = QStringLiteral("Migrating assets... %1").arg(results.size() + pending);
            connection.setProgressMessage(progress);
            if (sinceLog.elapsed() > 1000) {
                Ferrow::Trace::info("%s", progress.toUtf8().constData());
                sinceLog.restart();
            }
            if (results.empty()) {
                if (pending == 0)
                    break;
                condition.wait(lock);
                continue;
            }
            const Item item = results.back();
            results.pop_back();
            lock.unlock();

            QString originalFilename;
            QDateTime created;
            if (oldTable) {
                QSqlQuery select = *connection.queries().query("SELECT original_filename, created FROM asset_files WHERE hash = ?");
                select.bindValue(0, item.sha512);
                run(select);
                if (select.next()) {
                    originalFilename = select.value(0).toString();
                    created = select.value(1).toDateTime().toUTC();
                }
                // The cached statement would otherwise keep the old table locked until it is dropped.
                select.finish();
            }
            if (!created.isValid())
                created = QDateTime::currentDateTimeUtc();
            const QString target =
                QStringLiteral("%1/%2").arg(m_assetDirectory, AssetStorage::relativeFilePath(item.publicHash, originalFilename));
            QDir().mkpath(QFileInfo(target).absolutePath());
            if (!renameFile(item.path, target)) {
                Ferrow::Trace::error("Failed to move %s -> %s: %s", item.path.toUtf8().constData(),
                                     target.toUtf8().constData(), strerror(errno));
                throw std::runtime_error("Failed to move asset files");
            }
            moved.emplace_back(item.path, target);

            QSqlQuery insert = *connection.queries().query(
                "INSERT INTO asset_files_new (public_hash, private_hash, size, created, original_filename, verified) "
                "VALUES (?, ?, ?, ?, ?, ?)");
            insert.bindValue(0, QString::fromLatin1(item.publicHash.toHex()));
            insert.bindValue(1, QString::fromLatin1(item.privateHash.toHex()));
            insert.bindValue(2, QVariant::fromValue<qulonglong>(item.size));
            insert.bindValue(3, created);
            insert.bindValue(4, originalFilename.isEmpty() ? QVariant(QVariant::String) : QVariant(originalFilename));
            insert.bindValue(5, true);
            execSql(insert, __FILE__, __LINE__, Q_FUNC_INFO); // a repeated hash of a re-run is passed over
            migrateSingleAsset(connection, item.sha512, item.publicHash);
            ++count;
            total += static_cast<double>(item.size);
            lock.relock();
        }
        lock.unlock();
        finalize(connection);
        if (oldTable)
            runText(connection, QStringLiteral("DROP TABLE asset_files"));
        runText(connection, QStringLiteral("ALTER TABLE asset_files_new RENAME TO asset_files"));
        m_pool->stopWhenIdle();
        if (announced)
            Ferrow::Trace::info("Migrated %d files (%.1f GB)", count, total / 1073741824.0);
        return true;
    } catch (...) {
        m_pool->waitAll();
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            if (!renameFile(it->second, it->first))
                Ferrow::Trace::error("Failed to move %s back to %s", it->second.toUtf8().constData(),
                                     it->first.toUtf8().constData());
        throw;
    }
}

} // namespace Korrin
