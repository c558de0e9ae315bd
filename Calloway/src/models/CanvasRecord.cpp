/*
 * Fills a canvas's record from its server-index entry and writes it as the REST API's JSON. Most
 * text and time fields without a value are left out of the object, and a removed canvas goes
 * through the same writer with little more than its id and state.
 */
#include "Calloway/models/CanvasRecord.h"

#include "quillon/serverindex/CanvasDocument.h"

#include <iterator>

namespace Calloway {

namespace {

// A stamp of zero or below gives a null time, which toJson leaves out instead of writing a date at
// the epoch.
QDateTime timeOf(const Ferrow::TimeStamp& stamp)
{
    return stamp.raw() > 0 ? stamp.asQDateTime() : QDateTime();
}

} // namespace

QString accessLevelName(int level)
{
    static const char* const names[] = {"none", "view", "edit", "owner", "nobody"};
    // The level is the index into the names: 2 gives "edit", while 5 or -1 lies outside the table
    // and comes out as its digits.
    if (level >= 0 && level < int(std::size(names)))
        return QString::fromLatin1(names[level]);
    return QString::number(level);
}

CanvasInfo::CanvasInfo(const Quillon::CanvasDocument* entry)
    : id(QString::fromUtf8(entry->canvasId()))
    , name(entry->canvasName.value())
    , folderId(QString::fromUtf8(entry->folderId()))
    , mode(QLatin1String(entry->demoCanvas.value() ? "demo" : "normal"))
    , access(accessLevelName(int(entry->localAccess.value())))
    , previewHash(entry->preview.publicHashHexShort())
    , assetSize(entry->size.value())
    , createdAt(timeOf(entry->created.value()))
    , modifiedAt(timeOf(entry->modified.value()))
    , inTrash(entry->localInTrash.value())
{
}

CanvasInfo CanvasInfo::removed(const QString& id)
{
    CanvasInfo info;
    info.id = id;
    info.deleted = true;
    return info;
}

QJsonObject CanvasInfo::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id}};
    if (!name.isEmpty())
        object.insert(QStringLiteral("name"), name);
    if (!mode.isEmpty())
        object.insert(QStringLiteral("mode"), mode);
    if (!folderId.isEmpty())
        object.insert(QStringLiteral("folder_id"), folderId);
    if (!access.isEmpty())
        object.insert(QStringLiteral("access"), access);
    // This asks whether the flag is known, not whether it is true: a known false is written as
    // false, and a removed record, which has none, omits the key.
    if (inTrash)
        object.insert(QStringLiteral("in_trash"), *inTrash);
    // A live canvas without a preview still writes the key, with whatever text the hash gave.
    if (!deleted)
        object.insert(QStringLiteral("preview_hash"), previewHash);
    if (!createdAt.isNull())
        object.insert(QStringLiteral("created_at"), createdAt.toString(Qt::ISODateWithMs));
    if (!modifiedAt.isNull())
        object.insert(QStringLiteral("modified_at"), modifiedAt.toString(Qt::ISODateWithMs));
    if (!deleted)
        object.insert(QStringLiteral("asset_size"), qint64(assetSize));
    object.insert(QStringLiteral("state"), QLatin1String(deleted ? "deleted" : "normal"));
    return object;
}

} // namespace Calloway
