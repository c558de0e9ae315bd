/*
 * Chooses the migration list for a stored document by the "type" in its metadata and runs it under
 * the directory's lock. The registry is built on first use with the library's own lists, and other
 * code adds to it through instance(). The count of migrations lives outside the registry, as one
 * atomic for the process.
 */
#include "documents/json/JSONMigrations.h"

#include "documents/json/JSONDocumentFiles.h"
#include "documents/json/JSONEmptyMigration.h"
#include "documents/json/JSONFileIO_p.h"

#include "ferrow/LockFile.h"
#include "ferrow/Trace.h"

#include <atomic>
#include <stdexcept>

namespace Korrin {

namespace {

std::atomic<int64_t> s_migrationCount{0};

std::shared_ptr<JSONMigrationList> singleEmptyStep(const QByteArray& documentType)
{
    auto list = std::make_shared<JSONMigrationList>(documentType);
    // Takes a document without a version, which reads as 0, to version 1.
    list->migrations.append(std::make_shared<JSONEmptyMigration>(1));
    return list;
}

} // namespace

// The lists of this library's own document types are there from the registry's first use, before
// the data-model library adds its own.
JSONMigrations::JSONMigrations()
{
    addMigrationList("node-sql-test", singleEmptyStep("node-sql-test"));
    addMigrationList("server-index", singleEmptyStep("server-index"));
}

JSONMigrations& JSONMigrations::instance()
{
    // Built at the first call, so it is ready even for code that registers lists during static
    // initialisation.
    static JSONMigrations factory;
    return factory;
}

void JSONMigrations::addMigrationList(const QByteArray& documentType, std::shared_ptr<JSONMigrationList> list)
{
    m_lists[documentType] = std::move(list);
}

std::shared_ptr<JSONMigrationList> JSONMigrations::documentMigrations(const QByteArray& documentType) const
{
    const auto it = m_lists.find(documentType);
    return it == m_lists.end() ? nullptr : it->second;
}

bool JSONMigrations::migrate(const QString& directory) const
{
    // This first read serves only to find the type; the list loads the metadata again once the
    // lock is held, so its version is not a stale one.
    const QJsonObject metadata = loadJson(QStringLiteral("metadata"), JSONDocumentFiles::metadataFilename(directory));
    if (metadata.isEmpty())
        return false;
    const QByteArray type = metadata.value(QStringLiteral("type")).toString().toUtf8();

    // The lock object lives until the function returns, so it covers both the loading and the
    // saving in list->migrate().
    Ferrow::LockFile lock(JSONDocumentFiles::lockFilename(directory), true);
    if (!lock.isLocked())
        throw std::runtime_error(QStringLiteral("Failed to lock %1/lock").arg(directory).toStdString());

    const auto list = documentMigrations(type);
    if (!list) {
        Ferrow::Trace::error("JSONMigrations::migrate # No migrator for type \"%s\"", type.constData());
        return false;
    }
    return list->migrate(directory);
}

int64_t JSONMigrations::migrationCount()
{
    return s_migrationCount.load();
}

void JSONMigrations::countMigration()
{
    s_migrationCount.fetch_add(1);
}

} // namespace Korrin
