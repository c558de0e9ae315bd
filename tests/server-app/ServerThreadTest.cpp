// A server on a thread of its own that cannot start ends at once with exit code 1, releasing what it took.
#include "ServerAppFixture.h"

#include "server-app/BreviaServer.h"
#include "server-app/BreviaServerThread.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(BreviaServerThreadTest, AHeldLockOrAMissingFileEndsTheThreadWithCodeOne)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("server.ini"));
    ASSERT_TRUE(ServerAppTest::serverSettings(ServerAppTest::Store::Json, dir.path(), nullptr).save(config));
    {
        BreviaServer::BreviaServer holder{QFileInfo(config)};
        ASSERT_TRUE(holder.isLocked());
        BreviaServer::BreviaServerThread thread{QFileInfo(config)};
        thread.start();
        ASSERT_TRUE(thread.wait(20000));
        EXPECT_EQ(thread.exitCode(), 1);
    }
    BreviaServer::BreviaServerThread missing{QFileInfo(dir.filePath(QStringLiteral("absent.ini")))};
    missing.start();
    ASSERT_TRUE(missing.wait(20000));
    EXPECT_EQ(missing.exitCode(), 1);
    // The thread's server released the lock when it went.
    BreviaServer::BreviaServer after{QFileInfo(config)};
    EXPECT_TRUE(after.isLocked());
}

} // namespace
