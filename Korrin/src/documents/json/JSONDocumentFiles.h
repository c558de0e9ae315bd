#pragma once

#include <QString>

namespace Korrin {

// The two files that hold one document of the JSON store, inside the document's directory.
namespace JSONDocumentFiles {

inline QString metadataFilename(const QString& directory)
{
    return directory + QStringLiteral("/document-info.json");
}

inline QString nodedataFilename(const QString& directory)
{
    return directory + QStringLiteral("/document-nodes.json");
}

// The lock file that a writer, a migration or a backup holds while it works on the two files.
inline QString lockFilename(const QString& directory)
{
    return directory + QStringLiteral("/lock");
}

} // namespace JSONDocumentFiles

} // namespace Korrin
