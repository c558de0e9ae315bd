#include "support/accounts/AccountTestSupport.h"

#include "accounts/UserManager.h"
#include "futures/Future.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace Korrin;

namespace {

TEST(AccountRecords, DefaultUserIsApprovedAndNothingElse)
{
    const User user;
    EXPECT_TRUE(user.approved);
    EXPECT_FALSE(user.admin);
    EXPECT_FALSE(user.blocked);
    EXPECT_FALSE(user.needEmailConfirmation);
    EXPECT_EQ(user.id, 0);
}

TEST(AccountRecords, BuiltInRecords)
{
    const User system = UserManager::systemUser();
    EXPECT_EQ(system.id, 1);
    EXPECT_EQ(system.fullName, QStringLiteral("System"));
    EXPECT_TRUE(system.admin);
    const User internal = UserManager::internalServerUser();
    const User guest = UserManager::defaultGuestUserWithoutGroups();
    EXPECT_EQ(internal.fullName, QStringLiteral("Guest"));
    EXPECT_EQ(guest.fullName, QStringLiteral("Guest"));
    EXPECT_EQ(internal.id, 2);
    EXPECT_EQ(guest.id, 100);
    EXPECT_TRUE(internal.admin);
    EXPECT_FALSE(guest.admin);
    EXPECT_TRUE(guest.groups.isEmpty());
    const Group all = UserManager::defaultAllUsersGroup();
    EXPECT_EQ(all, (Group{1, QStringLiteral("All Users"), QStringLiteral("All users on this server.")}));
}

TEST(AccountRecords, EqualityIgnoresHistoryTimestampAndServerButNotGroupOrder)
{
    User a;
    a.id = 1000;
    a.groups = {Group{1, QStringLiteral("a"), {}}, Group{1001, QStringLiteral("b"), {}}};
    User b = a;
    b.passwordHistory = QStringList{QStringLiteral("x")};
    b.passwordTimestamp = QDateTime::currentDateTimeUtc();
    b.serverId = QStringLiteral("server");
    EXPECT_EQ(a, b);
    std::swap(b.groups[0], b.groups[1]);
    EXPECT_NE(a, b);
    b = a;
    b.password.set(QByteArray("bcrypt"), QByteArray("s"), QByteArray("h"));
    EXPECT_NE(a, b);
}

TEST(AccountRecords, PasswordTextForm)
{
    ServerDocumentPassword empty;
    EXPECT_EQ(empty.combined(), QStringLiteral("::"));
    ServerDocumentPassword parsed;
    parsed.set(QStringLiteral("::"));
    EXPECT_EQ(parsed, ServerDocumentPassword());
    parsed.set(QStringLiteral("plain"));
    EXPECT_EQ(parsed.scheme(), QByteArray("plain"));
    EXPECT_TRUE(parsed.salt().isEmpty());
    EXPECT_TRUE(parsed.hash().isEmpty());
    ServerDocumentPassword full;
    full.set(QByteArray("bcrypt"), QByteArray("$2a$04$abc"), QByteArray("$2a$04$abcdef"));
    ServerDocumentPassword back;
    back.set(full.combined());
    EXPECT_EQ(back, full);
}

TEST(AccountRecords, PasswordHistoryTextForms)
{
    struct Case {
        const char* text;
        QStringList entries;
    };
    const Case cases[] = {{"", {}},
                          {"{}", {}},
                          {"{a:b:c,d:e:f}", {QStringLiteral("a:b:c"), QStringLiteral("d:e:f")}},
                          {"{a,,b}", {QStringLiteral("a"), QString(), QStringLiteral("b")}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsePasswordHistory(QString::fromLatin1(c.text)), c.entries);
    }
    EXPECT_THROW(parsePasswordHistory(QStringLiteral("a:b:c,d:e:f")), std::logic_error);
    EXPECT_THROW(parsePasswordHistory(QStringLiteral("{a")), std::logic_error);
}

TEST(AccountRecords, FillFieldsNamesPresentFieldsInOrderWithTheAddressInLowerCase)
{
    SqlColumnValues values;
    UserFields onlyEmail;
    onlyEmail.email = QStringLiteral("Mixed.Case@Example.COM");
    UserManager::fillFields(values, onlyEmail);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].first, QByteArray("email"));
    EXPECT_EQ(values[0].second.toString(), QStringLiteral("mixed.case@example.com"));

    values.clear();
    UserManager::fillFields(values, UserFields());
    EXPECT_TRUE(values.empty());

    UserFields all;
    all.fullName = QStringLiteral("N");
    all.email = QStringLiteral("n@example.com");
    all.password = ServerDocumentPassword();
    all.admin = true;
    all.blocked = false;
    all.needEmailConfirmation = true;
    all.approved = false;
    UserManager::fillFields(values, all);
    std::vector<QByteArray> columns;
    for (const auto& pair : values)
        columns.push_back(pair.first);
    EXPECT_EQ(columns, (std::vector<QByteArray>{"full_name", "email", "password_hash", "admin", "blocked",
                                                "need_email_confirmation", "approved"}));
    values.clear();
    GroupFields group;
    group.description = QStringLiteral("d");
    UserManager::fillFields(values, group);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].first, QByteArray("description"));
}

// A row read from each database: NULLs, the "::" password and a history read back.
class UserRowTest : public ::testing::TestWithParam<AccountTests::Backend> {};

TEST_P(UserRowTest, ReadsTheTwelveColumns)
{
    if (!AccountTests::AccountDatabase::available(GetParam()))
        GTEST_SKIP() << "no PostgreSQL test cluster";
    AccountTests::AccountDatabase db(GetParam());
    ASSERT_TRUE(db.exec(QStringLiteral("INSERT INTO users (id, full_name, email, password_hash, password_history) "
                                       "VALUES (1500, 'Row', 'row@example.com', '::', '{a:b:c,d:e:f}')")));
    const auto read = [&](int id) {
        return Futures::via(db.connection().get(), [&db, id] {
                   QSqlQuery query(db.connection()->database());
                   query.exec(QStringLiteral("SELECT %1 FROM users WHERE id = %2").arg(QLatin1String(kUserColumns)).arg(id));
                   EXPECT_TRUE(query.next());
                   User user;
                   fillUserFields(user, query);
                   return user;
               })
            .get();
    };
    const User user = read(1500);
    EXPECT_EQ(user.fullName, QStringLiteral("Row"));
    EXPECT_EQ(user.password, ServerDocumentPassword());
    EXPECT_EQ(user.passwordHistory, (QStringList{QStringLiteral("a:b:c"), QStringLiteral("d:e:f")}));
    EXPECT_TRUE(user.approved);
    EXPECT_FALSE(user.needEmailConfirmation);
    EXPECT_EQ(user.created.timeSpec(), Qt::UTC);
    EXPECT_LT(qAbs(user.created.secsTo(QDateTime::currentDateTimeUtc())), 120);
    EXPECT_FALSE(user.lastLogin.isValid());
    const User guest = read(100);
    EXPECT_EQ(guest.fullName, QStringLiteral("Guest"));
    EXPECT_TRUE(guest.email.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Databases, UserRowTest,
                         ::testing::Values(AccountTests::Backend::Sqlite, AccountTests::Backend::Postgres),
                         [](const auto& info) { return std::string(AccountTests::backendName(info.param)); });

} // namespace
