#pragma once

// A data folder with the configuration of a server on the JSON store or on a database of the PostgreSQL
// test cluster at a free TCP port, a document seeded by a server of the core library, and the program
// started on it.
#include "support/server/TcpDocumentClient.h"
#include "ProgramFixture.h"

#include "support/PgTestDatabase.h"
#include "server-app/CoreComponents.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/PostgresStoreServer.h"

#include "documents/ServerDocument.h"
#include "server/KorrinServer.h"
#include "storage/sql/CoreMigrations.h"
#include "storage/sql/ServerIndexMigrations.h"

#include "ferrow/TCPServerSocket.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>

namespace ProgramTest {

enum class Store { Json, Postgres };

class StoreFixture : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override
    {
        if (GetParam() == Store::Postgres) {
            REQUIRE_POSTGRES();
            m_pg.emplace();
        }
        m_port = Ferrow::TCPServerSocket::randomOpenTCPPort();
        ASSERT_NE(m_port, 0);
        ASSERT_TRUE(m_data.writeConfig(settings()));
    }

    Korrin::Settings settings() const { return settingsFor(m_data, m_port); }

    // The configuration of a data folder on the fixture's store: on PostgreSQL the fixture's database and
    // schema, whichever folder it is.
    Korrin::Settings settingsFor(const DataFolder& folder, quint16 port) const
    {
        Korrin::Settings s = folder.settings(port);
        if (GetParam() == Store::Postgres) {
            const Korrin::Settings sql = TestSupport::PostgresStoreServer::settings(folder.path(), m_pg->settings());
            for (const char* key : {"sql/hostname", "sql/port", "sql/username", "sql/password", "sql/databasename",
                                    "sql/databaseschema"})
                s.setValue(QString::fromLatin1(key), sql.value(QString::fromLatin1(key), QVariant()));
            s.setSqlEnabled(true);
            s.setJsonStorageEnabled(false);
            // The database holds the data model's tables and the node tests' ones.
            s.setDocumentTypeDirectory(QStringLiteral("quadrelle:server;quadrelle:server/db/node_test"));
        }
        return s;
    }

    // A server of the core library on the fixture's configuration and store, not started.
    std::shared_ptr<Korrin::KorrinServer> libraryServer() const
    {
        const Korrin::Settings s = settings();
        Korrin::KorrinServer::MigrationLists lists = GetParam() == Store::Json
                                                         ? TestSupport::JsonStoreServer::migrations(s)
                                                         : BreviaServer::CoreComponents::defaults().migrations(s);
        if (GetParam() == Store::Postgres)
            lists.append(Korrin::nodeTestServerMigrationsPsql());
        return TestSupport::JsonStoreServer::create(s, lists);
    }

    // A stored document of the node tests' type, written by a server of this library on the same
    // configuration, which then stops; the node tests' tables come with it on PostgreSQL.
    QByteArray seedDocument() { return seedDocuments(1).value(0); }

    // count such documents, named "d0", "d1", ..., written by one server.
    QByteArrayList seedDocuments(int count)
    {
        auto server = libraryServer();
        EXPECT_TRUE(server->start());
        QByteArrayList ids;
        for (int i = 0; i < count; ++i) {
            const auto document = TestSupport::JsonStoreServer::storeDocument(*server, TestSupport::kNodeTestDocumentType,
                                                                              count == 1 ? QStringLiteral("shared")
                                                                                         : QStringLiteral("d%1").arg(i));
            EXPECT_NE(document, nullptr);
            if (document)
                ids.append(document->id());
        }
        server->stop();
        return ids;
    }

    std::unique_ptr<RunningProgram> startProgram()
    {
        auto program = std::make_unique<RunningProgram>(
            QStringList{QStringLiteral("--server-config"), m_data.configPath()}, ProgramTest::baseEnvironment(),
            m_data.logFolder());
        EXPECT_TRUE(program->waitForLog(QStringLiteral("start complete"))) << ProgramTest::logFiles(m_data.logFolder()).toStdString();
        return program;
    }

    // A run of the program on the configuration with further arguments.
    Outcome runCommand(const QStringList& arguments)
    {
        clearLogs();
        return runProgram(QStringList{QStringLiteral("--server-config"), m_data.configPath()} + arguments,
                          baseEnvironment(), m_data.logFolder());
    }

    // Starts the program, adds a node of the name under the document's root through a client, stops it.
    void addNodeThroughProgram(const QByteArray& id, const QByteArray& name)
    {
        clearLogs();
        auto program = startProgram();
        {
            TestSupport::TcpDocumentClient client(url());
            ASSERT_TRUE(client.subscribe(id));
            client.addNode(name);
            ASSERT_TRUE(client.flush());
        }
        program->signal(SIGTERM);
        EXPECT_EQ(program->finish().exitCode, 0);
    }

    // The names of the root's children as a client of the started program reads them.
    QStringList childNamesThroughProgram(const QByteArray& id)
    {
        clearLogs();
        QStringList names;
        auto program = startProgram();
        {
            TestSupport::TcpDocumentClient client(url());
            EXPECT_TRUE(client.subscribe(id));
            if (client.document)
                for (Ostrel::Attribute* child : client.document->documentRoot()->attributes())
                    if (dynamic_cast<Korrin::Element*>(child))
                        names << QString::fromUtf8(child->name());
        }
        program->signal(SIGTERM);
        EXPECT_EQ(program->finish().exitCode, 0);
        names.sort();
        return names;
    }

    // The settings with the reverse proxy on the fixture's port, which clients use, and the REST API behind
    // it; the core moves the sync server itself to a free loopback port behind the proxy.
    Korrin::Settings proxySettings() const
    {
        Korrin::Settings s = settings();
        s.setReverseProxyEnabled(true);
        s.setReverseProxyAddress(QStringLiteral("127.0.0.1"));
        s.setReverseProxyPort(m_port);
        s.setRestApiEnabled(true);
        return s;
    }
    void writeProxyConfig() { ASSERT_TRUE(m_data.writeConfig(proxySettings())); }

    QUrl url() const { return QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(m_port)); }

    // Removes the log of a finished run, so that the next run's log is read alone.
    void clearLogs() { QDir(m_data.logFolder()).removeRecursively(); }

    std::optional<PgTestDatabase> m_pg;
    DataFolder m_data;
    quint16 m_port = 0;
};

inline std::string storeName(const ::testing::TestParamInfo<Store>& info)
{
    return info.param == Store::Json ? "Json" : "Postgres";
}

} // namespace ProgramTest
