#pragma once

#include <QByteArray>

namespace Korrin {

// Compares two secrets (connection passwords, reconnect tokens) in time that depends on neither
// their contents nor their lengths: both are hashed first, then the digests are compared.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace Korrin
