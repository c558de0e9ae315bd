#include "storage/ServerBackupJSON.h"

#include "storage/json/JSONStorageDocument.h"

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
    QSet<QByteArray> assets;
    const QFileInfoList directories =
        QDir(root).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& directory : directories) {
        // Read from the files only: the document's node file is scanned, no lock is taken.
        JSONStorageDocument document;
        document.directory = directory.absoluteFilePath();
        if (!document.loadMetadataFromFile(true)) {
            Ferrow::Trace::error("Failed to open document %s", document.directory.toUtf8().constData());
            continue;
        }
        document.setNodeTypes(types.documentType(document.type));
        assets.unite(document.nodeAssets());
        document.nodesChanged = false;
    }
    return assets;
}

} // namespace Korrin
