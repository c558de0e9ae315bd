// A server on a thread of its own: one that cannot start ends at once with exit code 1, releasing what it
// took; a running one serves on its port until its event loop ends, and stops before the thread finishes.
#include "ServerAppFixture.h"

#include "server-app/BreviaServer.h"
#include "server-app/BreviaServerThread.h"

#include "support/WaitFor.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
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

// A port of 127.0.0.1 that was free a moment ago.
quint16 freePort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

TEST(BreviaServerThreadTest, ARunningServerServesUntilItsLoopEndsWithFiveAndIsStoppedBeforeTheThreadEnds)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("server.ini"));
    const quint16 port = freePort();
    Korrin::Settings settings = ServerAppTest::serverSettings(ServerAppTest::Store::Json, dir.path(), nullptr);
    settings.setTcpPort(port);
    settings.setReverseProxyPort(port);
    ASSERT_TRUE(settings.save(config));

    BreviaServer::BreviaServerThread thread{QFileInfo(config)};
    thread.start();
    ASSERT_TRUE(TestSupport::waitFor([&] { return accepts(port) || thread.isFinished(); }, std::chrono::seconds(30)));
    ASSERT_FALSE(thread.isFinished()) << "the server ended with " << thread.exitCode();
    // While it runs, the configuration stays taken.
    EXPECT_FALSE(BreviaServer::BreviaServer(QFileInfo(config)).isLocked());

    thread.exit(5);
    ASSERT_TRUE(thread.wait(30000));
    EXPECT_EQ(thread.exitCode(), 5);
    // Stopped, not just abandoned: the port is closed and the lock is free again.
    EXPECT_FALSE(accepts(port));
    EXPECT_TRUE(BreviaServer::BreviaServer(QFileInfo(config)).isLocked());
}

} // namespace
