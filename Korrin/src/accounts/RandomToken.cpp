#include "accounts/RandomToken.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace Korrin {

QString createRandomToken(const QByteArray& seed)
{
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    QCryptographicHash hash(QCryptographicHash::Sha3_256);
    hash.addData(seed);
    hash.addData(reinterpret_cast<const char*>(random), int(sizeof(random)));
    return QString::fromLatin1(
        hash.result().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace Korrin
