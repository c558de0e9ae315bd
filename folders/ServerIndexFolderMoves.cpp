// How a set of entries meets a target folder: the name conflicts that a move or copy would cause.
#include "folders/ServerIndexFolder.h"

#include "ferrow/Trace.h"
#include "futures/Collect.h"

#include <QHash>
#include <QSet>

#include <vector>

namespace Brevia {

namespace {

QString nameKey(const QString& name)
{
    return name.trimmed().toLower();
}

Futures::Future<uint64_t> countConflicts(const std::shared_ptr<Folder>& source, const std::shared_ptr<Folder>& target,
                                         const QList<Folder::Entry>& entries)
{
    // Moved canvas names, and the first moved folder of each name: one look-up per target entry.
    QSet<QString> canvasNames;
    QHash<QString, QString> folderIds;
    for (const Folder::Entry& entry : entries) {
        if (entry.type == Folder::Entry::CanvasEntry)
            canvasNames.insert(nameKey(entry.title));
        else if (entry.type == Folder::Entry::FolderEntry && !folderIds.contains(nameKey(entry.title)))
            folderIds.insert(nameKey(entry.title), entry.id);
    }
    return target->asyncEntries().thenValue([source, target, canvasNames,
                                             folderIds](QList<Folder::Entry> targetEntries) -> Futures::Future<uint64_t> {
        uint64_t count = 0;
        std::vector<Futures::Future<uint64_t>> pending;
        for (const Folder::Entry& existing : targetEntries) {
            if (existing.type == Folder::Entry::CanvasEntry) {
                if (canvasNames.contains(nameKey(existing.title)))
                    ++count;
                continue;
            }
            if (existing.type != Folder::Entry::FolderEntry)
                continue;
            const auto moved = folderIds.constFind(nameKey(existing.title));
            if (moved == folderIds.constEnd())
                continue;
            const std::shared_ptr<Folder> sourceSub = source->subfolder(*moved, false);
            const std::shared_ptr<Folder> targetSub = target->subfolder(existing.id, false);
            if (!sourceSub || !targetSub) {
                Ferrow::Trace::error("Error while comparing folder hierarchy");
                continue;
            }
            pending.push_back(sourceSub->asyncEntries().thenValue(
                [sourceSub, targetSub](QList<Folder::Entry> inner) { return countConflicts(sourceSub, targetSub, inner); }));
        }
        if (pending.empty())
            return Futures::makeFuture(count);
        return Futures::collectAll(std::move(pending))
            .thenValue([count](std::vector<Futures::Try<uint64_t>> results) -> uint64_t {
                uint64_t total = count;
                for (Futures::Try<uint64_t>& result : results)
                    total += result.value();
                return total;
            });
    });
}

} // namespace

Futures::Future<uint64_t> ServerIndexFolder::detectMoveOrCopyConflicts(const std::shared_ptr<Folder>& source,
                                                                       const std::shared_ptr<Folder>& target,
                                                                       QList<Entry> entries)
{
    return countConflicts(source, target, entries);
}

} // namespace Brevia
