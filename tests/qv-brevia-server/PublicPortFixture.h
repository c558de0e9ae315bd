#pragma once
// The program with its proxy on the public port and the web client's files beside it (so that the
// gateway's routes exist), for the tests that attack that port as outside clients would.

#include "StoreFixture.h"

#include "support/HttpTestClient.h"
#include "support/ProcessFigures.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace ProgramTest {

// Checks the condition until it holds, for a minute at most.
inline bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 600; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// The server closed the connection (waiting a minute at most, with a read limit of 10 s).
inline bool closedByServer(int fd)
{
    for (int quietReads = 0; quietReads < 6;) {
        char bytes[4096];
        const ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            ++quietReads;
    }
    return false;
}

class PublicPortFixture : public StoreFixture {
protected:
    // Further keys of the configuration come from more.
    std::unique_ptr<RunningProgram> startWithProxy(const QMap<QString, QVariant>& more = {})
    {
        const QString web = m_data.file(QStringLiteral("web"));
        EXPECT_TRUE(DataFolder::writeFile(web + QStringLiteral("/index.html"), "<html>web</html>"));
        Korrin::Settings s = proxySettings();
        s.setValue(QStringLiteral("reverse-proxy/web-client-path"), web);
        s.setValue(QStringLiteral("reverse-proxy/session-secret"), QStringLiteral("hostile-clients-test"));
        for (auto it = more.begin(); it != more.end(); ++it)
            s.setValue(it.key(), it.value());
        EXPECT_TRUE(m_data.writeConfig(s));
        auto program = std::make_unique<RunningProgram>(
            QStringList{QStringLiteral("--server-config"), m_data.configPath()}, baseEnvironment(), m_data.logFolder());
        EXPECT_TRUE(program->waitForLog(QStringLiteral("reverse proxy started (server ready)")))
            << logFiles(m_data.logFolder()).toStdString();
        // The REST front end behind the proxy opens its port on its own thread, after the server is ready.
        EXPECT_TRUE(eventually([this] { return TestSupport::HttpTestClient(m_port).get("/api/v1/server-info").status == 200; }));
        return program;
    }
};

} // namespace ProgramTest
