#pragma once

#include <QDir>
#include <QFile>
#include <QString>

namespace TestSupport {

// Fills the directory with the server index's document type alone ("server-index.sql" and the
// file it includes, replacing earlier copies), read from the installed data: a document-type directory for a server whose
// database holds the index's node tables but not those of the other document types. False when a
// file cannot be copied.
inline bool copyServerIndexType(const QString& directory)
{
    if (!QDir().mkpath(directory + QStringLiteral("/include")))
        return false;
    for (const char* name : {"server-index.sql", "include/common.inc"}) {
        const QString file = QString::fromLatin1(name);
        const QString target = directory + QLatin1Char('/') + file;
        QFile::remove(target);
        if (!QFile::copy(QStringLiteral("quadrelle:server/") + file, target))
            return false;
    }
    return true;
}

} // namespace TestSupport
