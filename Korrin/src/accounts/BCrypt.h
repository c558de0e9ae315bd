#pragma once

#include "futures/Future.h"

#include <QByteArray>

namespace Korrin {

// bcrypt through libcrypt's crypt_gensalt_rn/crypt_rn with the "$2a$" scheme. The functions are
// pure apart from the random salt and may run on any thread; the *Async forms run on the SDK's
// background pool, so that no caller ever hashes on the main thread.
class BCrypt {
public:
    // A new setting string "$2a$NN$" + 22 salt characters; the cost is 12 unless it lies in 4..31.
    // Empty when generation fails.
    static QByteArray generateSalt(int cost);
    // The 60-character bcrypt output; empty when the setting is empty or hashing fails.
    static QByteArray calculatePasswordHash(const QByteArray& password, const QByteArray& setting);
    // Hashes again and compares in constant time.
    static bool checkPassword(const QByteArray& password, const QByteArray& setting, const QByteArray& expected);

    static Futures::Future<QByteArray> calculatePasswordHashAsync(QByteArray password, QByteArray setting);
    static Futures::Future<bool> checkPasswordAsync(QByteArray password, QByteArray setting, QByteArray expected);
};

} // namespace Korrin
