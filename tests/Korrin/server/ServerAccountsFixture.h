#pragma once

#include "accounts/AuthHandler.h"
#include "accounts/UserManager.h"
#include "server/KorrinServer.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/SqlConnection.h"
#include "support/PgTestDatabase.h"
#include "support/RecordingDocumentStorage.h"
#include "support/WaitFor.h"
#include "support/accounts/AccountTestSupport.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/PostgresStoreServer.h"
#include "support/server/RecordingClientConnection.h"

#include "accounts/ServerDocumentPassword.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

enum class AccountStore { Json, Postgres };

inline const char* storeName(AccountStore store)
{
    return store == AccountStore::Json ? "Json" : "Postgres";
}

// A server started by the library's default components on the JSON store's SQLite account database
// or on a fresh database of the PostgreSQL test cluster, with real account services. The document
// store records only (its own helpers build the stores), and the server index is a stand-in that
// accepts every home folder.
class ServerAccountsFixture {
public:
    explicit ServerAccountsFixture(AccountStore store) : m_store(store)
    {
        MigrationLists lists;
        Korrin::Settings settings;
        if (store == AccountStore::Json) {
            settings = TestSupport::JsonStoreServer::settings(m_root.path());
            lists = TestSupport::JsonStoreServer::migrations(settings);
        } else {
            m_pg.emplace();
            settings = TestSupport::PostgresStoreServer::settings(m_root.path(), m_pg->settings());
            lists = {Korrin::coreServerMigrationsPsql(settings.assetDir())};
        }
        settings.setDocumentTypeDirectory(QString());
        server = Korrin::KorrinServer::create(settings, lists, nullptr, nullptr);
        Korrin::ServerComponents components = Korrin::ServerComponents::defaults();
        components.makeStorage = [this](Korrin::KorrinServer&, Korrin::ServerComponents::StorageKind) {
            storage = std::make_shared<TestSupport::RecordingDocumentStorage>();
            return storage;
        };
        components.makeConnection = TestSupport::RecordingClientConnection::factory(&connections);
        components.indexAccess.hasServerIndex = [] { return true; };
        components.indexAccess.createHomeFolder = [](const Korrin::User&) {};
        server->setComponents(components);
    }

    ~ServerAccountsFixture()
    {
        connections.clear();
        server.reset();
        Korrin::ServerDocumentPassword::setHashComplexity(12);
    }

    using MigrationLists = Korrin::KorrinServer::MigrationLists;

    // Waits on the main thread, serving its events, for a future whose steps may need it.
    template <typename T>
    T await(Futures::Future<T>&& future)
    {
        TestSupport::waitFor([&] { return future.isReady(); });
        return std::move(future).get();
    }

    Korrin::User createUser(const QString& email, const QString& password)
    {
        return await(server->userManager()->createUser(
            AccountTests::userFields(QStringLiteral("User %1").arg(email), email, password)));
    }

    // Runs a statement on the server's SQL connection; false when it fails.
    bool exec(const QString& sql)
    {
        Korrin::SqlConnection* connection = server->sqlConnection().get();
        return Futures::via(connection, [connection, sql] {
                   QSqlQuery query(connection->database());
                   return query.exec(sql);
               })
            .get();
    }

    QTemporaryDir m_root;
    AccountStore m_store;
    std::optional<PgTestDatabase> m_pg;
    std::shared_ptr<Korrin::KorrinServer> server;
    std::shared_ptr<TestSupport::RecordingDocumentStorage> storage;
    std::vector<std::shared_ptr<TestSupport::RecordingClientConnection>> connections;
};
