#pragma once

#include <QByteArray>
#include <QString>

namespace Korrin {

// A stored password: scheme ("bcrypt" when set), bcrypt setting string and bcrypt output. Protects
// accounts and canvases alike; the clear text is never kept. Hashing is slow on purpose: the
// account services call setPassword and passwordMatches on the background pool.
class ServerDocumentPassword {
public:
    ServerDocumentPassword() = default;

    QByteArray scheme() const { return m_scheme; }
    QByteArray salt() const { return m_salt; }
    QByteArray hash() const { return m_hash; }
    // Holds a password while the hash is not empty.
    bool isSet() const { return !m_hash.isEmpty(); }

    void set(const QByteArray& scheme, const QByteArray& salt, const QByteArray& hash);
    // Parses the text form "scheme:salt:hash"; missing sections give empty parts.
    void set(const QString& text);
    void clear();

    // An empty text clears salt and hash; otherwise a new bcrypt salt at the process-wide cost.
    void setPassword(const QString& text);
    QByteArray passwordHash(const QString& text) const;
    bool passwordMatches(const QString& text) const;

    // The text form stored in `users.password_hash` and the password history: "scheme:salt:hash".
    QString combined() const;

    // The process-wide bcrypt cost of new salts; 12 until the server sets the configured one.
    static void setHashComplexity(int cost);
    static int hashComplexity();

    friend bool operator==(const ServerDocumentPassword&, const ServerDocumentPassword&) = default;

private:
    QByteArray m_scheme;
    QByteArray m_salt;
    QByteArray m_hash;
};

} // namespace Korrin
