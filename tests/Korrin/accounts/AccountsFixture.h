#pragma once

#include "support/accounts/AccountTestSupport.h"

#include "accounts/UserManager.h"
#include "futures/Future.h"
#include "locking/ScopedLock.h"

#include <gtest/gtest.h>

#include <memory>

namespace AccountTests {

// A user manager over a fresh account database of the parameter's kind, with every event logged.
class AccountsFixture : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (!AccountDatabase::available(GetParam()))
            GTEST_SKIP() << "No PostgreSQL test cluster: run under scripts/pg-cluster run";
        Korrin::ServerDocumentPassword::setHashComplexity(4);
        db = std::make_unique<AccountDatabase>(GetParam());
        startUsers();
    }
    void TearDown() override
    {
        users.reset();
        db.reset();
        Korrin::ServerDocumentPassword::setHashComplexity(12);
    }

    void startUsers()
    {
        users.reset();
        users = std::make_unique<Korrin::UserManager>(host, db->connection().get());
        const auto record = [this](const QString& entry) {
            Locking::ScopedLock lock(events.mutex);
            events.entries.push_back(entry);
        };
        users->userAdded.addListener(lifetime, [record](Korrin::User u) { record(QStringLiteral("userAdded %1").arg(u.id)); });
        users->userUpdated.addListener(lifetime, [record](Korrin::User u, bool revoke) {
            record(QStringLiteral("userUpdated %1%2").arg(u.id).arg(revoke ? QStringLiteral(" revoke") : QString()));
        });
        users->userDeleted.addListener(lifetime, [record](int id) { record(QStringLiteral("userDeleted %1").arg(id)); });
        users->groupAdded.addListener(lifetime, [record](Korrin::Group g) { record(QStringLiteral("groupAdded %1").arg(g.id)); });
        users->groupChanged.addListener(lifetime,
                                        [record](Korrin::Group g) { record(QStringLiteral("groupChanged %1").arg(g.id)); });
        users->groupDeleted.addListener(lifetime, [record](int id) { record(QStringLiteral("groupDeleted %1").arg(id)); });
    }

    // Restarts the database connection and the user manager on the same data.
    void restart()
    {
        users.reset();
        db->reopen();
        startUsers();
    }

    Korrin::User createUser(const QString& name, const QString& email, bool needConfirmation = false)
    {
        Korrin::UserFields fields = userFields(name, email);
        if (needConfirmation)
            fields.needEmailConfirmation = true;
        return users->createUser(fields).get();
    }
    Korrin::Group createGroup(const QString& name)
    {
        Korrin::GroupFields fields;
        fields.name = name;
        return users->createGroup(fields).get();
    }

    std::shared_ptr<int> owner = std::make_shared<int>(0);
    std::weak_ptr<void> lifetime = owner;
    TestAccountHost host;
    std::unique_ptr<AccountDatabase> db;
    std::unique_ptr<Korrin::UserManager> users;
    EventLog events;
};

inline std::string backendParamName(const ::testing::TestParamInfo<Backend>& info)
{
    return backendName(info.param);
}

#define ACCOUNT_BACKENDS                                                                                        \
    ::testing::Values(::AccountTests::Backend::Sqlite, ::AccountTests::Backend::Postgres),                     \
        ::AccountTests::backendParamName

} // namespace AccountTests
