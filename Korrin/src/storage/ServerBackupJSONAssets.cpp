#include "storage/ServerBackupJSON.h"

#include <stdexcept>

namespace Korrin {

// Reading the stored documents' asset attributes needs the server's document types, which this
// build does not carry yet; a backup of assets is refused as when they fail to load.
QSet<QByteArray> ServerBackupJSON::usedAssets(const QString&)
{
    throw std::runtime_error("Failed to load document types");
}

} // namespace Korrin
