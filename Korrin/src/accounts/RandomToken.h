#pragma once

#include <QByteArray>
#include <QString>

namespace Korrin {

// A new random token of 43 characters: the Base64url form, without padding, of the SHA3-256 digest
// of the seed followed by 16 bytes from the system's random source.
QString createRandomToken(const QByteArray& seed);

} // namespace Korrin
