/*
 * Runs the user and group manager against real databases and checks what each change leaves
 * behind. A typical test makes a change through a future, waits for it, and then compares four
 * places: the returned record, the raised events, the manager's caches and the database rows.
 * Calls for a user's home folder are recorded by the host object. Taking the events also clears
 * them, so tests take them once after their setup and again after the step under test. The last
 * two tests build the manager by hand to cover the internal server and a failed start.
 */
#include "AccountsFixture.h"

#include "core/KorrinErrors.h"
#include "support/ThrownText.h"

#include <algorithm>
#include <functional>
#include <mutex>

using namespace Korrin;
using namespace AccountTests;

namespace {

using Strings = std::vector<QString>;

// Fields left without a value mean "not given". In an update they leave the stored value alone, so
// a test can change a name without touching the email.
UserFields nameFields(const QString& name, std::optional<QString> email = std::nullopt)
{
    UserFields fields;
    fields.fullName = name;
    fields.email = std::move(email);
    return fields;
}

GroupFields groupFields(std::optional<QString> name, std::optional<QString> description = std::nullopt)
{
    GroupFields fields;
    fields.name = std::move(name);
    fields.description = std::move(description);
    return fields;
}

template <typename T>
std::string errorOf(Futures::Future<T>&& future)
{
    try {
        std::move(future).get();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Waits for the future and checks both the error type and its exact text. The argument is
// evaluated before the try block is entered, so a refusal has to arrive through the future; one
// thrown directly by the call would escape. The bool result lets the caller's EXPECT_TRUE report
// the line of the failing call, while the failures added here say what came instead.
template <typename E, typename T>
bool failsWith(Futures::Future<T>&& future, const char* text)
{
    try {
        std::move(future).get();
    } catch (const E& e) {
        EXPECT_STREQ(e.what(), text);
        return std::string(e.what()) == text;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << e.what();
        return false;
    }
    ADD_FAILURE() << "no error";
    return false;
}

// Each TEST_P below runs once for every entry of ACCOUNT_BACKENDS.
class UserManagerTest : public AccountsFixture {};

TEST_P(UserManagerTest, StartsWithTheBuiltInAccountsCached)
{
    EXPECT_EQ(users->cachedUsers(), (QSet<int>{1, 100}));
    const QMap<int, QSet<int>> groups = users->cachedGroups();
    // The group is present as a key even though it has no members yet, so an empty group and an
    // unknown one can be told apart in the cache.
    EXPECT_EQ(groups.keys(), QList<int>{1});
    EXPECT_TRUE(groups.value(1).isEmpty());
    EXPECT_EQ(users->guestUser().get().fullName, QStringLiteral("Guest"));
    EXPECT_EQ(users->allUsersGroup().get(), UserManager::defaultAllUsersGroup());
    EXPECT_FALSE(users->isInternalServer());
}

TEST_P(UserManagerTest, ConfirmedUserJoinsAllUsersIsAnnouncedAndGetsAHomeFolder)
{
    const User user = createUser(QStringLiteral("Ann"), QStringLiteral("Ann@Example.COM"));
    // Ordinary accounts get ids from 1000 upwards; the tests on built-in accounts rely on the
    // range below that.
    EXPECT_GE(user.id, 1000);
    // The address is stored in lower case, and the lookup and the duplicate check below ignore
    // case as well.
    EXPECT_EQ(user.email, QStringLiteral("ann@example.com"));
    ASSERT_EQ(user.groups.size(), 1);
    EXPECT_EQ(user.groups[0].id, 1);
    // The order matters: listeners hear of the user before they hear that group 1 has changed.
    EXPECT_EQ(events.take(), (Strings{QStringLiteral("userAdded %1").arg(user.id), QStringLiteral("groupChanged 1")}));
    EXPECT_EQ(host.indexCalls(), (Strings{QStringLiteral("create %1 Ann").arg(user.id)}));
    EXPECT_TRUE(users->cachedUsers().contains(user.id));
    EXPECT_TRUE(users->cachedGroups().value(1).contains(user.id));
    EXPECT_EQ(users->findUserByEmail(QStringLiteral("ANN@example.com")).get().id, user.id);
    EXPECT_TRUE(failsWith<DuplicateError>(users->createUser(nameFields(QStringLiteral("B"), QStringLiteral("ann@example.com"))),
                                          "This email address is already in use"));
    // The refused creation must not leave a second row behind.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM users WHERE email = 'ann@example.com'")).toInt(), 1);
}

TEST_P(UserManagerTest, UserAwaitingConfirmationIsUnapprovedUnlistedAndQuiet)
{
    // The last argument creates the account as awaiting confirmation. Such an account is in no
    // group, in no cache and has no home folder, and no event tells of it.
    const User user = createUser(QStringLiteral("Pending"), QStringLiteral("p@example.com"), true);
    EXPECT_TRUE(user.needEmailConfirmation);
    EXPECT_FALSE(user.approved);
    EXPECT_TRUE(user.groups.isEmpty());
    EXPECT_TRUE(events.take().empty());
    EXPECT_TRUE(host.indexCalls().empty());
    EXPECT_FALSE(users->cachedUsers().contains(user.id));
    for (const User& listed : users->listUsers().get())
        EXPECT_NE(listed.id, user.id);
    // Only an update naming the flag reads an account awaiting confirmation.
    EXPECT_TRUE(failsWith<NotFoundError>(users->updateUser(user.id, nameFields(QStringLiteral("X"))),
                                         qPrintable(QStringLiteral("Couldn't find a user with id %1").arg(user.id))));
    // Naming the flag in the update is what makes the pending account reachable, unlike the name
    // change just above.
    UserFields confirm;
    confirm.needEmailConfirmation = false;
    const User confirmed = users->updateUser(user.id, confirm).get();
    EXPECT_FALSE(confirmed.needEmailConfirmation);
    // Confirming catches up on all that creation had held back: the same two events, in the same
    // order, and the home folder.
    EXPECT_EQ(events.take(), (Strings{QStringLiteral("userAdded %1").arg(user.id), QStringLiteral("groupChanged 1")}));
    EXPECT_EQ(host.indexCalls(), (Strings{QStringLiteral("create %1 Pending").arg(user.id)}));
    EXPECT_TRUE(users->cachedGroups().value(1).contains(user.id));
    // Confirmation goes one way, and so does approval below.
    UserFields unconfirm;
    unconfirm.needEmailConfirmation = true;
    EXPECT_TRUE(failsWith<PermissionDeniedError>(users->updateUser(user.id, unconfirm), "It is forbidden to unconfirm user"));
    UserFields unapprove;
    unapprove.approved = false;
    UserFields approve;
    approve.approved = true;
    // The account is approved first, so that the next update really is a step from approved to
    // unapproved.
    users->updateUser(user.id, approve).get();
    EXPECT_TRUE(failsWith<PermissionDeniedError>(users->updateUser(user.id, unapprove), "It is forbidden to unapprove user"));
}

TEST_P(UserManagerTest, CreateRefusesBeforeTheDatabase)
{
    // Without a full name nothing else is looked at; with a name, the form of the address is
    // checked next.
    EXPECT_TRUE(failsWith<MissingFieldError>(users->createUser(UserFields()), "Missing user full name"));
    EXPECT_TRUE(failsWith<std::invalid_argument>(users->createUser(nameFields(QStringLiteral("N"), QStringLiteral("bad"))),
                                                 "Invalid email address"));
    host.setHasServerIndex(false);
    EXPECT_TRUE(failsWith<std::runtime_error>(users->createUser(nameFields(QStringLiteral("N"))), "ServerIndex not found"));
    // Both parts are absent now, and the error names the documents, so they are checked before the
    // index.
    host.setHasServerDocuments(false);
    EXPECT_TRUE(failsWith<std::runtime_error>(users->createUser(nameFields(QStringLiteral("N"))), "ServerDocuments not found"));
    // A full name alone is enough.
    host.setHasServerDocuments(true);
    host.setHasServerIndex(true);
    const User nameOnly = users->createUser(nameFields(QStringLiteral("Name only"))).get();
    EXPECT_TRUE(nameOnly.email.isEmpty());
}

TEST_P(UserManagerTest, BuiltInAccountsRefuseChanges)
{
    // One update per row, with the id it is aimed at and the exact refusal expected.
    struct Case {
        int id;
        UserFields fields;
        const char* error;
    };
    const UserFields name = nameFields(QStringLiteral("X"));
    UserFields blocked;
    blocked.blocked = true;
    // The built-in ids each have their own rule. The guest, 100, refuses a new name, yet can be
    // blocked as shown after the loop. Ids 1, 2 and 999 refuse even that, with 999 being the last
    // id below the ordinary range.
    const Case cases[] = {{100, name, "Guest user can't be modified"},
                          {1, blocked, "System user can't be modified"},
                          {2, blocked, "This user can't be modified"},
                          {999, blocked, "This user can't be modified"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(failsWith<PermissionDeniedError>(users->updateUser(c.id, c.fields), c.error));
    }
    EXPECT_TRUE(users->updateUser(100, blocked).get().blocked);
    EXPECT_TRUE(failsWith<PermissionDeniedError>(users->deleteUser(999), "This user can't be deleted"));
}

TEST_P(UserManagerTest, UpdatesRaiseOnlyRealChangesAndFollowTheHomeFolder)
{
    const User user = createUser(QStringLiteral("Bob"), QStringLiteral("bob@example.com"));
    // Drops the events of the creation, so that the check below sees those of the two updates
    // alone.
    events.take();
    // An update with no fields, or with the name the user already has, returns the record as it is
    // and raises nothing.
    EXPECT_EQ(users->updateUser(user.id, UserFields()).get(), user);
    EXPECT_EQ(users->updateUser(user.id, nameFields(QStringLiteral("Bob"))).get(), user);
    EXPECT_TRUE(events.take().empty());
    UserFields blocked;
    blocked.blocked = true;
    users->updateUser(user.id, blocked).get();
    EXPECT_EQ(events.take(), Strings{QStringLiteral("userUpdated %1").arg(user.id)});
    // Still the one call from the creation: blocking a user does not concern the home folder,
    // while the rename below does.
    EXPECT_EQ(host.indexCalls().size(), 1u);
    users->updateUser(user.id, nameFields(QStringLiteral("Robert"))).get();
    EXPECT_EQ(host.indexCalls().back(), QStringLiteral("rename %1 Robert").arg(user.id));
    const User other = createUser(QStringLiteral("Carol"), QStringLiteral("carol@example.com"));
    UserFields taken;
    // Bob's address in other capitals still counts as taken, because the comparison is made on the
    // lower-case form.
    taken.email = QStringLiteral("BOB@example.com");
    EXPECT_TRUE(failsWith<DuplicateError>(users->updateUser(other.id, taken), "This email address is already in use"));
}

TEST_P(UserManagerTest, PasswordHistoryKeepsTheConfiguredCount)
{
    Settings settings;
    // With a count of 2 and three changes, the oldest of the three replaced passwords has to fall
    // out.
    settings.setPasswordHistoryCount(2);
    host.setSettings(settings);
    const User user = createUser(QStringLiteral("Dan"), QStringLiteral("dan@example.com"));
    QStringList stored;
    for (const char* text : {"first-pass", "second-pass", "third-pass"}) {
        UserFields change;
        change.password = ServerDocumentPassword();
        change.password->setPassword(QString::fromLatin1(text));
        // The record is read before the update, because the password being replaced is the one
        // that enters the history.
        const User before = users->findUserById(user.id).get();
        stored.append(before.password.combined());
        users->updateUser(user.id, change).get();
    }
    const User after = users->findUserById(user.id).get();
    // The list holds the empty start value "::", then the first and the second password. The
    // history is its last two entries, so the empty one has dropped out, and the current third
    // password is not in the history.
    EXPECT_EQ(after.passwordHistory, stored.mid(1));
    EXPECT_EQ(stored.first(), QStringLiteral("::"));
    EXPECT_TRUE(after.password.passwordMatches(QStringLiteral("third-pass")));
    EXPECT_TRUE(after.passwordTimestamp.isValid());
    // Lowering the count to 0 takes effect at the next password change: the old entries go, and
    // the column becomes NULL instead of holding an empty list.
    settings.setPasswordHistoryCount(0);
    host.setSettings(settings);
    UserFields change;
    change.password = ServerDocumentPassword();
    change.password->setPassword(QStringLiteral("fourth-pass"));
    users->updateUser(user.id, change).get();
    EXPECT_TRUE(users->findUserById(user.id).get().passwordHistory.isEmpty());
    EXPECT_TRUE(db->scalar(QStringLiteral("SELECT password_history FROM users WHERE id = %1").arg(user.id)).isNull());
}

TEST_P(UserManagerTest, DeleteArchivesAnonymisesAndForgetsTheUser)
{
    const User user = createUser(QStringLiteral("Eve"), QStringLiteral("eve@example.com"));
    const Group group = createGroup(QStringLiteral("Team"));
    users->addUserToGroup(user.id, group.id).get();
    // Rows in these tables are put in by hand, so that the deletion has something to clear in each
    // of them.
    ASSERT_TRUE(db->exec(QStringLiteral("INSERT INTO user_permissions VALUES (%1, 'node', 'Edit')").arg(user.id)));
    ASSERT_TRUE(db->exec(QStringLiteral("INSERT INTO access_tokens (token_hash, user_id) VALUES ('t', %1)").arg(user.id)));
    events.take();
    users->deleteUser(user.id).get();
    const Strings raised = events.take();
    EXPECT_EQ(raised.front(), QStringLiteral("userDeleted %1").arg(user.id));
    // The deletion comes first. The user was in two groups, group 1 and Team, and two more events
    // follow.
    EXPECT_EQ(raised.size(), 3u);
    EXPECT_EQ(host.indexCalls().back(), QStringLiteral("delete %1").arg(user.id));
    EXPECT_FALSE(users->cachedUsers().contains(user.id));
    for (const QSet<int>& members : users->cachedGroups())
        EXPECT_FALSE(members.contains(user.id));
    // Rights, tokens and memberships are removed outright, unlike the row in the users table.
    for (const char* table : {"user_permissions", "access_tokens", "group_users"})
        EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE user_id = %2").arg(QLatin1String(table)).arg(user.id)).toInt(), 0);
    // The users row stays, but its address is replaced. For id 1000 it would read "deleted user
    // #1000", which frees the real address for a new account.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT email FROM users WHERE id = %1").arg(user.id)).toString(),
              QStringLiteral("deleted user #%1").arg(user.id));
    // The row still exists, yet a deleted user counts as not found, both for a second deletion and
    // for a lookup.
    EXPECT_TRUE(failsWith<NotFoundError>(users->deleteUser(user.id), "User not found"));
    EXPECT_TRUE(failsWith<NotFoundError>(users->findUserById(user.id),
                                         qPrintable(QStringLiteral("Couldn't find a user with id %1").arg(user.id))));
    // The address is free again.
    EXPECT_NE(createUser(QStringLiteral("Eve 2"), QStringLiteral("eve@example.com")).id, user.id);
}

TEST_P(UserManagerTest, LastLoginIsStoredAndAnnounced)
{
    const User user = createUser(QStringLiteral("Fay"), QStringLiteral("fay@example.com"));
    events.take();
    // Whole seconds in UTC, so the value can be compared exactly after its trip through the
    // database.
    const QDateTime time = QDateTime::fromString(QStringLiteral("2026-03-07T09:05:01Z"), Qt::ISODate);
    // The Sync method is run on the database connection's executor. The lambda refers to local
    // variables, so waiting with get() also keeps them alive until it has run.
    Futures::via(db->connection().get(), [&] { users->updateLastLoginSync(user.id, time); }).get();
    EXPECT_EQ(users->findUserById(user.id).get().lastLogin, time);
    EXPECT_EQ(events.take(), Strings{QStringLiteral("userUpdated %1").arg(user.id)});
    // An unknown id raises an error, which travels through the future to this thread.
    EXPECT_THROW(Futures::via(db->connection().get(), [&] { users->updateLastLoginSync(4242, time); }).get(), NotFoundError);
}

TEST_P(UserManagerTest, GroupsAndMemberships)
{
    // A description does not make up for a missing name.
    EXPECT_TRUE(failsWith<MissingFieldError>(users->createGroup(groupFields(std::nullopt, QStringLiteral("d"))),
                                             "Missing group name"));
    const Group group = createGroup(QStringLiteral("Design"));
    EXPECT_GE(group.id, 1000);
    EXPECT_TRUE(group.description.isEmpty());
    EXPECT_TRUE(users->cachedGroups().contains(group.id));
    EXPECT_TRUE(failsWith<DuplicateError>(users->createGroup(groupFields(QStringLiteral("Design"))),
                                          "This group name is already in use"));
    // One event for two attempts: the refused duplicate is not announced.
    EXPECT_EQ(events.take(), Strings{QStringLiteral("groupAdded %1").arg(group.id)});
    EXPECT_EQ(users->updateGroup(group.id, groupFields(QStringLiteral("Design"))).get(), group);
    EXPECT_TRUE(events.take().empty());
    createGroup(QStringLiteral("Other"));
    // A clash on rename surfaces as a failed query, whereas creation reports a taken name as
    // DuplicateError.
    EXPECT_TRUE(failsWith<std::runtime_error>(users->updateGroup(group.id, groupFields(QStringLiteral("Other"))),
                                              "SQL query failed"));

    const User a = createUser(QStringLiteral("A"), QStringLiteral("a@example.com"));
    const User b = createUser(QStringLiteral("B"), QStringLiteral("b@example.com"));
    events.take();
    users->addUserToGroup(a.id, group.id).get();
    // The repeated call succeeds without doing anything. Three calls therefore give four events,
    // two for each real addition, with the user's event ahead of the group's.
    users->addUserToGroup(a.id, group.id).get();
    users->addUserToGroup(b.id, group.id).get();
    EXPECT_EQ(events.take(), (Strings{QStringLiteral("userUpdated %1").arg(a.id), QStringLiteral("groupChanged %1").arg(group.id),
                                      QStringLiteral("userUpdated %1").arg(b.id), QStringLiteral("groupChanged %1").arg(group.id)}));
    EXPECT_EQ(users->cachedGroups().value(group.id), (QSet<int>{a.id, b.id}));
    const QList<User> members = users->groupMembers(group.id).get();
    // ASSERT, because the next line indexes into the list.
    ASSERT_EQ(members.size(), 2);
    // Members carry their full group list, here Design and the group of all users.
    EXPECT_EQ(members[0].groups.size(), 2);
    users->removeUserFromGroup(b.id, group.id).get();
    // Removing a user who is no longer a member is accepted silently, so both calls together raise
    // two events.
    users->removeUserFromGroup(b.id, group.id).get();
    EXPECT_EQ(events.take().size(), 2u);
    EXPECT_TRUE(failsWith<NotFoundError>(users->removeUserFromGroup(4242, group.id), "Couldn't find a user with id 4242"));

    users->deleteGroup(group.id).get();
    // User b had already left, so a is the one whose record changes. The group's own event comes
    // first.
    EXPECT_EQ(events.take(), (Strings{QStringLiteral("groupDeleted %1").arg(group.id), QStringLiteral("userUpdated %1").arg(a.id)}));
    EXPECT_FALSE(users->cachedGroups().contains(group.id));
    EXPECT_TRUE(failsWith<NotFoundError>(users->deleteGroup(group.id), "Group not found"));
    // Its memberships went with it, so the next start has no entry for it.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM group_users WHERE group_id = %1").arg(group.id)).toInt(), 0);
    restart();
    EXPECT_FALSE(users->cachedGroups().contains(group.id));
}

// Listeners mirror a user's groups from the record the event carries, so it must show the change.
TEST_P(UserManagerTest, MembershipEventsCarryTheGroupsAfterTheChange)
{
    const Group design = createGroup(QStringLiteral("Design"));
    const User a = createUser(QStringLiteral("A"), QStringLiteral("a@example.com"));
    // Guards the list that the listener fills and the test body reads and clears.
    std::mutex mutex;
    std::vector<QList<int>> seen;
    users->userUpdated.addListener(lifetime, [&](User user, bool) {
        QList<int> ids;
        for (const Group& g : user.groups)
            ids.append(g.id);
        // Sorting makes the comparison independent of the order in the record. The expected lists
        // below are in rising order, with the group of all users, id 1, in front.
        std::sort(ids.begin(), ids.end());
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(ids);
    });
    const int allUsers = UserManager::defaultAllUsersGroup().id;
    struct Step {
        const char* name;
        std::function<void()> run;
        QList<int> groups;
    };
    // Each step starts from the state the previous one left. The second addition is there so that
    // deleting the group has a member to affect.
    const std::vector<Step> steps = {
        {"add", [&] { users->addUserToGroup(a.id, design.id).get(); }, {allUsers, design.id}},
        {"remove", [&] { users->removeUserFromGroup(a.id, design.id).get(); }, {allUsers}},
        {"add again", [&] { users->addUserToGroup(a.id, design.id).get(); }, {allUsers, design.id}},
        {"delete group", [&] { users->deleteGroup(design.id).get(); }, {allUsers}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        std::lock_guard<std::mutex> lock(mutex);
        // Nothing waits between run() and this check, so the event must have been raised by the
        // time the step's future is ready. Exactly one is allowed per step.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen.front(), step.groups);
        seen.clear();
    }
}

// The lists read every user's groups at once; each listed user must still carry exactly its own, as a
// single read gives them.
TEST_P(UserManagerTest, ListedUsersAndMembersCarryTheirOwnGroups)
{
    const Group design = createGroup(QStringLiteral("Design"));
    const Group sales = createGroup(QStringLiteral("Sales"));
    const User a = createUser(QStringLiteral("A"), QStringLiteral("a@example.com"));
    const User b = createUser(QStringLiteral("B"), QStringLiteral("b@example.com"));
    const User c = createUser(QStringLiteral("C"), QStringLiteral("c@example.com"));
    createUser(QStringLiteral("Pending"), QStringLiteral("p@example.com"), true);
    // User a joins Sales before Design, but the expected list has Design first: the order of
    // joining does not show in the record. The ids are not sorted in this test, so the order
    // itself is checked.
    users->addUserToGroup(a.id, sales.id).get();
    users->addUserToGroup(a.id, design.id).get();
    users->addUserToGroup(b.id, design.id).get();
    const auto groupIds = [](const User& user) {
        QList<int> ids;
        for (const Group& g : user.groups)
            ids.append(g.id);
        return ids;
    };
    const int allUsers = UserManager::defaultAllUsersGroup().id;
    const QMap<int, QList<int>> expected{
        {a.id, {allUsers, design.id, sales.id}}, {b.id, {allUsers, design.id}}, {c.id, {allUsers}}};
    QMap<int, QList<int>> listed;
    for (const User& user : users->listUsers().get()) {
        // Compares every listed account, built-in ones included, with what a single read gives.
        EXPECT_EQ(groupIds(user), groupIds(users->findUserById(user.id).get())) << user.id;
        // Accounts that the test did not create are listed too and are left out of the table
        // comparison.
        if (expected.contains(user.id))
            listed.insert(user.id, groupIds(user));
    }
    EXPECT_EQ(listed, expected);
    QMap<int, QList<int>> members;
    for (const User& user : users->groupMembers(design.id).get())
        members.insert(user.id, groupIds(user));
    // User c is not in Design and must be absent, while a and b show all their groups and not just
    // the one asked for.
    EXPECT_EQ(members, (QMap<int, QList<int>>{{a.id, expected.value(a.id)}, {b.id, expected.value(b.id)}}));
}

TEST_P(UserManagerTest, BuiltInGroupsRefuseChanges)
{
    // Samples of the ids that are closed to changes: the group of all users, the last id before
    // the ordinary range, zero and a negative one.
    for (int id : {1, 999, 0, -1}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(failsWith<PermissionDeniedError>(users->updateGroup(id, groupFields(QStringLiteral("x"))),
                                                     "This group can't be modified"));
        EXPECT_TRUE(failsWith<PermissionDeniedError>(users->deleteGroup(id), "This group can't be deleted"));
        // User 5 was not created here, and the error still speaks of the group, so the group id is
        // checked before the user is looked up.
        EXPECT_TRUE(failsWith<PermissionDeniedError>(users->addUserToGroup(5, id), "Users can't be added to this group"));
        EXPECT_TRUE(failsWith<PermissionDeniedError>(users->removeUserFromGroup(5, id), "Users can't be removed from this group"));
    }
    // No group 1000 exists at this point, as the last check shows, so the user id is refused
    // before the group is looked up.
    EXPECT_TRUE(failsWith<PermissionDeniedError>(users->addUserToGroup(1, 1000), "This user can't be added to any group"));
    EXPECT_TRUE(failsWith<PermissionDeniedError>(users->removeUserFromGroup(1, 1000), "This user can't be removed from any groups"));
    // 1000 is the first id to pass the range check. It then fails in the lookup, even though the
    // update has no fields to change.
    EXPECT_TRUE(failsWith<NotFoundError>(users->updateGroup(1000, GroupFields()), "Couldn't find a group with id 1000"));
}

TEST_P(UserManagerTest, GarbageCollectionDropsExpiredTokensAndTheirUnconfirmedAccounts)
{
    const User pending = createUser(QStringLiteral("P"), QStringLiteral("p@example.com"), true);
    const User fresh = createUser(QStringLiteral("Q"), QStringLiteral("q@example.com"), true);
    const User confirmed = createUser(QStringLiteral("R"), QStringLiteral("r@example.com"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Runs the insert on the connection's executor, because Qt allows a database connection to be
    // used only from the thread that owns it. Bound values let the driver store the QDateTime in
    // its own form.
    const auto insertToken = [&](const char* token, int userId, const QDateTime& created) {
        return Futures::via(db->connection().get(), [&] {
                   QSqlQuery q(db->connection()->database());
                   q.prepare(QStringLiteral("INSERT INTO email_confirm_tokens (confirm_token, user_id, email, created) VALUES (?, ?, 'x', ?)"));
                   q.addBindValue(QString::fromLatin1(token));
                   q.addBindValue(userId);
                   q.addBindValue(created);
                   return q.exec();
               })
            .get();
    };
    // A day has 86400 seconds, so this token is one second past a day and the next one is one
    // second short of it.
    ASSERT_TRUE(insertToken("old", pending.id, now.addSecs(-86401)));
    ASSERT_TRUE(insertToken("new", fresh.id, now.addSecs(-86399)));
    users->runDbGarbageCollection();
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM email_confirm_tokens")).toInt(), 1);
    // Three accounts went in and two remain. The count alone does not say which one is gone; the
    // check after it shows that it was the one with the old token.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM users WHERE id IN (%1, %2, %3)")
                             .arg(pending.id).arg(fresh.id).arg(confirmed.id)).toInt(), 2);
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT count(*) FROM users WHERE id = %1").arg(pending.id)).toInt(), 0);
}

// Creates the runs of all TEST_P cases above; without this line they would not be run.
INSTANTIATE_TEST_SUITE_P(Databases, UserManagerTest, ACCOUNT_BACKENDS);

TEST(UserManagerInternal, InternalServerAccountIsRepairedAndListedAtOnce)
{
    TestAccountHost host;
    AccountDatabase db(Backend::Sqlite);
    // Built on the host and the database, and declared after them so that it is destroyed before
    // either.
    UserManager users(host, db.connection().get());
    users.initInternalServer();
    // The second call meets an account that already exists and must neither fail nor add a second
    // membership row, which the count at the end confirms.
    users.initInternalServer();
    EXPECT_TRUE(users.isInternalServer());
    const User internal = users.findUserById(2).get();
    EXPECT_TRUE(internal.admin);
    EXPECT_EQ(internal.fullName, QStringLiteral("Guest"));
    // Both caches know the account straight away, with no restart in between.
    EXPECT_TRUE(users.cachedGroups().value(1).contains(2));
    EXPECT_TRUE(users.cachedUsers().contains(2));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM group_users WHERE user_id = 2")).toInt(), 1);
}

TEST(UserManagerInternal, AFailedCacheLoadFailsTheConstruction)
{
    TestAccountHost host;
    AccountDatabase db(Backend::Sqlite);
    // The memberships are read while the manager is being built, so without this table the
    // constructor itself has to throw, rather than leave a manager with empty caches.
    ASSERT_TRUE(db.exec(QStringLiteral("DROP TABLE group_users")));
    EXPECT_THROW(UserManager(host, db.connection().get()), std::runtime_error);
}

} // namespace
