// A real server in a process of its own, killed with SIGKILL at random points while it adds and deletes
// subtrees, on the JSON store and on the PostgreSQL test cluster: every restart finds the document in a
// state of the committed sequence (no subtree half added or half deleted) and holding at least every
// change acknowledged by a flush of the store.
#include "support/AcknowledgingChild.h"
#include "support/PgTestDatabase.h"
#include "support/ServerIndexTypes.h"
#include "support/WaitFor.h"
#include "support/server/JsonStoreServer.h"

#include "core/DocumentState.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"
#include "documents/DocumentStorage.h"
#include "storage/sql/CoreMigrations.h"
#include "storage/sql/ServerIndexMigrations.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

using Korrin::KorrinServer;

namespace {

constexpr const char* kNodeTestType = "001_node_test_tables";
constexpr const char* kDocumentId = "00000000-0000-4000-8000-00000000c4a5";
// The nodes of one round's subtree below its group node.
constexpr int kChildren = 300;
constexpr int kRuns = 8;
// Generous bounds on a child's start and its acknowledgements (shared machine, sanitizer builds); every
// wait returns on the event itself.
constexpr int kProcessWaitMs = 60000;
constexpr int kAcknowledgementsWaitMs = 120000;

const char* const kChildRoot = "BREVIA_SERVER_CRASH_ROOT";
const char* const kChildDatabase = "BREVIA_SERVER_CRASH_DATABASE";

QByteArray groupName(int round)
{
    return "g" + QByteArray::number(round);
}

// The settings of the server under test: the JSON store in root, or the named database of the test cluster.
Korrin::Settings serverSettings(const QString& root, const QString& database)
{
    if (database.isEmpty())
        return TestSupport::JsonStoreServer::settings(root);
    Korrin::Settings s = TestSupport::JsonStoreServer::commonSettings(root);
    const QString indexTypes = root + QStringLiteral("/types");
    EXPECT_TRUE(TestSupport::copyServerIndexType(indexTypes));
    s.setDocumentTypeDirectory(indexTypes + QStringLiteral(";quadrelle:server/db/node_test"));
    s.setSqlEnabled(true);
    s.setJsonStorageEnabled(false);
    s.setSqlHost(qEnvironmentVariable("BREVIA_TEST_PG_HOST"));
    s.setSqlPort(qEnvironmentVariableIntValue("BREVIA_TEST_PG_PORT"));
    s.setSqlUserName(qEnvironmentVariable("BREVIA_TEST_PG_USER"));
    s.setSqlPassword(qEnvironmentVariable("BREVIA_TEST_PG_PASSWORD"));
    s.setSqlDatabaseName(database);
    s.setSqlSchemaName(QStringLiteral("qv_brevia"));
    return s;
}

std::shared_ptr<KorrinServer> startServer(const QString& root, const QString& database)
{
    const Korrin::Settings s = serverSettings(root, database);
    const KorrinServer::MigrationLists lists =
        database.isEmpty() ? TestSupport::JsonStoreServer::migrations(s)
                           : KorrinServer::MigrationLists{Korrin::coreServerMigrationsPsql(s.assetDir()),
                                                          Korrin::serverIndexMigrationsPsql(),
                                                          Korrin::nodeTestServerMigrationsPsql()};
    auto server = TestSupport::JsonStoreServer::create(s, lists);
    if (!server->start() || !server->storage())
        return nullptr;
    return server;
}

// The test document with its tree loaded; created when the store does not hold it yet.
std::shared_ptr<Korrin::ServerDocument> openDocument(KorrinServer& server)
{
    std::shared_ptr<Korrin::ServerDocument> document = server.documents()->findDocumentById(kDocumentId);
    if (!document) {
        document = Korrin::ServerDocument::create(server.typeRegistry(), server.documentHost());
        document->setId(kDocumentId);
        document->setName(QStringLiteral("crashed"));
        document->setDocumentType(kNodeTestType);
        document->setDocumentState(Korrin::ActiveAutosave);
        auto root = std::make_shared<Korrin::ServerNode>(document.get());
        root->type = "test_node";
        root->guid = Korrin::generateUuid();
        root->name = "root";
        document->setRootNode(root);
        document->setStored(true);
        if (!server.documents()->addDocument(document, true))
            return nullptr;
        return document;
    }
    if (!document->rootNode())
        document->loadFromStorage(server.storage());
    if (!TestSupport::waitFor([&] { return document->rootNode() && !document->isLoading(); }))
        return nullptr;
    return document;
}

// The rounds whose group node the tree holds, each with the number of its children.
std::map<int, int> groupsOf(const Korrin::ServerNode& root)
{
    std::map<int, int> groups;
    for (const auto& [name, child] : root.children()) {
        if (name.startsWith('g'))
            groups[name.mid(1).toInt()] = int(child->children().size());
    }
    return groups;
}

// Run in a child process: round after round, adds a group with its subtree and deletes the group of two
// rounds before, waits for the store to have written both and acknowledges the round on standard output,
// until it is killed.
TEST(ServerCrashChildProcess, WritesRoundsUntilKilled)
{
    const QString root = qEnvironmentVariable(kChildRoot);
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as the child of ServerCrashTest";
    auto server = startServer(root, qEnvironmentVariable(kChildDatabase));
    ASSERT_TRUE(server);
    const auto document = openDocument(*server);
    ASSERT_TRUE(document);
    const std::shared_ptr<Korrin::ServerNode> top = document->rootNode();
    const std::map<int, int> groups = groupsOf(*top);
    int round = groups.empty() ? 0 : groups.rbegin()->first;
    for (;;) {
        ++round;
        auto group = std::make_shared<Korrin::ServerNode>(document.get());
        group->type = "test_node";
        group->guid = Korrin::generateUuid();
        group->name = groupName(round);
        for (int i = 0; i < kChildren; ++i) {
            auto child = std::make_shared<Korrin::ServerNode>(document.get());
            child->type = "test_child_node";
            child->guid = Korrin::generateUuid();
            child->name = "c" + QByteArray::number(i);
            group->addChildNode(child, false);
        }
        top->addChildNode(group, true);
        // Every group older than the round before goes; a run killed between a round's addition and its
        // deletion leaves one group more than that, which the next run then deletes with its first round.
        for (const auto& [older, children] : groupsOf(*top)) {
            if (older > round - 2)
                break;
            if (const std::shared_ptr<Korrin::ServerNode> old = top->childNode(groupName(older))) {
                top->removeChildNode(old->name);
                document->nodeDeleted(old);
            }
        }
        if (server->storage()->flushWrites().get() != 0)
            std::abort();
        std::printf("ACK %d\n", round);
        std::fflush(stdout);
    }
}

class ServerCrashTest : public ::testing::TestWithParam<bool> {
protected:
    bool onPostgres() const { return GetParam(); }
};

TEST_P(ServerCrashTest, KilledServerLeavesACommittedStateWithEveryFlushedRound)
{
    std::optional<PgTestDatabase> pg;
    if (onPostgres()) {
        REQUIRE_POSTGRES();
        pg.emplace();
    }
    const QString database = pg ? pg->name() : QString();
    QTemporaryDir dir;
    int acknowledged = 0;
    int kills = 0;
    int rounds = 0;
    for (int run = 0; run < kRuns; ++run) {
        TestSupport::AcknowledgingChild child(QStringLiteral("ServerCrashChildProcess.WritesRoundsUntilKilled"),
                                              {{kChildRoot, dir.path()}, {kChildDatabase, database}});
        ASSERT_TRUE(child.start(kProcessWaitMs)) << child.errorString().toStdString();
        // Killed after a random number of acknowledgements (or a few more read at once), usually while
        // it writes the next round.
        const int acksBeforeKill = 1 + int(QRandomGenerator::global()->bounded(6));
        const int seen = child.readAcknowledgements(acksBeforeKill, kAcknowledgementsWaitMs, acknowledged);
        ASSERT_GE(seen, acksBeforeKill) << "the child stopped acknowledging (run " << run << "): "
                                        << child.standardErrorTail().constData();
        ASSERT_TRUE(child.kill(kProcessWaitMs)) << "run " << run;
        ++kills;
        rounds += seen;

        // The store as the next server finds it.
        auto server = startServer(dir.path(), database);
        ASSERT_TRUE(server) << "run " << run;
        const auto document = openDocument(*server);
        ASSERT_TRUE(document) << "run " << run;
        const std::map<int, int> groups = groupsOf(*document->rootNode());
        std::string shape;
        for (const auto& [round, children] : groups)
            shape += std::to_string(round) + ":" + std::to_string(children) + " ";
        ASSERT_FALSE(groups.empty()) << "run " << run;
        const int last = groups.rbegin()->first;
        // Every flushed round is there; after round r the tree holds r-1 and r, and r-2 until its deletion.
        EXPECT_GE(last, acknowledged) << "run " << run << ": " << shape;
        const int first = groups.begin()->first;
        EXPECT_TRUE(last - first == 1 || last - first == 2 || (last == 1 && first == 1)) << "run " << run << ": " << shape;
        EXPECT_EQ(int(groups.size()), last - first + 1) << "run " << run << ": " << shape;
        for (const auto& [round, children] : groups)
            EXPECT_EQ(children, kChildren) << "round " << round << ", run " << run << ": " << shape;
        EXPECT_TRUE(server->stop());
        if (HasFailure())
            break;
    }
    std::printf("[ figures ] %s: %d kills, %d acknowledged rounds, last acknowledged %d\n",
                onPostgres() ? "postgres" : "json", kills, rounds, acknowledged);
    EXPECT_EQ(kills, kRuns);
}

INSTANTIATE_TEST_SUITE_P(Store, ServerCrashTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Postgres" : "Json");
                         });

} // namespace
