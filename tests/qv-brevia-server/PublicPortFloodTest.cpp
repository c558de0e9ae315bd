// The program with its reverse proxy on the public port, pinned to one core, under links that send an
// unfinished bundle past the limit the server allows before a login: the server refuses each link while
// the relay still writes into it, and the program lives on and serves the next client.
#include "StoreFixture.h"

#include "tolvik/WireFormat.h"

#include <gtest/gtest.h>

#include <QDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

namespace {

using ProgramTest::Store;
using TestSupport::TcpDocumentClient;

constexpr int kLinks = 4;
constexpr int kRounds = 5;
constexpr qsizetype kUnfinishedBytes = 8 * 1024 * 1024;
// What a link keeps sending after its 8 MiB, unless the server has closed it before.
constexpr qsizetype kAfterBytes = 2 * 1024 * 1024;

// Every thread of the process on the first core the test may use; threads started later inherit it.
bool pinToOneCore(qint64 pid)
{
    cpu_set_t own;
    if (sched_getaffinity(0, sizeof own, &own) != 0)
        return false;
    int core = 0;
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &own))
        ++core;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    const QStringList threads = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    bool pinned = !threads.isEmpty();
    for (const QString& thread : threads)
        pinned = sched_setaffinity(pid_t(thread.toInt()), sizeof one, &one) == 0 && pinned;
    return pinned;
}

// One link of the attack: the preamble, then stream-0 fragments none of which ends its bundle, until
// the bytes are sent or the server has closed the link. Blocking writes end after 5 s at the latest.
void floodOneLink(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const QByteArray fragment =
            Tolvik::Wire::frameHeader(Tolvik::Wire::kMaxFragment, 0, false) + QByteArray(Tolvik::Wire::kMaxFragment, 'x');
        QByteArray bytes = Tolvik::Wire::preamble();
        while (bytes.size() < kUnfinishedBytes + kAfterBytes)
            bytes += fragment;
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
    }
    ::close(fd);
}

class ProgramPublicPortFlood : public ProgramTest::StoreFixture {
};

TEST_P(ProgramPublicPortFlood, UnfinishedBundlesOnFourLinksLeaveTheProgramOnOneCoreServing)
{
    const QByteArray id = seedDocument();
    writeProxyConfig();
    ProgramTest::RunningProgram program({QStringLiteral("--server-config"), m_data.configPath()},
                                        ProgramTest::baseEnvironment(), m_data.logFolder());
    ASSERT_TRUE(program.waitForLog(QStringLiteral("reverse proxy started (server ready)")))
        << ProgramTest::logFiles(m_data.logFolder()).toStdString();
    ASSERT_TRUE(pinToOneCore(program.pid()));
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> links;
        for (int i = 0; i < kLinks; ++i)
            links.emplace_back(floodOneLink, m_port);
        for (std::thread& link : links)
            link.join();
        // Ended (by a signal or otherwise) within the short wait: the round killed it.
        ASSERT_FALSE(program.process().waitForFinished(200))
            << "round " << round << ": signal " << program.finish().signal;
    }
    {
        TcpDocumentClient client(url());
        ASSERT_TRUE(client.subscribe(id)) << client.failure();
        client.addNode("after-the-flood");
        EXPECT_TRUE(client.flush());
    }
    program.signal(SIGTERM);
    const ProgramTest::Outcome outcome = program.finish();
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.logText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stores, ProgramPublicPortFlood, ::testing::Values(Store::Json, Store::Postgres),
                         ProgramTest::storeName);

} // namespace
