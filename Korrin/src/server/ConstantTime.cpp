#include "server/ConstantTime.h"

#include <QCryptographicHash>

#include <openssl/crypto.h>

namespace Korrin {

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    const QByteArray digestA = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray digestB = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    const bool sameDigest = CRYPTO_memcmp(digestA.constData(), digestB.constData(), digestA.size()) == 0;
    // The length check only decides between inputs whose digests already agree.
    return sameDigest && a.size() == b.size();
}

} // namespace Korrin
