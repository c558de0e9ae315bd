#pragma once

#include "core/ConnectionState.h"
#include "core/DocumentPasswordType.h"
#include "core/DocumentState.h"

#include <QByteArray>

namespace Ostrel {
class EnumNames;
}

namespace Korrin {

// The state's name; a null byte array for a value outside the table.
QByteArray toStateString(DocumentState state);
// Exact, case-sensitive match; an unknown name gives 0 with ok false.
DocumentState toDocumentState(const QByteArray& name, bool& ok);
const Ostrel::EnumNames& documentStateEnumNames();

// "main_password" / "access_password"; a null byte array otherwise.
QByteArray toPasswordTypeString(DocumentPasswordType type);
// 0 and 1 map to themselves; anything else throws std::invalid_argument "Bad password type".
DocumentPasswordType toPasswordType(int value);

// The state's name, "unknown" for a value outside the table.
const char* toConnectionStateString(ConnectionState state);

} // namespace Korrin
