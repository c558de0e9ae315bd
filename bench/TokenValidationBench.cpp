// Token validations per second on the account database of the JSON store (SQLite): a presented
// token's stored hash checked against `access_tokens` and its owner loaded, one validation after
// the other through the database thread's prepared statements; and the whole validation of a plain
// token, which first runs bcrypt (cost 4) on the background pool.
#include "accounts/AccountHost.h"
#include "accounts/AuthHandler.h"
#include "accounts/UserManager.h"
#include "core/QuadrelleRoot.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/SqlSettings.h"
#include "sql/SqliteConnection.h"

#include "ferrow/BGThreadExecutor.h"
#include "futures/InlineExecutor.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// The server as the account services see it: default settings, no index, work inline.
class BenchHost : public Korrin::AccountHost {
public:
    Korrin::Settings settings() const override { return {}; }
    Futures::Executor* mainThreadExecutor() const override { return &Futures::InlineExecutor::instance(); }
    Korrin::AuditLog* auditLog() const override { return nullptr; }
    bool hasServerDocuments() const override { return true; }
    bool hasServerIndex() const override { return true; }
    bool hasHomeFolder(int) const override { return false; }
    void createHomeFolder(const Korrin::User&) override {}
    void renameHomeFolder(const Korrin::User&) override {}
    void deleteUserContent(int) override {}
    std::shared_ptr<Korrin::PermissionNode> findIndexNode(const QByteArray&) const override { return nullptr; }
    std::shared_ptr<Korrin::PermissionNode> findIndexNodeForCanvas(const QByteArray&) const override { return nullptr; }
};

// An account database with one user and one API token of that user.
struct Accounts {
    Accounts()
    {
        connection = std::make_shared<Korrin::SqliteConnection>(dir.path() + QStringLiteral("/users.db"));
        connection->init(Korrin::SqlSettings(), {Korrin::coreServerMigrationsSqlite()});
        users = std::make_unique<Korrin::UserManager>(host, connection.get());
        Korrin::UserFields fields;
        fields.fullName = QStringLiteral("Bench");
        fields.email = QStringLiteral("bench@example.org");
        const Korrin::User user = users->createUser(fields).get();
        Korrin::AuthHandler::Services services;
        services.host = &host;
        services.users = users.get();
        services.connection = connection.get();
        services.passwordExecutor = Ferrow::BGThreadExecutor::instance().get();
        auth = std::make_unique<Korrin::AuthHandler>(services);
        hash = Korrin::TokenHash(plainToken);
        Futures::via(connection.get(), [this, id = user.id] {
            QSqlQuery insert(connection->database());
            insert.prepare(QStringLiteral("INSERT INTO access_tokens (token_hash, user_id, description) VALUES (?, ?, 'bench')"));
            insert.addBindValue(hash.text());
            insert.addBindValue(id);
            insert.exec();
        }).get();
    }
    ~Accounts()
    {
        auth.reset();
        users.reset();
        connection->stop();
    }

    QTemporaryDir dir;
    BenchHost host;
    std::shared_ptr<Korrin::SqliteConnection> connection;
    std::unique_ptr<Korrin::UserManager> users;
    std::unique_ptr<Korrin::AuthHandler> auth;
    const QString plainToken = QStringLiteral("bench-token-0123456789abcdefghijklmnopqrstu");
    Korrin::TokenHash hash;
};

void BM_ValidateTokenHash(benchmark::State& state)
{
    Accounts accounts;
    for (auto _ : state)
        benchmark::DoNotOptimize(accounts.auth->validateTokenHash(accounts.hash).get().user.id);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValidateTokenHash)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ValidatePlainToken(benchmark::State& state)
{
    Korrin::ServerDocumentPassword::setHashComplexity(4);
    Accounts accounts;
    for (auto _ : state)
        benchmark::DoNotOptimize(accounts.auth->validateToken(accounts.plainToken).get().user.id);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValidatePlainToken)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    Korrin::setupQuadrelleSearchPath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
