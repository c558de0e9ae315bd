/*
 * Runs pg_dump and psql as child processes to save and restore a database, and uses direct
 * connections to clean, check and query it. The dump and load methods set a program on a new
 * QProcess and pass it to executePgProcess(), which adds the connection arguments from
 * commonPgArgs(), waits for the end and turns errors into exceptions. A dump is tested by
 * validateDbDump() before a restore relies on it, and verifyDb() belongs after the load, when the
 * tables exist.
 */
#include "storage/ServerBackupPSQL.h"

#include "storage/BackupError.h"
#include "sql/PsqlConnection.h"
#include "sql/SqlSchemaCleaner.h"

#include "ferrow/Trace.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <optional>

namespace Korrin {

namespace {

// In bytes. dumpDb() and validateDbDump() share this limit, so a dump too small to restore is
// refused when it is made: 19999 bytes fail, 20000 pass.
constexpr qint64 kMinimumDumpSize = 20000;
// The last line pg_dump writes to a plain dump; a file without it was cut short.
constexpr char kDumpCompleteMark[] = "-- PostgreSQL database dump complete";

// Doubles the quotes inside the name and wraps it, so that PostgreSQL takes it literally and keeps
// its case: my"db becomes "my""db".
QString quotedIdentifier(const QString& name)
{
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// Blank lines and lines that mention plpgsql are passed over. A single other line fails the run,
// even a mere notice, so callers have to keep the programs quiet, as replaceDb() does.
bool hasErrorLines(const QString& errorOutput)
{
    const QStringList lines = errorOutput.split(QLatin1Char('\n'));
    for (const QString& line : lines)
        if (!line.trimmed().isEmpty() && !line.contains(QLatin1String("plpgsql")))
            return true;
    return false;
}

bool endsWithCompleteMark(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The mark need not be the very last text, so the tail is searched instead of compared. Of a
    // 20000-byte file the bytes from offset 19744 on are read; a file of up to 256 bytes is read
    // whole.
    const qint64 tail = 256;
    if (file.size() > tail)
        file.seek(file.size() - tail);
    return file.readAll().contains(kDumpCompleteMark);
}

} // namespace

ServerBackupPSQL::ServerBackupPSQL(const Settings& settings) : m_settings(settings) {}

QString ServerBackupPSQL::sqlFilename(const QString& path)
{
    return path + QStringLiteral("/db_dump.sql");
}

QString ServerBackupPSQL::executableWithPath(const QString& tool)
{
    return tool;
}

// An empty user or host and a port of 0 add no argument, which leaves the client program to its
// defaults. With user u, port 5433, schema s and database d, pg_dump gets -U u -p 5433 --no-acl
// --schema=s -d d -w, and psql gets -U u -p 5433 -d d -w.
QStringList ServerBackupPSQL::commonPgArgs(const QString& program, QProcessEnvironment& environment) const
{
    QStringList args;
    if (!m_settings.sqlUserName().isEmpty())
        args << QStringLiteral("-U") << m_settings.sqlUserName();
    if (m_settings.sqlPort() != 0)
        args << QStringLiteral("-p") << QString::number(m_settings.sqlPort());
    if (!m_settings.sqlHost().isEmpty())
        args << QStringLiteral("-h") << m_settings.sqlHost();
    if (!m_settings.sqlPassword().isEmpty())
        environment.insert(QStringLiteral("PGPASSWORD"), m_settings.sqlPassword());
    // psql does not accept these options. Searching within the name also matches a program given
    // with its directory.
    if (program.contains(QLatin1String("pg_dump")) || program.contains(QLatin1String("pg_restore"))) {
        args << QStringLiteral("--no-acl");
        if (!m_settings.sqlSchemaName().isEmpty())
            args << QStringLiteral("--schema=") + m_settings.sqlSchemaName();
    }
    if (m_settings.sqlDatabaseName().isEmpty())
        throw BackupError(QStringLiteral("Database name is not defined in the settings"));
    // -w forbids a password prompt, so a missing password makes the program fail instead of
    // waiting for input; executePgProcess() would wait with it without limit.
    args << QStringLiteral("-d") << m_settings.sqlDatabaseName() << QStringLiteral("-w");
    return args;
}

void ServerBackupPSQL::executePgProcess(QProcess& process, const QStringList& extraArgs) const
{
    const QString program = process.program();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // May add the password to the environment, so this has to come before the environment is set
    // on the process.
    const QStringList args = commonPgArgs(program, environment) + extraArgs;
    process.setArguments(args);
    process.setProcessEnvironment(environment);

    std::optional<QString> processError;
    // Connected before start(), so that a program that cannot be started is reported too. The
    // first error is kept. The handler refers to locals of this call and stays connected, so each
    // run needs a QProcess of its own.
    QObject::connect(&process, &QProcess::errorOccurred, [&](QProcess::ProcessError error) {
        if (processError)
            return;
        switch (error) {
        case QProcess::FailedToStart:
            processError = QStringLiteral("Could not start ") + program;
            break;
        case QProcess::Crashed:
            processError = program + QStringLiteral(" crashed");
            break;
        case QProcess::Timedout:
            break;
        default:
            processError = QStringLiteral("QProcess error %1").arg(int(error));
        }
    });

    process.start(QIODevice::ReadWrite);
    Ferrow::Trace::info("Executing: %s %s", program.toUtf8().constData(), args.join(QLatin1Char(' ')).toUtf8().constData());
    // A large dump or load may take long; the programs are waited for to their end.
    const bool finished = process.waitForFinished(-1);
    if (processError)
        throw BackupError(*processError);

    // Checked before the exit code because this text says what went wrong, and because psql
    // without ON_ERROR_STOP, as loadDb() runs it, can end with exit code 0 after failed
    // statements.
    const QString errorOutput = QString::fromLocal8Bit(process.readAllStandardError());
    if (hasErrorLines(errorOutput))
        throw BackupError(QStringLiteral("There were errors, when running %1: %2").arg(program, errorOutput));
    if (finished && process.exitCode() != 0)
        throw BackupError(QStringLiteral("%2 failed, exit code %1").arg(process.exitCode()).arg(program));
    if (!finished)
        throw BackupError(QStringLiteral("Could not run %1 to store SQL").arg(program));
}

void ServerBackupPSQL::dumpDb(const QString& file) const
{
    QProcess process;
    process.setProgram(executableWithPath(QStringLiteral("pg_dump")));
    // --no-owner leaves out the ownership commands, so a different database user can load the
    // dump.
    executePgProcess(process, {QStringLiteral("--no-owner"), QStringLiteral("-f"), file});
    const QFileInfo info(file);
    if (!info.exists())
        throw BackupError(QStringLiteral("Could not store SQL data to \"%1\"").arg(file));
    if (info.size() < kMinimumDumpSize)
        throw BackupError(QStringLiteral("Too small SQL data in \"%1\"").arg(file));
    Ferrow::Trace::info("Stored server SQL data to \"%s\"", file.toUtf8().constData());
}

// Uses no surrounding transaction, so statements that succeed stay in effect even when others fail
// and the call throws.
void ServerBackupPSQL::loadDb(const QString& file) const
{
    QProcess process;
    process.setProgram(executableWithPath(QStringLiteral("psql")));
    executePgProcess(process, {QStringLiteral("-f"), file});
}

void ServerBackupPSQL::replaceDb(const QString& file) const
{
    // psql runs the -c and -f parts in the given order in one session, so the settings and the
    // drop precede the load. ON_ERROR_STOP ends it at the first failing statement with a nonzero
    // exit code. The raised message level silences the notices of DROP SCHEMA, which
    // hasErrorLines() would take for errors.
    QStringList args{QStringLiteral("--single-transaction"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                     QStringLiteral("-c"), QStringLiteral("SET client_min_messages TO WARNING;")};
    const QString schema = m_settings.sqlSchemaName();
    // Without a configured schema nothing is dropped, and the dump is loaded into the database as
    // it stands.
    if (!schema.isEmpty())
        args << QStringLiteral("-c") << QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE;").arg(quotedIdentifier(schema));
    args << QStringLiteral("-f") << file;
    QProcess process;
    process.setProgram(executableWithPath(QStringLiteral("psql")));
    executePgProcess(process, args);
}

void ServerBackupPSQL::validateDbDump(const QFileInfo& file) const
{
    if (!file.isReadable())
        throw BackupError(QStringLiteral("Source SQL data file \"%1\" is not readable").arg(file.fileName()));
    if (file.size() < kMinimumDumpSize)
        throw BackupError(QStringLiteral("Too small source SQL data in \"%1\"").arg(file.fileName()));
    // Catches what the size cannot show: a large dump that was cut short passes the limit but
    // lacks the closing line.
    if (!endsWithCompleteMark(file.absoluteFilePath()))
        throw BackupError(QStringLiteral("Source SQL data file \"%1\" is incomplete").arg(file.fileName()));
}

void ServerBackupPSQL::cleanDb() const
{
    SqlSchemaCleaner cleaner(SqlSchemaCleaner::Mode::Drop);
    if (!cleaner.init(SqlSettings(m_settings), {}))
        throw BackupError(QStringLiteral("Could not clean up the existing SQL"));
    Ferrow::Trace::info("Removed existing data in schema %s", m_settings.sqlSchemaName().toUtf8().constData());
}

void ServerBackupPSQL::verifyDb() const
{
    PsqlConnection connection;
    // The required tables have to be set before init(), whose result is the whole check.
    connection.setRequiredTables({QStringLiteral("nodes"), QStringLiteral("documents"), QStringLiteral("asset_files")});
    if (!connection.init(SqlSettings(m_settings), {}))
        throw BackupError(QStringLiteral("SQL stucture verification failed. The data may be corrupted"));
}

QSet<QByteArray> ServerBackupPSQL::usedCompleteAssets() const
{
    QSet<QByteArray> hashes;
    QString errorText;
    // Tells an empty answer from a failed one: with no verified rows the set stays empty, but this
    // becomes true.
    bool queried = false;
    PsqlConnection connection;
    // Queued first, so it runs right after the connection's own start-up.
    connection.add([&] {
        QSqlQuery query(connection.database());
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT public_hash FROM asset_files WHERE verified"))) {
            errorText = query.lastError().text();
            return;
        }
        // The column holds hex text and the set holds raw bytes: "0aff" becomes the two bytes 0x0a
        // and 0xff.
        while (query.next())
            hashes.insert(QByteArray::fromHex(query.value(0).toString().toLatin1()));
        queried = true;
    });
    const bool started = connection.init(SqlSettings(m_settings), {});
    // The queued job writes to locals of this method by reference, so the connection is stopped
    // before they are read.
    connection.stop();
    if (!started || !queried)
        throw BackupError(QStringLiteral("Failed to read asset information from the DB: %1").arg(errorText));
    return hashes;
}

} // namespace Korrin
