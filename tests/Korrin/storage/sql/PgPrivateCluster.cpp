/*
 * Starts and stops a PostgreSQL server by running one script with a command and the cluster's
 * folder. The constructor runs "start" and reads port, user and password from the env file in that
 * folder; settings() hands them on, and the destructor runs "stop". The port is stored last, so a
 * start that fails on the way leaves it 0 and isRunning() false.
 */
#include "PgPrivateCluster.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

namespace {

QString clusterScript()
{
    return QStringLiteral(BREVIA_DATA_DIR "/../scripts/pg-cluster");
}

} // namespace

// Process id and eight zero-padded hex digits keep the folders of parallel runs apart: the number
// 48879 is written 0000beef.
PgPrivateCluster::PgPrivateCluster()
    // Directly under the temporary folder: the server's own user must reach it.
    : m_dir(QDir::tempPath()
            + QStringLiteral("/brevia-pg-%1-%2")
                  .arg(QCoreApplication::applicationPid())
                  .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')))
{
    if (!script(QStringLiteral("start")))
        return;
    QFile env(m_dir + QStringLiteral("/env"));
    if (!env.open(QIODevice::ReadOnly))
        return;
    int port = 0;
    for (const QByteArray& line : env.readAll().split('\n')) {
        // For "export BREVIA_TEST_PG_PORT=5433" mid(7) drops "export ", and the split at the first
        // equals sign leaves later ones in the value.
        const QByteArray assignment = line.startsWith("export ") ? line.mid(7) : line;
        const int equals = assignment.indexOf('=');
        const QByteArray key = assignment.left(equals);
        const QString value = QString::fromUtf8(assignment.mid(equals + 1));
        if (key == "BREVIA_TEST_PG_PORT")
            port = value.toInt();
        else if (key == "BREVIA_TEST_PG_USER")
            m_user = value;
        else if (key == "BREVIA_TEST_PG_PASSWORD")
            m_password = value;
    }
    m_port = port;
}

PgPrivateCluster::~PgPrivateCluster()
{
    // Runs after a failed start too, as the constructor returns normally then.
    script(QStringLiteral("stop"));
}

Korrin::SqlSettings PgPrivateCluster::settings() const
{
    Korrin::SqlSettings s;
    s.setSqlHost(QStringLiteral("127.0.0.1"));
    s.setSqlPort(m_port);
    s.setSqlUserName(m_user);
    s.setSqlPassword(m_password);
    s.setSqlDatabaseName(QStringLiteral("postgres"));
    return s;
}

bool PgPrivateCluster::pause()
{
    return script(QStringLiteral("pause"));
}

bool PgPrivateCluster::resume()
{
    return script(QStringLiteral("resume"));
}

// Success needs an end within two minutes, a normal exit and exit code 0. The script's error
// output goes to that of the test.
bool PgPrivateCluster::script(const QString& command) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(clusterScript(), {command, m_dir});
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
