#include "accounts/TokenHash.h"

#include "accounts/BCrypt.h"
#include "ferrow/Trace.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "config/Settings.h"


namespace Korrin {

namespace {

struct SaltState {
    Locking::Mutex mutex;
    QByteArray salt LOCKING_GUARDED_BY(mutex){TokenHash::kDefaultSalt};
};

SaltState& saltState()
{
    static SaltState state;
    return state;
}

bool isBcryptSalt(const QByteArray& salt)
{
    if (salt.size() != 22)
        return false;
    for (char c : salt) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '/';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

TokenHash::TokenHash(const QString& plainToken)
{
    setPassword(plainToken);
}

void TokenHash::setPassword(const QString& plainToken)
{
    const QByteArray setting = QByteArrayLiteral("$2a$04$") + salt();
    const QByteArray hash = BCrypt::calculatePasswordHash(plainToken.toUtf8(), setting);
    m_text = hash.isEmpty()
                 ? QString()
                 : QString::fromLatin1(hash.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

TokenHash TokenHash::fromStored(const QString& storedForm)
{
    TokenHash hash;
    hash.m_text = storedForm;
    return hash;
}

bool TokenHash::setSalt(const QByteArray& salt)
{
    if (!isBcryptSalt(salt)) {
        Ferrow::Trace::warning("TokenHash::setSalt # The token salt must be 22 characters of the bcrypt "
                               "alphabet; keeping the previous one");
        return false;
    }
    SaltState& state = saltState();
    Locking::ScopedLock lock(state.mutex);
    state.salt = salt;
    return true;
}

QByteArray TokenHash::salt()
{
    SaltState& state = saltState();
    Locking::ScopedLock lock(state.mutex);
    return state.salt;
}

QByteArray TokenHash::configuredSalt(const Settings& settings)
{
    return settings.value(QStringLiteral("password-security/token-salt"), QByteArray(kDefaultSalt))
        .toString()
        .toLatin1();
}

} // namespace Korrin
