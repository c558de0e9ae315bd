// --configure-db against a PostgreSQL cluster of the test's own whose superuser is "postgres", reached
// over a socket folder with peer authentication: the role and database are made, the role's password is
// stored as a SCRAM verifier and works for a login, a second run changes nothing, the configuration file
// gets its keys and mode 0640, and an ordinary user is refused.
#include "ProgramFixture.h"

#include "ferrow/TCPServerSocket.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ProgramTest::DataFolder;

const QString kPgBin = QStringLiteral("/usr/lib/postgresql/15/bin");

// Runs a command as the user postgres; true when it exits with 0.
bool asPostgres(const QStringList& command, QByteArray* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + command);
    process.waitForFinished(120000);
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A cluster in a folder of its own: superuser "postgres"; on its socket folder root and postgres log
// in as postgres by peer authentication, everything else fails there; on 127.0.0.1 logins use SCRAM.
class PrivateCluster
{
public:
    PrivateCluster()
    {
        chown(QFile::encodeName(m_dir.path()).constData(), postgresUid(), gid_t(-1));
        chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        QByteArray log;
        if (!asPostgres({kPgBin + QStringLiteral("/initdb"), QStringLiteral("--no-sync"), QStringLiteral("-D"), data(),
                         QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("--auth-local=peer"),
                         QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                         QStringLiteral("--locale=C.UTF-8")},
                        &log)) {
            m_error = QString::fromUtf8(log);
            return;
        }
        appendTo(data() + QStringLiteral("/pg_ident.conf"), "brevia root postgres\nbrevia postgres postgres\n");
        replaceIn(data() + QStringLiteral("/pg_hba.conf"), "local   all             all                                     peer",
                  "local   all             all                                     peer map=brevia");
        m_port = Ferrow::TCPServerSocket::randomOpenTCPPort();
        const QString options = QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -c unix_socket_directories='%2' -c fsync=off")
                                    .arg(m_port)
                                    .arg(m_dir.path());
        if (!asPostgres({kPgBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), data(), QStringLiteral("-l"),
                         m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("-o"), options,
                         QStringLiteral("start")},
                        &log))
            m_error = QString::fromUtf8(log);
        else
            m_started = true;
    }

    ~PrivateCluster()
    {
        for (const QString& name : QSqlDatabase::connectionNames())
            QSqlDatabase::removeDatabase(name);
        if (m_started)
            asPostgres({kPgBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), data(), QStringLiteral("-m"),
                        QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
    }

    bool started() const { return m_started; }
    const QString& error() const { return m_error; }
    QString socketFolder() const { return m_dir.path(); }
    quint16 port() const { return m_port; }

    // One text answer of a query as the superuser over the socket; empty when it fails.
    QString query(const QString& sql) const
    {
        const QString name = QUuid::createUuid().toString();
        QString answer;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setHostName(socketFolder());
            db.setPort(m_port);
            db.setUserName(QStringLiteral("postgres"));
            db.setDatabaseName(QStringLiteral("postgres"));
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(sql) && q.next())
                    answer = q.value(0).toString();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return answer;
    }

    // Whether the role logs in to the database over TCP with the password.
    bool logsIn(const QString& role, const QString& password, const QString& database) const
    {
        const QString name = QUuid::createUuid().toString();
        bool open = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setHostName(QStringLiteral("127.0.0.1"));
            db.setPort(m_port);
            db.setUserName(role);
            db.setPassword(password);
            db.setDatabaseName(database);
            open = db.open();
        }
        QSqlDatabase::removeDatabase(name);
        return open;
    }

private:
    static uid_t postgresUid()
    {
        const passwd* user = getpwnam("postgres");
        return user ? user->pw_uid : uid_t(-1);
    }
    QString data() const { return m_dir.filePath(QStringLiteral("data")); }
    static void appendTo(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        if (file.open(QIODevice::Append))
            file.write(text);
    }
    static void replaceIn(const QString& path, const QByteArray& from, const QByteArray& to)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        QByteArray text = file.readAll();
        file.close();
        text.replace(from, to);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text);
    }

    QTemporaryDir m_dir;
    quint16 m_port = 0;
    bool m_started = false;
    QString m_error;
};

class Provisioning : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "provisioning switches to the user postgres, which needs root";
        ASSERT_TRUE(m_cluster.started()) << m_cluster.error().toStdString();
        // The configuration's folder is readable by everyone, so that an ordinary user's run can read it.
        chmod(QFile::encodeName(m_data.path()).constData(), 0755);
    }

    ProgramTest::Outcome configureDb(const QStringList& runAs = {})
    {
        QProcessEnvironment environment = ProgramTest::baseEnvironment();
        environment.insert(QStringLiteral("PGHOST"), m_cluster.socketFolder());
        environment.insert(QStringLiteral("PGPORT"), QString::number(m_cluster.port()));
        const QStringList arguments{QStringLiteral("--no-crash-reporter"), QStringLiteral("--server-config"),
                                    m_data.configPath(), QStringLiteral("--configure-db")};
        if (runAs.isEmpty())
            return ProgramTest::runProgram(arguments, environment);
        // A folder the other user may write its lock file in.
        const QString tmp = m_data.file(QStringLiteral("tmp"));
        QDir().mkpath(tmp);
        chmod(QFile::encodeName(tmp).constData(), 01777);
        environment.insert(QStringLiteral("TMPDIR"), tmp);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("runuser"), runAs + QStringList{QStringLiteral("--"), ProgramTest::programPath()} + arguments);
        process.waitForFinished(60000);
        ProgramTest::Outcome outcome;
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.out = process.readAllStandardOutput();
        outcome.log = ProgramTest::logLines(process.readAllStandardError());
        return outcome;
    }

    QByteArray config() const
    {
        QFile file(m_data.configPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static mode_t modeOf(const QString& path)
    {
        struct stat info {};
        stat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 07777;
    }

    PrivateCluster m_cluster;
    DataFolder m_data;
};

TEST_F(Provisioning, FirstRunFillsTheKeysAndMakesRoleAndDatabaseASecondRunChangesNothing)
{
    ASSERT_TRUE(DataFolder::writeFile(m_data.configPath(), "[system]\nroot=/tmp\n"));
    chmod(QFile::encodeName(m_data.configPath()).constData(), 0644);
    const ProgramTest::Outcome first = configureDb();
    ASSERT_EQ(first.exitCode, 0) << first.logText().toStdString();
    const QStringList expected{
        "I configureDb # Configuring database settings in " + m_data.configPath(),
        "I configureDb # Setting database name to 'qv_brevia'",
        "I configureDb # Setting database username to 'qv_brevia'",
        "I configureDb # Generating a new database password",
        "I configureDb # Database user \"qv_brevia\" created",
        "I configureDb # Database \"qv_brevia\" created",
        "I configureDb # Database configuration done"};
    for (const QString& line : expected)
        EXPECT_EQ(first.count(line), 1) << line.toStdString() << "\n" << first.logText().toStdString();

    const Korrin::Settings written = *Korrin::Settings::load(m_data.configPath());
    const QString password = written.sqlPassword();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{12}$")).match(password).hasMatch()) << password.toStdString();
    EXPECT_EQ(written.sqlDatabaseName(), QStringLiteral("qv_brevia"));
    EXPECT_EQ(written.sqlUserName(), QStringLiteral("qv_brevia"));
    EXPECT_EQ(written.root(), QStringLiteral("/tmp"));
    EXPECT_EQ(modeOf(m_data.configPath()), mode_t(0640));
    if (!getpwnam("qv-brevia-server")) {
        EXPECT_EQ(first.count(QStringLiteral("W configureDb # Failed to find qv-brevia-server user/group")), 1);
    }
    EXPECT_EQ(first.count(password), 0) << "the password reached the log";

    // The role holds a SCRAM verifier, and the generated password logs in to the new database.
    EXPECT_TRUE(m_cluster.query(QStringLiteral("SELECT rolpassword FROM pg_authid WHERE rolname = 'qv_brevia'"))
                    .startsWith(QLatin1String("SCRAM-SHA-256$")));
    EXPECT_EQ(m_cluster.query(QStringLiteral("SELECT rolvaliduntil = 'infinity' AND rolcanlogin FROM pg_authid WHERE rolname = 'qv_brevia'")),
              QStringLiteral("true"));
    EXPECT_EQ(m_cluster.query(QStringLiteral("SELECT array_to_string(setconfig, ',') FROM pg_db_role_setting s JOIN "
                                             "pg_database d ON d.oid = s.setdatabase WHERE d.datname = 'qv_brevia'")),
              QStringLiteral("synchronous_commit=off"));
    EXPECT_TRUE(m_cluster.logsIn(QStringLiteral("qv_brevia"), password, QStringLiteral("qv_brevia")));
    EXPECT_FALSE(m_cluster.logsIn(QStringLiteral("qv_brevia"), password + QLatin1Char('x'), QStringLiteral("qv_brevia")));

    // Again: nothing is written, both exist, the password is set once more to the file's.
    chmod(QFile::encodeName(m_data.configPath()).constData(), 0600);
    const QByteArray before = config();
    const ProgramTest::Outcome second = configureDb();
    ASSERT_EQ(second.exitCode, 0) << second.logText().toStdString();
    for (const QString& line : {QStringLiteral("I configureDb # Configuration file already had sql section configured"),
                                QStringLiteral("I configureDb # Database user \"qv_brevia\" already exists"),
                                QStringLiteral("I configureDb # Database \"qv_brevia\" already exists"),
                                QStringLiteral("I configureDb # Database configuration done")})
        EXPECT_EQ(second.count(line), 1) << line.toStdString() << "\n" << second.logText().toStdString();
    EXPECT_EQ(config(), before);
    EXPECT_EQ(modeOf(m_data.configPath()), mode_t(0600));
    EXPECT_TRUE(m_cluster.logsIn(QStringLiteral("qv_brevia"), password, QStringLiteral("qv_brevia")));
}

// A name that starts and ends with a double quote stays one name, and a password with quotes one literal.
TEST_F(Provisioning, NamesAndPasswordWithQuotesReachTheServerAsOneNameAndOneLiteral)
{
    const QString database = QStringLiteral("\"x\"; DROP DATABASE postgres; \"");
    const QString role = QStringLiteral("\"role\"");
    const QString password = QStringLiteral("it's a 'password'; \\x");
    Korrin::Settings s;
    s.setSqlDatabaseName(database);
    s.setSqlUserName(role);
    s.setSqlPassword(password);
    ASSERT_TRUE(s.save(m_data.configPath()));
    const ProgramTest::Outcome outcome = configureDb();
    ASSERT_EQ(outcome.exitCode, 0) << outcome.logText().toStdString();
    EXPECT_EQ(outcome.count(QStringLiteral("I configureDb # Database user \"\"\"role\"\"\" created")), 1)
        << outcome.logText().toStdString();
    EXPECT_EQ(outcome.count(password), 0);
    EXPECT_TRUE(m_cluster.logsIn(role, password, database));
    EXPECT_EQ(m_cluster.query(QStringLiteral("SELECT count(*) FROM pg_database WHERE datname = 'postgres'")), QStringLiteral("1"));
    EXPECT_EQ(m_cluster.query(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = 'role'")), QStringLiteral("0"));
}

TEST_F(Provisioning, AnOrdinaryUserIsRefusedAtTheConnection)
{
    Korrin::Settings s;
    s.setSqlDatabaseName(QStringLiteral("qv_brevia"));
    s.setSqlUserName(QStringLiteral("qv_brevia"));
    s.setSqlPassword(QStringLiteral("secret-secret"));
    ASSERT_TRUE(s.save(m_data.configPath()));
    chmod(QFile::encodeName(m_data.configPath()).constData(), 0644);
    const ProgramTest::Outcome outcome = configureDb({QStringLiteral("-u"), QStringLiteral("nobody")});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.logText().toStdString();
    EXPECT_EQ(outcome.count(QStringLiteral("W configureDb # Failed to set the user ID to 'postgres': ")), 1)
        << outcome.logText().toStdString();
    EXPECT_EQ(outcome.count(QStringLiteral("E main # Failed to open the database: ")), 1) << outcome.logText().toStdString();
    EXPECT_EQ(m_cluster.query(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = 'qv_brevia'")), QStringLiteral("0"));
}

} // namespace
