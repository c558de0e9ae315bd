#pragma once

#include <QByteArray>

namespace Korrin {

// One password of a document or an account as stored: a hashing scheme, its salt and the hash.
// Holds no password while the hash is empty. A plain value.
struct ServerDocumentPassword
{
    QByteArray scheme; // "bcrypt" for every password the system sets
    QByteArray salt;   // the bcrypt setting string
    QByteArray hash;   // the bcrypt output for the password and the salt

    bool isSet() const { return !hash.isEmpty(); }
    void clear()
    {
        scheme.clear();
        salt.clear();
        hash.clear();
    }
    bool operator==(const ServerDocumentPassword& other) const = default;
};

} // namespace Korrin
