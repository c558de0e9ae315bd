#include "Calloway/rest/DocumentTypeNames.h"

namespace Calloway {

QByteArray fxDocTypeToQuillon(FxDocumentType type)
{
    switch (type) {
    case GCI_CANVAS:
    case GCI_CANVAS_PERMISSIONS:
        return QByteArrayLiteral("qv-brevia");
    case GCI_CLIENT:
        return QByteArrayLiteral("client-state");
    case GCI_SERVER_INDEX:
    case GCI_SERVER_INDEX_PERMISSIONS:
        return QByteArrayLiteral("server-index");
    default:
        return QByteArrayLiteral("unknown");
    }
}

QString fxDoctypeDisplayName(FxDocumentType type)
{
    switch (type) {
    case GCI_CANVAS:
        return QStringLiteral("Canvas");
    case GCI_CANVAS_PERMISSIONS:
        return QStringLiteral("Canvas permissions");
    case GCI_CLIENT:
        return QStringLiteral("Client");
    case GCI_SERVER_INDEX:
        return QStringLiteral("ServerIndex");
    case GCI_SERVER_INDEX_PERMISSIONS:
        return QStringLiteral("ServerIndex permissions");
    case GCI_USER:
        return QStringLiteral("User");
    default:
        return QStringLiteral("Unknown");
    }
}

} // namespace Calloway
