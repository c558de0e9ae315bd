#pragma once

#include "accounts/AccessControlList.h"
#include "accounts/Permission.h"

#include <map>
#include <optional>
#include <set>

namespace Calloway {

// A requested change of the permissions of one canvas or folder, as read from a REST request body.
// Levels are those of the account service; an id stands either in a map or in the removed set of
// its kind, never in both.
struct ResourcePermissions {
    std::map<int, Korrin::AccessControlList::PermissionWithDepth> users;  // depth always 0
    std::map<int, Korrin::AccessControlList::PermissionWithDepth> groups; // depth always 0
    std::optional<bool> editorsCanShare;
    std::optional<Korrin::Permission> linkPermission; // Nobody asks to remove the link
    std::set<int> removedGroups;
    std::set<int> removedUsers;

    friend bool operator==(const ResourcePermissions&, const ResourcePermissions&) = default;
};

} // namespace Calloway
