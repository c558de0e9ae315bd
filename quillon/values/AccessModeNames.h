#pragma once

#include "accounts/Permission.h"

#include "ostrel/AttributeEnum.h"
#include "ostrel/EnumNames.h"

namespace Quillon {

// The lower-case names under which a server-index entry's ".local-access" reads and writes the core
// library's access level: "none", "view", "edit", "owner", "nobody". The attribute is built with
// this table, since the enumeration is the core library's.
const Ostrel::EnumNames& accessModes();

} // namespace Quillon
