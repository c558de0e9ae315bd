#include "Calloway/models/WidgetTreeModel.h"

#include "Calloway/gateway/Calloway.h"

#include "assets/AssetStorage.h"
#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "ferrow/Trace.h"
#include "folders/Folder.h"
#include "quillon/elements/AssetFile.h"
#include "quillon/elements/Folder.h"
#include "quillon/elements/FolderItem.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

namespace Calloway {

namespace {

const QString sStagingPrefix = QStringLiteral("qv-restapi-frontend-");

enum class SourceKind { None, Staged, Stored };

bool isRegularFile(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// A staging directory of the front end: a real directory of the temporary directory, ours and private.
bool isStagingDirectory(const QString& directory)
{
    const QFileInfo info(directory);
    if (!info.fileName().startsWith(sStagingPrefix))
        return false;
    const QString temp = QFileInfo(QDir::tempPath()).canonicalFilePath();
    if (temp.isEmpty() || QFileInfo(info.absolutePath()).canonicalFilePath() != temp)
        return false;
    struct stat st {};
    return ::lstat(QFile::encodeName(directory).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::getuid() && (st.st_mode & 0777) == 0700;
}

SourceKind sourceKind(const QString& source, const QString& storeDirectory)
{
    if (source.isEmpty())
        return SourceKind::None;
    const QFileInfo info(source);
    if (!info.isAbsolute())
        return SourceKind::None;
    if (info.fileName() == QLatin1String("upload") && isStagingDirectory(info.absolutePath()) &&
        isRegularFile(QFile::encodeName(info.absoluteFilePath())))
        return SourceKind::Staged;
    const QString store = storeDirectory.isEmpty() ? QString() : QFileInfo(storeDirectory).canonicalFilePath();
    const QString canonical = info.canonicalFilePath();
    if (!store.isEmpty() && !canonical.isEmpty() && canonical.startsWith(store + QLatin1Char('/')) &&
        isRegularFile(QFile::encodeName(canonical)))
        return SourceKind::Stored;
    return SourceKind::None;
}

// The empty directory once the store took its file; the whole of it when the file was not taken.
void removeStagingDirectory(const QString& directory, bool imported)
{
    QDir dir(directory);
    const bool removed = imported ? QDir(QFileInfo(directory).absolutePath()).rmdir(dir.dirName()) : dir.removeRecursively();
    if (!removed)
        Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "Failed to delete directory %s",
                                directory.toUtf8().constData());
}

} // namespace

QString WidgetTreeModel::makeUniqueUploadName(const QString& base, const Quillon::Folder& folder)
{
    QSet<QString> taken;
    for (const Ostrel::Attribute* child : folder.attributes()) {
        if (const auto* item = dynamic_cast<const Quillon::FolderItem*>(child))
            taken.insert(item->folderItemName.value().toLower());
    }
    return Brevia::Folder::makeUniqueName(
        base, [&taken](const QString& name) { return !taken.contains(name.toLower()); }, Brevia::Folder::NumberedName);
}

void WidgetTreeModel::setSource(Quillon::AssetFile& asset, const QString& source)
{
    QString storeDirectory;
    if (const auto connection = m_documentConnection->connection()) {
        if (const auto manager = connection->connectionManager()) {
            if (const auto store = manager->assetStorage())
                storeDirectory = store->rootDir();
        }
    }
    const SourceKind kind = sourceKind(source, storeDirectory);
    if (kind == SourceKind::None) {
        if (!source.isEmpty())
            Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Warning,
                                    "Refused asset source %s: neither a staged upload nor a stored asset",
                                    source.toUtf8().constData());
        return;
    }
    const QString path = QFileInfo(source).absoluteFilePath();
    ++m_uploadsInProgress;
    const std::weak_ptr<Ostrel::Node> alive = sharedPtr();
    Quillon::AssetFile::SetAssetFuture started = kind == SourceKind::Staged
                                                     ? asset.setAssetFromTemporaryFile(path, QString())
                                                     : asset.setAssetFromFile(path, QString());
    Futures::Executor* mainThread = m_client.mainThreadExecutor();
    std::move(started.itemFuture)
        .thenTry([kind, path](Futures::Try<Quillon::AssetFile::ItemPtr>&& result) {
            const bool imported = result.hasValue();
            if (!imported)
                Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "Failed to import asset %s: %s",
                                        path.toUtf8().constData(), result.exception().what().c_str());
            if (kind == SourceKind::Staged)
                removeStagingDirectory(QFileInfo(path).absolutePath(), imported);
        })
        .via(mainThread)
        .thenTry([this, alive](Futures::Try<Futures::Unit>&&) {
            if (!alive.expired())
                --m_uploadsInProgress;
        });
}

} // namespace Calloway
