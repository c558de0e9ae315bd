#pragma once

#include <QByteArray>

namespace Korrin::PermissionAttributeNames {

// Server-index attribute names as literals that need no allocation: the permission checks read them
// for every node they visit.
inline QByteArray owner()
{
    return QByteArrayLiteral("owner");
}

inline QByteArray editorsCanShare()
{
    return QByteArrayLiteral("editors-can-share");
}

inline QByteArray linkPermission()
{
    return QByteArrayLiteral("link-permission");
}

inline QByteArray canvasId()
{
    return QByteArrayLiteral("canvas-id");
}

} // namespace Korrin::PermissionAttributeNames
