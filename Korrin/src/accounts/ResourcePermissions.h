#pragma once

#include "accounts/AccessControlList.h"

#include <QString>

namespace Korrin {

// The permission set of one canvas or folder: its user and group entries and whether users holding
// Edit may change its settings and permissions.
struct ResourcePermissions : AccessControlList {
    bool editorsCanShare = true;

    friend bool operator==(const ResourcePermissions&, const ResourcePermissions&) = default;
};

// "user #5: Edit (depth: 0), group #1: View (depth: -1), editors can share".
QString toString(const ResourcePermissions& permissions);

} // namespace Korrin
