#pragma once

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

} // namespace Korrin
