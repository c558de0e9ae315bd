/*
 * Checks what the audit log stores and hands back, by writing entries through its logging calls or
 * plain SQL and reading them with select. The parameterised tests share the fixture's database and
 * log, and mostly read through one helper that drains pending SQL and returns events newest first,
 * so the entry just written is at the front. Two plain tests need no database: one runs a log
 * without a connection, the other checks text conversion and query ordering. The logging calls
 * tested for failure report it as a trace line, not an exception, so those tests capture the
 * trace.
 */
#include "PermissionFixture.h"

#include "support/TraceCapture.h"

#include <QJsonDocument>

using namespace Korrin;
using namespace AccountTests;

namespace {

class AuditLogTest : public PermissionFixture {
protected:
    // Reads with an empty query and default pagination, so the result is the first default page,
    // newest event first. Tests that compare its size with the number of writes rely on that page
    // being large enough.
    std::vector<AuditLogEvent> all()
    {
        // Drains before reading; otherwise an entry logged a moment earlier could be absent from
        // the result.
        drainSql();
        return audit->select({}, {}).get().events;
    }
};

TEST_P(AuditLogTest, EveryAdministrativeOperationLeavesItsEntry)
{
    User target;
    target.id = 1234;
    target.fullName = QStringLiteral("Target");
    target.email = QStringLiteral("target@example.com");
    ActingUser admin = acting(UserManager::systemUser());
    admin.user.id = 1001;
    admin.user.email = QStringLiteral("admin@example.com");
    UserToken token;
    // The stored form has 36 characters, and the expected details show just the last 12,
    // "opqrstuvwxyz". The full hash therefore does not belong in an entry.
    token.tokenHash = TokenHash::fromStored(QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyz"));
    token.description = QStringLiteral("ci");
    UserFields change;
    // A changed password must appear in the details as a null value: the entry tells that it
    // changed but not what it is.
    change.password = ServerDocumentPassword();
    change.blocked = true;
    GroupFields groupChange;
    groupChange.name = QStringLiteral("New");
    // A folder name on the canvas itself must not reach the details; names are expected from the
    // parent folders alone.
    canvas->setStringAttribute("folder-name", QStringLiteral("ignored"));
    // Only the nearest folder gets a name. The one above it stays unnamed, so the expected details
    // for it carry an id and no name key, as in "to-folder-id":"f2".
    above(1)->setStringAttribute("folder-name", QStringLiteral("Projects"));

    struct Expected {
        const char* action;
        AuditEntryTarget::Type type;
        // Null stands for an entry without a target id, as after a failed login where no account
        // is known.
        const char* targetId;
        const char* details;
    };
    using T = AuditEntryTarget::Type;
    // Pairs each logging call with the entry it must leave. The lambdas capture by reference and
    // run later, in the loop below, so the locals above must stay alive and unchanged until then.
    // Details are compared as exact text: compact JSON with its keys in alphabetical order, which
    // is how QJsonObject keeps them. An update without changes still leaves an entry, with an
    // empty "changed" object, and a move into the folder trash.1234 is logged as "Trash resource"
    // instead of "Move resource".
    const std::vector<std::pair<std::function<void()>, Expected>> operations = {
        {[&] { audit->logLogin("10.0.0.1", target, LoginMethod::Password); }, {"Login", T::User, "1234", R"({"method":"password"})"}},
        {[&] { audit->logLoginFailure("10.0.0.1", LoginMethod::Saml, QString()); }, {"Login failed", T::User, nullptr, R"({"method":"saml"})"}},
        {[&] { audit->logLogout(admin, 1234); }, {"Logout", T::User, "1234", "{}"}},
        {[&] { audit->logCreateApiToken(admin, target, token); }, {"Create access token", T::User, "1234", R"({"description":"ci","token":"opqrstuvwxyz"})"}},
        {[&] { audit->logDeleteApiToken(admin, 1234, token.tokenHash); }, {"Delete access token", T::User, "1234", R"({"token":"opqrstuvwxyz"})"}},
        {[&] { audit->logUpdateApiToken(admin, 1234, token); }, {"Update access token", T::User, "1234", R"({"description":"ci","token":"opqrstuvwxyz"})"}},
        {[&] { audit->logCreateUser(admin, target); }, {"Create user", T::User, "1234", R"({"email":"target@example.com","name":"Target"})"}},
        {[&] { audit->logRegisterUser(admin, target); }, {"Register user", T::User, "1234", R"({"email":"target@example.com","name":"Target"})"}},
        {[&] { audit->logUpdateUser(admin, target, change); }, {"Update user", T::User, "1234", R"({"changed":{"blocked":true,"password":null}})"}},
        {[&] { audit->logUpdateUser(admin, target, UserFields()); }, {"Update user", T::User, "1234", R"({"changed":{}})"}},
        {[&] { audit->logDeleteUser(admin, 1234); }, {"Delete user", T::User, "1234", "{}"}},
        {[&] { audit->logAddGroupMember(admin, 7, 12); }, {"Add group member", T::Group, "7", R"({"group":7,"member":12})"}},
        {[&] { audit->logRemoveGroupMember(admin, 7, 12); }, {"Remove group member", T::Group, "7", R"({"group":7,"member":12})"}},
        {[&] { audit->logCreateEmailConfirmationToken(admin, 1234, QStringLiteral("t@example.com")); }, {"Create email confirmation token", T::User, "1234", R"({"email":"t@example.com"})"}},
        {[&] { audit->logConfirmEmail(admin); }, {"Confirm email", T::User, "1001", R"({"email":"admin@example.com"})"}},
        {[&] { audit->logCreatePasswordResetToken(admin); }, {"Create password reset token", T::User, "1001", "{}"}},
        {[&] { audit->logResetPassword(admin); }, {"Reset password", T::User, "1001", "{}"}},
        {[&] { audit->logResetPasswordFailure("10.0.0.2"); }, {"Reset password failed", T::User, nullptr, "{}"}},
        {[&] { audit->logForcedPasswordReset(admin, 1234); }, {"Forced password reset", T::User, "1234", "{}"}},
        {[&] { audit->logForcedPasswordResetFailure(admin, 1234, QStringLiteral("boom")); }, {"Forced password reset failed", T::User, "1234", R"({"error":"boom"})"}},
        {[&] { audit->logCreateGroup(admin, Group{7, QStringLiteral("Team"), {}}); }, {"Create group", T::Group, "7", R"({"name":"Team"})"}},
        {[&] { audit->logUpdateGroup(admin, 7, groupChange); }, {"Update group", T::Group, "7", R"({"changed":{"name":"New"}})"}},
        {[&] { audit->logDeleteGroup(admin, 7); }, {"Delete group", T::Group, "7", "{}"}},
        {[&] { audit->logSetPermission(admin, CanvasOrFolder::Canvas, QStringLiteral("canvas-1"), UserOrGroup::User, 12, Permission::Edit); }, {"Change permission", T::Canvas, "canvas-1", R"({"permission":"Edit","user":"12"})"}},
        {[&] { audit->logClearPermission(admin, CanvasOrFolder::Folder, QStringLiteral("f1"), UserOrGroup::Group, 7); }, {"Clear permission", T::Folder, "f1", R"({"group":"7"})"}},
        {[&] { audit->logSetEditorsCanChange(admin, CanvasOrFolder::Folder, QStringLiteral("f1"), false); }, {"Change permission", T::Folder, "f1", R"({"editors_can_share":false})"}},
        {[&] { audit->logSetCanvasLinkPermission(admin, QStringLiteral("canvas-1"), Permission::View); }, {"Change link permission", T::Canvas, "canvas-1", R"({"permission":"View"})"}},
        {[&] { audit->logCreateCanvas(admin, QStringLiteral("canvas-1"), QStringLiteral("Plan"), *above(1)); }, {"Create resource", T::Canvas, "canvas-1", R"({"name":"Plan","parent-folder-id":"f3","parent-folder-name":"Projects"})"}},
        {[&] { audit->logCreateFolder(admin, *above(1), *above(2)); }, {"Create resource", T::Folder, "f3", R"({"name":"Projects","parent-folder-id":"f2"})"}},
        {[&] { audit->logMoveResource(admin, *canvas, above(1), above(2)); }, {"Move resource", T::Canvas, "canvas-1", R"({"from-folder-id":"f3","from-folder-name":"Projects","to-folder-id":"f2"})"}},
        {[&] { audit->logMoveResource(admin, *above(1), above(2), root->addChild("trash.1234", "server_index_folder")); }, {"Trash resource", T::Folder, "f3", R"({"from-folder-id":"f2","to-folder-id":"trash.1234"})"}},
        {[&] { audit->logRenameResource(admin, CanvasOrFolder::Canvas, QStringLiteral("canvas-1"), QStringLiteral("a"), QStringLiteral("b")); }, {"Rename resource", T::Canvas, "canvas-1", R"({"new-name":"b","old-name":"a"})"}},
        {[&] { audit->logChangeCanvasDemoState(admin, QStringLiteral("canvas-1"), true); }, {"Update resource", T::Canvas, "canvas-1", R"({"changed":{"demo-state":true}})"}},
        {[&] { audit->logDeleteResource(admin, CanvasOrFolder::Folder, QStringLiteral("f1")); }, {"Delete resource", T::Folder, "f1", "{}"}},
    };
    for (const auto& [operation, expected] : operations) {
        // Adds the action to any failure message, since the checks below are the same lines for
        // every row.
        SCOPED_TRACE(expected.action);
        operation();
        const std::vector<AuditLogEvent> events = all();
        // Stops here on an empty result, because front() on an empty vector is undefined
        // behaviour.
        ASSERT_FALSE(events.empty());
        // Newest first puts the entry of the operation just run at the front, although the earlier
        // rows' entries are still stored.
        const AuditLogEvent& e = events.front();
        EXPECT_EQ(e.action, QString::fromLatin1(expected.action));
        EXPECT_EQ(e.target.type, expected.type);
        // Turns the null pointer into an empty optional, so a missing id is told apart from an
        // empty string.
        EXPECT_EQ(e.target.id, expected.targetId ? std::optional<QString>(QString::fromLatin1(expected.targetId)) : std::nullopt);
        EXPECT_EQ(e.details, QString::fromLatin1(expected.details));
        // The creation time comes from the real clock, so the check allows two minutes either way
        // instead of asking for equality.
        EXPECT_LT(qAbs(e.created.secsTo(QDateTime::currentDateTimeUtc())), 120);
    }
    const std::vector<AuditLogEvent> events = all();
    // Equal counts show that no operation wrote a second entry, which looking at the front alone
    // would not reveal.
    EXPECT_EQ(events.size(), operations.size());
    const auto failure = std::find_if(events.begin(), events.end(), [](const AuditLogEvent& e) { return e.action == QStringLiteral("Login failed"); });
    ASSERT_NE(failure, events.end());
    // Without a signed-in author the record holds author id 0, while its JSON form below must give
    // null for both the author and the target id.
    EXPECT_EQ(failure->authorId, 0);
    EXPECT_EQ(failure->ipAddress, QByteArray("10.0.0.1"));
    const QJsonObject json = failure->toJson();
    EXPECT_TRUE(json.value(QStringLiteral("author_id")).isNull());
    EXPECT_TRUE(json.value(QStringLiteral("target_id")).isNull());
    // The details stay a string holding JSON text; they are not nested as an object.
    EXPECT_TRUE(json.value(QStringLiteral("details")).isString());
    EXPECT_EQ(json.value(QStringLiteral("target_type")).toString(), QStringLiteral("user"));
    EXPECT_TRUE(json.value(QStringLiteral("created_at")).toString().endsWith(QLatin1Char('Z')));
}

// A stored time reads back in UTC to the millisecond, in the text form of either store; a fraction beyond
// milliseconds is rounded and none is 0.
TEST_P(AuditLogTest, StoredTimesReadBackInUtcToTheMillisecond)
{
    // Pairs of stored text and expected time. The text 23:59:59.9996 is expected back as
    // 23:59:59.999, so the extra digits do not carry into the next day. The March and October
    // dates are the days when European clocks change: 02:30 on 29 March 2026 does not exist in
    // Central European local time, so reading the text as local time there would shift it. The
    // last row has the T and Z form.
    const std::pair<const char*, QDateTime> cases[] = {
        {"2026-01-31 12:34:56.789", QDateTime(QDate(2026, 1, 31), QTime(12, 34, 56, 789), Qt::UTC)},
        {"2026-07-01 23:59:59.9996", QDateTime(QDate(2026, 7, 1), QTime(23, 59, 59, 999), Qt::UTC)},
        {"2026-03-29 02:30:00.0004", QDateTime(QDate(2026, 3, 29), QTime(2, 30, 0, 0), Qt::UTC)},
        {"2026-10-25 01:00:05", QDateTime(QDate(2026, 10, 25), QTime(1, 0, 5, 0), Qt::UTC)},
        {"2026-02-28T08:09:10.120Z", QDateTime(QDate(2026, 2, 28), QTime(8, 9, 10, 120), Qt::UTC)},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        // Clears the table so that the single row read below belongs to this case.
        ASSERT_TRUE(db->exec(QStringLiteral("DELETE FROM audit_logs")));
        // Inserts with plain SQL because the logging calls take no creation time; this way the
        // stored text is exactly the one under test.
        ASSERT_TRUE(db->exec(QStringLiteral("INSERT INTO audit_logs (created, target_type, action, details) "
                                            "VALUES ('%1', 'user', 'Login', '{}')")
                                 .arg(QString::fromLatin1(stored))));
        const std::vector<AuditLogEvent> events = all();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].created, expected);
        // QDateTime equality compares instants and ignores the time zone kind, so UTC needs a
        // check of its own.
        EXPECT_EQ(events[0].created.timeSpec(), Qt::UTC);
    }
}

TEST_P(AuditLogTest, MoveWithoutATargetWritesNothing)
{
    // Must exist before the calls below, so that their trace lines are counted.
    TestSupport::TraceCapture trace;
    // A canvas node without a canvas-id attribute: its type is supported but there is no id to
    // log.
    auto bare = root->addChild("bare", "canvas_document");
    // A node of a type that cannot be the target of an entry, which takes the other failure path.
    auto other = root->addChild("other", "user_entry");
    audit->logMoveResource(acting(UserManager::systemUser()), *bare, above(1), above(2));
    audit->logMoveResource(acting(UserManager::systemUser()), *other, above(1), above(2));
    EXPECT_TRUE(all().empty());
    EXPECT_EQ(trace.count("extractTargetInfo # failed to read canvas-id"), 1);
    EXPECT_EQ(trace.count("extractTargetInfo # unsupported resource type (user_entry)"), 1);
    // Both failures end in the same message from the caller, hence two, while each cause above is
    // reported once.
    EXPECT_EQ(trace.count("AuditLog::logMoveResource # failed to extract target info"), 2);
}

TEST_P(AuditLogTest, PagesNewestFirstAndFilters)
{
    ActingUser one = acting(UserManager::systemUser());
    one.user.id = 1001;
    ActingUser two = one;
    two.user.id = 1002;
    // Even steps use the first author and odd steps the second: 1001 deletes groups 2000, 2002 and
    // 2004, and 1002 deletes 2001 and 2003. The filter checks further down depend on this split.
    for (int i = 0; i < 5; ++i)
        audit->logDeleteGroup(i % 2 ? two : one, 2000 + i);
    const std::vector<AuditLogEvent> events = all();
    ASSERT_EQ(events.size(), 5u);
    std::vector<int> ids;
    for (const auto& e : events)
        ids.push_back(e.id);
    // Walking backwards in ascending order means that the ids descend from front to back, so the
    // newest comes first.
    EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend()));
    AuditLog::Pagination page;
    page.perPage = 2;
    AuditLog::Response first = audit->select({}, page).get();
    ASSERT_EQ(first.events.size(), 2u);
    EXPECT_EQ(first.events[0].id, ids[0]);
    EXPECT_EQ(first.next.perPage, 2u);
    // The cursor is the id of the first event of the next page, not the last one of this page.
    // With five events and two per page, the pages hold ids[0] and ids[1], then ids[2] and ids[3],
    // then ids[4].
    EXPECT_EQ(first.next.cursor, uint32_t(ids[2]));
    AuditLog::Response second = audit->select({}, first.next).get();
    EXPECT_EQ(second.events[0].id, ids[2]);
    AuditLog::Response third = audit->select({}, second.next).get();
    ASSERT_EQ(third.events.size(), 1u);
    // The last page returns an empty pagination, which tells the caller that nothing follows.
    EXPECT_FALSE(third.next.perPage.has_value());
    EXPECT_FALSE(third.next.cursor.has_value());
    // A page size of zero is taken literally: no events come back, and the cursor stays at the
    // newest event, where reading would begin.
    AuditLog::Pagination zero;
    zero.perPage = 0;
    const AuditLog::Response none = audit->select({}, zero).get();
    EXPECT_TRUE(none.events.empty());
    EXPECT_EQ(none.next.cursor, uint32_t(ids[0]));

    AuditLog::Query byAuthor;
    byAuthor.authorId = 1002;
    EXPECT_EQ(audit->select(byAuthor, {}).get().events.size(), 2u);
    AuditLog::Query byTarget;
    byTarget.targetType = AuditEntryTarget::Type::Group;
    byTarget.targetId = QStringLiteral("2004");
    EXPECT_EQ(audit->select(byTarget, {}).get().events.size(), 1u);
    // The window of ten minutes either side of now holds all five events. Moving its start to five
    // minutes ahead leaves a range wholly in the future, which must match nothing.
    AuditLog::Query window;
    window.createdAfter = QDateTime::currentDateTimeUtc().addSecs(-600);
    window.createdBefore = QDateTime::currentDateTimeUtc().addSecs(600);
    EXPECT_EQ(audit->select(window, {}).get().events.size(), 5u);
    window.createdAfter = QDateTime::currentDateTimeUtc().addSecs(300);
    EXPECT_TRUE(audit->select(window, {}).get().events.empty());
}

// Parameterised tests run only through an instantiation; this one repeats them for each backend in
// ACCOUNT_BACKENDS.
INSTANTIATE_TEST_SUITE_P(Databases, AuditLogTest, ACCOUNT_BACKENDS);

// With a null connection the logging calls must return normally and leave one trace line each,
// while reading fails with an exception, since it has no result to give.
TEST(AuditLogWithoutConnection, LogsAndThrowsNothing)
{
    TestSupport::TraceCapture trace;
    AuditLog audit(nullptr);
    audit.logLogout(ActingUser(), 5);
    audit.logDeleteUser(ActingUser(), 5);
    EXPECT_EQ(trace.count("AuditLog::log # database connection is not available"), 2);
    EXPECT_THROW(audit.select({}, {}).get(), std::runtime_error);
}

TEST(AuditTexts, TargetTypesAndQueryOrder)
{
    EXPECT_EQ(AuditEntryTarget::parseType(QStringLiteral("server")), AuditEntryTarget::Type::Server);
    // Parsing is exact: a capital letter, a leading space, an unknown word and empty text all give
    // None.
    for (const char* text : {"User", " user", "none", ""})
        EXPECT_EQ(AuditEntryTarget::parseType(QString::fromLatin1(text)), AuditEntryTarget::Type::None) << text;
    // Values that have no text give a null string.
    EXPECT_TRUE(toString(AuditEntryTarget::Type(6)).isNull());
    EXPECT_TRUE(toString(LoginMethod(4)).isNull());
    AuditLog::Query a;
    AuditLog::Query b;
    // Two equal queries must not order before each other in either direction, as a strict weak
    // ordering requires.
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    b.authorId = 1;
    a.targetId = QStringLiteral("x");
    // The author is compared before the target id. Here a has no author and b has author 1, so a
    // comes first; comparing target ids first would put b, which has none, in front.
    EXPECT_TRUE(a < b);
    AuditLog::Query c;
    AuditLog::Query d;
    c.targetType = AuditEntryTarget::Type::User;
    d.targetType = AuditEntryTarget::Type::Group;
    // With the other fields equal the target type decides, and User orders before Group.
    EXPECT_TRUE(c < d);
    EXPECT_FALSE(d < c);
}

} // namespace
