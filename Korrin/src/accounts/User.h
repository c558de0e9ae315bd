#pragma once

#include "accounts/Group.h"
#include "accounts/ServerDocumentPassword.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class QSqlQuery;

namespace Korrin {

// One account as the account store reads it from the `users` table. Ids below 1000 belong to
// built-in accounts. `serverId` is set by the sync server at login and is never stored.
struct User {
    int id = 0;
    QString fullName;
    QString email;
    ServerDocumentPassword password;
    bool admin = false;
    bool blocked = false;
    bool needEmailConfirmation = false;
    bool approved = true;
    QDateTime created;
    QDateTime lastLogin;
    QList<Group> groups;
    QStringList passwordHistory;
    QDateTime passwordTimestamp;
    QString serverId;
};

// Equal when everything but the password history, its time stamp and the server id is equal.
bool operator==(const User& a, const User& b);
inline bool operator!=(const User& a, const User& b) { return !(a == b); }

// The columns that every read of users selects, in this order.
inline constexpr const char* kUserColumns =
    "id, full_name, email, password_hash, admin, blocked, need_email_confirmation, approved, created, "
    "last_login, password_history, password_timestamp";

// Fills the user from the current row of a query that selected kUserColumns; the groups stay as they
// are. Throws std::logic_error for a malformed password history.
void fillUserFields(User& user, const QSqlQuery& query);

// The stored text form "{a,b}" of a password history, parsed; throws std::logic_error when the
// brackets are missing.
QStringList parsePasswordHistory(const QString& text);

} // namespace Korrin
