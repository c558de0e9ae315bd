#pragma once

#include <QByteArray>

namespace Korrin {

// A new random version-4 UUID: 36 lower-case characters with hyphens, no braces.
QByteArray generateUuid();

// Throws std::invalid_argument "checkForCorruption # string size does not match" when the bytes
// hold a zero byte.
void checkForCorruption(const QByteArray& bytes);

} // namespace Korrin
