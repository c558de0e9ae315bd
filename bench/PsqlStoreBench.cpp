// Node storage on one PostgreSQL connection, as the document store drives it: attribute changes
// queued one statement per task, and the rows of a 100k-node document read back and turned into
// serialised values, and the full cold load of that document into the live model. Needs a server: run as 'scripts/pg-cluster run <build>/bench/PsqlStoreBench'.
#include "sql/SqlTableNames.h"
#include "brisko/BundleCore.h"
#include "brisko/TypeRegistry.h"
#include "brisko/ValueTypeId.h"
#include "core/MainThreadExecutor.h"
#include "core/QuadrelleRoot.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "ferrow/TemporaryDir.h"
#include "futures/Future.h"
#include "storage/sql/CoreMigrations.h"
#include "storage/sql/DocumentStoragePSQL.h"
#include "sql/PreparedSqlQueries.h"
#include "sql/PsqlColumnDecoder.h"
#include "sql/PsqlConnection.h"
#include "storage/sql/PsqlNodeStatements.h"
#include "storage/sql/PsqlStoreHost.h"
#include "sql/PsqlRowStream.h"
#include "sql/SqlCompositeValues.h"
#include "sql/SqlHelpers.h"
#include "sql/SqlSchemaCleaner.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

using namespace Korrin;

namespace {

constexpr int kNodes = 100000;
const QByteArray kTable = "test_child_nodes";

SqlSettings settings()
{
    SqlSettings s;
    s.setSqlHost(QString::fromUtf8(qgetenv("BREVIA_TEST_PG_HOST")));
    s.setSqlPort(qEnvironmentVariableIntValue("BREVIA_TEST_PG_PORT"));
    s.setSqlUserName(QString::fromUtf8(qgetenv("BREVIA_TEST_PG_USER")));
    s.setSqlPassword(QString::fromUtf8(qgetenv("BREVIA_TEST_PG_PASSWORD")));
    s.setSqlDatabaseName(QStringLiteral("postgres"));
    s.setSqlSchemaName(QStringLiteral("bench_%1").arg(QCoreApplication::applicationPid()));
    return s;
}

template <typename F>
auto onWorker(SqlConnection& connection, F&& f)
{
    return Futures::via(&connection, std::forward<F>(f)).get();
}

// One migrated schema with a document of kNodes nodes, shared by the benchmarks, dropped at exit.
struct Database {
    Database()
    {
        if (qEnvironmentVariableIsEmpty("BREVIA_TEST_PG_HOST"))
            return;
        // As the server does for every node table: unique id, host and document indexes.
        connection.setNodeIndexesToTables({QStringLiteral("test_nodes"), QStringLiteral("test_child_nodes")});
        ok = connection.init(settings(), {coreServerMigrationsPsql(assets.path()), nodeTestServerMigrationsPsql()})
            && onWorker(connection, [this] {
                   QSqlQuery query(connection.database());
                   return query.exec(QString::fromLatin1(
                       "INSERT INTO test_child_nodes (id, name, type, document_id, host_node_id, label, count, ratio, "
                       "enabled, position, picture, colors) SELECT 'n' || i, 'node ' || i, 'test_child_node', 'doc', "
                       "CASE WHEN i = 0 THEN NULL ELSE 'n' || (i / 10) END, 'label ' || i, i, i * 0.5, i % 2 = 0, "
                       "ROW(i, i * 0.25)::vector2f, md5(i::text) || md5(i::text), ARRAY[ROW(0.1, 0.2, 0.3, 1)::color, "
                       "ROW(1, 0, 0, 1)::color] FROM generate_series(0, %1) i")
                                         .arg(kNodes - 1))
                       && query.exec(QStringLiteral("INSERT INTO documents (id, name, type, version, state, size, "
                                                    "root_node_id) VALUES ('doc', 'Bench', '001_node_test_tables', 0, "
                                                    "'active_autosave', 0, 'n0')"));
               });
    }
    ~Database()
    {
        connection.stop();
        if (ok) {
            SqlSchemaCleaner cleaner(SqlSchemaCleaner::Mode::Drop);
            cleaner.init(settings(), {});
        }
    }
    Ferrow::TemporaryDir assets;
    PsqlConnection connection;
    bool ok = false;
};

Database& database()
{
    static Database db;
    return db;
}

// Attribute changes as the store queues them: one task and one autocommitted UPDATE per change.
void StoredAttributeChanges(benchmark::State& state)
{
    Database& db = database();
    if (!db.ok)
        return state.SkipWithError("no PostgreSQL: run under scripts/pg-cluster run");
    const QByteArray sql = PsqlNodeStatements::updateColumn(kTable, SqlTableNames::toDbFieldName("count"));
    const int changes = int(state.range(0));
    std::atomic<int> failed{0};
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int i = 0; i < changes; ++i) {
            const QString id = QStringLiteral("n%1").arg((i * 7919) % kNodes);
            db.connection.add([&db, &failed, sql, id, value = round * changes + i] {
                QSqlQuery* query = db.connection.queries().query(sql);
                query->bindValue(QStringLiteral(":value"), value);
                query->bindValue(QStringLiteral(":id"), id);
                if (!execSql(*query, "PsqlStoreBench", __LINE__, "change"))
                    ++failed;
            });
        }
        onWorker(db.connection, [] { return 0; });
    }
    if (failed)
        state.SkipWithError("statements failed");
    state.SetItemsProcessed(state.iterations() * changes);
}
BENCHMARK(StoredAttributeChanges)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same changes through the connection's write pipeline, as the document store queues them.
void StoredAttributeChangesPipelined(benchmark::State& state)
{
    Database& db = database();
    if (!db.ok)
        return state.SkipWithError("no PostgreSQL: run under scripts/pg-cluster run");
    const QByteArray sql = PsqlNodeStatements::updateColumn(kTable, SqlTableNames::toDbFieldName("count"));
    const int changes = int(state.range(0));
    std::atomic<int> failed{0};
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int i = 0; i < changes; ++i) {
            PsqlWritePipeline::Write write;
            write.sql = sql;
            write.named = {{QStringLiteral(":value"), round * changes + i},
                           {QStringLiteral(":id"), QStringLiteral("n%1").arg((i * 7919) % kNodes)}};
            write.done = [&failed](bool stored) {
                if (!stored)
                    ++failed;
            };
            db.connection.addWrite(std::move(write));
        }
        onWorker(db.connection, [] { return 0; });
    }
    if (failed)
        state.SkipWithError("statements failed");
    state.SetItemsProcessed(state.iterations() * changes);
}
BENCHMARK(StoredAttributeChangesPipelined)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same changes, 100 to a transaction.
void StoredAttributeChangesInTransactions(benchmark::State& state)
{
    Database& db = database();
    if (!db.ok)
        return state.SkipWithError("no PostgreSQL: run under scripts/pg-cluster run");
    const QByteArray sql = PsqlNodeStatements::updateColumn(kTable, SqlTableNames::toDbFieldName("count"));
    const int changes = int(state.range(0));
    std::atomic<int> failed{0};
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (int first = 0; first < changes; first += 100) {
            db.connection.add([&db, &failed, sql, first, round, changes] {
                db.connection.database().transaction();
                for (int i = first; i < first + 100 && i < changes; ++i) {
                    QSqlQuery* query = db.connection.queries().query(sql);
                    query->bindValue(QStringLiteral(":value"), round * changes + i);
                    query->bindValue(QStringLiteral(":id"), QStringLiteral("n%1").arg((i * 7919) % kNodes));
                    if (!execSql(*query, "PsqlStoreBench", __LINE__, "change"))
                        ++failed;
                }
                db.connection.database().commit();
            });
        }
        onWorker(db.connection, [] { return 0; });
    }
    if (failed)
        state.SkipWithError("statements failed");
    state.SetItemsProcessed(state.iterations() * changes);
}
BENCHMARK(StoredAttributeChangesInTransactions)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The SQL half of a cold load: the node type's rows of the document, every column turned into its
// serialised value by the store's column decoders (composites and arrays through its conversions).
void ColdLoadRows(benchmark::State& state)
{
    Database& db = database();
    if (!db.ok)
        return state.SkipWithError("no PostgreSQL: run under scripts/pg-cluster run");
    Brisko::TypeRegistry registry;
    registerSqlCompositeValues(registry);
    namespace Id = Brisko::ValueTypeId;
    const QList<std::pair<QByteArray, uint32_t>> columns{{"label", Id::Text},       {"count", Id::Int32},
                                                         {"ratio", Id::Float},      {"enabled", Id::Bool},
                                                         {"position", Id::Vector2f}, {"picture", Id::Asset},
                                                         {"colors", Id::vectorOf(Id::Color)}};
    QList<QByteArray> fields;
    for (const auto& [name, type] : columns)
        fields.append(SqlTableNames::toDbFieldName(name));
    const QByteArray sql = PsqlNodeStatements::selectNodesOutside(kTable, fields);
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes += onWorker(db.connection, [&] {
            PsqlRowStream rows(db.connection, sql, {"doc", "{}"}, "PsqlStoreBench");
            int64_t total = 0;
            std::vector<PsqlColumnDecoder> decoders;
            Brisko::BundleCore bundle;
            while (rows.next()) {
                if (decoders.empty())
                    for (int i = 0; i < columns.size(); ++i)
                        decoders.emplace_back(registry, columns[i].second, rows.columnType(i));
                for (int i = 0; i < columns.size(); ++i) {
                    bundle.clear();
                    Brisko::BundleWriterCore writer(bundle);
                    if (columns[i].second & Id::VectorFlag)
                        decoders[size_t(i)].appendElements(rows.text(i), writer);
                    else
                        decoders[size_t(i)].appendValue(rows.text(i), writer);
                    total += bundle.size();
                }
                total += int64_t(rows.text(int(columns.size())).size());
            }
            return total;
        });
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(ColdLoadRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole cold load as the server does it: the rows of every node type of the document, the
// attributes and the tree of 100k nodes built on the connection's thread, the root handed over.
void ColdLoadDocument(benchmark::State& state)
{
    Database& db = database();
    if (!db.ok)
        return state.SkipWithError("no PostgreSQL: run under scripts/pg-cluster run");
    ServerDocuments documents{std::weak_ptr<ServerDocumentHost>()};
    if (!documents.loadDocumentTypes(QStringLiteral(BREVIA_DATA_DIR "/BreviaAssets/server/db/node_test")))
        return state.SkipWithError("node test types missing");
    Brisko::TypeRegistry registry;
    auto mainThread = std::make_shared<MainThreadExecutor>();
    // The connection is the benchmark's own; the store shares it without owning it.
    std::shared_ptr<PsqlConnection> connection(&db.connection, [](PsqlConnection*) {});
    auto store = std::make_shared<DocumentStoragePSQL>(connection, mainThread, registry, nullptr);
    int64_t nodes = 0;
    for (auto _ : state) {
        auto document = ServerDocument::create(registry, nullptr);
        document->setId("doc");
        document->setNodeTypes(documents.types().documentType("001_node_test_tables"));
        document->setStorage(store);
        store->loadDocumentFromStorage(document);
        // The load task has ended once the connection runs the next task; its completion is queued.
        onWorker(db.connection, [] { return 0; });
        mainThread->drain();
        if (!document->rootNode())
            return state.SkipWithError("load failed");
        nodes = document->nodeCount();
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    if (nodes != kNodes)
        state.SkipWithError("not every node was loaded");
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(ColdLoadDocument)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    setupQuadrelleSearchPath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
