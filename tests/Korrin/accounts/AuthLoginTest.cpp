/*
 * Runs password, token, SAML and guest logins and the logout against a real database, once for
 * each parameter in ACCOUNT_BACKENDS. The tests create accounts through the fixture, call auth and
 * wait on the returned future with get(). They then compare what the call left behind: rows in
 * access_tokens, entries in tokenEvents and actions in the audit log. Taking the token events
 * empties their list, while the audit log keeps growing within a test, so audit checks compare the
 * whole list or the growth since a count taken earlier.
 */
#include "AuthFixture.h"

#include "accounts/ActingUser.h"
#include "core/KorrinErrors.h"
#include "support/ThrownText.h"

#include <QRegularExpression>

using namespace Korrin;
using namespace AccountTests;
using TestSupport::thrownText;

namespace {

class AuthLoginTest : public AuthFixture {
protected:
    // Reads one time column of the row belonging to a plain token. The row is found through
    // TokenHash, because the table holds the hash and not the token itself.
    QDateTime storedTime(const QString& column, const QString& plain)
    {
        QDateTime time = db->scalar(QStringLiteral("SELECT %1 FROM access_tokens WHERE token_hash = '%2'")
                                        .arg(column, TokenHash(plain).text()))
                             .toDateTime();
        // setTimeSpec relabels the value as UTC without moving the clock digits. A stored 12:00
        // that was read as local time in UTC+2 stays 12:00; converting with toUTC() would turn it
        // into 10:00 and break the comparison with clockNow().
        time.setTimeSpec(Qt::UTC);
        return time;
    }
};

// A password login issues a hashed login token of the flags' lifetime that then validates.
TEST_P(AuthLoginTest, PasswordLoginIssuesAHashedTokenOfTheFlagsLifetime)
{
    const User user = createUserWithPassword(QStringLiteral("ada@example.org"), QStringLiteral("s3cret pass"));
    // Without flags a token lasts 86400 seconds, which is one day; with Remember it lasts 1209600
    // seconds, which is 14 days.
    for (const auto& [flags, lifetime] : {std::pair(LoginFlags(), 86400), std::pair(LoginFlags(LoginFlag::Remember), 1209600)}) {
        SCOPED_TRACE(lifetime);
        const UserAndPlainToken login =
            auth->loginWithPassword(QStringLiteral("ADA@example.org"), QStringLiteral("s3cret pass"), "10.1.2.3", flags).get();
        EXPECT_EQ(login.user.id, user.id);
        // 43 characters of the URL-safe Base64 alphabet are the length of 32 bytes encoded without
        // padding.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(login.plainToken).hasMatch());
        EXPECT_EQ(login.token.tokenHash, TokenHash(login.plainToken));
        EXPECT_EQ(login.token.userId, user.id);
        EXPECT_EQ(login.token.created.toUTC(), clockNow());
        EXPECT_EQ(login.token.validUntil.toUTC(), clockNow().addSecs(lifetime));
        EXPECT_EQ(storedTime(QStringLiteral("created"), login.plainToken), clockNow());
        EXPECT_EQ(storedTime(QStringLiteral("valid_until"), login.plainToken), clockNow().addSecs(lifetime));
        // Searches the hash column for the plain token; a match would mean the usable secret had
        // been stored.
        EXPECT_EQ(tokenRows(QStringLiteral("token_hash = '%1'").arg(login.plainToken)), 0);
        // take() empties the list, so the second pass sees its own event and not the one from the
        // first.
        EXPECT_EQ(tokenEvents.take(), std::vector<QString>{QStringLiteral("created %1").arg(user.id)});
        EXPECT_EQ(auth->validateToken(login.plainToken).get().user.id, user.id);
    }
    // The SQL queue is drained before lastLogin is read, so the check does not depend on whether
    // that update finished before the login future did.
    drainSql();
    EXPECT_EQ(users->findUserById(user.id).get().lastLogin.toUTC(), clockNow());
    // Two passes leave two entries, so validating a token in between is not audited as a login.
    EXPECT_EQ(auditActions(), (std::vector<QString>{QStringLiteral("Login"), QStringLiteral("Login")}));
}

// Every refusal of a password login, with its type, its text and whether it was audited.
TEST_P(AuthLoginTest, PasswordLoginRefusals)
{
    const User ada = createUserWithPassword(QStringLiteral("ada@example.org"), QStringLiteral("right"));
    const User bo = createUserWithPassword(QStringLiteral("bo@example.org"), QStringLiteral("right"));
    ASSERT_TRUE(db->exec(QStringLiteral("UPDATE users SET blocked = true WHERE id = %1").arg(bo.id)));
    // This account has no password hash. Its case presents an empty password, which must not count
    // as a match for the missing one.
    const User nopass = createUser(QStringLiteral("No"), QStringLiteral("nopass@example.org"));
    // User 1 gets Ada's hash and an address of its own, so the password in its case is right and
    // the refusal can come from nothing but the account.
    ASSERT_TRUE(db->exec(QStringLiteral("UPDATE users SET password_hash = '%1', email = 'system@example.org' WHERE id = 1")
                             .arg(ada.password.combined())));
    // errorType picks the exception class in the chain below, and a null error means the login
    // succeeds. audited is read for refusals alone: a successful login is expected to add an entry
    // even though its row says false.
    struct Case {
        const char* name;
        const char* email;
        const char* password;
        bool passwordAuth;
        int maxAge;
        int passwordAgeDays; // -1: no timestamp
        const char* errorType;
        const char* error; // null: logs in
        bool audited;
    };
    // The age limit is inclusive: with a maximum of 90 days, a password 89 days old logs in and
    // one 90 days old is expired. A maximum of 0 turns the check off, so even a NULL timestamp is
    // accepted then.
    const Case cases[] = {
        {"disabled password login", "ada@example.org", "right", false, 0, 0, "denied", "Password authentication is disabled", false},
        {"unknown address", "eve@example.org", "right", true, 0, 0, "notfound", "Invalid username or password.", true},
        {"wrong password", "ada@example.org", "wrong", true, 0, 0, "denied", "Invalid username or password", true},
        {"no stored password", "nopass@example.org", "", true, 0, 0, "denied", "Invalid username or password", true},
        {"blocked user", "bo@example.org", "right", true, 0, 0, "blocked", "User bo@example.org is blocked", true},
        {"system user", "system@example.org", "right", true, 0, 0, "denied", "This user can't log in", true},
        {"password 89 days old", "ada@example.org", "right", true, 90, 89, nullptr, nullptr, false},
        {"password 90 days old", "ada@example.org", "right", true, 90, 90, "expired", "Password is too old.", true},
        {"max age without timestamp", "ada@example.org", "right", true, 90, -1, "logic", "No password timestamp available", true},
        {"no max age ignores the timestamp", "ada@example.org", "right", true, 0, -1, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from default settings, so no limit or switch leaks in from the case
        // before.
        Settings settings;
        settings.setPasswordAuthEnabled(c.passwordAuth);
        settings.setMaxPasswordAge(c.maxAge);
        host.setSettings(settings);
        const QString stamp = c.passwordAgeDays < 0
            ? QStringLiteral("NULL")
            : QStringLiteral("'%1'").arg(sqlTime(clockNow().addDays(-c.passwordAgeDays)));
        ASSERT_TRUE(db->exec(QStringLiteral("UPDATE users SET password_timestamp = %1 WHERE id = %2").arg(stamp).arg(ada.id)));
        const size_t before = auditActions().size();
        // The call is wrapped so that an error is caught by the expectation whether it is thrown
        // by the call itself or by get().
        auto login = [&] {
            auth->loginWithPassword(QString::fromLatin1(c.email), QString::fromLatin1(c.password), "10.0.0.9", {}).get();
        };
        // Constructing a std::string from a null pointer is undefined, so successful cases use an
        // empty type.
        const std::string type = c.errorType ? c.errorType : "";
        if (!c.error) {
            EXPECT_NO_THROW(login());
        } else if (type == "notfound") {
            EXPECT_EQ(thrownText<NotFoundError>(login), c.error);
        } else if (type == "blocked") {
            EXPECT_EQ(thrownText<UserBlockedError>(login), c.error);
        } else if (type == "expired") {
            EXPECT_EQ(thrownText<PasswordExpiredError>(login), c.error);
        } else if (type == "logic") {
            EXPECT_EQ(thrownText<std::logic_error>(login), c.error);
        } else {
            EXPECT_EQ(thrownText<PermissionDeniedError>(login), c.error);
        }
        const std::vector<QString> actions = auditActions();
        // With n entries before the case, "wrong password" must leave n + 1, "disabled password
        // login" n, and a successful login n + 1.
        ASSERT_EQ(actions.size(), before + (c.error ? (c.audited ? 1 : 0) : 1));
        if (actions.size() > before) {
            EXPECT_EQ(actions.back(), c.error ? QStringLiteral("Login failed") : QStringLiteral("Login"));
        }
    }
    // The failure entry keeps the address as the caller gave it.
    host.setSettings({});
    EXPECT_ANY_THROW(auth->loginWithPassword(QStringLiteral("Eve@Example.org"), QStringLiteral("x"), "10.0.0.9", {}).get());
    drainSql();
    // select() returns the newest entry first, whereas auditActions() ends with the newest.
    const AuditLogEvent last = audit->select({}, {}).get().events.front();
    EXPECT_EQ(last.details, QStringLiteral(R"({"email":"Eve@Example.org","method":"password"})"));
    EXPECT_EQ(last.ipAddress, QByteArray("10.0.0.9"));
}

// A token is exchanged for a second login token; the presented one stays as it was.
TEST_P(AuthLoginTest, TokenLoginExchangesWithoutTouchingThePresentedToken)
{
    const User user = createUser(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
    // An invalid QDateTime is stored as a NULL valid_until, which gives a token without expiry.
    insertToken(QStringLiteral("api-token"), user.id, QDateTime());
    insertToken(QStringLiteral("system-token"), 1, QDateTime());
    // Even an old password does not matter for a token login.
    Settings settings;
    settings.setMaxPasswordAge(1);
    host.setSettings(settings);
    const UserAndPlainToken login = auth->loginWithToken(QStringLiteral("api-token"), "10.0.0.7", {}).get();
    EXPECT_EQ(login.user.id, user.id);
    EXPECT_NE(login.plainToken, QStringLiteral("api-token"));
    // Two rows remain, and exactly one has no expiry. That is the presented token, so the exchange
    // neither deleted it nor gave it an end, and the new token does expire.
    EXPECT_EQ(tokenRows(QStringLiteral("user_id = %1").arg(user.id)), 2);
    EXPECT_EQ(tokenRows(QStringLiteral("user_id = %1 AND valid_until IS NULL").arg(user.id)), 1);
    // The token of user 1 validates, so the refusal that follows is about the user and not about
    // the token.
    EXPECT_EQ(auth->validateToken(QStringLiteral("system-token")).get().user.id, 1);
    EXPECT_EQ(thrownText<PermissionDeniedError>([&] { auth->loginWithToken(QStringLiteral("system-token"), "10.0.0.7", {}).get(); }),
              "This user can't log in");
    EXPECT_EQ(thrownText<PermissionDeniedError>([&] { auth->loginWithToken(QStringLiteral("unknown"), "10.0.0.7", {}).get(); }),
              "Invalid token");
    EXPECT_EQ(auditActions(), (std::vector<QString>{QStringLiteral("Login"), QStringLiteral("Login failed"),
                                                    QStringLiteral("Login failed")}));
}

// The address matches regardless of case. A pending account gets the same NotFoundError as an
// unknown address does in a password login, and the refusal is audited.
TEST_P(AuthLoginTest, SamlLoginFindsTheUserByAddressOnly)
{
    const User user = createUser(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
    createUser(QStringLiteral("Pending"), QStringLiteral("pending@example.org"), true);
    EXPECT_EQ(auth->loginSamlUser(QStringLiteral("Ada@Example.org"), "10.0.0.5", {}).get().user.id, user.id);
    EXPECT_EQ(thrownText<NotFoundError>([&] { auth->loginSamlUser(QStringLiteral("pending@example.org"), "10.0.0.5", {}).get(); }),
              "Invalid username or password.");
    EXPECT_EQ(auditActions(), (std::vector<QString>{QStringLiteral("Login"), QStringLiteral("Login failed")}));
}

TEST_P(AuthLoginTest, GuestLoginWritesNoTokenAndABlockedGuestIsRefusedSilently)
{
    const User guest = auth->connectAsGuest("10.0.0.3").get();
    EXPECT_EQ(guest.id, 100);
    drainSql();
    EXPECT_EQ(users->guestUser().get().lastLogin.toUTC(), clockNow());
    EXPECT_EQ(tokenRows(), 0);
    EXPECT_TRUE(tokenEvents.take().empty());
    EXPECT_EQ(auditActions(), std::vector<QString>{QStringLiteral("Login")});
    ASSERT_TRUE(db->exec(QStringLiteral("UPDATE users SET blocked = true WHERE id = 100")));
    EXPECT_EQ(thrownText<UserBlockedError>([&] { auth->connectAsGuest("10.0.0.3").get(); }), "Guest user is blocked");
    // The list is compared whole: it still holds just the first login, so the refused guest added
    // no entry.
    EXPECT_EQ(auditActions(), std::vector<QString>{QStringLiteral("Login")});
}

// An expired token can still be logged out. The deletion event reports kind 2 for the row with an
// expiry and kind 1 for the row without one. Logging out an unknown token completes without an
// error and leaves neither an event nor an audit entry.
TEST_P(AuthLoginTest, LogoutDeletesTheRowAndTellsItsKind)
{
    const User user = createUser(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
    insertToken(QStringLiteral("expired-login"), user.id, clockNow().addSecs(-5));
    insertToken(QStringLiteral("api"), user.id, QDateTime());
    ActingUser actor;
    actor.user = user;
    actor.ipAddress = "10.0.0.2";
    auth->logout(QStringLiteral("expired-login"), actor).get();
    auth->logout(QStringLiteral("api"), actor).get();
    auth->logout(QStringLiteral("unknown"), actor).get();
    EXPECT_EQ(tokenRows(), 0);
    EXPECT_EQ(tokenEvents.take(), (std::vector<QString>{QStringLiteral("deleted %1 kind 2").arg(user.id),
                                                        QStringLiteral("deleted %1 kind 1").arg(user.id)}));
    EXPECT_EQ(auditActions(), (std::vector<QString>{QStringLiteral("Logout"), QStringLiteral("Logout")}));
}

INSTANTIATE_TEST_SUITE_P(Accounts, AuthLoginTest, ACCOUNT_BACKENDS);

} // namespace
