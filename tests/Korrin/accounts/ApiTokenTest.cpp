#include "AuthFixture.h"

#include "support/TraceCapture.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Korrin;
using namespace AccountTests;

namespace {

using Strings = std::vector<QString>;

class ApiTokenTest : public AuthFixture {
protected:
    // The descriptions of the listed tokens, sorted.
    Strings listed(int userId, const User& actor, TokenFlags kinds)
    {
        Strings descriptions;
        for (const UserToken& token : auth->listTokens(userId, actor, kinds).get())
            descriptions.push_back(token.description);
        std::sort(descriptions.begin(), descriptions.end());
        return descriptions;
    }
    // Stores an API token, a valid and an expired login token of the user, described by their kind.
    void storeOneOfEachKind(const User& user)
    {
        insertToken(QStringLiteral("api-%1").arg(user.id), user.id, QDateTime());
        insertToken(QStringLiteral("valid-%1").arg(user.id), user.id, clockNow().addSecs(3600));
        insertToken(QStringLiteral("expired-%1").arg(user.id), user.id, clockNow().addSecs(-3600));
        for (const char* kind : {"api", "valid", "expired"})
            ASSERT_TRUE(db->exec(QStringLiteral("UPDATE access_tokens SET description = '%1' WHERE token_hash = '%2'")
                                     .arg(QLatin1String(kind), TokenHash(QStringLiteral("%1-%2").arg(QLatin1String(kind)).arg(user.id)).text())));
    }
};

// Every refusal of a creation, in the order the checks run, and nothing stored for any of them.
TEST_P(ApiTokenTest, CreationRefusalsComeInCheckOrder)
{
    const User ada = storedUser(QStringLiteral("ada@example.org"));
    const User bo = storedUser(QStringLiteral("bo@example.org"));
    User blocked = actorRecord(1500);
    blocked.blocked = true;
    User unconfirmed = actorRecord(1501);
    unconfirmed.needEmailConfirmation = true;
    User unapproved = actorRecord(1502);
    unapproved.approved = false;
    User builtInOwner = actorRecord(999);
    struct Case {
        const char* name;
        User actor;
        User owner;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"blocked", blocked, blocked, "blocked: User actor1500@example.org is blocked"},
        {"unconfirmed", unconfirmed, unconfirmed, "denied: User doesn't have a confirmed email address"},
        {"unapproved", unapproved, unapproved, "denied: User hasn't been approved"},
        {"built-in actor first", actorRecord(999), actorRecord(999), "denied: This user can't create API tokens"},
        {"built-in owner", actorRecord(1600, true), builtInOwner, "denied: This user can't have API tokens"},
        {"someone else's", ada, bo, "denied: Not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(auth->createApiToken(QStringLiteral("d"), c.owner, actingAs(c.actor))), c.expected);
    }
    EXPECT_EQ(tokenRows(), 0);
    EXPECT_TRUE(auditEntries().empty());
    EXPECT_TRUE(tokenEvents.take().empty());
}

// A created token is handed out once in plain form, stored only hashed, never expires, validates as
// its owner's and is audited and announced for the owner; an administrator may create one for anybody.
TEST_P(ApiTokenTest, CreatedTokenIsStoredHashedAndBelongsToItsOwner)
{
    const User ada = storedUser(QStringLiteral("ada@example.org"));
    const User admin = storedUser(QStringLiteral("root@example.org"), true);
    for (const User& actor : {ada, admin}) {
        SCOPED_TRACE(actor.email.toStdString());
        TestSupport::TraceCapture trace(TestSupport::TraceCapture::Everything);
        const PlainUserToken created = auth->createApiToken(QStringLiteral("script"), ada, actingAs(actor)).get();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(created.plainToken).hasMatch());
        EXPECT_EQ(created.token.tokenHash, TokenHash(created.plainToken));
        EXPECT_EQ(created.token.userId, ada.id);
        EXPECT_EQ(created.token.description, QStringLiteral("script"));
        EXPECT_EQ(created.token.created.toUTC(), clockNow());
        EXPECT_EQ(created.token.created.timeSpec(), Qt::LocalTime);
        EXPECT_FALSE(created.token.validUntil.isValid());
        const QString where = QStringLiteral("token_hash = '%1'").arg(created.token.tokenHash.text());
        EXPECT_EQ(tokenRows(where + QStringLiteral(" AND valid_until IS NULL AND max_age IS NULL AND user_id = %1").arg(ada.id)), 1);
        EXPECT_EQ(tokenRows(QStringLiteral("token_hash = '%1' OR description = '%1'").arg(created.plainToken)), 0);
        EXPECT_EQ(tokenEvents.take(), Strings{QStringLiteral("created %1").arg(ada.id)});
        // Long after any login token would have died, it still validates.
        advance(60 * 86400);
        auth->runDbGarbageCollection();
        EXPECT_EQ(auth->validateToken(created.plainToken).get().user.id, ada.id);
        const Strings entries = auditEntries();
        ASSERT_FALSE(entries.empty());
        EXPECT_TRUE(entries.back().startsWith(QStringLiteral("Create access token")));
        for (const QString& entry : entries)
            EXPECT_FALSE(entry.contains(created.plainToken));
        EXPECT_EQ(trace.count(created.plainToken.toUtf8()), 0);
    }
}

// Renaming and deleting one token: who may, what an unknown or login token's hash gives, and what
// a success changes, audits and announces.
TEST_P(ApiTokenTest, RenameAndDeleteOutcomes)
{
    const User ada = storedUser(QStringLiteral("ada@example.org"));
    const User bo = storedUser(QStringLiteral("bo@example.org"));
    const User admin = storedUser(QStringLiteral("root@example.org"), true);
    const UserToken token = auth->createApiToken(QStringLiteral("first"), ada, actingAs(ada)).get().token;
    insertToken(QStringLiteral("login"), ada.id, clockNow().addSecs(3600));
    const TokenHash loginHash(QStringLiteral("login"));
    const TokenHash unknown(QStringLiteral("unknown"));
    drainSql();
    tokenEvents.take();

    struct Case {
        const char* name;
        TokenHash hash;
        User actor;
        std::string expected;
    };
    const std::vector<Case> refusals = {
        {"unknown", unknown, ada, "not found: Invalid token"},
        {"login token, own", loginHash, ada, "not found: Invalid token"},
        {"someone else's", token.tokenHash, bo, "denied: Not allowed"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(auth->updateApiTokenDescription(c.hash, QStringLiteral("x"), actingAs(c.actor))), c.expected);
        EXPECT_EQ(outcome(auth->deleteApiToken(c.hash, actingAs(c.actor))), c.expected);
    }
    EXPECT_EQ(tokenRows(), 2);
    EXPECT_EQ(tokenRows(QStringLiteral("description = 'x'")), 0);
    EXPECT_TRUE(tokenEvents.take().empty());

    // Renaming needs an active owner; the administrator's rename of a blocked owner's token fails.
    ASSERT_TRUE(db->exec(QStringLiteral("UPDATE users SET blocked = true WHERE id = %1").arg(ada.id)));
    EXPECT_EQ(outcome(auth->updateApiTokenDescription(token.tokenHash, QStringLiteral("x"), actingAs(admin))),
              "blocked: User ada@example.org is blocked");
    ASSERT_TRUE(db->exec(QStringLiteral("UPDATE users SET blocked = false WHERE id = %1").arg(ada.id)));

    advance(100);
    const UserToken renamed = auth->updateApiTokenDescription(token.tokenHash, QString(), actingAs(admin)).get();
    EXPECT_EQ(renamed.tokenHash, token.tokenHash);
    EXPECT_EQ(renamed.created, token.created);
    EXPECT_EQ(renamed.userId, ada.id);
    EXPECT_TRUE(renamed.description.isEmpty());
    EXPECT_EQ(tokenRows(QStringLiteral("description = ''")), 1);

    auth->deleteApiToken(token.tokenHash, actingAs(admin)).get();
    EXPECT_EQ(tokenRows(), 1);
    EXPECT_EQ(tokenEvents.take(), (Strings{QStringLiteral("updated %1").arg(ada.id), QStringLiteral("deleted %1 kind 1").arg(ada.id)}));
    const Strings entries = auditEntries();
    // The creation, then the rename and the deletion; no refusal was audited.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[1].startsWith(QStringLiteral("Update access token")));
    EXPECT_TRUE(entries[2].startsWith(QStringLiteral("Delete access token")));
    EXPECT_TRUE(entries[2].contains(token.tokenHash.text().right(12)));
    EXPECT_EQ(outcome(auth->deleteApiToken(token.tokenHash, actingAs(ada))), "not found: Invalid token");
}

// The kinds select API tokens, valid and expired login tokens; a deletion by kind removes just those.
TEST_P(ApiTokenTest, ListingAndDeletingByKind)
{
    const User ada = storedUser(QStringLiteral("ada@example.org"));
    const User admin = storedUser(QStringLiteral("root@example.org"), true);
    storeOneOfEachKind(ada);
    storeOneOfEachKind(admin);
    using K = TokenFlag;
    struct Case {
        TokenFlags kinds;
        Strings expected;
    };
    const std::vector<Case> cases = {
        {K::ApiToken, {"api"}},
        {K::ValidLoginToken, {"valid"}},
        {K::ExpiredLoginToken, {"expired"}},
        {TokenFlags(K::ApiToken) | K::ValidLoginToken, {"api", "valid"}},
        {TokenFlags(K::ApiToken) | K::ExpiredLoginToken, {"api", "expired"}},
        {TokenFlags(K::ValidLoginToken) | K::ExpiredLoginToken, {"expired", "valid"}},
        {TokenFlags(K::ApiToken) | K::ValidLoginToken | K::ExpiredLoginToken, {"api", "expired", "valid"}},
        {TokenFlags(K::ApiToken) | TokenFlags(8u), {"api"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds.value());
        EXPECT_EQ(listed(ada.id, ada, c.kinds), c.expected);
    }
    const std::vector<UserToken> api = auth->listTokens(ada.id, ada, K::ApiToken).get();
    ASSERT_EQ(api.size(), 1u);
    EXPECT_FALSE(api[0].validUntil.isValid());
    EXPECT_EQ(api[0].userId, ada.id);
    EXPECT_EQ(api[0].created.toUTC(), clockNow());
    EXPECT_EQ(auth->listTokens(ada.id, ada, K::ValidLoginToken).get().at(0).validUntil.toUTC(), clockNow().addSecs(3600));
    EXPECT_EQ(outcome(auth->listTokens(ada.id, ada, TokenFlags(8u))), "invalid: listTokens wasn't given any flags");
    EXPECT_TRUE(auth->listTokens(4242, admin, K::ApiToken).get().empty());

    ASSERT_TRUE(db->exec(QStringLiteral("DELETE FROM access_tokens WHERE user_id = %1").arg(ada.id)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds.value());
        storeOneOfEachKind(ada);
        EXPECT_EQ(auth->deleteTokens(ada.id, actingAs(admin), c.kinds).get(), int(c.expected.size()));
        EXPECT_EQ(tokenRows(QStringLiteral("user_id = %1").arg(ada.id)), 3 - int(c.expected.size()));
        // One deletion event per removed token, with the token's own kind.
        Strings events;
        for (const QString& name : c.expected)
            events.push_back(QStringLiteral("deleted %1 kind %2")
                                 .arg(ada.id)
                                 .arg(name == QLatin1String("api") ? 1 : name == QLatin1String("valid") ? 2 : 4));
        Strings raised = tokenEvents.take();
        std::sort(events.begin(), events.end());
        std::sort(raised.begin(), raised.end());
        EXPECT_EQ(raised, events);
        ASSERT_TRUE(db->exec(QStringLiteral("DELETE FROM access_tokens WHERE user_id = %1").arg(ada.id)));
    }
    EXPECT_EQ(tokenRows(QStringLiteral("user_id = %1").arg(admin.id)), 3);
    EXPECT_TRUE(outcome(auth->deleteTokens(admin.id, actingAs(admin), TokenFlags(8u))).rfind("invalid: ", 0) == 0);
    EXPECT_EQ(tokenRows(QStringLiteral("user_id = %1").arg(admin.id)), 3);
    EXPECT_EQ(auth->deleteTokens(4242, actingAs(admin), K::ApiToken).get(), 0);
    EXPECT_TRUE(tokenEvents.take().empty());
    EXPECT_TRUE(auditEntries().empty());
}

// Listing checks the right before the activity; deleting by kind is for administrators only.
TEST_P(ApiTokenTest, ListingAndDeletingByKindRefusals)
{
    User ada = storedUser(QStringLiteral("ada@example.org"));
    const User bo = storedUser(QStringLiteral("bo@example.org"));
    User admin = storedUser(QStringLiteral("root@example.org"), true);
    storeOneOfEachKind(ada);
    ada.blocked = true;
    EXPECT_EQ(outcome(auth->listTokens(bo.id, ada, TokenFlag::ApiToken)), "denied: Not allowed");
    EXPECT_EQ(outcome(auth->listTokens(ada.id, ada, TokenFlag::ApiToken)), "blocked: User ada@example.org is blocked");
    EXPECT_EQ(outcome(auth->deleteTokens(ada.id, actingAs(ada), TokenFlag::ApiToken)), "denied: Not allowed");
    ada.blocked = false;
    EXPECT_EQ(outcome(auth->deleteTokens(ada.id, actingAs(ada), TokenFlag::ApiToken)), "denied: Not allowed");
    admin.blocked = true;
    EXPECT_EQ(outcome(auth->deleteTokens(ada.id, actingAs(admin), TokenFlag::ApiToken)),
              "blocked: User root@example.org is blocked");
    EXPECT_EQ(tokenRows(QStringLiteral("user_id = %1").arg(ada.id)), 3);
}

INSTANTIATE_TEST_SUITE_P(Databases, ApiTokenTest, ACCOUNT_BACKENDS);

} // namespace
