#pragma once

#include "sql/SqlSettings.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

// A fresh PostgreSQL database on the test cluster, dropped again at destruction, so that tests
// running in parallel never share tables. The cluster is found through the environment:
//   BREVIA_TEST_PG_HOST, BREVIA_TEST_PG_PORT, BREVIA_TEST_PG_USER, BREVIA_TEST_PG_PASSWORD
// ("scripts/pg-cluster start <dir>" writes them to <dir>/env).
class PgTestDatabase {
public:
    static bool available();
    static const char* skipMessage();

    PgTestDatabase();
    ~PgTestDatabase();
    PgTestDatabase(const PgTestDatabase&) = delete;
    PgTestDatabase& operator=(const PgTestDatabase&) = delete;

    QString name() const { return m_name; }
    // Settings that reach this database as the cluster's user, in the given schema.
    Korrin::SqlSettings settings(const QString& schema = QStringLiteral("qv_brevia")) const;

    // Statements of the test itself, on its own connection to this database (test thread only).
    bool exec(const QString& sql);
    // The first column of every row; the rows of a failed query are none.
    QStringList column(const QString& sql);
    QVariant scalar(const QString& sql);
    // A further session of this database under connectionName, for the calling thread (a Qt connection
    // lives on the thread that opened it); the caller removes it.
    QSqlDatabase openSession(const QString& connectionName) const;
    // Every client session of this database but the test's own is ended by the server; how many were.
    int terminateOtherConnections();

private:
    QSqlDatabase checkConnection();

    QString m_name;
    QString m_checkConnection;
};

#define REQUIRE_POSTGRES()                                   \
    do {                                                     \
        if (!PgTestDatabase::available())                    \
            GTEST_SKIP() << PgTestDatabase::skipMessage();   \
    } while (false)
