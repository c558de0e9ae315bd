/*
 * Prepares a configuration file and a local PostgreSQL server so that both agree on one role,
 * password and database. The file comes first: missing values are filled in and saved while the
 * process still has its starting rights. It then switches to the postgres user, connects, and runs
 * its statements with the values read back from the same IniFile object. Errors that make the
 * result unusable go through fail() as exceptions, while problems with file rights or the user
 * switch are only logged. A repeated run keeps existing values and accepts an existing role or
 * database.
 */
#include "qv-brevia-server/ConfigureDb.h"

#include "accounts/AuthHandler.h"
#include "sql/PsqlConnection.h"

#include "ferrow/IniFile.h"
#include "ferrow/Trace.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

#include <libpq-fe.h>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace Brevia {

namespace {

const char* const kServiceAccount = "qv-brevia-server";

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// The result is a temporary. Its constData() is valid only until the end of the full expression,
// which is enough for the log and library calls here.
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// Fills a missing or empty key; true when it did.
bool fillKey(Ferrow::IniFile& ini, const char* key, const QString& value, const char* logLine)
{
    if (!ini.value(QString::fromLatin1(key)).toString().isEmpty())
        return false;
    ini.setValue(QString::fromLatin1(key), value);
    Ferrow::Trace::info(logLine, utf8(value).constData());
    return true;
}

// Base64 carries 6 bits per character, so 12 characters stand for 9 random bytes. The URL variant
// uses - and _ in place of + and /, and the padding is left out.
QString generatePassword()
{
    const QByteArray digest = Korrin::AuthHandler::createRandomData(QByteArray(), 12);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).left(12));
}

// Only a failed write is fatal. Mode 0640 lets the owner write and the group read, and the change
// of owner then makes the service account both.
void saveConfiguration(const Ferrow::IniFile& ini, const QString& path)
{
    if (!ini.writeToFile(path))
        fail(QStringLiteral("Failed to save changes to ") + path);
    const QByteArray file = QFile::encodeName(path);
    if (chmod(file.constData(), 0640) != 0)
        Ferrow::Trace::warning("configureDb # Failed to set configuration file permissions to 0640: %s", strerror(errno));
    // getpwnam() returns null both for an unknown name and for a failed lookup. Clearing errno
    // first tells them apart: 0 afterwards means that there is no such entry.
    errno = 0;
    const passwd* user = getpwnam(kServiceAccount);
    // The group is looked up only once the user is found, so that errno still belongs to the
    // lookup that failed.
    const group* grp = user ? getgrnam(kServiceAccount) : nullptr;
    if (!user || !grp) {
        if (errno == 0)
            Ferrow::Trace::warning("configureDb # Failed to find qv-brevia-server user/group. Will not change configuration "
                                   "file owner");
        else
            Ferrow::Trace::warning("configureDb # Failed to find qv-brevia-server user/group: %s. Will not change "
                                   "configuration file owner",
                                   strerror(errno));
        return;
    }
    if (chown(file.constData(), user->pw_uid, grp->gr_gid) != 0)
        Ferrow::Trace::warning("configureDb # Failed to set configuration file owner and group to qv-brevia-server: %s",
                               strerror(errno));
}

// For a process started as root, setuid() cannot be undone, so whatever needs root, such as the
// chown in saveConfiguration(), has to be done before this. A failure is logged and the connection
// attempt still follows.
void becomePostgres()
{
    errno = 0;
    const passwd* user = getpwnam("postgres");
    if (!user) {
        if (errno == 0)
            Ferrow::Trace::warning("configureDb # Failed to find user 'postgres'");
        else
            Ferrow::Trace::warning("configureDb # Failed to find user 'postgres': %s", strerror(errno));
        return;
    }
    if (setuid(user->pw_uid) != 0)
        Ferrow::Trace::warning("configureDb # Failed to set the user ID to 'postgres': %s", strerror(errno));
}

PGconn* connectionOf(QSqlDatabase& db)
{
    const QVariant handle = db.driver()->handle();
    // The type name is checked before the cast, because the variant's data is a PGconn* only with
    // the PostgreSQL driver. data() points at that pointer, hence the extra dereference. The
    // connection stays the driver's and must not be closed here.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        fail(QStringLiteral("Failed to open the database: no PostgreSQL connection handle"));
    return *static_cast<PGconn* const*>(handle.data());
}

// A name as one double-quoted identifier. The client library's escaping also quotes a name that already
// starts and ends with a double quote, which the driver's escaping would pass on as it stands.
QString identifier(PGconn* connection, const QString& name)
{
    // The result includes the surrounding quotes, and inner quotes are doubled: a"b becomes
    // "a""b". Callers can therefore put it into a statement directly.
    const QByteArray bytes = utf8(name);
    char* escaped = PQescapeIdentifier(connection, bytes.constData(), size_t(bytes.size()));
    if (!escaped)
        fail(QStringLiteral("Failed to open the database: ") + QString::fromUtf8(PQerrorMessage(connection)).trimmed());
    const QString text = QString::fromUtf8(escaped);
    // The library allocated the text, so it is copied into a QString first and then released with
    // PQfreemem().
    PQfreemem(escaped);
    return text;
}

// The role's password as a SCRAM-SHA-256 verifier computed by the client library, so that the clear
// text never reaches the server, its statement log or pg_stat_activity.
QString scramVerifier(PGconn* connection, const QString& password, const QString& role)
{
    char* verifier = PQencryptPasswordConn(connection, utf8(password).constData(), utf8(role).constData(), "scram-sha-256");
    if (!verifier)
        fail(QStringLiteral("Failed to set up the database user: ") + QString::fromUtf8(PQerrorMessage(connection)).trimmed());
    const QString text = QString::fromUtf8(verifier);
    PQfreemem(verifier);
    return text;
}

} // namespace

void configureDb(const QString& configPath)
{
    Ferrow::Trace::info("configureDb # Configuring database settings in %s", utf8(configPath).constData());
    Ferrow::IniFile ini;
    if (!ini.parseFile(configPath))
        fail(QStringLiteral("Failed to parse ") + configPath);
    // The |= below evaluates its right side whatever changed holds, so the user name is filled
    // even when the database name was; a short-circuiting || would skip it.
    bool changed = fillKey(ini, "sql/databasename", QStringLiteral("qv_brevia"), "configureDb # Setting database name to '%s'");
    changed |= fillKey(ini, "sql/username", QStringLiteral("qv_brevia"), "configureDb # Setting database username to '%s'");
    // Does not go through fillKey(), which would write the password to the log.
    if (ini.value(QStringLiteral("sql/password")).toString().isEmpty()) {
        ini.setValue(QStringLiteral("sql/password"), generatePassword());
        Ferrow::Trace::info("configureDb # Generating a new database password");
        changed = true;
    }
    if (changed)
        saveConfiguration(ini, configPath);
    else
        Ferrow::Trace::info("configureDb # Configuration file already had sql section configured");

    becomePostgres();
    const QVariant libraryPath = ini.value(QStringLiteral("sql/postgresql-path"));
    // The second key is consulted only when the first yields an invalid variant; a valid but empty
    // value still wins. This precedes addDatabase(), where Qt loads the QPSQL driver.
    Korrin::PsqlConnection::addPostgreSQLLibraryToPath(
        (libraryPath.isValid() ? libraryPath : ini.value(QStringLiteral("brevia-haven-sql/postgresql-path"))).toString());

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("psql"));
    // No host or password is set, which leaves libpq to its defaults. On a local socket with peer
    // authentication, the server matches this name against the process's system user, hence
    // becomePostgres() before it.
    db.setUserName(QStringLiteral("postgres"));
    if (!db.open())
        fail(QStringLiteral("Failed to open the database: ") + db.lastError().text());

    PGconn* connection = connectionOf(db);
    const QString role = ini.value(QStringLiteral("sql/username")).toString();
    const QString database = ini.value(QStringLiteral("sql/databasename")).toString();
    const QString r = identifier(connection, role);
    const QString d = identifier(connection, database);
    // ALTER ROLE takes no bound parameters, so the driver formats the verifier as a quoted string
    // literal that can be joined into the statement.
    QSqlField passwordField(QString(), QVariant::String);
    passwordField.setValue(scramVerifier(connection, ini.value(QStringLiteral("sql/password")).toString(), role));
    const QString p = db.driver()->formatValue(passwordField);

    // Each statement runs on its own without a transaction, since PostgreSQL refuses CREATE
    // DATABASE inside one. It also means that a duplicate error does not block the statements that
    // follow.
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("CREATE ROLE ") + r)) {
        // 42710 is PostgreSQL's duplicate_object. An existing role is accepted, and the ALTER ROLE
        // below then sets its password to the one in the file.
        if (query.lastError().nativeErrorCode() != QLatin1String("42710"))
            fail(QStringLiteral("Failed to create the database user: ") + query.lastError().text());
        Ferrow::Trace::info("configureDb # Database user %s already exists", utf8(r).constData());
    } else {
        Ferrow::Trace::info("configureDb # Database user %s created", utf8(r).constData());
    }
    if (!query.exec(QStringLiteral("ALTER ROLE ") + r + QStringLiteral(" WITH LOGIN VALID UNTIL 'infinity' PASSWORD ") + p))
        fail(QStringLiteral("Failed to set up the database user: ") + query.lastError().text());
    if (!query.exec(QStringLiteral("CREATE DATABASE ") + d + QStringLiteral(" WITH OWNER ") + r)) {
        // 42P04 is duplicate_database. An existing database keeps its owner, so the GRANT below is
        // what gives the role its rights there.
        if (query.lastError().nativeErrorCode() != QLatin1String("42P04"))
            fail(QStringLiteral("Failed to create the database: ") + query.lastError().text());
        Ferrow::Trace::info("configureDb # Database %s already exists", utf8(d).constData());
    } else {
        Ferrow::Trace::info("configureDb # Database %s created", utf8(d).constData());
    }
    if (!query.exec(QStringLiteral("GRANT ALL ON DATABASE ") + d + QStringLiteral(" TO ") + r))
        fail(QStringLiteral("Failed to grant database permissions: ") + query.lastError().text());
    // Commits then return before their log records are on disk: a server crash can lose the latest
    // ones but does not leave the database inconsistent. The setting applies to sessions opened
    // afterwards.
    if (!query.exec(QStringLiteral("ALTER DATABASE ") + d + QStringLiteral(" SET synchronous_commit=OFF")))
        fail(QStringLiteral("Failed to set synchronous commit off: ") + query.lastError().text());
    Ferrow::Trace::info("configureDb # Database configuration done");
}

} // namespace Brevia
