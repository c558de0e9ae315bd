#pragma once

#include "support/PgTestDatabase.h"
#include "support/QtPrintTo.h"
#include "SqlTestSupport.h"

#include "ferrow/TemporaryDir.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/PsqlConnection.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// A migrated database with the node test tables: test_nodes (label, count, ratio, enabled,
// position vector2f, picture asset) inheriting nodes, and test_child_nodes (colors color[],
// path bezier_node[]) inheriting test_nodes. Statements of the test run on the connection's worker.
class NodeTablesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_POSTGRES();
        db = std::make_unique<PgTestDatabase>();
        connection = std::make_unique<Korrin::PsqlConnection>();
        ASSERT_TRUE(connection->init(db->settings(), {Korrin::coreServerMigrationsPsql(assets.path()),
                                                      Korrin::nodeTestServerMigrationsPsql()}));
    }

    void TearDown() override
    {
        connection.reset();
        db.reset();
    }

    // Runs one statement on the worker, values bound by position.
    bool exec(const QString& sql, const QVariantList& values = {})
    {
        return onWorker(*connection, [&] {
            QSqlQuery query(connection->database());
            // The driver prepares on the server, which prepares no schema changes.
            if (values.isEmpty())
                return query.exec(sql);
            query.prepare(sql);
            for (const QVariant& value : values)
                query.addBindValue(value);
            return query.exec();
        });
    }

    // The first column of every row, as text.
    QStringList column(const QString& sql, const QVariantList& values = {})
    {
        return onWorker(*connection, [&] {
            QSqlQuery query(connection->database());
            query.prepare(sql);
            for (const QVariant& value : values)
                query.addBindValue(value);
            QStringList rows;
            if (!query.exec())
                rows.append(QStringLiteral("<failed>"));
            while (query.next())
                rows.append(query.isNull(0) ? QStringLiteral("<null>") : query.value(0).toString());
            return rows;
        });
    }

    // A node row in the table: id, host id (empty for NULL), document id.
    bool addNode(const QString& table, const QString& id, const QString& host, const QString& document = "doc")
    {
        return exec(QStringLiteral("INSERT INTO %1 (id, host_node_id, document_id, name, type) VALUES (?, ?, ?, ?, ?)")
                        .arg(table),
                    {id, host.isEmpty() ? QVariant(QVariant::String) : QVariant(host), document, id, table});
    }

    Ferrow::TemporaryDir assets;
    std::unique_ptr<PgTestDatabase> db;
    std::unique_ptr<Korrin::PsqlConnection> connection;
};
