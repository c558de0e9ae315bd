/*
 * Tests how the authentication handler makes random tokens, decides whether a token is valid and
 * clears out dead ones. The token tests plant rows with a chosen expiry, move the fixture's clock
 * and then validate the plain text, comparing the returned record, the stored row and the recorded
 * events. Refusals are checked by exception type as well as text, because the kinds of failure are
 * told apart by type. The clock runs on from case to case, so times are taken relative to its
 * current value.
 */
#include "AuthFixture.h"

#include "core/KorrinErrors.h"
#include "support/ThrownText.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>

using namespace Korrin;
using namespace AccountTests;
using TestSupport::thrownText;

namespace {

TEST(AuthRandomTokens, AreFortyThreeUrlSafeCharactersAndDifferForOneSeed)
{
    // 32 bytes are 256 bits, and at 6 bits a character they need 43 characters in URL-safe Base64
    // without padding.
    const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    QSet<QString> seen;
    for (const QByteArray& seed : {QByteArray(), QByteArray("::"), QByteArray("bcrypt:salt:hash")}) {
        for (int i = 0; i < 50; ++i) {
            const QString token = AuthHandler::createRandomToken(seed);
            EXPECT_TRUE(alphabet.match(token).hasMatch()) << token.toStdString();
            seen.insert(token);
        }
    }
    // Three seeds with 50 tokens each make 150 different values, so repeating a seed must not
    // repeat a token.
    EXPECT_EQ(seen.size(), 150);
}

TEST(AuthRandomTokens, RandomDataIsTheDigestOfSeedAndDrawnBytes)
{
    // With no random bytes drawn the result depends on the seed alone, so it can be compared with
    // a digest computed here.
    EXPECT_EQ(AuthHandler::createRandomData("seed", 0), QCryptographicHash::hash("seed", QCryptographicHash::Sha3_256));
    EXPECT_EQ(AuthHandler::createRandomData({}, 0), QCryptographicHash::hash({}, QCryptographicHash::Sha3_256));
    const QByteArray a = AuthHandler::createRandomData("seed", 16);
    // The size is that of a SHA3-256 digest, 32 bytes, however many random bytes were drawn.
    EXPECT_EQ(a.size(), 32);
    EXPECT_NE(a, AuthHandler::createRandomData("seed", 16));
}

class AuthHandlerTest : public AuthFixture {};

// Expiry against the handler's clock, the never-expiring API token and sliding expiry.
TEST_P(AuthHandlerTest, TokenExpiryAndSlidingFollowTheClock)
{
    const User user = createUser(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
    struct Case {
        const char* name;
        qint64 validForSeconds; // 0: API token (no expiry)
        int maxAge;
        qint64 advanceSeconds;
        bool valid;
        bool slides;
    };
    // The expiry second itself still counts as valid: a token good for 60 seconds passes after 60
    // and fails after 61. A maximum age extends only a token that has an expiry and is still
    // valid, so it neither gives an API token an end nor revives an expired one.
    const Case cases[] = {
        {"expires exactly now", 60, 0, 60, true, false},
        {"expired a second ago", 60, 0, 61, false, false},
        {"api token after a year", 0, 0, 365 * 86400, true, false},
        {"api token with max age never slides", 0, 3600, 10, true, false},
        {"login token with max age slides", 60, 3600, 30, true, true},
        {"login token with max age still expires", 60, 3600, 61, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows of earlier cases stay in the table, so each case needs its own token text.
        const QString plain = QStringLiteral("token-%1").arg(++n);
        // Taken before the clock moves, as both the creation time and the original expiry are
        // measured from here.
        const QDateTime start = clockNow();
        insertToken(plain, user.id, c.validForSeconds ? start.addSecs(c.validForSeconds) : QDateTime(), c.maxAge);
        advance(c.advanceSeconds);
        if (!c.valid) {
            EXPECT_EQ(thrownText<PermissionDeniedError>([&] { auth->validateToken(plain).get(); }), "Invalid token");
            continue;
        }
        const UserAndToken found = auth->validateToken(plain).get();
        EXPECT_EQ(found.user.id, user.id);
        EXPECT_EQ(found.token.userId, user.id);
        EXPECT_EQ(found.token.tokenHash, TokenHash(plain));
        EXPECT_EQ(found.token.created.toUTC(), start);
        EXPECT_EQ(found.token.created.timeSpec(), Qt::LocalTime);
        if (!c.validForSeconds) {
            EXPECT_TRUE(found.token.validUntil.isNull());
        } else if (c.slides) {
            // Sliding counts from the moment of use, not from the old expiry: used after 30
            // seconds with a maximum age of 3600, the token now ends 3630 seconds after its
            // creation.
            EXPECT_EQ(found.token.validUntil.toUTC(), clockNow().addSecs(c.maxAge));
        } else {
            EXPECT_EQ(found.token.validUntil.toUTC(), start.addSecs(c.validForSeconds));
        }
        // The stored expiry is what the record says.
        const QVariant stored = db->scalar(
            QStringLiteral("SELECT valid_until FROM access_tokens WHERE token_hash = '%1'").arg(TokenHash(plain).text()));
        if (c.validForSeconds) {
            QDateTime storedTime = stored.toDateTime();
            // The column holds UTC digits without a zone. Setting the time spec relabels them as
            // they are, whereas converting with toUTC would shift them by the local offset.
            storedTime.setTimeSpec(Qt::UTC);
            EXPECT_EQ(storedTime, found.token.validUntil.toUTC());
        }
        // Only a slide announces an update; a plain validation must leave no event.
        EXPECT_EQ(tokenEvents.take(), c.slides ? std::vector<QString>{QStringLiteral("updated %1").arg(user.id)}
                                               : std::vector<QString>{});
    }
}

// Who may sign in with a valid token: the active-user rule, the built-in users, archived owners.
TEST_P(AuthHandlerTest, OwnerRulesRefuseOrAcceptAValidToken)
{
    // User 2 is stored by the internal server's mode only (SQLite); a stored row stands in for it here.
    ASSERT_TRUE(db->exec(QStringLiteral("INSERT INTO users (id, full_name) VALUES (2, 'Guest')")));
    const User blocked = createUser(QStringLiteral("Bo"), QStringLiteral("bo@example.org"));
    const User unapproved = createUser(QStringLiteral("Una"), QStringLiteral("una@example.org"));
    const User archived = createUser(QStringLiteral("Arc"), QStringLiteral("arc@example.org"));
    // The flags are written straight to the rows, so the handler must take them from the database
    // when it validates.
    ASSERT_TRUE(db->exec(QStringLiteral("UPDATE users SET blocked = true WHERE id = %1").arg(blocked.id)));
    ASSERT_TRUE(db->exec(QStringLiteral("UPDATE users SET approved = false WHERE id = %1").arg(unapproved.id)));
    ASSERT_TRUE(db->exec(QStringLiteral("UPDATE users SET archived = true WHERE id = %1").arg(archived.id)));
    struct Case {
        const char* name;
        int userId;
        const char* error; // null: accepted
        // Selects the expected exception type: a blocked account has its own, so callers can tell
        // it from other refusals.
        bool blockedType;
    };
    // Kept in a named string because the table stores a pointer into it, which must stay valid
    // through the loop.
    const std::string archivedText = QStringLiteral("Couldn't find a user with id %1").arg(archived.id).toStdString();
    const Case cases[] = {
        {"system user passes", 1, nullptr, false},
        {"internal server user", 2, "This user can't sign in", false},
        {"guest", 100, "This user can't sign in", false},
        {"blocked user", blocked.id, "User bo@example.org is blocked", true},
        {"unapproved user", unapproved.id, "User hasn't been approved", false},
        {"archived after the token was made", archived.id, archivedText.c_str(), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString plain = QStringLiteral("owner-%1").arg(++n);
        // Valid for ten more minutes on a clock that does not move here, so any refusal comes from
        // the owner and not from expiry.
        insertToken(plain, c.userId, clockNow().addSecs(600));
        if (!c.error) {
            EXPECT_EQ(auth->validateToken(plain).get().user.id, c.userId);
        } else if (c.blockedType) {
            EXPECT_EQ(thrownText<UserBlockedError>([&] { auth->validateToken(plain).get(); }), c.error);
        } else if (c.userId == archived.id) {
            // An archived owner counts as not found, although the row still exists.
            EXPECT_EQ(thrownText<NotFoundError>([&] { auth->validateToken(plain).get(); }), c.error);
        } else {
            EXPECT_EQ(thrownText<PermissionDeniedError>([&] { auth->validateToken(plain).get(); }), c.error);
        }
    }
    // Checks the rule directly on a record in memory. The message names the guest as "Guest user",
    // where an ordinary account is named by its email.
    User guest = UserManager::defaultGuestUserWithoutGroups();
    guest.blocked = true;
    EXPECT_EQ(thrownText<UserBlockedError>([&] { AuthHandler::throwIfNotActive(guest); }), "Guest user is blocked");
}

// A day's collection: built-in users' tokens, expired login tokens and nothing else, without events.
TEST_P(AuthHandlerTest, GarbageCollectionRemovesDeadTokensOnly)
{
    // One day in milliseconds: 24 * 60 * 60 * 1000.
    EXPECT_EQ(auth->garbageCollectionTimer().interval(), 86400000);
    EXPECT_TRUE(auth->garbageCollectionTimer().isActive());
    const User user = createUser(QStringLiteral("Ada"), QStringLiteral("ada@example.org"));
    // Six tokens, of which two must survive. The three owned by built-in users 1, 100 and 999 go
    // whatever their expiry, and "login-day" goes because the clock moves one second past its end.
    // The API token has no expiry and "login-14-days" has 13 days left, so both stay.
    insertToken(QStringLiteral("system"), 1, QDateTime());
    insertToken(QStringLiteral("guest"), 100, clockNow().addSecs(86400));
    insertToken(QStringLiteral("builtin-999"), 999, QDateTime());
    insertToken(QStringLiteral("api"), user.id, QDateTime());
    insertToken(QStringLiteral("login-day"), user.id, clockNow().addSecs(86400));
    insertToken(QStringLiteral("login-14-days"), user.id, clockNow().addSecs(14 * 86400));
    advance(86400 + 1);
    // Called directly, because the timer follows real time and would not react to the moved clock.
    auth->runDbGarbageCollection();
    drainSql();
    EXPECT_EQ(tokenRows(), 2);
    // Identifies one of the two survivors as the API token; validating the other by its text below
    // accounts for the second.
    EXPECT_EQ(tokenRows(QStringLiteral("valid_until IS NULL AND user_id = %1").arg(user.id)), 1);
    EXPECT_NO_THROW(auth->validateToken(QStringLiteral("login-14-days")).get());
    // Collection removes rows silently. The validation above adds no event either, since that
    // token has no maximum age and does not slide.
    EXPECT_TRUE(tokenEvents.take().empty());
}

INSTANTIATE_TEST_SUITE_P(Accounts, AuthHandlerTest, ACCOUNT_BACKENDS);

} // namespace
