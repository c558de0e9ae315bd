#pragma once

#include "accounts/Permission.h"

#include <QMap>

#include <cstdint>

namespace Korrin {

// The resolved permissions of one server-index node: user and group entries with the depth at which
// each was found (0 on the node itself, -1 on its parent, and so on).
struct AccessControlList {
    struct PermissionWithDepth {
        PermissionWithDepth() = default;
        PermissionWithDepth(Permission p, int32_t d = 0) : permission(p), depth(d) {} // NOLINT: a level alone is depth 0

        Permission permission = Permission::None;
        int32_t depth = 0;

        friend bool operator==(const PermissionWithDepth&, const PermissionWithDepth&) = default;
    };

    QMap<int32_t, PermissionWithDepth> userPermissions;
    QMap<int32_t, PermissionWithDepth> groupPermissions;

    friend bool operator==(const AccessControlList&, const AccessControlList&) = default;
};

} // namespace Korrin
