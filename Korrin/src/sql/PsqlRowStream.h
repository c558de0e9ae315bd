#pragma once

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace Korrin {

class PsqlConnection;

// One statement run straight on the connection's libpq session, with text parameters, its rows
// read one at a time in text form: the cells are read in place, without the driver's per-cell
// variants, and only one row is held in memory. Worker thread of the connection only.
class PsqlRowStream {
public:
    // Sends the statement ("$1", "$2", ... for the parameters; a null QByteArray binds NULL).
    PsqlRowStream(PsqlConnection& connection, const QByteArray& sql, const std::vector<QByteArray>& parameters,
                  const char* caller);
    // Reads and drops what is left of the result, so the session is free for the next statement.
    ~PsqlRowStream();
    PsqlRowStream(const PsqlRowStream&) = delete;
    PsqlRowStream& operator=(const PsqlRowStream&) = delete;

    // The next row; false at the end and on failure. After a failure the rest of the result is read
    // and dropped, so the session stays usable.
    bool next();
    // False when the statement failed, before its first row or after some (logged with the caller's
    // name); true until then.
    bool ok() const { return !m_failed; }

    // Of the current row.
    int columns() const;
    // The PostgreSQL type of the column (a domain reports its base type).
    uint32_t columnType(int column) const;
    bool isNull(int column) const;
    // The cell's text; empty for NULL.
    std::string_view text(int column) const;

private:
    struct Clear {
        void operator()(pg_result* result) const;
    };
    void fail(const char* error);

    pg_conn* m_connection = nullptr;
    QByteArray m_sql;
    const char* m_caller;
    std::unique_ptr<pg_result, Clear> m_row;
    bool m_failed = false;
    bool m_done = true;
};

} // namespace Korrin
