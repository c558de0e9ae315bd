// Cost of counting the name conflicts of a move or copy of 10k entries into a folder tree of the same
// shape, half of whose canvas names are taken (the count works through the virtual folder operations, so
// in-memory folders stand in for the server-index ones), and of copying a tree of 10k entries on one
// connection of a real client of a real server, with the share of the canvases' export and import.
#include "folders/Folder.h"
#include "folders/ServerIndexFolder.h"
#include "folders/ServerIndexRootFolder.h"

#include "ClientBenchSetup.h"

#include "support/serverindex/IndexServerFixture.h"
#include "support/server/JsonStoreServer.h"

#include "quillon/serverindex/ServerIndex.h"

#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QHash>

#include <functional>
#include <memory>

namespace {

using Brevia::Folder;

class MemoryFolder : public Folder
{
public:
    explicit MemoryFolder(const QString& name)
        : Folder(nullptr, name)
    {
    }
    QList<Entry> cachedEntries() const override { return m_entries; }
    std::shared_ptr<Folder> subfolder(const QString& id, bool) override { return m_children.value(id); }

    void addCanvas(const QString& title)
    {
        Entry entry;
        entry.id = QStringLiteral("c%1").arg(m_entries.size());
        entry.title = title;
        entry.type = Entry::CanvasEntry;
        m_entries.append(entry);
    }
    std::shared_ptr<MemoryFolder> addFolder(const QString& title)
    {
        Entry entry;
        entry.id = QStringLiteral("f%1").arg(m_entries.size());
        entry.title = title;
        entry.type = Entry::FolderEntry;
        m_entries.append(entry);
        auto child = std::make_shared<MemoryFolder>(entry.id);
        m_children.insert(entry.id, child);
        return child;
    }

private:
    QList<Entry> m_entries;
    QHash<QString, std::shared_ptr<Folder>> m_children;
};

// 100 folders of 49 canvases and 5000 canvases beside them: 10 000 entries. The target takes every
// second canvas name, in other letter case.
std::shared_ptr<MemoryFolder> makeTree(bool target)
{
    auto root = std::make_shared<MemoryFolder>(target ? "target" : "source");
    for (int i = 0; i < 5000; ++i) {
        if (!target || i % 2 == 0)
            root->addCanvas(target ? QStringLiteral("CANVAS %1").arg(i) : QStringLiteral("Canvas %1").arg(i));
    }
    for (int f = 0; f < 100; ++f) {
        auto folder = root->addFolder(QStringLiteral("Folder %1").arg(f));
        for (int i = 0; i < 49; ++i) {
            if (!target || i % 2 == 0)
                folder->addCanvas(QStringLiteral("Canvas %1").arg(i));
        }
    }
    return root;
}

void BM_DetectConflictsOver10kEntries(benchmark::State& state)
{
    const auto source = makeTree(false);
    const auto target = makeTree(true);
    const QList<Folder::Entry> entries = source->cachedEntries();
    uint64_t conflicts = 0;
    for (auto _ : state)
        conflicts = Brevia::ServerIndexFolder::detectMoveOrCopyConflicts(source, target, entries).value();
    state.counters["conflicts"] = double(conflicts);
}
BENCHMARK(BM_DetectConflictsOver10kEntries)->Unit(benchmark::kMillisecond);

using ServerNodePtr = std::shared_ptr<Korrin::ServerNode>;

// 90 folders of 99 sub-folders each (9000 folders) below one folder, and, unless bare, 1000 canvases of
// 10 nodes spread over the sub-folders: 10 000 entries. Built on the server in one index change per level.
ServerNodePtr buildTree(IndexTest::IndexServer& server, const ServerNodePtr& parent, const QString& title, int owner,
                        bool bare)
{
    const auto folder = [&](const QString& name) { return server.makeFolder(Korrin::generateUuid(), name, owner); };
    const ServerNodePtr top = folder(title);
    std::vector<ServerNodePtr> leaves;
    server.change([&] {
        parent->addChildNode(top, true);
        for (int f = 0; f < 90; ++f) {
            const ServerNodePtr middle = folder(QStringLiteral("Folder %1").arg(f));
            top->addChildNode(middle, true);
            for (int s = 0; s < 99; ++s) {
                const ServerNodePtr leaf = folder(QStringLiteral("Sub %1").arg(s));
                middle->addChildNode(leaf, true);
                leaves.push_back(leaf);
            }
        }
    });
    if (bare)
        return top;
    for (int c = 0; c < 1000; ++c) {
        const ServerNodePtr entry =
            server.addCanvas(leaves[size_t(c) * 8 % leaves.size()], QStringLiteral("Canvas %1").arg(c), true,
                             [](Korrin::ServerDocument& document, Korrin::ServerNode& canvasRoot) {
                                 for (int n = 0; n < 9; ++n) {
                                     auto node = std::make_shared<Korrin::ServerNode>(&document);
                                     node->guid = Korrin::generateUuid();
                                     node->name = node->guid;
                                     node->type = "node";
                                     canvasRoot.addChildNode(node, false);
                                 }
                             });
        server.setOwner(entry, owner);
    }
    return top;
}

// Runs the client's work until done holds or the limit has passed; false on the limit.
bool runUntil(IndexTest::IndexClient& client, const std::function<bool()>& done, int limitMs = 600000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        client.pump(done);
    }
    return true;
}

// The condition, asked at most every 200 ms: counting a tree of 10k entries is no thing to poll.
std::function<bool()> every200ms(std::function<bool()> condition)
{
    auto timer = std::make_shared<QElapsedTimer>();
    return [timer, condition = std::move(condition)] {
        if (timer->isValid() && timer->elapsed() < 200)
            return false;
        timer->start();
        return condition();
    };
}

int countEntries(const std::shared_ptr<Folder>& folder)
{
    int count = 0;
    for (const Folder::Entry& entry : folder->cachedEntries()) {
        ++count;
        if (entry.type == Folder::Entry::FolderEntry)
            count += countEntries(folder->subfolder(entry.id, false));
    }
    return count;
}

// One copy of the tree into an empty folder of the home folder; the seconds it took, 0 when it failed.
double copyTree(IndexTest::IndexServer& server, IndexTest::IndexClient& client,
                const std::shared_ptr<Brevia::ServerIndexRootFolder>& root, const IndexTest::Account& user,
                const ServerNodePtr& tree, int expected, const QString& targetName)
{
    const ServerNodePtr target = server.addFolder(server.homeFolder(user.id), Korrin::generateUuid(), targetName, user.id);
    const auto homeFolder = root->homeFolder(0);
    if (!runUntil(client, every200ms([&] {
            return root->findSubfolder(QString::fromUtf8(target->name)) &&
                   root->findSubfolder(QString::fromUtf8(tree->name)) &&
                   countEntries(root->findSubfolder(QString::fromUtf8(tree->name))) == expected;
        })))
        return 0;
    const auto targetFolder = root->findSubfolder(QString::fromUtf8(target->name));
    const auto entry = homeFolder->entry(QString::fromUtf8(tree->name));
    if (!entry)
        return 0;
    QElapsedTimer timer;
    timer.start();
    auto copied = homeFolder->copyTo(targetFolder, {*entry}, nullptr, Folder::KeepBoth);
    if (!runUntil(client, [&] { return copied.isReady(); }) || copied.hasException())
        return 0;
    const double seconds = timer.nsecsElapsed() / 1e9;
    // The copy is complete when the client lists it whole.
    if (!runUntil(client, every200ms([&] { return countEntries(targetFolder) == expected + 1; })))
        return 0;
    return seconds;
}

void BM_CopyTreeOf10kEntriesOnOneConnection(benchmark::State& state)
{
    IndexTest::IndexServer server;
    if (!server.started()) {
        state.SkipWithError("the server did not start");
        return;
    }
    const IndexTest::Account user = server.createUser(QStringLiteral("Copier"));
    const ServerNodePtr home = server.homeFolder(user.id);
    const ServerNodePtr tree = buildTree(server, home, QStringLiteral("Tree"), user.id, false);
    const ServerNodePtr bare = buildTree(server, home, QStringLiteral("Bare"), user.id, true);
    IndexTest::IndexClient client(server, user.token);
    if (!client.subscribe()) {
        state.SkipWithError("the client did not subscribe");
        return;
    }
    const auto root = Brevia::ServerIndexRootFolder::create(client.index());
    double full = 0;
    double folders = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        full = copyTree(server, client, root, user, tree, 10000, QStringLiteral("Copy %1").arg(round));
        folders = copyTree(server, client, root, user, bare, 9000, QStringLiteral("Bare copy %1").arg(round));
        if (full == 0 || folders == 0) {
            state.SkipWithError("a copy failed");
            return;
        }
        state.SetIterationTime(full);
    }
    state.counters["copy_s"] = full;
    state.counters["folders_only_s"] = folders;
    // What the 1000 canvases add to the copy of the folders: their export, import and index entries.
    state.counters["export_import_share"] = full > 0 ? (full - folders) / full : 0;
}
BENCHMARK(BM_CopyTreeOf10kEntriesOnOneConnection)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return ClientBench::runBenchmarks(argc, argv, BREVIA_DATA_DIR);
}
