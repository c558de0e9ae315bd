/*
 * Follows email confirmation tokens through a real database, from issue over replacement and
 * expiry to redemption, and also covers the forced password reset. createEmailConfirmToken hands
 * out the plain token and stores its hash; confirmEmail redeems it and removes the row. Tests
 * check the rows in email_confirm_tokens and the notifications collected in events. Taking the
 * events empties the list, so a test calls take() before the step it wants to observe.
 */
#include "AccountsFixture.h"

#include "accounts/TokenHash.h"
#include "core/KorrinErrors.h"

#include <QSqlQuery>

using namespace Korrin;
using namespace AccountTests;

namespace {

// Waits for the future and turns its end into text. An exception of another type gets the prefix
// "other error: ", so an expectation fails on a wrong type even if the message is the same. E is
// named by the caller and T is deduced.
template <typename E, typename T>
std::string errorText(Futures::Future<T>&& future)
{
    try {
        std::move(future).get();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other error: ") + e.what();
    }
    return "no error";
}

class EmailConfirmationTest : public AccountsFixture {
protected:
    int tokenRows(int userId)
    {
        return db->scalar(QStringLiteral("SELECT count(*) FROM email_confirm_tokens WHERE user_id = %1").arg(userId)).toInt();
    }
    // Moves the creation time of a user's tokens into the past, so expiry can be tested without
    // waiting.
    void ageTokens(int userId, int seconds)
    {
        // The query runs on the connection's executor, because Qt allows a database connection to
        // be used only from the thread that owns it. Waiting with get() also keeps the arguments
        // captured by reference alive until the query is done.
        Futures::via(db->connection().get(), [&] {
            QSqlQuery q(db->connection()->database());
            q.prepare(QStringLiteral("UPDATE email_confirm_tokens SET created = ? WHERE user_id = ?"));
            q.addBindValue(QDateTime::currentDateTimeUtc().addSecs(-seconds));
            q.addBindValue(userId);
            EXPECT_TRUE(q.exec());
        }).get();
    }
};

TEST_P(EmailConfirmationTest, SignUpConfirmationJoinsAllUsersOnce)
{
    const User pending = createUser(QStringLiteral("New"), QStringLiteral("new@example.com"), true);
    const UserAndEmailConfirmToken issued = users->createEmailConfirmToken(pending.id, QStringLiteral("New@Example.com")).get();
    EXPECT_EQ(issued.token.size(), 43);
    EXPECT_EQ(issued.user.id, pending.id);
    const QString stored =
        db->scalar(QStringLiteral("SELECT confirm_token FROM email_confirm_tokens WHERE user_id = %1").arg(pending.id)).toString();
    EXPECT_EQ(stored.size(), 80);
    EXPECT_EQ(stored, TokenHash(issued.token).text());
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT email FROM email_confirm_tokens")).toString(), QStringLiteral("new@example.com"));
    // Presenting the stored hash fails, so reading the table is not enough to confirm an address.
    // The failed attempt also leaves the real token redeemable below.
    EXPECT_EQ(errorText<NotFoundError>(users->confirmEmail(stored)), "Invalid email confirmation token.");
    // Drops earlier notifications, so the later comparison covers the confirmation alone.
    events.take();
    const User confirmed = users->confirmEmail(issued.token).get();
    EXPECT_FALSE(confirmed.needEmailConfirmation);
    EXPECT_TRUE(confirmed.approved);
    EXPECT_EQ(events.take(), (std::vector<QString>{QStringLiteral("userAdded %1").arg(pending.id), QStringLiteral("groupChanged 1")}));
    EXPECT_TRUE(users->cachedGroups().value(1).contains(pending.id));
    EXPECT_EQ(tokenRows(pending.id), 0);
    // The row went with the first redemption, so the same link now reads as an unknown token.
    EXPECT_EQ(errorText<NotFoundError>(users->confirmEmail(issued.token)), "Invalid email confirmation token.");
}

// Confirming the address and approving the account are separate: with approval required,
// redemption succeeds but approved stays false.
TEST_P(EmailConfirmationTest, AdminApprovalLeavesTheConfirmedAccountUnapproved)
{
    Settings settings;
    settings.setRequireAdminApproval(true);
    host.setSettings(settings);
    const User pending = createUser(QStringLiteral("New"), QStringLiteral("new@example.com"), true);
    const QString token = users->createEmailConfirmToken(pending.id, pending.email).get().token;
    EXPECT_FALSE(users->confirmEmail(token).get().approved);
}

TEST_P(EmailConfirmationTest, TokensExpireAfterADayAndAreReplaced)
{
    const User user = createUser(QStringLiteral("U"), QStringLiteral("u@example.com"));
    const QString first = users->createEmailConfirmToken(user.id, QStringLiteral("other@example.com")).get().token;
    const QString second = users->createEmailConfirmToken(user.id, QStringLiteral("other@example.com")).get().token;
    // The second request replaced the first token, so one row is left and the first link is dead
    // although it has not expired.
    EXPECT_EQ(tokenRows(user.id), 1);
    EXPECT_EQ(errorText<NotFoundError>(users->confirmEmail(first)), "Invalid email confirmation token.");
    // A day has 86400 seconds. At 86401 the token is refused, and at 86399, used for the third
    // token below, it is still accepted.
    ageTokens(user.id, 86401);
    EXPECT_EQ(errorText<NotFoundError>(users->confirmEmail(second)), "Invalid email confirmation token.");
    const QString third = users->createEmailConfirmToken(user.id, QStringLiteral("other@example.com")).get().token;
    ageTokens(user.id, 86399);
    // This account was confirmed from the start, so redeeming the token changes its address.
    const User changed = users->confirmEmail(third).get();
    EXPECT_EQ(changed.email, QStringLiteral("other@example.com"));
    EXPECT_EQ(tokenRows(user.id), 0);
}

TEST_P(EmailConfirmationTest, AddressesInUseAndRefusedRedemptionsKeepTheToken)
{
    const User taken = createUser(QStringLiteral("T"), QStringLiteral("taken@example.com"), true);
    const User pending = createUser(QStringLiteral("P"), QStringLiteral("pending@example.com"), true);
    // The other account is itself still unconfirmed, yet its address already counts as in use, and
    // the comparison ignores case.
    EXPECT_EQ(errorText<DuplicateError>(users->createEmailConfirmToken(pending.id, QStringLiteral("TAKEN@example.com"))),
              "Email is already in use.");
    EXPECT_EQ(errorText<NotFoundError>(users->createEmailConfirmToken(4242, QStringLiteral("x@example.com"))),
              "Couldn't find a user with id 4242");
    // An account awaiting confirmation cannot redeem a token for another address; the link stays usable.
    const QString token = users->createEmailConfirmToken(pending.id, QStringLiteral("elsewhere@example.com")).get().token;
    const std::string expected = QStringLiteral("Couldn't find a user with id %1").arg(pending.id).toStdString();
    EXPECT_EQ(errorText<NotFoundError>(users->confirmEmail(token)), expected);
    EXPECT_EQ(tokenRows(pending.id), 1);
    // The repeated attempt must give the same text. Had the first one used up the token, this
    // would read "Invalid email confirmation token." instead.
    EXPECT_EQ(errorText<NotFoundError>(users->confirmEmail(token)), expected);
    EXPECT_TRUE(users->findNotConfirmedUser(QStringLiteral("PENDING@example.com")).get().needEmailConfirmation);
    EXPECT_EQ(errorText<NotFoundError>(users->findNotConfirmedUser(QStringLiteral("nobody@example.com"))),
              "Unable to find not confirmed user.");
    (void)taken;
}

TEST_P(EmailConfirmationTest, ConcurrentRedemptionsOfOneTokenSucceedOnce)
{
    const User pending = createUser(QStringLiteral("P"), QStringLiteral("p@example.com"), true);
    const QString token = users->createEmailConfirmToken(pending.id, pending.email).get().token;
    // All four redemptions are started before the first is awaited, so they can overlap.
    std::vector<Futures::Future<User>> attempts;
    for (int i = 0; i < 4; ++i)
        attempts.push_back(users->confirmEmail(token));
    int succeeded = 0;
    for (auto& attempt : attempts) {
        try {
            std::move(attempt).get();
            ++succeeded;
        } catch (const NotFoundError&) {
        }
    }
    EXPECT_EQ(succeeded, 1);
    int added = 0;
    // startsWith() adds 1 or 0, so this counts the announcements: the losing attempts must not
    // announce the user again.
    for (const QString& e : events.take())
        added += e.startsWith(QStringLiteral("userAdded"));
    EXPECT_EQ(added, 1);
}

TEST_P(EmailConfirmationTest, ForcedResetClearsThePasswordAndAsksForRevocation)
{
    UserFields fields;
    fields.fullName = QStringLiteral("R");
    fields.email = QStringLiteral("r@example.com");
    fields.password = ServerDocumentPassword();
    fields.password->setPassword(QStringLiteral("secret-pass"));
    const User user = users->createUser(fields).get();
    // Discards what creating the user announced, so that only the reset is compared.
    events.take();
    const User reset = users->forcePasswordReset(user.id).get();
    EXPECT_TRUE(reset.password.hash().isEmpty());
    EXPECT_FALSE(reset.passwordTimestamp.isValid());
    EXPECT_EQ(events.take(), std::vector<QString>{QStringLiteral("userUpdated %1 revoke").arg(user.id)});
    host.setHasServerIndex(false);
    EXPECT_EQ(errorText<std::runtime_error>(users->forcePasswordReset(user.id)), "ServerIndex not found");
    // The index is restored so that the next refusal can come only from the account being
    // unconfirmed.
    host.setHasServerIndex(true);
    const User pending = createUser(QStringLiteral("P"), QStringLiteral("p@example.com"), true);
    EXPECT_EQ(errorText<NotFoundError>(users->forcePasswordReset(pending.id)),
              QStringLiteral("Couldn't find a user with id %1").arg(pending.id).toStdString());
    // Neither refused reset sent a notification, so no revocation is requested when the reset
    // fails.
    EXPECT_TRUE(events.take().empty());
}

INSTANTIATE_TEST_SUITE_P(Databases, EmailConfirmationTest, ACCOUNT_BACKENDS);

} // namespace
