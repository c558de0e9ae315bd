#include "AuthFixture.h"

#include <functional>
#include <tuple>

using namespace Korrin;
using namespace AccountTests;

namespace {

using Strings = std::vector<QString>;

class AccountAdministrationTest : public AuthFixture {
protected:
    void SetUp() override
    {
        AuthFixture::SetUp();
        if (IsSkipped())
            return;
        ada = storedUser(QStringLiteral("ada@example.org"));
        admin = storedUser(QStringLiteral("root@example.org"), true);
        auditEntries();
    }

    static UserFields signUp(const QString& email, const QString& password = QStringLiteral("pw"))
    {
        return userFields(QStringLiteral("New"), email, password);
    }
    void setSettings(const std::function<void(Settings&)>& change)
    {
        Settings settings;
        change(settings);
        host.setSettings(settings);
    }
    User ada;
    User admin;
};

// A non-administrator's sign-up: the allow list (whole domain, case-sensitive, shell patterns), the
// flags it may not set, and the confirmation it must go through.
TEST_P(AccountAdministrationTest, SignUpRulesForNonAdministrators)
{
    const User guest = users->guestUser().get();
    struct Case {
        const char* name;
        const char* allowList; // nullptr: key absent
        bool approvalRequired;
        std::function<void(UserFields&)> change;
        std::string expected;
    };
    const auto none = [](UserFields&) {};
    const std::vector<Case> cases = {
        {"default list", nullptr, false, none, "ok"},
        {"pattern matches", "other.org, *.example.org example.?rg", false, none, "ok"},
        {"upper-case domain", "example.org", false, [](UserFields& f) { f.email = QStringLiteral("a@EXAMPLE.org"); },
         "denied: Email domain not allowed"},
        {"character set", "exampl[ae].org", false, none, "ok"},
        {"no pattern matches", "other.org", false, none, "denied: Email domain not allowed"},
        {"empty list", "", false, none, "denied: Email domain not allowed"},
        {"empty list, no address", "", false, [](UserFields& f) { f.email.reset(); f.password.reset(); }, "ok"},
        {"sets admin", nullptr, false, [](UserFields& f) { f.admin = true; }, "denied: Not allowed"},
        {"approves itself", nullptr, true, [](UserFields& f) { f.approved = true; }, "denied: Not allowed"},
        {"skips confirmation", nullptr, false, [](UserFields& f) { f.needEmailConfirmation = false; }, "denied: Not allowed"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setSettings([&](Settings& s) {
            if (c.allowList)
                s.setValue(QStringLiteral("authentication/sign-up-allow-list"), QString::fromUtf8(c.allowList));
            s.setValue(QStringLiteral("authentication/require-admin-approval"), c.approvalRequired);
        });
        UserFields fields = signUp(QStringLiteral("new%1@example.org").arg(++n));
        c.change(fields);
        EXPECT_EQ(outcome(auth->createUser(fields, actingAs(guest))), c.expected);
    }
    // An administrator skips every rule.
    setSettings([](Settings& s) {
        s.setValue(QStringLiteral("authentication/sign-up-allow-list"), QString());
        s.setValue(QStringLiteral("authentication/require-admin-approval"), true);
    });
    UserFields fields = signUp(QStringLiteral("boss@elsewhere.net"));
    fields.admin = true;
    fields.approved = true;
    const UserAndEmailConfirmToken made = auth->createUser(fields, actingAs(admin)).get();
    EXPECT_TRUE(made.token.isEmpty());
    EXPECT_TRUE(made.user.admin);
    EXPECT_TRUE(made.user.approved);
    EXPECT_FALSE(made.user.needEmailConfirmation);
}

// A sign-up with address and password is pending with a token; signing up again keeps the first
// password and only renews the token; an administrator's creation replaces the pending record whole.
TEST_P(AccountAdministrationTest, PendingRegistrationNeverPassesItsPasswordOn)
{
    const User guest = users->guestUser().get();
    setSettings([](Settings& s) { s.setValue(QStringLiteral("authentication/require-admin-approval"), true); });
    const UserAndEmailConfirmToken first =
        auth->createUser(signUp(QStringLiteral("eve@example.org"), QStringLiteral("first")), actingAs(guest)).get();
    EXPECT_FALSE(first.token.isEmpty());
    EXPECT_TRUE(first.user.needEmailConfirmation);
    EXPECT_FALSE(first.user.approved);
    const UserAndEmailConfirmToken second =
        auth->createUser(signUp(QStringLiteral("eve@example.org"), QStringLiteral("second")), actingAs(guest)).get();
    EXPECT_EQ(second.user.id, first.user.id);
    EXPECT_NE(second.token, first.token);
    EXPECT_TRUE(second.user.password.passwordMatches(QStringLiteral("first")));
    EXPECT_FALSE(second.user.password.passwordMatches(QStringLiteral("second")));
    EXPECT_EQ(auditActions(), (Strings{QStringLiteral("Register user"), QStringLiteral("Register user")}));

    UserFields byAdmin;
    byAdmin.fullName = QStringLiteral("Eve");
    byAdmin.email = QStringLiteral("eve@example.org");
    const UserAndEmailConfirmToken replaced = auth->createUser(byAdmin, actingAs(admin)).get();
    EXPECT_EQ(replaced.user.id, first.user.id);
    EXPECT_TRUE(replaced.token.isEmpty());
    EXPECT_FALSE(replaced.user.needEmailConfirmation);
    EXPECT_FALSE(replaced.user.password.isSet());
    EXPECT_FALSE(replaced.user.password.passwordMatches(QStringLiteral("first")));
    EXPECT_EQ(auditActions().back(), QStringLiteral("Create user"));
    EXPECT_EQ(users->findUserById(first.user.id).get().fullName, QStringLiteral("Eve"));
}

// Who may change which fields of whom.
TEST_P(AccountAdministrationTest, UpdateRules)
{
    const User bo = storedUser(QStringLiteral("bo@example.org"));
    const auto name = [](UserFields& f) { f.fullName = QStringLiteral("Renamed"); };
    struct Case {
        const char* name;
        bool byAdmin;
        bool self;
        std::function<void(UserFields&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"own name", false, true, name, "ok"},
        {"someone else's name", false, false, name, "denied: Not allowed"},
        {"own address", false, true, [](UserFields& f) { f.email = QStringLiteral("x@example.org"); }, "denied: Not allowed"},
        {"own confirmation flag", false, true, [](UserFields& f) { f.needEmailConfirmation = false; }, "denied: Not allowed"},
        {"makes itself admin", false, true, [](UserFields& f) { f.admin = true; }, "denied: Not allowed"},
        {"approves itself", false, true, [](UserFields& f) { f.approved = true; }, "denied: Not allowed"},
        {"drops own admin flag", false, true, [](UserFields& f) { f.admin = false; }, "ok"},
        {"admin changes an address", true, false, [](UserFields& f) { f.email = QStringLiteral("bo2@example.org"); }, "ok"},
        {"admin unconfirms", true, false, [](UserFields& f) { f.needEmailConfirmation = true; }, "denied: Not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = int(auditActions().size());
        UserFields fields;
        c.change(fields);
        const User actor = c.byAdmin ? admin : ada;
        const int target = c.self ? actor.id : bo.id;
        EXPECT_EQ(outcome(auth->updateUser(target, fields, actingAs(actor))), c.expected);
        EXPECT_EQ(int(auditActions().size()), before + (c.expected == "ok" ? 1 : 0));
    }
    EXPECT_EQ(users->findUserById(bo.id).get().email, QStringLiteral("bo2@example.org"));
    EXPECT_EQ(users->findUserById(ada.id).get().fullName, QStringLiteral("Renamed"));
}

// The administrator-only operations check the administrator flag before activity, then audit a success.
TEST_P(AccountAdministrationTest, AdministratorOperations)
{
    User blockedAdmin = admin;
    blockedAdmin.blocked = true;
    User blockedUser = ada;
    blockedUser.blocked = true;
    const Group group = createGroup(QStringLiteral("Team"));
    const User bo = storedUser(QStringLiteral("bo@example.org"));
    GroupFields groupFields;
    groupFields.name = QStringLiteral("Crew");
    GroupFields description;
    description.description = QStringLiteral("The crew");
    struct Op {
        const char* name;
        std::function<Futures::Future<Futures::Unit>(const ActingUser&)> run;
        const char* audited;
    };
    const auto unit = [](auto future) { return std::move(future).thenValue([](auto) {}); };
    const std::vector<Op> ops = {
        {"create group", [&](const ActingUser& a) { return unit(auth->createGroup(groupFields, a)); }, "Create group"},
        {"update group", [&](const ActingUser& a) { return unit(auth->updateGroup(group.id, description, a)); }, "Update group"},
        {"add member", [&](const ActingUser& a) { return auth->addUserToGroup(bo.id, group.id, a); }, "Add group member"},
        {"remove member", [&](const ActingUser& a) { return auth->removeUserFromGroup(bo.id, group.id, a); }, "Remove group member"},
        {"delete group", [&](const ActingUser& a) { return auth->deleteGroup(group.id, a); }, "Delete group"},
        {"delete user", [&](const ActingUser& a) { return auth->deleteUser(bo.id, a); }, "Delete user"},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        const size_t before = auditActions().size();
        EXPECT_EQ(outcome(op.run(actingAs(ada))), "denied: Not allowed");
        EXPECT_EQ(outcome(op.run(actingAs(blockedUser))), "denied: Not allowed");
        EXPECT_EQ(outcome(op.run(actingAs(blockedAdmin))), "blocked: User root@example.org is blocked");
        EXPECT_EQ(auditActions().size(), before);
        EXPECT_EQ(outcome(op.run(actingAs(admin))), "ok");
        EXPECT_EQ(auditActions().size(), before + 1);
        EXPECT_EQ(auditActions().back(), QString::fromUtf8(op.audited));
    }
    EXPECT_EQ(outcome(users->findUserById(bo.id)), QStringLiteral("not found: Couldn't find a user with id %1").arg(bo.id).toStdString());
    // The account service's own refusals pass through and are not audited.
    const size_t audited = auditActions().size();
    EXPECT_EQ(outcome(auth->deleteGroup(1, actingAs(admin))), "denied: This group can't be deleted");
    EXPECT_EQ(auditActions().size(), audited);
}

// Any active user reads users and groups; the guest, standing for callers without a login, gets no lists.
TEST_P(AccountAdministrationTest, ReadingNeedsAnActiveUserAndALoginForLists)
{
    const User guest = users->guestUser().get();
    User blocked = ada;
    blocked.blocked = true;
    const Group all = UserManager::defaultAllUsersGroup();
    EXPECT_EQ(auth->findUserById(admin.id, ada).get().email, QStringLiteral("root@example.org"));
    EXPECT_EQ(auth->findGroupById(all.id, ada).get().id, all.id);
    EXPECT_GE(auth->listUsers(ada).get().size(), 2u);
    EXPECT_FALSE(auth->listGroups(ada).get().empty());
    EXPECT_GE(auth->groupMembers(all.id, ada).get().size(), 2u);
    EXPECT_EQ(auth->findUserById(ada.id, guest).get().id, ada.id);
    for (const auto& [name, actor, expected] :
         {std::tuple("blocked", blocked, std::string("blocked: User ada@example.org is blocked")),
          std::tuple("guest", guest, std::string("denied: Not allowed"))}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome(auth->listUsers(actor)), expected);
        EXPECT_EQ(outcome(auth->listGroups(actor)), expected);
        EXPECT_EQ(outcome(auth->groupMembers(all.id, actor)), expected);
    }
    EXPECT_EQ(outcome(auth->findUserById(ada.id, blocked)), "blocked: User ada@example.org is blocked");
    EXPECT_EQ(outcome(auth->findGroupById(all.id, blocked)), "blocked: User ada@example.org is blocked");
    EXPECT_TRUE(auditEntries().empty());
}

INSTANTIATE_TEST_SUITE_P(Databases, AccountAdministrationTest, ACCOUNT_BACKENDS);

} // namespace
