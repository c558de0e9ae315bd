// A mutation called on a thread other than its owner's aborts with both threads named: the store, SQL,
// account and client objects each against one wrong thread.
#include "accounts/UserManager.h"
#include "client/ConnectionManager.h"
#include "core/MainThreadExecutor.h"
#include "storage/json/DocumentStorageJSON.h"
#include "sql/SqlConnection.h"

#include "brisko/TypeRegistry.h"
#include "ferrow/TemporaryDir.h"
#include "support/ThreadCheckDeathTest.h"
#include "support/accounts/AccountTestSupport.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <memory>
#include <thread>

namespace {

// Runs f on a new thread named "wrong" and waits for it.
void onWrongThread(const std::function<void()>& f)
{
    std::thread thread([&] {
        pthread_setname_np(pthread_self(), "wrong");
        f();
    });
    thread.join();
}

struct WrongThreadCase {
    const char* name;
    // Builds the object on the main thread and makes the call on a thread that does not own it.
    std::function<void()> call;
    const char* message;
};

using ThreadOwnershipDeathTest = TestSupport::ThreadCheckDeathTest;

TEST_F(ThreadOwnershipDeathTest, MutationOnAThreadNotItsOwnersAborts)
{
    const WrongThreadCase cases[] = {
        {"store", [] {
             Ferrow::TemporaryDir dir;
             Brisko::TypeRegistry registry;
             auto store = std::make_shared<Korrin::DocumentStorageJSON>(std::make_shared<Korrin::MainThreadExecutor>(),
                                                                        registry, nullptr, dir.path());
             onWrongThread([&] { store->clearStorage(); });
         },
         "DocumentStorageJSON::clearStorage.* called on thread [0-9]+ \"wrong\", but it belongs to the main thread"},
        {"SQL", [] {
             AccountTests::AccountDatabase db(AccountTests::Backend::Sqlite);
             db.connection()->queries();
         },
         "SqlConnection::queries.* called on the main thread [0-9]+ \".*\", but it belongs to the thread \"SqlConnection\""},
        {"account", [] {
             AccountTests::AccountDatabase db(AccountTests::Backend::Sqlite);
             AccountTests::TestAccountHost host;
             Korrin::UserManager users(host, db.connection().get());
             users.updateLastLoginSync(2, QDateTime::currentDateTimeUtc());
         },
         "UserManager::updateLastLoginSync.* called on the main thread [0-9]+ \".*\", but it belongs to the thread "
         "\"SqlConnection\""},
        {"client", [] {
             auto manager = std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{});
             onWrongThread([&] { manager->update(); });
         },
         "ConnectionManager::update.* called on thread [0-9]+ \"wrong\", but it belongs to the main thread"},
    };
    for (const WrongThreadCase& kase : cases) {
        SCOPED_TRACE(kase.name);
        EXPECT_DEATH(kase.call(), kase.message);
    }
}

} // namespace
