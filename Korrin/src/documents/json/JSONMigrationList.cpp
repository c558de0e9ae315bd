/*
 * Runs the steps of one document type over a stored document. The directory overload loads both
 * files, passes the objects to the in-memory overload and saves them only when a step ran. The
 * version in the metadata decides where the run starts and is advanced after each step.
 */
#include "documents/json/JSONMigrationList.h"

#include "documents/json/JSONDocumentFiles.h"
#include "documents/json/JSONFileIO_p.h"
#include "documents/json/JSONMigrations.h"

#include "ferrow/Trace.h"

#include <QJsonValue>

#include <exception>

namespace Korrin {

int32_t JSONMigrationList::lastMigrationVersion() const
{
    return migrations.isEmpty() ? 0 : migrations.last()->targetVersion();
}

int32_t JSONMigrationList::documentVersion(const QJsonObject& metadata)
{
    const QJsonValue version = metadata.value(QStringLiteral("version"));
    // A version written as a number keeps its value, so steps that already ran do not run again.
    if (version.isDouble())
        return version.toInt(0);
    bool ok = false;
    // For example "3" gives 3, while "3a", an empty string or a missing key gives 0, the version
    // from before the first step.
    const int32_t value = version.toString().toInt(&ok);
    return ok ? value : 0;
}

// On false the objects may hold the work of earlier steps and an advanced version, so the caller
// must drop them.
bool JSONMigrationList::migrate(QJsonObject& metadata, QJsonObject& nodeData, bool& changed) const
{
    int32_t current = documentVersion(metadata);
    if (migrations.isEmpty())
        return current == 0;
    for (const auto& step : migrations) {
        const int32_t target = step->targetVersion();
        if (target <= current)
            continue;
        // Steps may not skip a version: a document at 1 whose next step targets 3 stops here,
        // because nothing brings it to 2.
        if (target != current + 1) {
            Ferrow::Trace::error("JSONMigrationList::migrate # Wrong source version: %d - expected %d", current,
                                 target - 1);
            return false;
        }
        if (!step->migrate(metadata, nodeData)) {
            Ferrow::Trace::error("JSONMigrationList::migrate # When running migration %d for %s", target,
                                 metadata.value(QStringLiteral("id")).toString().toUtf8().constData());
            return false;
        }
        changed = true;
        // The version is stored as a decimal string, and for a step that alters nothing it is the
        // only change.
        metadata.insert(QStringLiteral("version"), QString::number(target));
        current = target;
    }
    return true;
}

bool JSONMigrationList::migrate(const QString& directory) const
{
    const QString metadataFile = JSONDocumentFiles::metadataFilename(directory);
    const QString nodedataFile = JSONDocumentFiles::nodedataFilename(directory);
    QJsonObject metadata = loadJson(QStringLiteral("metadata"), metadataFile);
    if (metadata.isEmpty())
        return false;
    const int32_t current = documentVersion(metadata);
    if (migrations.isEmpty())
        return current == 0;
    // A document already at the last version, or beyond it, succeeds without its node data being
    // read.
    if (current >= lastMigrationVersion())
        return true;
    QJsonObject nodeData = loadJson(QStringLiteral("nodedata"), nodedataFile);
    if (nodeData.isEmpty())
        return false;

    bool changed = false;
    // A step may throw as well as return false; both end before anything is saved, so the files
    // keep their old content.
    try {
        if (!migrate(metadata, nodeData, changed))
            return false;
    } catch (const std::exception& e) {
        Ferrow::Trace::error("Failed to migrate %s: %s", directory.toUtf8().constData(), e.what());
        return false;
    }
    if (!changed)
        return true;

    JSONMigrations::countMigration();
    const bool saved = saveJson(QStringLiteral("metadata"), metadataFile, metadata)
        && saveJson(QStringLiteral("nodedata"), nodedataFile, nodeData);
    Ferrow::Trace::info("Migrated %s to version %d, %s", directory.toUtf8().constData(), documentVersion(metadata),
                        saved ? "Saved OK" : "Failed to save");
    return saved;
}

} // namespace Korrin
