// Cost of counting the name conflicts of a move or copy of 10k entries into a folder tree of the same
// shape, half of whose canvas names are taken. The count works through the virtual folder operations, so
// in-memory folders stand in for the server-index ones.
#include "folders/Folder.h"
#include "folders/ServerIndexFolder.h"

#include <benchmark/benchmark.h>

#include <QHash>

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

} // namespace

BENCHMARK_MAIN();
