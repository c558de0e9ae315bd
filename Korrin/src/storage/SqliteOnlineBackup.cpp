/*
 * Copies an SQLite database into another file through the online backup API, and runs a quick
 * check on a database file. Both functions open their files through the same helper and report a
 * failure as text, an empty optional meaning success. Handles close when their owners leave scope,
 * so a backup or statement made on one has to be finished before the return.
 */
#include "storage/SqliteOnlineBackup_p.h"

#include <QFile>

#include <sqlite3.h>

namespace Korrin {

namespace {

// Closes a handle on every path out.
struct Database {
    sqlite3* handle = nullptr;
    ~Database() { sqlite3_close(handle); }
    QString error() const { return QString::fromUtf8(handle ? sqlite3_errmsg(handle) : "out of memory"); }
};

bool open(Database& db, const QString& file, int flags)
{
    return sqlite3_open_v2(QFile::encodeName(file).constData(), &db.handle, flags, nullptr) == SQLITE_OK;
}

} // namespace

std::optional<QString> copySqliteDatabase(const QString& source, const QString& target)
{
    Database from;
    Database to;
    if (!open(from, source, SQLITE_OPEN_READONLY))
        return from.error();
    if (!open(to, target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))
        return to.error();
    sqlite3_backup* backup = sqlite3_backup_init(to.handle, "main", from.handle, "main");
    if (!backup)
        return to.error();
    int rc = SQLITE_OK;
    // Pages in steps; a source busy with a write is retried for up to 30 s before the copy fails.
    int busyWaits = 0;
    do {
        rc = sqlite3_backup_step(backup, 256);
        // Waits are counted over the whole copy, not reset by a step that succeeds: 1500 waits of
        // 20 ms make the 30 s.
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++busyWaits <= 1500)
            sqlite3_sleep(20);
        else if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            break;
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        return QString::fromUtf8(sqlite3_errstr(rc));
    return std::nullopt;
}

std::optional<QString> checkSqliteDatabase(const QString& file)
{
    Database db;
    if (!open(db, file, SQLITE_OPEN_READONLY))
        return db.error();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.handle, "PRAGMA quick_check", -1, &statement, nullptr) != SQLITE_OK)
        return db.error();
    std::optional<QString> problem;
    // A database without problems yields the single row "ok"; otherwise the first row's text
    // describes a problem and becomes the result.
    if (sqlite3_step(statement) != SQLITE_ROW)
        problem = db.error();
    else if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
             !text || qstrcmp(text, "ok") != 0)
        problem = QString::fromUtf8(text ? text : "no result");
    sqlite3_finalize(statement);
    return problem;
}

} // namespace Korrin
