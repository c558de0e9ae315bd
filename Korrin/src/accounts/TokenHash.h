#pragma once

#include <QByteArray>
#include <QString>

namespace Korrin {

class Settings;

// The stored one-way form of a plain token: bcrypt (cost 4) with the configured fixed token salt,
// written as 80 characters of Base64url. The same token always gives the same stored form, so a
// presented token is found by hashing it again. Building one costs a bcrypt run.
class TokenHash {
public:
    // The salt that stored forms use unless "password-security/token-salt" names another.
    static constexpr const char* kDefaultSalt = "Qm7wTzR2kLp9vXc4HdNsYe";

    TokenHash() = default;
    explicit TokenHash(const QString& plainToken);

    void setPassword(const QString& plainToken);
    // Takes a stored form as it is, for records read back from the database.
    static TokenHash fromStored(const QString& storedForm);

    QString text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }

    // The process-wide token salt: 22 characters of the bcrypt alphabet. A malformed salt is refused
    // with a warning and the previous one stays. Returns whether the salt was taken.
    static bool setSalt(const QByteArray& salt);
    static QByteArray salt();
    // The salt of "password-security/token-salt", or the default when the key is absent.
    static QByteArray configuredSalt(const Settings& settings);

    friend bool operator==(const TokenHash&, const TokenHash&) = default;

private:
    QString m_text;
};

} // namespace Korrin
