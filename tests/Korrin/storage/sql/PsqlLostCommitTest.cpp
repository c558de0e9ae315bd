// A commit whose answer is lost with the session: the pipeline learns from the next session whether
// the commit was made, so a stored lot is neither written twice nor reported as failed, and a lot
// that was not stored runs again.
#include "support/PgTestDatabase.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"
#include "SqlTestSupport.h"

#include "sql/PsqlConnection.h"

#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Korrin;
using namespace std::chrono_literals;

namespace {

// A relay on 127.0.0.1 in front of the database, with threads of its own (the connection's start
// blocks the test's thread). Once given a text, the server's answers from the chunk that holds it on
// are kept from the client, while the client's bytes still reach the server; cut() ends every
// relayed session.
class AnswerHoldingRelay {
public:
    explicit AnswerHoldingRelay(quint16 targetPort)
        : m_targetPort(targetPort)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_listener, 8);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~AnswerHoldingRelay()
    {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        ::close(m_listener);
        cut();
        for (std::thread& thread : m_threads)
            thread.join();
        for (int socket : m_sockets)
            ::close(socket);
    }

    quint16 port() const { return m_port; }
    void holdAnswersAt(const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        m_holdAt = text;
    }
    bool holding() const { return m_holding; }
    void cut()
    {
        std::lock_guard lock(m_mutex);
        m_holdAt.clear();
        m_holding = false;
        for (int socket : m_sockets)
            ::shutdown(socket, SHUT_RDWR);
    }

private:
    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    void acceptLoop()
    {
        for (;;) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                return;
            if (m_stopping) {
                ::close(client);
                return;
            }
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in address = loopback(m_targetPort);
            ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
            std::lock_guard lock(m_mutex);
            m_sockets.push_back(client);
            m_sockets.push_back(server);
            m_threads.emplace_back([this, client, server] { forward(client, server, false); });
            m_threads.emplace_back([this, client, server] { forward(server, client, true); });
        }
    }

    void forward(int from, int to, bool answers)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(from, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            if (answers) {
                std::lock_guard lock(m_mutex);
                if (!m_holdAt.empty() && std::string(buffer, size_t(n)).find(m_holdAt) != std::string::npos)
                    m_holding = true;
                if (m_holding)
                    continue;
            }
            if (::send(to, buffer, size_t(n), MSG_NOSIGNAL) != n)
                break;
        }
        ::shutdown(to, SHUT_RDWR);
    }

    quint16 m_targetPort;
    quint16 m_port = 0;
    int m_listener = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_holding{false};
    std::mutex m_mutex;
    std::string m_holdAt;
    std::vector<int> m_sockets;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

class PsqlLostCommitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_POSTGRES();
        db = std::make_unique<PgTestDatabase>();
        relay = std::make_unique<AnswerHoldingRelay>(quint16(qEnvironmentVariableIntValue("BREVIA_TEST_PG_PORT")));
        SqlSettings settings = db->settings();
        settings.setSqlHost(QStringLiteral("127.0.0.1"));
        settings.setSqlPort(relay->port());
        connection = std::make_unique<PsqlConnection>();
        connection->setConnectRetryTiming(50ms, 60s);
        ASSERT_TRUE(connection->init(settings, {}));
        ASSERT_TRUE(onWorker(*connection, [this] {
            QSqlQuery query(connection->database());
            return query.exec(QStringLiteral("CREATE TABLE lost_commits (n integer PRIMARY KEY)"));
        }));
    }

    void TearDown() override
    {
        // A held answer would keep the connection's worker waiting for ever.
        if (relay)
            relay->cut();
        connection.reset();
        relay.reset();
        db.reset();
    }

    // Queues the inserts as one store operation.
    void insert(std::initializer_list<int> values)
    {
        std::vector<PsqlWritePipeline::Write> writes;
        for (int n : values)
            writes.push_back({"INSERT INTO lost_commits (n) VALUES (?)", {n}, {}, [this](bool ok) {
                                  ++(ok ? stored : failed);
                              }});
        connection->addWrites(std::move(writes));
    }

    QStringList rows()
    {
        return onWorker(*connection, [this] {
            QStringList found;
            QSqlQuery query(connection->database());
            query.exec(QStringLiteral("SELECT n FROM lost_commits ORDER BY n"));
            while (query.next())
                found.append(query.value(0).toString());
            return found;
        });
    }

    std::unique_ptr<PgTestDatabase> db;
    std::unique_ptr<AnswerHoldingRelay> relay;
    std::unique_ptr<PsqlConnection> connection;
    std::atomic<int> stored{0};
    std::atomic<int> failed{0};
};

TEST_F(PsqlLostCommitTest, ACommitMadeWhoseAnswerWasLostCountsAsStoredAndIsNotWrittenAgain)
{
    TestSupport::TraceCapture trace;
    // The commit's answer (its completion message says "COMMIT") never reaches the connection.
    relay->holdAnswersAt("COMMIT");
    insert({1, 2});
    ASSERT_TRUE(TestSupport::waitFor([&] { return relay->holding(); }));
    ASSERT_TRUE(TestSupport::waitFor([&] { return db->scalar("SELECT count(*) FROM qv_brevia.lost_commits").toInt() == 2; }));
    relay->cut();
    ASSERT_TRUE(TestSupport::waitFor([&] { return stored + failed == 2; }));
    EXPECT_EQ(stored.load(), 2);
    EXPECT_EQ(rows(), (QStringList{"1", "2"}));
    EXPECT_EQ(trace.count("PsqlWritePipeline # Failed to execute SQL query"), 0) << trace.text().constData();
    EXPECT_EQ(connection->failedWrites(), 0u);
}

TEST_F(PsqlLostCommitTest, ALotWhoseCommitWasNeverSentRunsAgainOnTheNextSession)
{
    // The answer that opens the lot's transaction is held: the commit is never sent, the session
    // ends with nothing stored, and the lot is written on the next session.
    relay->holdAnswersAt("txid_current");
    insert({3, 4});
    ASSERT_TRUE(TestSupport::waitFor([&] { return relay->holding(); }));
    relay->cut();
    ASSERT_TRUE(TestSupport::waitFor([&] { return stored + failed == 2; }));
    EXPECT_EQ(stored.load(), 2);
    EXPECT_EQ(rows(), (QStringList{"3", "4"}));
    EXPECT_EQ(connection->failedWrites(), 0u);
}

} // namespace
