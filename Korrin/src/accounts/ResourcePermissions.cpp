#include "accounts/ResourcePermissions.h"

#include <QStringList>

namespace Korrin {

QString toString(const ResourcePermissions& permissions)
{
    QStringList pieces;
    for (auto it = permissions.userPermissions.cbegin(); it != permissions.userPermissions.cend(); ++it)
        pieces.append(QStringLiteral("user #%2: %1 (depth: %3)")
                          .arg(permissionToStr(it->permission))
                          .arg(it.key())
                          .arg(it->depth));
    for (auto it = permissions.groupPermissions.cbegin(); it != permissions.groupPermissions.cend(); ++it)
        pieces.append(QStringLiteral("group #%2: %1 (depth: %3)")
                          .arg(permissionToStr(it->permission))
                          .arg(it.key())
                          .arg(it->depth));
    if (permissions.editorsCanShare)
        pieces.append(QStringLiteral("editors can share"));
    return pieces.join(QStringLiteral(", "));
}

} // namespace Korrin
