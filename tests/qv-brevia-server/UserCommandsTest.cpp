// The user administration commands and the certificate reload, run as processes against the program
// running with its REST API behind the reverse proxy on the public port: each command's exact output
// and exit code, the temporary access token gone after every command while the System account's other
// tokens stay, and the failures: no server, a listener that never answers, unknown users, existing
// users, and a configured external URL that leads the loopback request astray.
#include "StoreFixture.h"

#include "support/ClosedPort.h"
#include "support/TestCertificates.h"
#include "support/WaitFor.h"
#include "support/server/TestAccount.h"

#include "qv-brevia-server/UserCommands.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <csignal>
#include <optional>

namespace {

using ProgramTest::Outcome;
using ProgramTest::Store;

const QString kAlice = QStringLiteral("alice@example.org");
const QString kBob = QStringLiteral("bob@example.org");
const QString kSeedPassword = QStringLiteral("Seed-password-1");
// The hash of an API token of the System account that exists before any command runs.
const QString kOtherSystemToken = QStringLiteral("other-system-token-hash");

class UserCommands : public ProgramTest::StoreFixture {
protected:
    // The configuration with the REST API and the reverse proxy on the fixture's port.
    Korrin::Settings restSettings(bool tls = false) const
    {
        Korrin::Settings s = proxySettings();
        s.setSslAccessEnabled(tls);
        // With TLS the proxy would also redirect plain HTTP from port 80, which tests running side by
        // side cannot share.
        s.setHttpRedirectEnabled(false);
        return s;
    }

    // Two users, written by a server of the core library on the
    // same configuration, which then stops.
    void seedUsers()
    {
        auto server = libraryServer();
        ASSERT_TRUE(server->start());
        m_aliceId = TestSupport::TestAccount::create(*server, QStringLiteral("Alice"), kAlice, kSeedPassword, false).id;
        m_bobId = TestSupport::TestAccount::create(*server, QStringLiteral("Bob"), kBob, kSeedPassword, true).id;
        server->stop();
        ASSERT_GT(m_aliceId, 0);
        ASSERT_GT(m_bobId, 0);
    }

    // Whether the account signs in with the password, on a server of the core library (the program stopped).
    bool signsIn(const QString& email, const QString& password) const
    {
        auto server = libraryServer();
        if (!server->start())
            return false;
        const bool in = !TestSupport::TestAccount::login(*server, email, password).isEmpty();
        server->stop();
        return in;
    }

    // An API token of the System account, written while the program runs, since the server removes
    // the built-in accounts' tokens when it starts.
    void seedSystemToken()
    {
        ASSERT_TRUE(sql(QStringLiteral("INSERT INTO %1access_tokens (token_hash, description, user_id, created) "
                                       "VALUES ('%2', 'kept', 1, CURRENT_TIMESTAMP)")
                            .arg(schema(), kOtherSystemToken))
                        .isValid());
    }

    std::unique_ptr<ProgramTest::RunningProgram> startRestProgram(bool tls = false)
    {
        EXPECT_TRUE(m_data.writeConfig(restSettings(tls)));
        clearLogs();
        auto program = std::make_unique<ProgramTest::RunningProgram>(
            QStringList{QStringLiteral("--server-config"), m_data.configPath()}, ProgramTest::baseEnvironment(),
            m_data.logFolder());
        EXPECT_TRUE(program->waitForLog(QStringLiteral("reverse proxy started (server ready)")))
            << ProgramTest::logFiles(m_data.logFolder()).toStdString();
        // The REST front end starts listening on its own thread after the server is ready; until then a
        // command cannot reach it.
        EXPECT_TRUE(TestSupport::waitFor([&] { return runCommand({QStringLiteral("--list-users")}).exitCode == 0; },
                                         std::chrono::seconds(60)))
            << ProgramTest::logFiles(m_data.logFolder()).toStdString();
        return program;
    }

    // A command on the configuration; it logs to standard error only, so the running program's log stays.
    Outcome runCommand(const QStringList& arguments)
    {
        return ProgramTest::runProgram(QStringList{QStringLiteral("--server-config"), m_data.configPath()} + arguments,
                                       ProgramTest::baseEnvironment());
    }

    // Stops the running program, which must end in order.
    static void stop(std::unique_ptr<ProgramTest::RunningProgram>& program)
    {
        program->signal(SIGTERM);
        const Outcome outcome = program->finish();
        EXPECT_EQ(outcome.exitCode, 0) << outcome.logText().toStdString();
    }

    QString schema() const { return GetParam() == Store::Postgres ? QStringLiteral("qv_brevia.") : QString(); }

    // One value of the test's own query on the account database; invalid when the query fails.
    QVariant sql(const QString& statement)
    {
        if (GetParam() == Store::Postgres) {
            if (statement.startsWith(QLatin1String("INSERT")))
                return m_pg->exec(statement) ? QVariant(true) : QVariant();
            return m_pg->scalar(statement);
        }
        QVariant result;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("UserCommandsTest"));
            db.setDatabaseName(TestSupport::JsonStoreServer::storeDir(m_data.path()) + QStringLiteral("/users.db"));
            if (db.open()) {
                QSqlQuery query(db);
                if (query.exec(statement))
                    result = query.next() ? query.value(0) : QVariant(true);
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("UserCommandsTest"));
        return result;
    }

    // The System account's tokens: only the one seeded before the commands.
    QStringList systemTokens()
    {
        const QVariant count = sql(QStringLiteral("SELECT count(*) FROM %1access_tokens WHERE user_id = 1").arg(schema()));
        const QVariant kept = sql(
            QStringLiteral("SELECT count(*) FROM %1access_tokens WHERE token_hash = '%2'").arg(schema(), kOtherSystemToken));
        return {count.toString(), kept.toString()};
    }

    static QString row(int id, const QString& email, const QString& name, bool admin, bool blocked)
    {
        return QString::asprintf("%5d %30s %30s %8s %8s\n", id, email.toUtf8().constData(), name.toUtf8().constData(),
                                 admin ? "admin" : "user", blocked ? "blocked" : "active");
    }

    // The list as the program prints it, without the header.
    QString listedUsers()
    {
        const Outcome listed = runCommand({QStringLiteral("--list-users")});
        EXPECT_EQ(listed.exitCode, 0) << listed.logText().toStdString();
        const QString out = QString::fromUtf8(listed.out);
        EXPECT_TRUE(out.startsWith(kHeader)) << out.toStdString();
        return out.mid(kHeader.size());
    }

    // A command that must succeed with exactly this output, leaving no token behind.
    void expectCommand(const QStringList& arguments, const QString& out)
    {
        const Outcome outcome = runCommand(arguments);
        EXPECT_EQ(outcome.exitCode, 0) << arguments.join(' ').toStdString() << "\n" << outcome.logText().toStdString();
        EXPECT_EQ(QString::fromUtf8(outcome.out), out) << arguments.join(' ').toStdString();
        EXPECT_EQ(systemTokens(), (QStringList{"1", "1"})) << arguments.join(' ').toStdString();
    }

    // A command that must fail with exit code 1 and this message in the error log.
    Outcome expectFailure(const QStringList& arguments, const QString& message, const QString& out = {})
    {
        const Outcome outcome = runCommand(arguments);
        EXPECT_EQ(outcome.exitCode, 1) << arguments.join(' ').toStdString();
        EXPECT_EQ(QString::fromUtf8(outcome.out), out) << arguments.join(' ').toStdString();
        EXPECT_TRUE(QString::fromUtf8(outcome.err).contains(QStringLiteral("] main # ") + message + QLatin1Char('\n')))
            << arguments.join(' ').toStdString() << "\n" << outcome.err.toStdString();
        return outcome;
    }

    const QString kHeader = QString::asprintf("%5s %30s %30s %8s %8s\n", "ID", "Email", "Name", "Type", "State");
    int m_aliceId = 0;
    int m_bobId = 0;
};

TEST_P(UserCommands, EveryChangeReachesTheRunningServerAndLeavesNoTokenBehind)
{
    seedUsers();
    auto program = startRestProgram();
    seedSystemToken();
    const QString id = QString::number(m_aliceId);

    const QString before = listedUsers();
    EXPECT_TRUE(before.contains(row(m_aliceId, kAlice, QStringLiteral("Alice"), false, false))) << before.toStdString();
    EXPECT_TRUE(before.contains(row(m_bobId, kBob, QStringLiteral("Bob"), true, false))) << before.toStdString();
    EXPECT_EQ(systemTokens(), (QStringList{"1", "1"}));

    expectCommand({QStringLiteral("--change-name"), kAlice, QStringLiteral("Alice Liddell")},
                  "User name was changed successfully.\n    Email: " + kAlice + "\n New name: Alice Liddell\n");
    expectCommand({QStringLiteral("--make-admin"), kAlice}, "User '" + kAlice + "' is now an admin\n");
    expectCommand({QStringLiteral("--block-user"), id}, "User '" + id + "' is now blocked\n");
    EXPECT_TRUE(listedUsers().contains(row(m_aliceId, kAlice, QStringLiteral("Alice Liddell"), true, true)));

    expectCommand({QStringLiteral("--unblock-user"), kAlice}, "User '" + kAlice + "' is now unblocked\n");
    expectCommand({QStringLiteral("--make-normal-user"), id}, "User '" + id + "' is now a regular user\n");
    // An id stays an id in the output.
    expectCommand({QStringLiteral("--change-email"), id, QStringLiteral("liddell@example.org")},
                  "User email was changed successfully.\n Old email: " + id + "\n New email: liddell@example.org\n");
    EXPECT_TRUE(listedUsers().contains(
        row(m_aliceId, QStringLiteral("liddell@example.org"), QStringLiteral("Alice Liddell"), false, false)));

    expectCommand({QStringLiteral("--delete-user"), kBob},
                  QStringLiteral("User %1 (#%2) has been deleted.\n").arg(kBob).arg(m_bobId));
    EXPECT_FALSE(listedUsers().contains(kBob));

    stop(program);
}

TEST_P(UserCommands, PasswordChangesPrintThePasswordButNeverLogIt)
{
    seedUsers();
    auto program = startRestProgram();
    seedSystemToken();
    const QString given = QStringLiteral("Given-password-42");
    const Outcome changed = runCommand({QStringLiteral("--verbose"), QStringLiteral("--change-password"), kAlice, given});
    EXPECT_EQ(changed.exitCode, 0) << changed.logText().toStdString();
    EXPECT_EQ(QString::fromUtf8(changed.out),
              "Password has been reset successfully.\n    Email: " + kAlice + "\n Password: " + given + "\n");
    // The debug log shows the request, without the password member.
    EXPECT_GE(changed.count(QStringLiteral("PATCH http://127.0.0.1:%1/api/v1/users/%2").arg(m_port).arg(m_aliceId)), 1)
        << changed.logText().toStdString();
    EXPECT_EQ(changed.count(given), 0) << changed.logText().toStdString();
    EXPECT_EQ(systemTokens(), (QStringList{"1", "1"}));

    // Without a password one is made: the default minimum length of 8 gives 10 Base64 characters.
    const Outcome made = runCommand({QStringLiteral("--verbose"), QStringLiteral("--change-password"), kAlice});
    EXPECT_EQ(made.exitCode, 0) << made.logText().toStdString();
    const QString out = QString::fromUtf8(made.out);
    const QString prefix = "Password has been reset successfully.\n    Email: " + kAlice + "\n Password: ";
    ASSERT_TRUE(out.startsWith(prefix)) << out.toStdString();
    const QString password = out.mid(prefix.size()).chopped(1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]{10}$")).match(password).hasMatch()) << out.toStdString();
    EXPECT_EQ(made.count(password), 0) << made.logText().toStdString();

    stop(program);
}

TEST_P(UserCommands, RefusedAndUnknownUsersFailWithTheirMessages)
{
    seedUsers();
    auto program = startRestProgram();
    seedSystemToken();

    expectFailure({QStringLiteral("--delete-user"), QStringLiteral("nobody@example.org")},
                  QStringLiteral("User nobody@example.org not found"));
    // A decimal id is not checked against the list; the server refuses it.
    expectFailure({QStringLiteral("--delete-user"), QStringLiteral("987654")}, QStringLiteral("REST API request failed."));
    expectFailure({QStringLiteral("--create-user"), kAlice}, "User with email " + kAlice + " exists");
    // A decimal argument counts as the user with that id.
    expectFailure({QStringLiteral("--create-admin"), QString::number(m_bobId), QStringLiteral("Pass-word-1")},
                  QStringLiteral("User with email %1 exists").arg(m_bobId));
    // The built-in System account can't be changed: the server refuses.
    expectFailure({QStringLiteral("--block-user"), QStringLiteral("1")}, QStringLiteral("REST API request failed."));
    EXPECT_EQ(systemTokens(), (QStringList{"1", "1"}));
    EXPECT_TRUE(listedUsers().contains(kBob));

    stop(program);
}

TEST_P(UserCommands, CreatedAccountsSignInWithTheGivenOrTheMadePassword)
{
    seedUsers();
    auto program = startRestProgram();
    seedSystemToken();

    const QString given = QStringLiteral("Carol-password-1");
    const Outcome carol = runCommand({QStringLiteral("--verbose"), QStringLiteral("--create-user"),
                                      QStringLiteral("carol@example.org"), given});
    EXPECT_EQ(carol.exitCode, 0) << carol.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(carol.out),
              "Created a new user:\n     Type: regular user\n    Email: carol@example.org\n Password: " + given + "\n");
    EXPECT_GE(carol.count(QStringLiteral("POST http://127.0.0.1:%1/api/v1/users").arg(m_port)), 1)
        << carol.err.toStdString();
    EXPECT_FALSE(carol.err.contains(given.toUtf8())) << carol.err.toStdString();
    EXPECT_EQ(systemTokens(), (QStringList{"1", "1"}));

    // Without a password one is made; the name is the address's part before the "@".
    const Outcome dave = runCommand({QStringLiteral("--create-admin"), QStringLiteral("dave@example.org")});
    EXPECT_EQ(dave.exitCode, 0) << dave.err.toStdString();
    const QString prefix = QStringLiteral("Created a new user:\n     Type: admin\n    Email: dave@example.org\n Password: ");
    const QString out = QString::fromUtf8(dave.out);
    ASSERT_TRUE(out.startsWith(prefix)) << out.toStdString();
    const QString made = out.mid(prefix.size()).chopped(1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]{10}$")).match(made).hasMatch()) << out.toStdString();

    // The server's refusal reaches the operator as the failed request, its answer in the error log.
    const Outcome erin = expectFailure({QStringLiteral("--create-user"), QStringLiteral("erin"), given},
                                       QStringLiteral("REST API request failed."));
    EXPECT_TRUE(erin.err.contains("Invalid email address")) << erin.err.toStdString();

    const QString listed = listedUsers();
    EXPECT_TRUE(listed.contains(QString::asprintf("%30s %30s %8s %8s\n", "carol@example.org", "carol", "user", "active")))
        << listed.toStdString();
    EXPECT_TRUE(listed.contains(QString::asprintf("%30s %30s %8s %8s\n", "dave@example.org", "dave", "admin", "active")))
        << listed.toStdString();
    // Once created, the address is taken.
    expectFailure({QStringLiteral("--create-user"), QStringLiteral("carol@example.org")},
                  QStringLiteral("User with email carol@example.org exists"));
    stop(program);

    EXPECT_TRUE(signsIn(QStringLiteral("carol@example.org"), given));
    EXPECT_TRUE(signsIn(QStringLiteral("dave@example.org"), made));
}

TEST_P(UserCommands, OfTwoCommandsTheFirstInTheDispatchOrderRuns)
{
    seedUsers();
    auto program = startRestProgram();
    seedSystemToken();

    const Outcome listed = runCommand({QStringLiteral("--create-user"), QStringLiteral("new@example.org"),
                                       QStringLiteral("--list-users")});
    EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(listed.out).startsWith(kHeader)) << listed.out.toStdString();
    // An empty user option counts as absent.
    expectCommand({QStringLiteral("--create-user"), QString(), QStringLiteral("--delete-user"), kBob},
                  QStringLiteral("User %1 (#%2) has been deleted.\n").arg(kBob).arg(m_bobId));
    expectCommand({QStringLiteral("--backup"), QStringLiteral("--block-user"), kAlice},
                  "User '" + kAlice + "' is now blocked\n");
    EXPECT_FALSE(QFileInfo::exists(m_data.file(QStringLiteral("backups"))));
    EXPECT_FALSE(listedUsers().contains(QStringLiteral("new@example.org")));

    stop(program);
}

TEST_P(UserCommands, WithoutARunningServerTheDatabaseIsNeverOpened)
{
    // The account database is out of reach: opening it would fail with another message, or retry for
    // minutes on PostgreSQL.
    Korrin::Settings s = restSettings();
    const QString missing = m_data.file(QStringLiteral("missing"));
    if (GetParam() == Store::Json)
        s.setValue(QStringLiteral("json-storage/root-dir"), missing);
    else
        s.setValue(QStringLiteral("sql/port"), int(Ferrow::TCPServerSocket::randomOpenTCPPort()));
    ASSERT_TRUE(m_data.writeConfig(s));
    const QString refused =
        QStringLiteral("Failed to connect to the Brevia Haven server at http://127.0.0.1:%1\nMaybe the server is not running?")
            .arg(m_port);
    for (const QStringList& arguments : {QStringList{QStringLiteral("--list-users")},
                                         QStringList{QStringLiteral("--reload-certs")},
                                         QStringList{QStringLiteral("--block-user"), kAlice}}) {
        // Nothing is printed before the client exists, not even the list's header.
        const Outcome outcome = expectFailure(arguments, refused);
        EXPECT_EQ(outcome.count(QStringLiteral("Check the")), 0) << outcome.logText().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_P(UserCommands, OverTlsTheLoopbackAcceptsOnlyTheServersOwnCertificate)
{
    seedUsers();
    // The server creates its self-signed certificate for the external host at start-up; the commands
    // reach it at 127.0.0.1, where only the name differs.
    auto program = startRestProgram(true);
    EXPECT_TRUE(listedUsers().contains(row(m_aliceId, kAlice, QStringLiteral("Alice"), false, false)));
    const Outcome reloaded = runCommand({QStringLiteral("--verbose"), QStringLiteral("--reload-certs")});
    EXPECT_EQ(reloaded.exitCode, 0) << reloaded.err.toStdString();
    EXPECT_GE(reloaded.count(QStringLiteral("Ignoring TLS error on loopback ctl connection")), 1) << reloaded.err.toStdString();
    EXPECT_EQ(reloaded.out, "Brevia Haven server TLS certificate was reloaded successfully\n");

    // A configuration that names another certificate does not trust the server's one.
    const TestCertificates::Identity other = TestCertificates::server("elsewhere.example", 3600, "DNS:elsewhere.example");
    ASSERT_TRUE(ProgramTest::DataFolder::writeFile(m_data.file(QStringLiteral("other.cert.pem")), other.certPem));
    ASSERT_TRUE(ProgramTest::DataFolder::writeFile(m_data.file(QStringLiteral("other.key.pem")), other.keyPem));
    Korrin::Settings foreign = restSettings(true);
    foreign.setValue(QStringLiteral("certificates/certificate-file"), m_data.file(QStringLiteral("other.cert.pem")));
    foreign.setValue(QStringLiteral("certificates/certificate-key-file"), m_data.file(QStringLiteral("other.key.pem")));
    const QString foreignConfig = m_data.file(QStringLiteral("foreign.ini"));
    ASSERT_TRUE(foreign.save(foreignConfig));
    const Outcome refused = ProgramTest::runProgram(
        {QStringLiteral("--server-config"), foreignConfig, QStringLiteral("--list-users")}, ProgramTest::baseEnvironment());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, QByteArray());
    EXPECT_TRUE(refused.err.contains("] main # REST API request failed.\n")) << refused.err.toStdString();
    EXPECT_FALSE(refused.err.contains("Ignoring TLS error")) << refused.err.toStdString();

    stop(program);
}

// The configuration of another data folder that names the running server's port, as when a program of
// a test beside it took the port a command expected closed: the command reaches that server, but its
// own account database has no token table. It fails with the database's reason in the log, and the
// running server keeps its tokens.
TEST_P(UserCommands, ACommandWhoseAccountDatabaseIsNotTheServersNamesTheMissingTokenTable)
{
    seedUsers();
    auto program = startRestProgram();
    seedSystemToken();
    const ProgramTest::DataFolder elsewhere;
    Korrin::Settings s = elsewhere.settings();
    s.setValue(QStringLiteral("system/external-url"), QStringLiteral("http://127.0.0.1:%1").arg(m_port));
    ASSERT_TRUE(elsewhere.writeConfig(s));
    const Outcome outcome = ProgramTest::runProgram(
        {QStringLiteral("--server-config"), elsewhere.configPath(), QStringLiteral("--list-users")},
        ProgramTest::baseEnvironment());
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.err.contains("] main # SQL query failed\n")) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains("[SystemRestClient::writeToken] # Failed to execute SQL query 'INSERT INTO "
                                     "access_tokens"))
        << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains("no such table: access_tokens")) << outcome.err.toStdString();
    EXPECT_FALSE(outcome.err.contains("Parameter count mismatch")) << outcome.err.toStdString();
    EXPECT_EQ(systemTokens(), (QStringList{"1", "1"}));
    stop(program);
}

INSTANTIATE_TEST_SUITE_P(Stores, UserCommands, ::testing::Values(Store::Json, Store::Postgres), ProgramTest::storeName);

// Failures that need no account database: a listener that never answers and external URLs that lead
// the loopback request astray.
class UserCommandsWithoutServer : public ::testing::Test {
protected:
    Outcome run(const Korrin::Settings& settings, const QStringList& arguments)
    {
        EXPECT_TRUE(m_data.writeConfig(settings));
        return ProgramTest::runProgram(QStringList{QStringLiteral("--server-config"), m_data.configPath()} + arguments,
                                       ProgramTest::baseEnvironment());
    }

    Korrin::Settings restSettings(quint16 port, bool tls) const
    {
        Korrin::Settings s = m_data.settings();
        s.setReverseProxyEnabled(true);
        s.setReverseProxyAddress(QStringLiteral("127.0.0.1"));
        s.setReverseProxyPort(port);
        s.setRestApiEnabled(true);
        s.setSslAccessEnabled(tls);
        return s;
    }

    ProgramTest::DataFolder m_data;
};

TEST_F(UserCommandsWithoutServer, AListenerThatNeverAnswersTimesTheServerCheckOut)
{
    // Connections complete in the listen queue, but nothing reads or answers them.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const Outcome outcome = run(restSettings(silent.serverPort(), false), {QStringLiteral("--list-users")});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, QByteArray());
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("] main # Failed to connect to the Brevia Haven server at "
                                                    "http://127.0.0.1:%1\nConnection timed out.\n")
                                         .arg(silent.serverPort())
                                         .toUtf8()))
        << outcome.err.toStdString();
}

TEST_F(UserCommandsWithoutServer, AStrayExternalUrlIsExplainedInTheMessage)
{
    // Held closed for the whole test: a program of a test running beside it could otherwise take one
    // of them and answer the command.
    const TestSupport::ClosedPort configuredPort;
    const TestSupport::ClosedPort strayPort;
    ASSERT_TRUE(configuredPort.held() && strayPort.held());
    const quint16 port = configuredPort.port();
    const quint16 stray = strayPort.port();
    struct Case
    {
        QString configured;
        QString requested;
        QString interpreted;
        QString protocol;
        QString portLine;
    };
    const QString protocolLine = QStringLiteral("\n\nMaybe the external-url protocol is wrong, current: http, suggested: https");
    const QString portLine = QStringLiteral("\n\nMaybe the external-url port is wrong, current: %1, suggested: %2");
    for (const Case& c : {
             // Written otherwise than the URL it stands for, on a plain-HTTP port of its own.
             Case{QStringLiteral("HTTP://Elsewhere.example:%1").arg(stray), QStringLiteral("http://127.0.0.1:%1").arg(stray),
                  QStringLiteral("Which is interpreted as: 'http://elsewhere.example:%1'\n").arg(stray), protocolLine,
                  portLine.arg(stray).arg(port)},
             // No port: plain HTTP's 80 is the one compared.
             Case{QStringLiteral("http://elsewhere.example"), QStringLiteral("http://127.0.0.1"), QString(), protocolLine,
                  portLine.arg(80).arg(port)},
             // Only the host differs: neither hint.
             Case{QStringLiteral("https://elsewhere.example:%1").arg(port), QStringLiteral("https://127.0.0.1:%1").arg(port),
                  QString(), QString(), QString()},
         }) {
        Korrin::Settings s = restSettings(port, true);
        s.setValue(QStringLiteral("system/external-url"), c.configured);
        const QString expected =
            QStringLiteral("] main # Failed to connect to the Brevia Haven server at ") + c.requested
            + QStringLiteral("\nMaybe the server is not running?\n\nCheck the 'system/external-url' setting in the Brevia "
                             "Haven server configuration file:\n")
            + m_data.configPath() + QStringLiteral("\n\nThe value in the file: '") + c.configured + QStringLiteral("'\n")
            + c.interpreted + QStringLiteral("If left empty, this value would be used: '")
            + s.defaultExternalURL().toString() + QStringLiteral("'") + c.protocol + c.portLine + QLatin1Char('\n');
        // Port 80 is held closed while the case runs where that is allowed; otherwise it may be in use on
        // this machine, and only a refused connection gives the message.
        std::optional<TestSupport::ClosedPort> port80;
        if (c.requested == QLatin1String("http://127.0.0.1")) {
            port80.emplace(80);
            if (!port80->held()) {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, 80);
                if (probe.waitForConnected(2000))
                    continue;
            }
        }
        const Outcome outcome = run(s, {QStringLiteral("--delete-user"), QStringLiteral("a@example.org")});
        EXPECT_EQ(outcome.exitCode, 1) << c.configured.toStdString();
        EXPECT_TRUE(QString::fromUtf8(outcome.err).contains(expected))
            << c.configured.toStdString() << "\n" << outcome.err.toStdString() << "\nexpected:\n" << expected.toStdString();
    }
}

TEST(RandomPassword, TheMinimumLengthWithinTenAndFortyFourBase64Characters)
{
    const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/]*=?$"));
    for (const auto& [minimum, length] : {std::pair{0, 10}, {8, 10}, {10, 10}, {12, 12}, {43, 43}, {44, 44}, {50, 44}}) {
        Korrin::PasswordComplexity complexity;
        complexity.minLength = minimum;
        const QString password = Brevia::randomPassword(QStringLiteral("alice@example.org"), complexity);
        EXPECT_EQ(password.size(), length) << minimum;
        EXPECT_TRUE(base64.match(password).hasMatch()) << password.toStdString();
        // 32 bytes of data end in padding.
        EXPECT_EQ(password.endsWith(QLatin1Char('=')), length == 44) << password.toStdString();
    }
    const Korrin::PasswordComplexity complexity;
    EXPECT_NE(Brevia::randomPassword(QStringLiteral("seed"), complexity),
              Brevia::randomPassword(QStringLiteral("seed"), complexity));
}

} // namespace
