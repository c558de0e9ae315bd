#include "documents/ServerIndex.h"

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndexHost.h"
#include "documents/ServerIndexTree_p.h"
#include "documents/ServerNode.h"

#include "accounts/ActingUser.h"
#include "core/MainThreadExecutor.h"
#include "ferrow/Sleep.h"
#include "ferrow/Trace.h"
#include "varnet/LimitedTimeExecutor.h"
#include "varnet/MainThread.h"

#include <QCoreApplication>
#include <QStringList>

namespace Korrin {

using namespace ServerIndexTree;

namespace {

struct PathRecord
{
    std::shared_ptr<ServerNode> folder;
    QString folderName;
    int owner = 0;
};

QByteArray joinIds(const std::vector<std::shared_ptr<ServerDocument>>& documents)
{
    QList<QByteArray> ids;
    for (const std::shared_ptr<ServerDocument>& document : documents)
        ids.append(document->id());
    return ids.join(", ");
}

// Lets the main thread's queued work run once, so that the stores' load completions arrive.
void letMainThreadWork(ServerIndexHost& server)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (auto* mainThread = dynamic_cast<MainThreadExecutor*>(server.mainThreadExecutor()))
        mainThread->run();
    Varnet::mainThread()->run(0.01, 0.01);
    Ferrow::Sleep::sleepMs(2);
}

// The folders above the entry up to the root, outermost first; empty when one lacks its name or owner.
std::optional<std::vector<PathRecord>> pathOf(const std::shared_ptr<ServerNode>& entry)
{
    std::vector<PathRecord> path;
    for (std::shared_ptr<ServerNode> node = entry->parent(); node && node->type == kFolderType; node = node->parent()) {
        const std::optional<QString> folderName = node->stringAttribute("folder-name");
        if (!folderName) {
            Ferrow::Trace::warning("Failed to find folder name for folder %s", node->guid.constData());
            return std::nullopt;
        }
        const std::optional<int> owner = node->intAttribute("owner");
        if (!owner) {
            Ferrow::Trace::warning("Failed to find folder owner for folder %s", node->guid.constData());
            return std::nullopt;
        }
        path.insert(path.begin(), PathRecord{node, *folderName, *owner});
    }
    return path;
}

bool hasStoredValue(const std::shared_ptr<ServerAttribute>& attribute)
{
    ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
    return simple && !simple->serializedValue().isEmpty();
}

// Fills the main entry's missing preview from the first other index document that has one.
void restorePreview(const std::shared_ptr<ServerNode>& mainEntry, const std::vector<std::shared_ptr<ServerNode>>& entries,
                    const QByteArray& canvasId)
{
    const std::shared_ptr<ServerAttribute> own = mainEntry->childAttribute("preview");
    if (own && (!own->asSimpleAttribute() || hasStoredValue(own)))
        return;
    for (const std::shared_ptr<ServerNode>& entry : entries) {
        if (entry->document() == mainEntry->document())
            continue;
        const std::shared_ptr<ServerAttribute> source = entry->childAttribute("preview");
        if (!hasStoredValue(source))
            continue;
        Ferrow::Trace::info("Restoring canvas %s preview from server-index %s", canvasId.constData(),
                            entry->document()->id().constData());
        const QByteArray bytes = source->asSimpleAttribute()->serializedValue();
        if (own) {
            own->asSimpleAttribute()->setSerializedValue(bytes, 0);
        } else {
            const std::shared_ptr<ServerDocument> survivor = mainEntry->document();
            mainEntry->addChildAttribute(
                ServerAttributeSimple::create(survivor.get(), "preview", bytes, source->typeId()), true);
        }
        return;
    }
}

// Files the canvas in the survivor below the source entry's folder path; null after a warning.
std::shared_ptr<ServerNode> refile(const std::shared_ptr<ServerDocument>& canvas, const std::shared_ptr<ServerNode>& source,
                                   const std::shared_ptr<ServerDocument>& survivor,
                                   const std::shared_ptr<ServerIndexHost>& server)
{
    const std::optional<std::vector<PathRecord>> path = pathOf(source);
    if (!path)
        return nullptr;
    const std::optional<int> owner = source->intAttribute("owner");
    if (!owner) {
        Ferrow::Trace::warning("Failed to find owner for canvas %s", canvas->id().constData());
        return nullptr;
    }
    PermissionManager* permissions = server->permissionManager();
    std::shared_ptr<ServerNode> folder = survivor->rootNode();
    for (const PathRecord& record : *path) {
        std::shared_ptr<ServerNode> next = findSubfolderByFolderName(folder, record.folderName);
        if (!next) {
            next = makeFolder(*survivor, {}, record.folderName, record.owner);
            // The copy needs the folder in the tree that the permission checks see.
            folder->addChildNode(next, true);
            if (permissions)
                copyPermissions(next, record.folder, *permissions);
        }
        folder = next;
    }
    ActingUser acting;
    acting.user.id = *owner;
    const ServerIndex::CreateFlags flags =
        ServerIndex::CreateFlags(ServerIndex::CreateFlag::SkipPermissionCheck) | ServerIndex::CreateFlag::RenameOnDuplicateName;
    Futures::Try<std::shared_ptr<ServerNode>> created =
        createCanvasDocumentImpl(canvas, acting, folder->guid, flags, survivor, server);
    if (!created.hasValue()) {
        Ferrow::Trace::warning("Failed to move canvas %s to folder %s: %s", canvas->id().constData(),
                               folder->guid.constData(), created.exception().what().c_str());
        return nullptr;
    }
    if (permissions)
        copyPermissions(created.value(), source, *permissions);
    return created.value();
}

} // namespace

std::unique_ptr<ServerIndex> ServerIndex::merge(const std::shared_ptr<ServerIndexHost>& server,
                                                const std::vector<std::shared_ptr<ServerDocument>>& documents)
{
    Ferrow::Trace::warning("Found %d server-index documents: %s", int(documents.size()), joinIds(documents).constData());
    for (const std::shared_ptr<ServerDocument>& document : documents) {
        document->setKeepInMemory(true);
        if (!document->rootNode())
            document->loadFromStorage(server->documentStorage());
    }

    CanvasMap canvases;
    std::shared_ptr<ServerDocument> survivor;
    int best = 0;
    std::vector<std::shared_ptr<ServerDocument>> pending = documents;
    while (true) {
        for (auto it = pending.begin(); it != pending.end();) {
            if (!(*it)->rootNode()) {
                ++it;
                continue;
            }
            const int score = countValidCanvases((*it)->rootNode(), *server, canvases);
            if (!survivor || score > best) {
                survivor = *it;
                best = score;
            }
            it = pending.erase(it);
        }
        if (pending.empty())
            break;
        letMainThreadWork(*server);
    }
    Ferrow::Trace::info("Using server-index document %s", survivor->id().constData());

    QByteArray name;
    for (const auto& [canvas, entries] : canvases) {
        std::shared_ptr<ServerNode> mainEntry;
        for (const std::shared_ptr<ServerNode>& entry : entries) {
            if (entry->document() == survivor) {
                mainEntry = entry;
                break;
            }
        }
        if (!mainEntry) {
            if (const std::shared_ptr<ServerNode> stale = findCanvasDocumentNodeRecursive(survivor->rootNode(), canvas->id())) {
                if (const std::shared_ptr<ServerNode> parent = stale->parent()) {
                    parent->removeChildNode(stale->name);
                    survivor->nodeDeleted(stale);
                }
            }
            const std::shared_ptr<ServerNode>& source = entries.front();
            name = canvas->name().toUtf8();
            if (entries.size() > 1) {
                std::vector<std::shared_ptr<ServerDocument>> holders;
                for (const std::shared_ptr<ServerNode>& entry : entries)
                    holders.push_back(entry->document());
                Ferrow::Trace::warning("Canvas \"%s\" [%s] is detached from the main server-index, but is attached to "
                                       "several other server-index documents (%s)",
                                       name.constData(), canvas->id().constData(), joinIds(holders).constData());
            }
            Ferrow::Trace::warning("Moving canvas \"%s\" [%s] from server-index document %s to %s", name.constData(),
                                   canvas->id().constData(), source->document()->id().constData(),
                                   survivor->id().constData());
            mainEntry = refile(canvas, source, survivor, server);
            if (!mainEntry) {
                Ferrow::Trace::warning("Failed to fully restore canvas \"%s\" [%s], moving it to \"Lost & Found\"",
                                       name.constData(), canvas->id().constData());
                mainEntry = moveToLostAndFound(canvas, nullptr, survivor, server);
                if (!mainEntry)
                    continue;
            }
        }
        restorePreview(mainEntry, entries, canvas->id());
    }

    const std::shared_ptr<ServerDocuments> registry = server->serverDocuments();
    for (const std::shared_ptr<ServerDocument>& document : documents) {
        if (document == survivor)
            continue;
        Ferrow::Trace::warning("Deleting extra server-index document %s", document->id().constData());
        if (registry)
            registry->deleteDocument(document);
    }
    fixArchivedState(survivor->rootNode(), *server, false);
    Ferrow::Trace::info("Recovery complete");
    return open(server, survivor);
}

} // namespace Korrin
