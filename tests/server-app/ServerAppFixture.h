#pragma once

#include "support/PgTestDatabase.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/PostgresStoreServer.h"

#include "server-app/CoreComponents.h"

#include "config/Settings.h"
#include "storage/sql/CoreMigrations.h"
#include "storage/sql/ServerIndexMigrations.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ServerAppTest {

enum class Store { Json, Postgres };

inline const char* storeName(Store store)
{
    return store == Store::Json ? "Json" : "Postgres";
}

// Writes text as the configuration file at path.
inline bool writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The settings of a server below root on the store, with TLS, the REST API and the reverse proxy off,
// so that this build's core runs it.
inline Korrin::Settings serverSettings(Store store, const QString& root, const PgTestDatabase* pg)
{
    Korrin::Settings s = store == Store::Json ? TestSupport::JsonStoreServer::settings(root)
                                              : TestSupport::PostgresStoreServer::settings(root, pg->settings());
    // Every document type of the data model has its tables on PostgreSQL, and the node tests' type its own.
    if (store == Store::Postgres)
        s.setDocumentTypeDirectory(QStringLiteral("quadrelle:server;quadrelle:server/db/node_test"));
    // Without the reverse proxy the sync listener's address and port are the public ones.
    s.setReverseProxyAddress(s.tcpAddress());
    s.setReverseProxyPort(s.tcpPort());
    s.setSslAccessEnabled(false);
    s.setRestApiEnabled(false);
    s.setReverseProxyEnabled(false);
    return s;
}

// The core's parts for a test server: the defaults, with the node-test tables in the PostgreSQL set.
inline BreviaServer::CoreComponents testComponents()
{
    BreviaServer::CoreComponents c = BreviaServer::CoreComponents::defaults();
    const auto defaults = c.migrations;
    c.migrations = [defaults](const Korrin::Settings& s) {
        Korrin::KorrinServer::MigrationLists lists = defaults(s);
        if (s.isSqlEnabled())
            lists.append(Korrin::nodeTestServerMigrationsPsql());
        return lists;
    };
    return c;
}

} // namespace ServerAppTest
