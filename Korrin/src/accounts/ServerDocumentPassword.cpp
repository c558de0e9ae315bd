#include "accounts/ServerDocumentPassword.h"

#include "accounts/BCrypt.h"

#include <QStringList>

#include <atomic>

namespace Korrin {

namespace {

std::atomic<int> s_hashComplexity{12};

constexpr const char* kBcrypt = "bcrypt";

// A part as ASCII text up to its first zero byte.
QString asciiPart(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
}

} // namespace

void ServerDocumentPassword::set(const QByteArray& scheme, const QByteArray& salt, const QByteArray& hash)
{
    m_scheme = scheme;
    m_salt = salt;
    m_hash = hash;
}

void ServerDocumentPassword::set(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    m_scheme = parts.value(0).toLatin1();
    m_salt = parts.value(1).toLatin1();
    m_hash = parts.value(2).toLatin1();
}

void ServerDocumentPassword::clear()
{
    m_scheme.clear();
    m_salt.clear();
    m_hash.clear();
}

void ServerDocumentPassword::setPassword(const QString& text)
{
    if (text.isEmpty()) {
        m_salt.clear();
        m_hash.clear();
        return;
    }
    m_scheme = kBcrypt;
    m_salt = BCrypt::generateSalt(s_hashComplexity.load());
    m_hash = passwordHash(text);
}

QByteArray ServerDocumentPassword::passwordHash(const QString& text) const
{
    if (text.isEmpty() || m_scheme != kBcrypt)
        return {};
    return BCrypt::calculatePasswordHash(text.toUtf8(), m_salt);
}

bool ServerDocumentPassword::passwordMatches(const QString& text) const
{
    if (m_hash.isEmpty() || m_scheme != kBcrypt)
        return false;
    return BCrypt::checkPassword(text.toUtf8(), m_salt, m_hash);
}

QString ServerDocumentPassword::combined() const
{
    return QStringLiteral("%1:%2:%3").arg(asciiPart(m_scheme), asciiPart(m_salt), asciiPart(m_hash));
}

void ServerDocumentPassword::setHashComplexity(int cost)
{
    s_hashComplexity.store(cost);
}

int ServerDocumentPassword::hashComplexity()
{
    return s_hashComplexity.load();
}

} // namespace Korrin
