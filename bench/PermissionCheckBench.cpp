// Permission checks answered from the cache on a server index of about 10^5 nodes: 100 folders of
// 10 subfolders of 100 canvases, with user and group entries on folders and canvases.
#include "accounts/AccountHost.h"
#include "accounts/PermissionManager.h"
#include "accounts/PermissionNode.h"
#include "accounts/UserManager.h"
#include "core/QuadrelleRoot.h"
#include "ferrow/TemporaryDir.h"
#include "futures/Future.h"
#include "futures/InlineExecutor.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/SqliteConnection.h"

#include <QCoreApplication>
#include <QSqlQuery>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

using namespace Korrin;

namespace {

// An in-memory tree node that stands in for a server index entry. A parent owns its children
// through unique_ptr and a child points back with a raw pointer, so a node must not outlive its
// parent. Nodes stay at their heap address when the vector of children grows, which keeps the raw
// pointers to them valid.
class Node : public PermissionNode {
public:
    Node(QByteArray id, QByteArray type, Node* parent) : m_id(std::move(id)), m_type(std::move(type)), m_parent(parent) {}
    QByteArray nodeId() const override { return m_id; }
    QByteArray typeName() const override { return m_type; }
    QByteArray nodeName() const override { return m_id; }
    const PermissionNode* parentNode() const override { return m_parent; }
    int childCount() const override { return int(children.size()); }
    // No range check: the index must lie within 0 and childCount() - 1.
    const PermissionNode* childAt(int i) const override { return children[size_t(i)].get(); }
    std::optional<int> intAttribute(const QByteArray& name) const override
    {
        return name == "owner" ? owner : std::nullopt;
    }
    std::optional<bool> boolAttribute(const QByteArray&) const override { return std::nullopt; }
    std::optional<QString> stringAttribute(const QByteArray&) const override { return std::nullopt; }
    void setIntAttribute(const QByteArray&, int value) override { owner = value; }
    void setBoolAttribute(const QByteArray&, bool) override {}
    void setStringAttribute(const QByteArray&, const QString&) override {}
    int trashFolderOwner() const override { return 0; }
    bool isInTrashFolder() const override { return false; }
    bool isTemplatesFolder() const override { return false; }
    bool isHomeFolder() const override { return false; }

    std::vector<std::unique_ptr<Node>> children;
    std::optional<int> owner;

private:
    QByteArray m_id;
    QByteArray m_type;
    Node* m_parent;
};

// The least a host can offer the account classes: default settings, no audit log, no home folders
// and no index lookup. The checks get their nodes passed in directly and climb through
// parentNode().
class Host : public AccountHost {
public:
    Settings settings() const override { return {}; }
    Futures::Executor* mainThreadExecutor() const override { return &m_inline; }
    AuditLog* auditLog() const override { return nullptr; }
    bool hasServerDocuments() const override { return true; }
    bool hasServerIndex() const override { return false; }
    bool hasHomeFolder(int) const override { return false; }
    void createHomeFolder(const User&) override {}
    void renameHomeFolder(const User&) override {}
    void deleteUserContent(int) override {}
    std::shared_ptr<PermissionNode> findIndexNode(const QByteArray&) const override { return nullptr; }
    std::shared_ptr<PermissionNode> findIndexNodeForCanvas(const QByteArray&) const override { return nullptr; }

private:
    // Mutable because the const getter above hands out a non-const pointer to it.
    mutable Futures::InlineExecutor m_inline;
};

// Builds the node tree, fills the permission tables and loads the managers, in that order. Members
// are destroyed in reverse, so the managers go before the connection they use, and the directory
// with the database file goes last.
struct Index {
    Index()
    {
        qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
        setupQuadrelleSearchPath();
        connection = std::make_unique<SqliteConnection>(dir.path() + QStringLiteral("/users.db"));
        // Without the tables the inserts below would have nowhere to go, so a failed set-up ends
        // the process.
        if (!connection->init(SqlSettings(), {coreServerMigrationsSqlite()}))
            abort();
        root = std::make_unique<Node>("root", "server_index_folder", nullptr);
        for (int f = 0; f < 100; ++f) {
            auto folder = std::make_unique<Node>("f" + QByteArray::number(f), "server_index_folder", root.get());
            for (int s = 0; s < 10; ++s) {
                auto sub = std::make_unique<Node>(folder->nodeId() + "." + QByteArray::number(s), "server_index_folder",
                                                  folder.get());
                for (int c = 0; c < 100; ++c) {
                    // Names spell out the path: "f3.4.c57" is canvas 57 of subfolder 4 in folder
                    // 3, at position 3 * 1000 + 4 * 100 + 57 = 3457 in canvases.
                    auto canvas = std::make_unique<Node>(sub->nodeId() + ".c" + QByteArray::number(c), "canvas_document",
                                                         sub.get());
                    canvases.push_back(canvas.get());
                    sub->children.push_back(std::move(canvas));
                }
                folder->children.push_back(std::move(sub));
            }
            root->children.push_back(std::move(folder));
        }
        // Entries: group 1000+f on each top folder, user 2000+s on each subfolder, and one user entry
        // on every tenth canvas: about 11,000 rows.
        Futures::via(connection.get(), [this] {
            QSqlDatabase& db = connection->database();
            // One transaction for all rows; otherwise SQLite would commit each insert on its own,
            // which is far slower.
            db.transaction();
            QSqlQuery group(db);
            group.prepare(QStringLiteral("INSERT INTO group_permissions VALUES (?, ?, 'Edit')"));
            QSqlQuery user(db);
            user.prepare(QStringLiteral("INSERT INTO user_permissions VALUES (?, ?, 'View')"));
            for (const auto& folder : root->children) {
                // mid(1) drops the "f", and the remainder is taken before 1000 is added: folders 3
                // and 53 both get group 1003. The 100 folders thus share 50 groups, 1000 to 1049.
                group.addBindValue(1000 + int(folder->nodeId().mid(1).toInt()) % 50);
                group.addBindValue(QString::fromUtf8(folder->nodeId()));
                // After exec() the next addBindValue() starts again at the first placeholder, so
                // one prepared query serves all rows.
                group.exec();
                for (int s = 0; s < int(folder->children.size()); ++s) {
                    user.addBindValue(2000 + s);
                    user.addBindValue(QString::fromUtf8(folder->children[size_t(s)]->nodeId()));
                    user.exec();
                }
            }
            for (size_t i = 0; i < canvases.size(); i += 10) {
                // User ids run from 3000 to 3996 and then repeat: canvas 1000 gets user 3003. They
                // stay clear of the ids 2000 to 2009 used on the subfolders.
                user.addBindValue(3000 + int(i % 997));
                user.addBindValue(QString::fromUtf8(canvases[i]->nodeId()));
                user.exec();
            }
            db.commit();
        }).get();
        users = std::make_unique<UserManager>(host, connection.get());
        permissions = std::make_unique<PermissionManager>(host, *users, connection.get());
        // Blocks until the entries are loaded, so that loading does not fall into the measured
        // loops.
        permissions->waitForLoad();
    }

    Ferrow::TemporaryDir dir;
    Host host;
    std::unique_ptr<SqliteConnection> connection;
    std::unique_ptr<UserManager> users;
    std::unique_ptr<PermissionManager> permissions;
    std::unique_ptr<Node> root;
    // Not owned: points into the tree under root, in the order the canvases were made.
    std::vector<Node*> canvases;
};

// Built at the first call and shared by all benchmarks, which only run checks on it.
Index& index()
{
    static Index shared;
    return shared;
}

// User 5000 has no entry of its own, so only groups can grant it something. The groups are 1000,
// 1007, 1014 and so on; each has entries on two top folders, so one group covers 2 of the 100
// folders and five groups cover 10.
ActingUser member(int groupCount)
{
    ActingUser actor;
    actor.user.id = 5000;
    for (int g = 0; g < groupCount; ++g)
        actor.user.groups.append(Group{1000 + g * 7, QStringLiteral("g"), {}});
    return actor;
}

// A group member: the answer comes from a group entry two levels above the canvas.
void BM_HasPermissionThroughGroup(benchmark::State& state)
{
    Index& idx = index();
    const ActingUser actor = member(int(state.range(0)));
    // A fixed seed gives the same sequence of canvases in each run. The pick is made inside the
    // timed loop, so its small cost is part of the figure.
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> pick(0, idx.canvases.size() - 1);
    size_t granted = 0;
    for (auto _ : state)
        granted += idx.permissions->hasPermission(actor, Permission::Edit, *idx.canvases[pick(random)]);
    benchmark::DoNotOptimize(granted);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HasPermissionThroughGroup)->Arg(1)->Arg(5);

// A user without any entry: every check walks to the root and is refused.
void BM_HasPermissionRefusedAtRoot(benchmark::State& state)
{
    Index& idx = index();
    ActingUser actor;
    // Outside all the id ranges inserted above, and without groups.
    actor.user.id = 9999;
    std::mt19937 random(11);
    std::uniform_int_distribution<size_t> pick(0, idx.canvases.size() - 1);
    size_t granted = 0;
    for (auto _ : state)
        granted += idx.permissions->hasPermission(actor, Permission::View, *idx.canvases[pick(random)]);
    // Keeps the compiler from dropping the sum, and with it the checks, as unused.
    benchmark::DoNotOptimize(granted);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HasPermissionRefusedAtRoot);

// A full folder action check, as the folder operations make it.
void BM_IsAllowedEditContent(benchmark::State& state)
{
    Index& idx = index();
    ActingUser actor;
    // This user has a View entry on subfolder 3 of each top folder, so about one pick in ten lies
    // below an entry of its own.
    actor.user.id = 2003;
    std::mt19937 random(13);
    std::uniform_int_distribution<size_t> pick(0, idx.canvases.size() - 1);
    size_t granted = 0;
    for (auto _ : state)
        granted += idx.permissions->isAllowed(actor, DocumentAction::ViewContent, *idx.canvases[pick(random)]);
    benchmark::DoNotOptimize(granted);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsAllowedEditContent);

} // namespace

int main(int argc, char** argv)
{
    // Comes before index(), since Qt's SQL drivers need an application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Builds the tree and the database up front, so that no benchmark function has to do it.
    index();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
