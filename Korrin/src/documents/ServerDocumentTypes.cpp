/*
 * Fills a map from document type name to node types by parsing the SQL files of a directory, and
 * answers look-ups and name lists from that map. Loading again adds to the map or replaces
 * entries, so several directories can be combined.
 */
#include "documents/ServerDocumentTypes.h"

#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNodeTypeParserPSQL.h"

#include "ferrow/Trace.h"

#include <QDir>
#include <QFileInfo>

namespace Korrin {

std::shared_ptr<ServerDocumentNodeTypes> ServerDocumentTypes::documentType(const QByteArray& name) const
{
    const auto found = m_types.find(name);
    return found == m_types.end() ? nullptr : found->second;
}

QList<QByteArray> ServerDocumentTypes::documentTypeNames() const
{
    QList<QByteArray> names;
    for (const auto& entry : m_types)
        names.append(entry.first);
    return names;
}

QStringList ServerDocumentTypes::documentTypeStrings() const
{
    QStringList names;
    for (const auto& entry : m_types)
        names.append(QString::fromUtf8(entry.first));
    return names;
}

bool ServerDocumentTypes::loadDocumentTypes(const QString& directory)
{
    const QDir dir(directory);
    // Sorting by name without regard to case settles which file is the later one when two give the
    // same type name.
    const QFileInfoList entries = dir.entryInfoList({QStringLiteral("*.sql")}, QDir::Files | QDir::Readable,
                                                    QDir::Name | QDir::IgnoreCase);
    if (entries.isEmpty()) {
        Ferrow::Trace::error("ServerDocumentTypes::loadDocumentTypes # No sql files in directory \"%s\"",
                             directory.toUtf8().constData());
        return false;
    }
    int stored = 0;
    for (const QFileInfo& entry : entries) {
        // Only the text before the first dot counts: "board.v2.sql" and "board.sql" both define
        // the type "board".
        const QByteArray name = entry.fileName().section(QLatin1Char('.'), 0, 0).toUtf8();
        auto types = std::make_shared<ServerDocumentNodeTypes>(name);
        const QString path = entry.absoluteFilePath();
        // Parsing fills a fresh object that enters the map only on success, so a broken file
        // leaves an earlier definition of the same name in place.
        if (ServerNodeTypeParserPSQL::parse(*types, path)) {
            m_types[name] = std::move(types);
            ++stored;
        } else {
            Ferrow::Trace::error("ServerDocumentTypes::loadDocumentTypes # Failed to parse %s", path.toUtf8().constData());
        }
    }
    return stored > 0;
}

} // namespace Korrin
