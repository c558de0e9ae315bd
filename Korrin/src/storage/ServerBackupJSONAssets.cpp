#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "storage/ServerBackupJSON.h"

#include "storage/ParallelJobs_p.h"
#include "documents/json/JSONStorageDocument.h"

#include "documents/ServerDocumentTypes.h"
#include "ferrow/Trace.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace Korrin {

QSet<QByteArray> ServerBackupJSON::usedAssets(const QString& root)
{
    ServerDocumentTypes types;
    if (!types.loadDocumentTypes(QStringLiteral("quadrelle:server")))
        throw std::runtime_error("Failed to load document types");
    const QFileInfoList directories =
        QDir(root).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    // The node files are read and scanned on several threads; the sets are joined under a lock.
    Locking::Mutex assetsMutex;
    QSet<QByteArray> assets;
    forEachInParallel(int(directories.size()), [&](int i) {
        // Read from the files only: the document's node file is scanned, no lock is taken.
        JSONStorageDocument document;
        document.directory = directories[i].absoluteFilePath();
        if (!document.loadMetadataFromFile(true)) {
            Ferrow::Trace::error("Failed to open document %s", document.directory.toUtf8().constData());
            return;
        }
        document.setNodeTypes(types.documentType(document.type));
        const QSet<QByteArray> own = document.nodeAssets();
        document.nodesChanged = false;
        const Locking::ScopedLock lock(assetsMutex);
        assets.unite(own);
    });
    return assets;
}

} // namespace Korrin
