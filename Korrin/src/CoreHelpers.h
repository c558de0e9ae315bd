#pragma once

#include "ConnectionState.h"
#include "DocumentPasswordType.h"
#include "DocumentState.h"

#include <QByteArray>
#include <QString>

namespace Ostrel {
class EnumNames;
}

namespace Korrin {

// A new random version-4 UUID: 36 lower-case characters with hyphens, no braces.
QByteArray generateUuid();

// Throws std::invalid_argument "checkForCorruption # string size does not match" when the bytes
// hold a zero byte.
void checkForCorruption(const QByteArray& bytes);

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

// The directory of the installed data files: $QV_QUADRELLE_ROOT when set (even empty), otherwise
// found by walking up from the executable. Computed once per process; empty when not found.
QString findQuadrelleRoot();
// Once per process: registers the Qt search path "quadrelle" at the root + "/BreviaAssets".
void setupQuadrelleSearchPath();

} // namespace Korrin
