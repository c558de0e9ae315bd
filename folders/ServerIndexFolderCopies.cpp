// Copies of entries: a folder is re-created node by node, a canvas by content, exported through the
// connection that lists it and imported under the target folder on the target connection.
#include "folders/ServerIndexFolder.h"
#include "folders/ServerIndexFolderCanvasCopy_p.h"

#include "folders/CopyState.h"
#include "folders/GoneFolderError.h"

#include "quillon/documents/SharedCanvas.h"
#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/ServerIndex.h"
#include "quillon/serverindex/ServerIndexFolder.h"

#include "client/ClientDocumentHandler.h"
#include "client/ClientToServerConnection.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "client/Documents.h"
#include "client/ExportProgress.h"
#include "client/NodeTransaction.h"
#include "core/DocumentState.h"
#include "core/KorrinErrors.h"

#include "ferrow/TemporaryDir.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "futures/Collect.h"
#include "futures/Promise.h"
#include "varnet/CollectErrors.h"

#include <QDir>

#include <stdexcept>
#include <typeinfo>

namespace Brevia {

namespace {

template <typename T, typename E>
Futures::Future<T> failure(const E& error)
{
    return Futures::makeFuture<T>(error);
}

template <typename E>
Futures::Future<Futures::Unit> refuse(const E& error)
{
    Ferrow::Trace::error("%s", error.what());
    return Futures::makeFuture<Futures::Unit>(error);
}

QByteArray folderIdOf(const Quillon::ServerIndexFolder& node)
{
    // The server finds import targets by guid; nodes named after their guid have the same value in both.
    return node.guid().isEmpty() ? node.name() : node.guid();
}

} // namespace

Futures::Future<Futures::Unit> ServerIndexFolder::copyTo(const std::shared_ptr<Folder>& target, const QList<Entry>& entries,
                                                         const PasswordRequestCallback& passwordRequest,
                                                         ConflictResolutionStrategy strategy)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (!m_node)
        return refuse(std::invalid_argument("Can't get Quillon::ServerIndexFolder* of the source folder"));
    Korrin::Element* targetElement = target ? target->asElement() : nullptr;
    auto* targetNode = dynamic_cast<Quillon::ServerIndexFolder*>(targetElement);
    if (targetElement && !targetNode) {
        Ferrow::Trace::error("Drop to %s is not supported", typeid(*targetElement).name());
        return failure<Futures::Unit>(std::invalid_argument("Not supported"));
    }
    const auto connectionText = [target] {
        return QStringLiteral("Can't get client to server connecton for the folder %1")
            .arg(target ? target->folderName() : QString())
            .toStdString();
    };
    if (!getFolderConnection(target))
        return refuse(std::invalid_argument(connectionText()));
    if (!targetNode)
        return refuse(std::invalid_argument("Can't get Quillon::ServerIndexFolder* for the folder on the server"));
    const std::shared_ptr<Korrin::ClientToServerConnection> sourceConnection = connection();
    if (!sourceConnection)
        return failure<Futures::Unit>(std::runtime_error("Connection lost"));

    // Every entry is checked before any copy or merge starts, so that a refused list copies nothing.
    for (const Entry& entry : entries) {
        Korrin::Element* node = *entry.element;
        if (entry.type != Entry::CanvasEntry && entry.type != Entry::FolderEntry)
            continue;
        const bool rightKind = entry.type == Entry::CanvasEntry ? dynamic_cast<Quillon::CanvasDocument*>(node) != nullptr
                                                                : dynamic_cast<Quillon::ServerIndexFolder*>(node) != nullptr;
        if (!rightKind)
            return failure<Futures::Unit>(std::invalid_argument(
                QStringLiteral("Can't get strong reference to the element %1").arg(entry.id).toStdString()));
        if (entry.type == Entry::FolderEntry && (targetNode == node || targetNode->hasAncestor(node)))
            return failure<Futures::Unit>(std::invalid_argument(
                "For the moment it's prohibited to copy a folder into itself. This behaviour may be changed later."));
    }

    auto self = std::static_pointer_cast<ServerIndexFolder>(shared_from_this());
    const bool asGiven = targetNode == m_node || target->isTrashOrInsideTrash();
    Futures::Future<QList<Entry>> remaining =
        asGiven ? Futures::makeFuture(entries) : mergeFolders(self, target, entries, Copy, passwordRequest, strategy);
    const Ostrel::WeakNodePtrT<Quillon::ServerIndexFolder> weakTarget(targetNode);
    return std::move(remaining).thenValue([self, target, weakTarget, sourceConnection, passwordRequest, strategy,
                                           connectionText](QList<Entry> left) -> Futures::Future<Futures::Unit> {
        const std::shared_ptr<Korrin::ClientToServerConnection> targetConnection = getFolderConnection(target);
        if (!targetConnection)
            return refuse(std::invalid_argument(connectionText()));
        Quillon::ServerIndexFolder* into = *weakTarget;
        if (!into)
            return failure<Futures::Unit>(GoneFolderError());
        auto state = std::make_shared<CopyState>();
        state->setStrategy(strategy);
        std::vector<Futures::Future<Futures::Unit>> copies;
        for (const Entry& entry : left) {
            Korrin::Element* node = *entry.element;
            if (auto* folder = dynamic_cast<Quillon::ServerIndexFolder*>(node); folder && entry.type == Entry::FolderEntry)
                copies.push_back(duplicateFolder(sourceConnection, targetConnection, passwordRequest, target, folder,
                                                 into, state));
            else if (auto* canvas = dynamic_cast<Quillon::CanvasDocument*>(node); canvas && entry.type == Entry::CanvasEntry)
                copies.push_back(duplicateDocument(sourceConnection, targetConnection, passwordRequest,
                                                   canvas->canvasId(), target, into, state));
            else if (entry.type == Entry::CanvasEntry || entry.type == Entry::FolderEntry)
                // Gone during the merge: it cannot be copied, and saying so beats a silent gap.
                copies.push_back(failure<Futures::Unit>(Korrin::NotFoundError(
                    QStringLiteral("Can't get strong reference to the element %1").arg(entry.id).toStdString())));
        }
        return Varnet::collectErrors(std::move(copies));
    });
}

Futures::Future<Futures::Unit> ServerIndexFolder::duplicateFolder(
    const std::shared_ptr<Korrin::ClientToServerConnection>& sourceConnection,
    const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection,
    const PasswordRequestCallback& passwordRequest, const std::shared_ptr<Folder>& targetFolder,
    Quillon::ServerIndexFolder* source, Quillon::ServerIndexFolder* targetNode, const std::shared_ptr<CopyState>& state)
{
    return duplicateFolderInto(sourceConnection, targetConnection, passwordRequest, targetFolder, source, targetNode,
                               state, nullptr);
}

Futures::Future<Futures::Unit> ServerIndexFolder::duplicateFolderInto(
    const std::shared_ptr<Korrin::ClientToServerConnection>& sourceConnection,
    const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection,
    const PasswordRequestCallback& passwordRequest, const std::shared_ptr<Folder>& targetFolder,
    Quillon::ServerIndexFolder* source, Quillon::ServerIndexFolder* targetNode, const std::shared_ptr<CopyState>& state,
    const std::shared_ptr<CopiedCanvases>& copied)
{
    if (!source || !targetNode || targetNode == source || targetNode->hasAncestor(source))
        return refuse(std::logic_error("duplicateFolder requested to duplicate a folder into itself"));
    const std::shared_ptr<Korrin::DocumentConnection> document = targetNode->documentConnection();
    if (!document)
        return failure<Futures::Unit>(std::runtime_error("Connection failed"));
    std::vector<Ostrel::WeakNodePtrT<Quillon::ServerIndexFolder>> folders;
    std::vector<Ostrel::WeakNodePtrT<Quillon::CanvasDocument>> canvases;
    for (Ostrel::Attribute* child : source->attributes()) {
        if (auto* folder = dynamic_cast<Quillon::ServerIndexFolder*>(child))
            folders.emplace_back(folder);
        else if (auto* canvas = dynamic_cast<Quillon::CanvasDocument*>(child))
            canvases.emplace_back(canvas);
    }
    auto* created = new Quillon::ServerIndexFolder();
    created->initName();
    // The server refuses a folder beside a namesake (titles compare without case): a copy into the
    // source's own folder takes a copy name, one beside another namesake a numbered name.
    const QString title = source->folderName.value();
    const auto hasNamesake = [&] {
        for (Ostrel::Attribute* child : targetNode->attributes())
            if (auto* folder = dynamic_cast<Quillon::ServerIndexFolder*>(child);
                folder && folder != created && folder->folderName.value().compare(title, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    };
    const QString name = targetNode == source->host()
                             ? makeUniqueName(targetFolder, Entry::FolderEntry, title, CopyName, state)
                             : (hasNamesake() ? makeUniqueName(*targetNode, Entry::FolderEntry, title, NumberedName, state)
                                              : title);
    created->folderName.setValue(name, Ostrel::Attribute::EXPLICIT);
    Futures::Future<Futures::Unit> committed = [&] {
        Korrin::NodeTransaction transaction(*document);
        targetNode->addAttribute(created);
        transaction.addNode(*created, *targetNode);
        return transaction.commit();
    }();
    const Ostrel::WeakNodePtrT<Quillon::ServerIndexFolder> weakCreated(created);
    return std::move(committed).thenValue([=](Futures::Unit) -> Futures::Future<Futures::Unit> {
        Quillon::ServerIndexFolder* into = *weakCreated;
        if (!into)
            return failure<Futures::Unit>(GoneFolderError());
        std::vector<Futures::Future<Futures::Unit>> copies;
        for (const auto& weak : canvases) {
            if (Quillon::CanvasDocument* canvas = *weak) {
                copies.push_back(copyCanvas(sourceConnection, targetConnection, passwordRequest, canvas->canvasId(),
                                            nullptr, into, state)
                                     .thenValue([copied, weak](Futures::Unit) {
                                         if (copied)
                                             copied->push_back(weak);
                                     }));
            }
        }
        for (const auto& weak : folders) {
            if (Quillon::ServerIndexFolder* folder = *weak)
                copies.push_back(duplicateFolderInto(sourceConnection, targetConnection, passwordRequest, targetFolder,
                                                     folder, into, state, copied));
        }
        return Futures::collectAll(std::move(copies))
            .thenValue([](std::vector<Futures::Try<Futures::Unit>> results) -> Futures::Future<Futures::Unit> {
                for (const Futures::Try<Futures::Unit>& result : results) {
                    if (result.hasException())
                        return failure<Futures::Unit>(std::runtime_error("Some operations failed"));
                }
                return Futures::makeFuture();
            });
    });
}

Futures::Future<Futures::Unit> ServerIndexFolder::duplicateDocument(
    const std::shared_ptr<Korrin::ClientToServerConnection>& sourceConnection,
    const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection,
    const PasswordRequestCallback& passwordRequest, const QByteArray& documentId,
    const std::shared_ptr<Folder>& targetFolder, Quillon::ServerIndexFolder* targetNode,
    const std::shared_ptr<CopyState>& state)
{
    if (!targetFolder)
        return failure<Futures::Unit>(std::runtime_error("Target folder not found"));
    return copyCanvas(sourceConnection, targetConnection, passwordRequest, documentId, targetFolder, targetNode, state);
}

Futures::Future<Futures::Unit> ServerIndexFolder::copyCanvas(
    const std::shared_ptr<Korrin::ClientToServerConnection>& sourceConnection,
    const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection,
    const PasswordRequestCallback& passwordRequest, const QByteArray& documentId,
    const std::shared_ptr<Folder>& titleFolder, Quillon::ServerIndexFolder* targetNode,
    const std::shared_ptr<CopyState>& state)
{
    const std::shared_ptr<Korrin::Documents> documents = sourceConnection ? sourceConnection->documents() : nullptr;
    const std::shared_ptr<Korrin::DocumentInfo> info = documents ? documents->findDocumentInfoById(documentId) : nullptr;
    // A canvas that cannot be found is not copied, and a move must not take it for copied.
    if (!info)
        return failure<Futures::Unit>(
            Korrin::NotFoundError(("Document " + documentId + " not found").toStdString()));
    if (info->documentState() == Korrin::Archived)
        return failure<Futures::Unit>(std::runtime_error("Can't duplicate trashed documents"));
    if (!targetNode)
        return failure<Futures::Unit>(std::runtime_error("Target folder not found"));

    const auto copy = CanvasCopy::make(info, targetConnection, targetNode, passwordRequest, state);
    const QString name = info->documentName();
    Quillon::CanvasDocument* namesake = titleFolder ? canvasByTitle(titleFolder, name) : nullptr;
    if (namesake) {
        Ferrow::Trace::info("Duplicate conflict detected, document title %s", qPrintable(name));
        const ConflictResolutionStrategy strategy = state->strategy();
        // A copy into its own folder finds itself: it is kept beside itself rather than replacing itself.
        const bool itself = namesake->canvasId() == documentId && sourceConnection == targetConnection;
        if (strategy == Skip) {
            state->skipDocument(documentId);
            return Futures::makeFuture();
        }
        if (strategy == Cancel)
            return failure<Futures::Unit>(std::runtime_error("Operation cancelled"));
        // Replace imports under a free name first: the server refuses a canvas beside its namesake, and the
        // namesake goes only once its successor is there.
        if (strategy == KeepBoth || (strategy == Replace && !itself)) {
            copy->newName = makeUniqueName(titleFolder, Entry::CanvasEntry, name, CopyName, state);
            state->reserveName(copy->newName);
        }
        if (strategy == Replace && itself) {
            copy->newName = makeUniqueName(titleFolder, Entry::CanvasEntry, name, CopyName, state);
            state->reserveName(copy->newName);
        } else if (strategy == Replace) {
            copy->replacing = true;
            copy->replaced = Ostrel::WeakNodePtrT<Quillon::CanvasDocument>(namesake);
            copy->finalName = name;
        }
    }

    auto promise = std::make_shared<Futures::Promise<Futures::Unit>>();
    Futures::Future<Futures::Unit> result = promise->getFuture();
    const PasswordResponder respond = [copy, promise](const std::shared_ptr<Korrin::DocumentInfo>&,
                                                      PasswordResponseType answer, const QString& password,
                                                      Korrin::DocumentPasswordType passwordType) {
        if (promise->isFulfilled())
            return;
        if (answer != PasswordGiven) {
            promise->setException(std::runtime_error("No password was given"));
            return;
        }
        const QByteArray id = copy->info->documentId();
        if (!copy->state->hasPassword(id))
            copy->state->addPassword(id, password);
        placeCopy(copy, password, passwordType).thenTry([promise](Futures::Try<Futures::Unit>&& outcome) {
            promise->setTry(std::move(outcome));
        });
    };
    if (!obtainPassword(info, passwordRequest, state, respond))
        promise->setException(std::runtime_error("No password callback for password protected operation"));
    return result;
}

bool ServerIndexFolder::obtainPassword(const std::shared_ptr<Korrin::DocumentInfo>& info,
                                       const PasswordRequestCallback& passwordRequest,
                                       const std::shared_ptr<CopyState>& state, const PasswordResponder& respond)
{
    const QByteArray id = info->documentId();
    if (!info->hasMainPassword())
        respond(info, PasswordGiven, QString(), Korrin::MainPassword);
    else if (state->hasPassword(id))
        respond(info, PasswordGiven, state->password(id), Korrin::MainPassword);
    else if (passwordRequest)
        passwordRequest({info}, respond);
    else
        return false;
    return true;
}

Futures::Future<Futures::Unit> ServerIndexFolder::placeCopy(const std::shared_ptr<CanvasCopy>& copy,
                                                            const QString& password,
                                                            Korrin::DocumentPasswordType passwordType)
{
    Quillon::ServerIndexFolder* target = *copy->target;
    if (!target)
        return failure<Futures::Unit>(std::runtime_error("Target folder not found"));
    return duplicateDocumentImpl(copy->info, copy->targetConnection, password, passwordType, target, copy->newName)
        .thenValue([copy](QByteArray newId) -> Futures::Future<QByteArray> {
            Quillon::ServerIndexFolder* into = *copy->target;
            if (!into)
                return failure<QByteArray>(std::runtime_error("Target folder not found"));
            return waitForCanvasEntry(into, newId).thenValue([newId](Futures::Unit) { return newId; });
        })
        .thenValue([copy, password](QByteArray newId) -> Futures::Future<Futures::Unit> {
            if (!copy->replacing)
                return Futures::makeFuture();
            Quillon::ServerIndexFolder* into = *copy->target;
            Quillon::ServerIndex* index = into ? into->serverIndex() : nullptr;
            Quillon::CanvasDocument* arrived = index ? index->findByCanvasId(newId) : nullptr;
            if (!arrived)
                return failure<Futures::Unit>(std::runtime_error("Target folder not found"));
            const Ostrel::WeakNodePtrT<Quillon::CanvasDocument> weakArrived(arrived);
            Quillon::CanvasDocument* namesake = *copy->replaced;
            Futures::Future<Passwords> passwords =
                namesake ? collectPasswords(namesake, copy->passwordRequest, copy->state)
                         : Futures::makeFuture(Passwords());
            // The namesake goes in the transaction that gives the copy its name: both or neither.
            return std::move(passwords).thenValue(
                [copy, password, newId, weakArrived](Passwords collected) -> Futures::Future<Futures::Unit> {
                    Quillon::CanvasDocument* canvas = *weakArrived;
                    const std::shared_ptr<Korrin::DocumentConnection> document =
                        canvas ? canvas->documentConnection() : nullptr;
                    if (!document)
                        return failure<Futures::Unit>(std::runtime_error("Connection failed"));
                    Korrin::NodeTransaction transaction(*document);
                    transaction.useDocumentPasswords(std::move(collected));
                    if (Quillon::CanvasDocument* namesake = *copy->replaced)
                        transaction.deleteNode(*namesake);
                    transaction.setAttributeValue(canvas->canvasName, copy->finalName);
                    if (!password.isEmpty())
                        transaction.useDocumentPassword(newId, password);
                    return transaction.commit();
                });
        });
}

Futures::Future<Futures::Unit> ServerIndexFolder::waitForCanvasEntry(Quillon::ServerIndexFolder* node,
                                                                     const QByteArray& canvasId)
{
    Quillon::ServerIndex* index = node->serverIndex();
    if (!index)
        return failure<Futures::Unit>(std::runtime_error("Target folder not found"));
    if (index->findByCanvasId(canvasId))
        return Futures::makeFuture();
    auto promise = std::make_shared<Futures::Promise<Futures::Unit>>();
    Futures::Future<Futures::Unit> arrived = promise->getFuture();
    auto listenerId = std::make_shared<int32_t>(-1);
    // The listener lives in the index: while it runs, the index does. An index that goes first takes the
    // listener and its promise along, which fails the wait.
    *listenerId = index->canvasAdded.addListener(
        Ostrel::EventFlags(), nullptr, [index, listenerId, promise, canvasId](Quillon::CanvasDocument* canvas) {
            if (canvas->canvasId() != canvasId || promise->isFulfilled())
                return;
            index->canvasAdded.removeListener(*listenerId);
            promise->setValue(Futures::Unit{});
        });
    return arrived;
}

Futures::Future<QByteArray> ServerIndexFolder::duplicateDocumentImpl(
    const std::shared_ptr<Korrin::DocumentInfo>& info,
    const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection, const QString& password,
    Korrin::DocumentPasswordType passwordType, Quillon::ServerIndexFolder* targetNode, const QString& newName)
{
    const std::shared_ptr<Korrin::ClientDocumentHandler> handler = info ? info->documentHandler() : nullptr;
    if (!handler || !targetConnection)
        return failure<QByteArray>(std::runtime_error("Connection lost"));
    if (!targetNode)
        return failure<QByteArray>(std::runtime_error("Target folder not found"));
    const QByteArray documentId = info->documentId();
    // Each copy has a directory of its own, removed once neither the export nor the import needs it.
    auto directory = std::make_shared<Ferrow::TemporaryDir>(QDir::tempPath() + QStringLiteral("/brevia-copy-XXXXXX"));
    if (!directory->isValid()) {
        Ferrow::Trace::error("Export of document %s failed: no temporary directory", documentId.constData());
        return failure<QByteArray>(std::runtime_error("Export failed"));
    }
    const QString path = directory->filePath(QStringLiteral("export") + Quillon::SharedCanvas::fileFormatSuffix(true));
    std::shared_ptr<Korrin::ExportProgress> progress;
    try {
        progress = handler->exportDocument(info, path, password, passwordType, false);
    } catch (const std::exception& error) {
        Ferrow::Trace::error("Export of document %s to %s failed", documentId.constData(), qPrintable(path));
        return failure<QByteArray>(std::runtime_error(error.what()));
    }
    if (!progress)
        return failure<QByteArray>(std::runtime_error("Export failed"));

    auto promise = std::make_shared<Futures::Promise<QByteArray>>();
    Futures::Future<QByteArray> result = promise->getFuture();
    const Ostrel::WeakNodePtrT<Quillon::ServerIndexFolder> weakTarget(targetNode);
    Korrin::ExportProgress* watched = progress.get();
    // The listener goes with the progress node, which the connection drops when the export has ended.
    const auto onStatus = [=](Ostrel::Attribute*, int) {
            if (promise->isFulfilled())
                return;
            const Korrin::ExportProgress::State status = watched->status.value();
            if (status == Korrin::ExportProgress::ExportFailed || status == Korrin::ExportProgress::ExportFailedNoSpace) {
                Ferrow::Trace::error("Export of document %s to %s failed", documentId.constData(), qPrintable(path));
                promise->setException(std::runtime_error("Export failed"));
                return;
            }
            if (status != Korrin::ExportProgress::ExportSuccess)
                return;
            Ferrow::Trace::info("Export of docId %s succeeded, file %s", documentId.constData(), qPrintable(path));
            Quillon::ServerIndexFolder* into = *weakTarget;
            if (!into) {
                promise->setException(GoneFolderError());
                return;
            }
            importExportedDocument(targetConnection, path, into, newName)
                .thenTry([promise, directory](Futures::Try<QByteArray>&& imported) {
                    promise->setTry(std::move(imported));
                });
    };
    watched->status.addListener(onStatus, Ostrel::Attribute::ROLE_CHANGE);
    // An export refused at once has its outcome already.
    onStatus(&watched->status, Ostrel::Attribute::ROLE_CHANGE);
    return result;
}

Futures::Future<QByteArray> ServerIndexFolder::importExportedDocument(
    const std::shared_ptr<Korrin::ClientToServerConnection>& targetConnection, const QString& path,
    Quillon::ServerIndexFolder* targetNode, const QString& name)
{
    if (!targetConnection || !targetNode)
        return failure<QByteArray>(std::runtime_error("Target folder not found"));
    return targetConnection->importDocument(path, folderIdOf(*targetNode), name, true);
}

} // namespace Brevia
