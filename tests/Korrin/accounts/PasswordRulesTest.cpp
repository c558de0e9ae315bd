/*
 * Checks the account rules that need no database: address syntax, password complexity and history,
 * bcrypt hashing and the hashing of tokens. The calls are made directly and compared with fixed
 * results. The bcrypt cost and the token salt are static settings shared by the whole process, so
 * a test that changes one puts it back before it ends. Otherwise later tests would hash at another
 * cost or get different token hashes.
 */
#include "accounts/BCrypt.h"
#include "accounts/EmailAddress.h"
#include "accounts/TokenHash.h"
#include "accounts/UserManager.h"
#include "config/Settings.h"

#include <gtest/gtest.h>

using namespace Korrin;

namespace {

// Length, repeats, sequences and character classes share this one message, so the name of a case
// has to say which rule it is about.
const QString kNotComplex = QStringLiteral("Password does not meet complexity requirements");
const QString kUserName = QStringLiteral("Password may not contain username");

TEST(EmailAddress, FollowsTheHtmlPattern)
{
    // No dot is needed in the domain, and the local part may hold a wide range of punctuation.
    for (const char* good : {"a@b", "first.last+tag@example.co.uk", "x!#$%&'*+/=?^_`{|}~-@a-b.c"})
        EXPECT_TRUE(isValidEmail(QString::fromLatin1(good))) << good;
    // Hyphens may not begin or end a domain label, and labels may not be empty. The newline cases
    // matter because a plain $ in a Perl-style pattern also matches just before a final newline.
    for (const char* bad : {"", "a", "@b", "a@", "a@-b", "a@b-", "a@b..c", "a b@c", "a@b\n", "\na@b"})
        EXPECT_FALSE(isValidEmail(QString::fromLatin1(bad))) << bad;
    // A domain label may have 63 characters; the 64th makes the address invalid.
    EXPECT_TRUE(isValidEmail(QStringLiteral("a@") + QString(63, QLatin1Char('x'))));
    EXPECT_FALSE(isValidEmail(QStringLiteral("a@") + QString(64, QLatin1Char('x'))));
}

TEST(PasswordComplexity, RulesInOrder)
{
    struct Case {
        const char* name;
        PasswordComplexity policy;
        QString password;
        QString userName;
        QString error;
    };
    // Starts from the defaults with the minimum length removed. The policies below are copies of
    // it with their own limits added, so a short sample such as "aaab" is judged by the rule under
    // test alone.
    PasswordComplexity none;
    none.minLength = 0;
    PasswordComplexity repeats = none;
    repeats.maxRepeats = 3;
    PasswordComplexity sequence = none;
    sequence.maxSequence = 3;
    PasswordComplexity classes = none;
    classes.minLowercase = 1;
    classes.minUppercase = 1;
    classes.minNumeric = 1;
    classes.minSymbol = 1;
    // An empty error means the password passed. Limits are inclusive: with a maximum of 3, "aaab"
    // passes and "aaaab" fails, and "abcx" passes while "abcdx" and "dcbax" fail. The user name is
    // matched without regard to case, and an empty one must skip the rule, since every string
    // contains the empty string. Classes follow Unicode: an Arabic digit counts as numeric, and an
    // ideograph, being neither cased nor a digit, counts as a symbol.
    const Case cases[] = {
        {"empty with defaults", PasswordComplexity(), QString(), QString(), kNotComplex},
        {"empty without minimums", none, QString(), QString(), QString()},
        {"user name wins over length", PasswordComplexity(), QStringLiteral("xME@x.Org"), QStringLiteral("me@x.org"), kUserName},
        {"empty user name skips the rule", PasswordComplexity(), QStringLiteral("longenough"), QString(), QString()},
        {"three repeats pass", repeats, QStringLiteral("aaab"), QString(), QString()},
        {"four repeats fail", repeats, QStringLiteral("aaaab"), QString(), kNotComplex},
        {"three ascending pass", sequence, QStringLiteral("abcx"), QString(), QString()},
        {"four ascending fail", sequence, QStringLiteral("abcdx"), QString(), kNotComplex},
        {"four descending fail", sequence, QStringLiteral("dcbax"), QString(), kNotComplex},
        {"repeat then step", sequence, QStringLiteral("aab"), QString(), QString()},
        {"classes met", classes, QStringLiteral("aA1!"), QString(), QString()},
        {"symbol missing", classes, QStringLiteral("aA1b"), QString(), kNotComplex},
        {"accented letters and other digits", classes, QString::fromUtf8("\u00e9\u00c9\u0663!"), QString(), QString()},
        {"ideograph is a symbol", classes, QString::fromUtf8("aA1\u4e2d"), QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UserManager::isPasswordComplex(c.policy, c.password, c.userName).error, c.error);
    }
}

TEST(PasswordHistory, CountCoversTheCurrentPasswordAndTheNewestEntries)
{
    // The lowest bcrypt cost keeps the many hashes and comparisons in this test fast.
    ServerDocumentPassword::setHashComplexity(4);
    const auto stored = [](const char* text) {
        ServerDocumentPassword password;
        password.setPassword(QString::fromLatin1(text));
        return password;
    };
    User user;
    user.id = 1000;
    user.email = QStringLiteral("u@example.com");
    user.password = stored("current-1");
    // The history is kept in order of age with the newest entry last, in the combined stored form.
    user.passwordHistory = QStringList{stored("oldest-1").combined(), stored("middle-1").combined(),
                                       stored("newest-1").combined()};
    Settings settings;
    // The current password takes the first place in the count. A count of 1 therefore leaves no
    // room for history, while 3 covers the current password, "newest-1" and "middle-1", and
    // "oldest-1" is free again.
    settings.setPasswordHistoryCount(1);
    const QString used = QStringLiteral("Password has been used in the past");
    EXPECT_EQ(UserManager::isPasswordComplex(settings, user, 1000, QStringLiteral("current-1")).error, used);
    EXPECT_TRUE(UserManager::isPasswordComplex(settings, user, 1000, QStringLiteral("newest-1")).passed());
    settings.setPasswordHistoryCount(3);
    EXPECT_EQ(UserManager::isPasswordComplex(settings, user, 1000, QStringLiteral("newest-1")).error, used);
    EXPECT_EQ(UserManager::isPasswordComplex(settings, user, 1000, QStringLiteral("middle-1")).error, used);
    EXPECT_TRUE(UserManager::isPasswordComplex(settings, user, 1000, QStringLiteral("oldest-1")).passed());
    // An administrator is not held to the history, the System user to nothing at all.
    EXPECT_TRUE(UserManager::isPasswordComplex(settings, user, 1001, QStringLiteral("current-1")).passed());
    // The third argument is the id of the user making the change: 1000 is the user itself, 1001
    // somebody else and 1 the System user, who may even set an empty password.
    EXPECT_TRUE(UserManager::isPasswordComplex(settings, user, 1, QString()).passed());
    // The exemption for another user ends at the history; the complexity rules still apply.
    EXPECT_EQ(UserManager::isPasswordComplex(settings, user, 1001, QStringLiteral("short")).error, kNotComplex);
    ServerDocumentPassword::setHashComplexity(12);
}

TEST(BCrypt, SaltCostAndConstantResults)
{
    EXPECT_TRUE(BCrypt::generateSalt(4).startsWith("$2a$04$"));
    // The prefix "$2a$04$" takes 7 characters and the salt proper 22, which makes 29. The finished
    // hash repeats these and adds 31 more, which makes 60.
    EXPECT_EQ(BCrypt::generateSalt(4).size(), 29);
    // A cost outside 4 to 31 is replaced by 12 rather than refused.
    EXPECT_TRUE(BCrypt::generateSalt(3).startsWith("$2a$12$"));
    EXPECT_TRUE(BCrypt::generateSalt(32).startsWith("$2a$12$"));
    EXPECT_NE(BCrypt::generateSalt(4), BCrypt::generateSalt(4));
    const QByteArray salt = BCrypt::generateSalt(4);
    const QByteArray hash = BCrypt::calculatePasswordHash("secret", salt);
    EXPECT_EQ(hash.size(), 60);
    EXPECT_TRUE(hash.startsWith(salt));
    EXPECT_TRUE(BCrypt::checkPassword("secret", salt, hash));
    EXPECT_FALSE(BCrypt::checkPassword("Secret", salt, hash));
    EXPECT_FALSE(BCrypt::checkPassword("secret", salt, hash.left(59)));
    // A bad salt gives an empty hash, as the next lines show. Comparing that with an empty stored
    // hash would succeed, so checkPassword has to refuse this case explicitly.
    EXPECT_FALSE(BCrypt::checkPassword("", QByteArray(), QByteArray()));
    EXPECT_TRUE(BCrypt::calculatePasswordHash("secret", QByteArray()).isEmpty());
    EXPECT_TRUE(BCrypt::calculatePasswordHash("secret", "$2a$04$short").isEmpty());
    EXPECT_TRUE(BCrypt::checkPasswordAsync("secret", salt, hash).get());
}

TEST(ServerDocumentPassword, MatchesOnlyWithAHash)
{
    ServerDocumentPassword::setHashComplexity(4);
    ServerDocumentPassword password;
    EXPECT_FALSE(password.passwordMatches(QString()));
    password.setPassword(QStringLiteral("pass"));
    EXPECT_EQ(password.scheme(), QByteArray("bcrypt"));
    EXPECT_TRUE(password.salt().startsWith("$2a$04$"));
    EXPECT_TRUE(password.passwordMatches(QStringLiteral("pass")));
    EXPECT_FALSE(password.passwordMatches(QStringLiteral("pas")));
    EXPECT_FALSE(password.combined().contains(QStringLiteral("pass:")));
    // Setting a null password keeps the scheme but leaves nothing that matches, not even another
    // null password.
    password.setPassword(QString());
    EXPECT_EQ(password.scheme(), QByteArray("bcrypt"));
    EXPECT_FALSE(password.passwordMatches(QString()));
    ServerDocumentPassword::setHashComplexity(12);
}

TEST(TokenHash, SameTokenSameEightyCharacterForm)
{
    // The hash depends on nothing but the token and the configured salt. That is what lets a
    // stored token be found by an equality search on its hash.
    const TokenHash a(QStringLiteral("token-one"));
    EXPECT_EQ(a.text().size(), 80);
    EXPECT_FALSE(a.text().contains(QLatin1Char('=')));
    EXPECT_EQ(TokenHash(QStringLiteral("token-one")), a);
    EXPECT_NE(TokenHash(QStringLiteral("token-two")), a);
}

TEST(TokenHash, SaltIsASettingWithTheOldValueAsDefault)
{
    Settings settings;
    EXPECT_EQ(TokenHash::configuredSalt(settings), QByteArray(TokenHash::kDefaultSalt));
    // The salt is applied when the object is built, so this one keeps the old result after the
    // salt changes and can be compared with later ones.
    const TokenHash before(QStringLiteral("token"));
    settings.setValue(QStringLiteral("password-security/token-salt"), QStringLiteral("abcdefghijklmnopqrstuu"));
    ASSERT_TRUE(TokenHash::setSalt(TokenHash::configuredSalt(settings)));
    const TokenHash other(QStringLiteral("token"));
    EXPECT_NE(other, before);
    EXPECT_FALSE(TokenHash::setSalt("short"));
    // This value has the right length of 22 characters and fails because of the colon. A refused
    // salt leaves the previous one in force, as the next check shows.
    EXPECT_FALSE(TokenHash::setSalt("abcdefghijklmnopqrstu:"));
    EXPECT_EQ(TokenHash::salt(), QByteArray("abcdefghijklmnopqrstuu"));
    ASSERT_TRUE(TokenHash::setSalt(TokenHash::kDefaultSalt));
    EXPECT_EQ(TokenHash(QStringLiteral("token")), before);
}

} // namespace
