/*
 * Drives password reset through the account handler and checks what each step leaves behind: the
 * outcome of the call, the rows in password_reset_tokens and the audit log. The tests start from
 * two stored accounts, ada with a known password and an administrator. requestReset supplies
 * tokens, setCreated changes a token's age by rewriting its row, and passwordIs reads the user
 * back to see which password is in force. Calls on the handler return futures, so a result is
 * awaited before the table or the log is examined. The last test takes the token from a delivered
 * mail instead of from the handler.
 */
#include "AuthFixture.h"

#include "accounts/EmailSender.h"
#include "support/SmtpTestServer.h"
#include "support/TraceCapture.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <tuple>

using namespace Korrin;
using namespace AccountTests;

namespace {

using Strings = std::vector<QString>;

// The two User members are copies taken in SetUp. Changes made through the handler do not show in
// them, so a test that needs the stored state has to read it back by id, as passwordIs does.
class PasswordResetTest : public AuthFixture {
protected:
    void SetUp() override
    {
        // The user helpers below need what the base fixture prepares, so it runs first. A skip
        // requested there ends only the base SetUp, not this one, hence the IsSkipped check before
        // anything touches the database.
        AuthFixture::SetUp();
        if (IsSkipped())
            return;
        // Several tests log in with this password or check that it survived, so its text must stay
        // in step with them.
        ada = createUserWithPassword(QStringLiteral("ada@example.org"), QStringLiteral("old password"));
        admin = storedUser(QStringLiteral("root@example.org"), true);
        auditEntries();
    }

    // Waits for the token and drops the user that comes with it. A refusal comes out of get() as
    // an exception and fails the calling test, so this suits only requests that are expected to
    // succeed.
    QString requestReset(const QString& email = QStringLiteral("ada@example.org"))
    {
        return auth->createPasswordResetToken(email, "10.9.8.7").get().resetToken;
    }
    // The condition goes into the statement as SQL text, so callers quote their own values. The
    // default matches every row, so a bare call counts the tokens of all users.
    int resetRows(const QString& condition = QStringLiteral("1 = 1"))
    {
        return db->scalar(QStringLiteral("SELECT count(*) FROM password_reset_tokens WHERE %1").arg(condition)).toInt();
    }
    // The row is found by the token's hash, because the plain token is not in the table.
    // ASSERT_TRUE returns from this helper alone; the calling test carries on after a failure
    // here.
    void setCreated(const QString& token, const QDateTime& created)
    {
        ASSERT_TRUE(db->exec(QStringLiteral("UPDATE password_reset_tokens SET created = '%1' WHERE reset_token = '%2'")
                                 .arg(sqlTime(created), TokenHash(token).text())));
    }
    // Loads the user again by id, so it answers for the password stored now and not for the copy
    // in ada.
    bool passwordIs(const QString& password)
    {
        return users->findUserById(ada.id).get().password.passwordMatches(password);
    }

    User ada;
    User admin;
};

// Who gets a reset token: a confirmed account of id 1000 or above, blocked or not; the token is only
// handed out, stored as its hash and never logged.
TEST_P(PasswordResetTest, RequestOutcomesAndTheStoredForm)
{
    createUser(QStringLiteral("Pending"), QStringLiteral("pending@example.org"), true);
    // User 1 is given an address so that a request can name it. The refusal then comes from the
    // rule on the id and not from a failed lookup, which would read "not found".
    ASSERT_TRUE(db->exec(QStringLiteral("UPDATE users SET email = 'system@example.org' WHERE id = 1")));
    // The block flag lives in the database here, and the account still gets a token: a block does
    // not stop the request.
    storedUser(QStringLiteral("blocked@example.org"), false, true);
    struct Case {
        const char* email;
        std::string expected;
    };
    // An unknown address and an unconfirmed one give the same message, so the answer does not tell
    // the two apart. The last row differs from the stored address in case only and still finds
    // ada.
    const std::vector<Case> cases = {
        {"nobody@example.org", "not found: Invalid username or password."},
        {"pending@example.org", "not found: Invalid username or password."},
        {"system@example.org", "denied: Can't reset password for this user"},
        {"blocked@example.org", "ok"},
        {"ADA@example.org", "ok"},
    };
    // Capturing starts before the first request, so the count of the plain token further down
    // covers the whole time in which it could have been written to the trace.
    TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.email);
        EXPECT_EQ(outcome(auth->createPasswordResetToken(QString::fromUtf8(c.email), "10.9.8.7")), c.expected);
    }
    // Five requests, two of them granted: the refused three leave neither a row nor an audit
    // entry.
    EXPECT_EQ(resetRows(), 2);
    EXPECT_EQ(auditActions(), (Strings{QStringLiteral("Create password reset token"), QStringLiteral("Create password reset token")}));

    const UserAndPasswordResetToken made = auth->createPasswordResetToken(QStringLiteral("ada@example.org"), "10.9.8.7").get();
    EXPECT_EQ(made.user.id, ada.id);
    // The token has 43 characters, all from letters, digits, underscore and hyphen, so it can
    // stand in a link's query without escaping. The mail test reads it back with the same pattern.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(made.resetToken).hasMatch());
    // The two counts belong together: searching by hash finds the one new row, and searching by
    // the plain token finds none, so the column holds the hash and not the token.
    EXPECT_EQ(resetRows(QStringLiteral("reset_token = '%1'").arg(TokenHash(made.resetToken).text())), 1);
    EXPECT_EQ(resetRows(QStringLiteral("reset_token = '%1'").arg(made.resetToken)), 0);
    EXPECT_EQ(trace.count(made.resetToken.toUtf8()), 0);
    for (const QString& entry : auditEntries())
        EXPECT_FALSE(entry.contains(made.resetToken));
}

// Two tokens of one user both work until one of them resets the password, which removes both; the new
// password logs in, the old one does not, and existing login tokens stay valid.
TEST_P(PasswordResetTest, ResetUsesATokenOnceAndRemovesTheUsersOthers)
{
    // This login happens before the reset, so its token can show at the end that a password change
    // leaves existing sessions alone.
    const UserAndPlainToken login =
        auth->loginWithPassword(QStringLiteral("ada@example.org"), QStringLiteral("old password"), "10.0.0.1", {}).get();
    // The second request does not replace the first: both tokens validate below, and validating
    // them does not use them up.
    const QString first = requestReset();
    const QString second = requestReset();
    EXPECT_NE(first, second);
    EXPECT_EQ(outcome(auth->validatePasswordResetToken(first)), "ok");
    EXPECT_EQ(outcome(auth->validatePasswordResetToken(second)), "ok");
    auditEntries();
    const size_t before = auditActions().size();

    // The newer token is spent, which leaves the older one as the untouched sibling. The empty
    // table shows that the reset removed it as well.
    EXPECT_EQ(outcome(auth->resetPassword(second, QStringLiteral("brand new pass"), "10.9.8.7")), "ok");
    EXPECT_EQ(auditActions().size(), before + 1);
    EXPECT_EQ(auditActions().back(), QStringLiteral("Reset password"));
    EXPECT_EQ(resetRows(), 0);
    // Covers both the sibling and the spent token. They get the same message, so a caller cannot
    // tell a used token from one removed with it.
    for (const QString& token : {first, second}) {
        EXPECT_EQ(outcome(auth->validatePasswordResetToken(token)), "denied: Invalid token");
        EXPECT_EQ(outcome(auth->resetPassword(token, QStringLiteral("another pass"), "10.9.8.7")), "denied: Invalid token");
    }
    // A refused reset is audited too, under its own action name, unlike a refused request for a
    // token.
    EXPECT_EQ(auditActions().back(), QStringLiteral("Reset password failed"));
    EXPECT_TRUE(passwordIs(QStringLiteral("brand new pass")));
    EXPECT_EQ(outcome(auth->loginWithPassword(QStringLiteral("ada@example.org"), QStringLiteral("old password"), "10.0.0.1", {})),
              "denied: Invalid username or password");
    EXPECT_EQ(auth->validateToken(login.plainToken).get().user.id, ada.id);
}

// Two resets with the same token at once: one of them takes it.
TEST_P(PasswordResetTest, SimultaneousResetsWithOneTokenLetOneThrough)
{
    const QString token = requestReset();
    // Both resets are started before either is waited for, so they can overlap. Waiting for the
    // first one here would turn this into plain reuse of a spent token.
    auto a = auth->resetPassword(token, QStringLiteral("first choice"), "10.9.8.7");
    auto b = auth->resetPassword(token, QStringLiteral("second choice"), "10.9.8.7");
    Strings outcomes{QString::fromStdString(outcome(std::move(a))), QString::fromStdString(outcome(std::move(b)))};
    // Either call may win, so the outcomes are sorted before the comparison; "denied" sorts ahead
    // of "ok".
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (Strings{QStringLiteral("denied: Invalid token"), QStringLiteral("ok")}));
    // Comparing two booleans for inequality demands that exactly one password is stored. It would
    // fail if neither reset had taken effect, which the outcomes alone would not show.
    EXPECT_NE(passwordIs(QStringLiteral("first choice")), passwordIs(QStringLiteral("second choice")));
}

// A token lives a day from its insertion, by the handler's clock.
TEST_P(PasswordResetTest, TokenExpiresAfterADay)
{
    const QString token = requestReset();
    // The limit is inclusive: at an age of exactly 86400 seconds the token is valid, at 86401 it
    // is refused. Both validation and the reset itself apply the expiry.
    setCreated(token, clockNow().addSecs(-86400));
    EXPECT_EQ(outcome(auth->validatePasswordResetToken(token)), "ok");
    setCreated(token, clockNow().addSecs(-86401));
    EXPECT_EQ(outcome(auth->validatePasswordResetToken(token)), "denied: Invalid token");
    EXPECT_EQ(outcome(auth->resetPassword(token, QStringLiteral("brand new pass"), "10.9.8.7")), "denied: Invalid token");
    EXPECT_EQ(auditActions().back(), QStringLiteral("Reset password failed"));
    EXPECT_TRUE(passwordIs(QStringLiteral("old password")));
    // The daily collection removes it.
    auth->runDbGarbageCollection();
    // The collection's statements have to finish before the count, or the expired row could still
    // be there.
    drainSql();
    EXPECT_EQ(resetRows(), 0);
}

// A refused new password stores nothing and leaves the token usable.
TEST_P(PasswordResetTest, RefusedPasswordKeepsTheToken)
{
    Settings settings;
    // A count of 1 covers just the current password, so offering "old password" again is what
    // triggers the refusal below.
    settings.setValue(QStringLiteral("authentication/password-history-count"), 1);
    host.setSettings(settings);
    const QString token = requestReset();
    EXPECT_EQ(outcome(auth->resetPassword(token, QStringLiteral("old password"), "10.9.8.7")),
              "complexity: Password has been used in the past");
    EXPECT_TRUE(passwordIs(QStringLiteral("old password")));
    EXPECT_EQ(outcome(auth->validatePasswordResetToken(token)), "ok");
    // Puts the token at the last valid second, so the reset that follows checks the inclusive
    // limit on resetPassword, where the expiry test checks it on validation.
    setCreated(token, clockNow().addSecs(-86400));
    EXPECT_EQ(outcome(auth->resetPassword(token, QStringLiteral("brand new pass"), "10.9.8.7")), "ok");
    EXPECT_TRUE(passwordIs(QStringLiteral("brand new pass")));
}

// With password logins off, no reset-token operation works; address confirmation still does.
TEST_P(PasswordResetTest, PasswordGateClosesTheResetButNotTheConfirmation)
{
    // Both tokens are made while password logins are still on. Once the setting changes, the
    // request for a reset token would be refused and there would be nothing to validate.
    const QString token = requestReset();
    const UserAndEmailConfirmToken change =
        auth->createEmailConfirmToken(ada.id, QStringLiteral("ada.new@example.org"), actingAs(ada)).get();
    Settings settings;
    settings.setPasswordAuthEnabled(false);
    host.setSettings(settings);
    const std::string closed = "denied: Password authentication is disabled";
    EXPECT_EQ(outcome(auth->createPasswordResetToken(QStringLiteral("ada@example.org"), "10.9.8.7")), closed);
    EXPECT_EQ(outcome(auth->validatePasswordResetToken(token)), closed);
    EXPECT_EQ(outcome(auth->resetPassword(token, QStringLiteral("brand new pass"), "10.9.8.7")), closed);
    // The one row is the token from before the switch: the closed request added none, and the
    // refused reset did not consume it.
    EXPECT_EQ(resetRows(), 1);
    EXPECT_EQ(auth->confirmEmail(change.token, "10.9.8.7").get().email, QStringLiteral("ada.new@example.org"));
    EXPECT_EQ(auditActions().back(), QStringLiteral("Confirm email"));
}

// The administrators' password operations and the address change: who may, and what is audited.
TEST_P(PasswordResetTest, AdministratorAndAddressChangeRules)
{
    const User bo = storedUser(QStringLiteral("bo@example.org"));
    // Only these copies are marked as blocked; the stored accounts are not. The handler therefore
    // judges the acting user it is handed.
    User blockedAda = ada;
    blockedAda.blocked = true;
    User blockedAdmin = admin;
    blockedAdmin.blocked = true;
    requestReset();
    const size_t before = auditActions().size();
    // The right to administer is checked before the block: a blocked ordinary user reads "Not
    // allowed", and only a blocked administrator is told about the block.
    for (const auto& [name, actor, expected] :
         {std::tuple("user on itself", ada, std::string("denied: Not allowed")),
          std::tuple("blocked user", blockedAda, std::string("denied: Not allowed")),
          std::tuple("blocked administrator", blockedAdmin, std::string("blocked: User root@example.org is blocked"))}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome(auth->deletePasswordResetTokens(ada.id, actingAs(actor))), expected);
        EXPECT_EQ(outcome(auth->forcePasswordReset(ada.id, actingAs(actor))), expected);
    }
    // The token requested above survives the six refused calls, and none of them is audited.
    EXPECT_EQ(resetRows(), 1);
    EXPECT_EQ(auditActions().size(), before);

    EXPECT_EQ(outcome(auth->forcePasswordReset(4242, actingAs(admin))), "not found: Couldn't find a user with id 4242");
    // A permitted call that fails later is audited, with the reason in the entry, in contrast to
    // the refusals above.
    const Strings failed = auditEntries();
    EXPECT_TRUE(failed.back().startsWith(QStringLiteral("Forced password reset failed")));
    EXPECT_TRUE(failed.back().contains(QStringLiteral("Couldn't find a user with id 4242")));
    // Forcing a reset leaves the user without a password rather than with a random one.
    EXPECT_FALSE(auth->forcePasswordReset(ada.id, actingAs(admin)).get().password.isSet());
    EXPECT_EQ(auditActions().back(), QStringLiteral("Forced password reset"));
    auth->deletePasswordResetTokens(ada.id, actingAs(admin)).get();
    // The second call has nothing left to delete and still succeeds; get() would throw otherwise.
    auth->deletePasswordResetTokens(ada.id, actingAs(admin)).get();
    EXPECT_EQ(resetRows(), 0);

    EXPECT_EQ(outcome(auth->createEmailConfirmToken(bo.id, QStringLiteral("x@example.org"), actingAs(ada))),
              "denied: Not allowed");
    // Here the block is checked before the right, the reverse of the password operations above:
    // the same user is "Not allowed" when active and "blocked" when blocked.
    EXPECT_EQ(outcome(auth->createEmailConfirmToken(bo.id, QStringLiteral("x@example.org"), actingAs(blockedAda))),
              "blocked: User ada@example.org is blocked");
    EXPECT_EQ(outcome(auth->createEmailConfirmToken(bo.id, QStringLiteral("root@example.org"), actingAs(admin))),
              "error: Email is already in use.");
    EXPECT_FALSE(auth->createEmailConfirmToken(bo.id, QStringLiteral("x@example.org"), actingAs(admin)).get().token.isEmpty());
    EXPECT_EQ(auditActions().back(), QStringLiteral("Create email confirmation token"));
}

// The reset mail, as delivered by a real SMTP server, carries a link whose token resets the password.
TEST_P(PasswordResetTest, MailedResetLinkResetsThePassword)
{
    // Declared before the sender and so destroyed after it, which keeps the server there for as
    // long as the sender exists.
    TestSupport::SmtpTestServer server;
    Settings settings;
    settings.setSmtpHost(QStringLiteral("127.0.0.1"));
    settings.setSmtpPort(server.port());
    settings.setMailSenderAddress(QStringLiteral("noreply@brevia.test"));
    settings.setMailSenderName(QStringLiteral("Brevia Haven"));
    // The link in the mail is built on this address, and the subject uses the sender name set
    // above; the expectations below repeat both.
    settings.setExternalURL(QUrl(QStringLiteral("https://brevia.example.test")));
    EmailSender sender;
    ASSERT_TRUE(sender.reset(settings));
    const UserAndPasswordResetToken made = auth->createPasswordResetToken(QStringLiteral("ada@example.org"), "10.9.8.7").get();
    // Waits at most 60 seconds, so a delivery that hangs fails the test instead of blocking the
    // run. The server's mails are read only after the send has completed.
    ASSERT_NO_THROW(sender.sendPasswordResetMessage(made.user, made.resetToken).get(std::chrono::seconds(60)));
    const auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(TestSupport::strings(mails[0].value(QLatin1String("rcpt_tos"))), QStringList{QStringLiteral("ada@example.org")});
    EXPECT_EQ(TestSupport::headerValues(mails[0], QStringLiteral("Subject")), QStringList{QStringLiteral("Reset your Brevia Haven password")});
    const QRegularExpressionMatch link = QRegularExpression(QStringLiteral("https://brevia\\.example\\.test/users/password/reset\\?token=([A-Za-z0-9_-]{43})"))
                                             .match(mails[0].value(QLatin1String("body")).toString());
    ASSERT_TRUE(link.hasMatch());
    // Uses the token captured from the body and not made.resetToken, so a token cut or altered on
    // its way into the mail would fail here.
    EXPECT_EQ(outcome(auth->resetPassword(link.captured(1), QStringLiteral("mailed new pass"), "10.9.8.7")), "ok");
    EXPECT_TRUE(passwordIs(QStringLiteral("mailed new pass")));
}

// Runs every test above once for each entry of ACCOUNT_BACKENDS.
INSTANTIATE_TEST_SUITE_P(Databases, PasswordResetTest, ACCOUNT_BACKENDS);

} // namespace
