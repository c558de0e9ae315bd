#pragma once

#include "core/DocumentPasswordType.h"

#include <QByteArray>

namespace Korrin {

// "main_password" / "access_password"; a null byte array otherwise.
QByteArray toPasswordTypeString(DocumentPasswordType type);
// 0 and 1 map to themselves; anything else throws std::invalid_argument "Bad password type".
DocumentPasswordType toPasswordType(int value);

} // namespace Korrin
