// The JSON store's object: its thread and flush timer, listing, loading, dropping, flushing and
// shutting down. The storing operations are in DocumentStorageJSONOperations.cpp.
#include "storage/json/DocumentStorageJSON.h"

#include "ferrow/ThreadAffinity.h"
#include "storage/json/DocumentStorageJSONWorker_p.h"
#include "documents/json/JSONStorageDocument.h"

#include "core/MainThreadExecutor.h"
#include "core/SingleThreadExecutor.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentHost.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "ferrow/Trace.h"

#include <QTimer>

#include <stdexcept>
#include <utility>
#include <vector>

namespace Korrin {

namespace {

const char kShuttingDown[] = "The server is shutting down";

// Copies the listed fields into a record for the main thread, so that the stored document itself
// stays with the store thread.
DocumentRecord recordOf(const JSONStorageDocument& stored)
{
    DocumentRecord record;
    record.id = stored.id;
    record.type = stored.type;
    record.name = stored.name;
    record.version = stored.version;
    record.state = stored.state;
    record.nodeTypes = stored.nodeTypes;
    record.passwords = stored.passwords;
    record.size = stored.size;
    record.created = stored.created;
    record.modified = stored.modified;
    return record;
}

} // namespace

// Queued tasks carry a raw pointer to the worker. It stays valid because the destructor ends the
// store thread through shutdown() before the members are destroyed.
DocumentStorageJSON::DocumentStorageJSON(std::shared_ptr<MainThreadExecutor> mainExecutor,
                                         const Brisko::TypeRegistry& typeRegistry,
                                         const std::shared_ptr<ServerDocumentHost>& server, const QString& rootDirectory)
    : m_thread(std::make_shared<SingleThreadExecutor>(QStringLiteral("DocumentStorageJSON"))),
      m_server(server),
      m_worker(std::make_unique<DocumentStorageJSONWorker>(rootDirectory)),
      m_typeRegistry(typeRegistry),
      m_mainExecutor(std::move(mainExecutor)),
      m_root(rootDirectory),
      m_flushTimer(std::make_unique<QTimer>())
{
    m_thread->start();
    QObject::connect(m_flushTimer.get(), &QTimer::timeout, m_flushTimer.get(), [this] { flushChangesToDisk(); });
    // A tick also sends the tasks of an open write group, so a group that spans a tick reaches the
    // store thread in more than one part.
    m_flushTimer->start(kFlushIntervalMs);
    // Queued first, so every directory is at its current version before the listing reads it.
    queue([](DocumentStorageJSONWorker& worker) { worker.migrateAllDocuments(); });
}

// Shutting down comes first because it still needs the timer, the thread and the worker.
DocumentStorageJSON::~DocumentStorageJSON()
{
    shutdown();
    m_flushTimer.reset();
}

void DocumentStorageJSON::queue(Task task)
{
    // After shutdown even a call inside a group goes on to queueNow, which logs the dropped change
    // instead of holding it.
    if (!m_shutDown && m_groupDepth > 0) {
        m_groupTasks.push_back(std::move(task));
        return;
    }
    queueNow(std::move(task));
}

void DocumentStorageJSON::queueNow(Task task)
{
    if (m_shutDown) {
        Ferrow::Trace::warning("DocumentStorageJSON # The store is shut down; a change of %s is not stored",
                               m_root.toUtf8().constData());
        return;
    }
    // The task runs later and on another thread, so it has to own copies of whatever it needs from
    // the live documents.
    m_thread->add([worker = m_worker.get(), task = std::move(task)]() mutable { task(*worker); });
}

// Begin, begin, task A, end, task B, end takes the depth through 1, 2, 1 and 0: A and B are both
// held, and the last end sends them as one task.
void DocumentStorageJSON::beginWriteGroup()
{
    FERROW_ASSERT_MAIN_THREAD();
    ++m_groupDepth;
}

void DocumentStorageJSON::endWriteGroup()
{
    FERROW_ASSERT_MAIN_THREAD();
    // An end without a begin is ignored. A depth of -1 would make the next begin reach only 0, and
    // the tasks of that group would no longer be held.
    if (m_groupDepth == 0)
        return;
    if (--m_groupDepth == 0)
        sendWriteGroup();
}

// Leaves the depth alone, so a group that is still open goes on collecting: with A and B held, a
// flush sends both, and a task C queued afterwards goes with the next send. Grouping therefore
// saves wake-ups but does not make the writes of a group one unit.
void DocumentStorageJSON::sendWriteGroup()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_groupTasks.empty())
        return;
    std::vector<Task> tasks;
    tasks.swap(m_groupTasks);
    if (m_shutDown)
        return;
    m_thread->add([worker = m_worker.get(), tasks = std::move(tasks)]() mutable {
        // Each task on its own, as if queued alone: one that throws does not cost the others.
        for (Task& task : tasks) {
            try {
                task(*worker);
            } catch (const std::exception& e) {
                Ferrow::Trace::error("DocumentStorageJSON # Exception [%s]", e.what());
            } catch (...) {
                Ferrow::Trace::error("DocumentStorageJSON # Exception");
            }
        }
    });
}

// Works in three stages: the store thread reads the documents and reduces them to records, the
// main thread turns the records into live documents and initialises the collection, and the last
// step clears the listing mark. Held writes are sent first, so the listing sees them.
Futures::Future<Futures::Unit> DocumentStorageJSON::listAllDocumentsFromStorage(
    const std::shared_ptr<ServerDocuments>& documents)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_shutDown)
        return Futures::makeFuture<Futures::Unit>(std::runtime_error(kShuttingDown));
    sendWriteGroup();
    documents->setDbListingInProgress(true);
    // Held weakly, so that a listing still waiting in a queue keeps neither the server nor the
    // store alive.
    const std::weak_ptr<ServerDocumentHost> server = m_server;
    const std::weak_ptr<DocumentStorageJSON> self = weak_from_this();
    return Futures::via(m_thread.get(),
                        [worker = m_worker.get(), server, documents] {
                            if (!server.lock())
                                throw std::runtime_error(kShuttingDown);
                            const auto listed = worker->listAllDocuments(
                                [&documents](const QByteArray& type) { return documents->types().documentType(type); });
                            QList<DocumentRecord> records;
                            records.reserve(listed.size());
                            for (const auto& stored : listed)
                                records.append(recordOf(*stored));
                            return records;
                        })
        .via(m_mainExecutor.get())
        .thenValue([self, server, documents](QList<DocumentRecord> records) {
            // The live documents are made here on the main thread, which owns them, their settings
            // and the operators their type attaches.
            const std::shared_ptr<DocumentStorageJSON> store = self.lock();
            // Checked again, because the server or the store may have gone while the records
            // waited for the main thread.
            const std::shared_ptr<ServerDocumentHost> host = server.lock();
            if (!store || !host)
                throw std::runtime_error(kShuttingDown);
            for (const DocumentRecord& record : std::as_const(records)) {
                const std::shared_ptr<ServerDocument> document = ServerDocument::create(store->m_typeRegistry, host);
                document->setId(record.id);
                document->setName(record.name);
                document->setDocumentType(record.type);
                document->setVersion(record.version);
                document->setNodeTypes(record.nodeTypes);
                document->setDocumentState(record.state);
                document->passwords() = record.passwords;
                document->setStorage(store);
                document->setSize(record.size);
                document->setCreatedTimestamp(record.created);
                document->setModifiedTimestamp(record.modified);
                // Its node tree exists in storage, although it is not in RAM.
                document->setStored(true);
                documents->addDocument(document, false);
            }
            return documents->init();
        })
        .thenValue([documents](Futures::Unit) { documents->setDbListingInProgress(false); });
}

// Loads in two steps: the store thread reads the file and builds the tree, then a main-thread task
// attaches it. The call returns before either has run, so callers cannot expect a root node yet.
void DocumentStorageJSON::loadDocumentFromStorage(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (document->isLoading())
        return;
    // Marked before anything is queued, so that a second call made while the first still waits is
    // turned away above.
    document->setDataBaseLoadingInProgress(true);
    // A load does not wait for the end of an open write group: the writes held so far are sent ahead
    // of it, so it still runs after every write queued before it.
    sendWriteGroup();
    // The document and every node made travel back in the main-thread task, so that the last reference to
    // any of them is dropped on the main thread, never here.
    queueNow([document = std::shared_ptr<ServerDocument>(document), id = document->id(), main = m_mainExecutor,
              self = weak_from_this()](DocumentStorageJSONWorker& worker) mutable {
        // Should the file fail to read back at the next change, the main thread writes the live tree anew.
        auto rewrite = liveTreeRewrite(main, self, document);
        // The tree is built here while the document is marked as loading, and attached on the main thread:
        // straight from the node file where it needs no repair, else through the stored nodes.
        JSONStorageDocument::ServerTree tree = worker.loadServerTreeInOnePass(id, document.get(), rewrite);
        // Remembered before the fallback runs, since that fills the same tree.root and would hide
        // which way the tree was made.
        const bool onePass = tree.root != nullptr;
        if (!onePass) {
            if (const std::shared_ptr<JSONStorageDocument> stored = worker.loadNodeData(id)) {
                JSONStorageDocument::ServerTree built = stored->toServerTree(document.get(), false);
                tree.root = std::move(built.root);
                // Nodes left out of the tree are kept as well, added to those of the first
                // attempt, because they too must be released on the main thread.
                for (std::shared_ptr<ServerNode>& node : built.leftOut)
                    tree.leftOut.push_back(std::move(node));
                if (!tree.root)
                    Ferrow::Trace::error("DocumentStorageJSON::loadDocumentFromStorage # Root node is null");
            }
        }
        // Read before the tree is moved into the main-thread task. Stored nodes are released only
        // if the fallback loaded them and a live tree now stands in for them; without a root they
        // stay with the worker.
        const bool built = tree.root != nullptr;
        main->add([document = std::move(document), tree = std::move(tree)] {
            // Counts finished loads, including those that found no root. The root is set before
            // the mark is cleared, and the mark is cleared for a null root too, so that a failed
            // read does not leave the document loading.
            ++DocumentStorageJSONWorker::s_serverDocumentLoadsFromJson;
            document->setRootNode(tree.root);
            document->setDataBaseLoadingInProgress(false);
        });
        // The live tree holds the document now; the stored nodes are dropped here, while the main thread
        // attaches the tree, and read back from the file before the document's next change.
        if (built && !onePass)
            worker.releaseNodeData(id, std::move(rewrite));
    });
}

// The returned function only posts a task to the main thread. It copies its captures into that
// task instead of moving them, so it can be called more than once.
std::function<void()> DocumentStorageJSON::liveTreeRewrite(std::shared_ptr<MainThreadExecutor> main,
                                                           std::weak_ptr<DocumentStorageJSON> store,
                                                           std::weak_ptr<ServerDocument> document)
{
    return [main = std::move(main), store = std::move(store), document = std::move(document)] {
        main->add([store, document] {
            // Locked inside the main-thread task, so that the store thread never holds a strong
            // reference that could turn out to be the last one.
            const std::shared_ptr<DocumentStorageJSON> self = store.lock();
            const std::shared_ptr<ServerDocument> live = document.lock();
            // A document whose tree has been unloaded meanwhile is skipped, as there is no live
            // tree to write.
            if (self && live && live->rootNode())
                self->saveDocumentToStorage(live);
        });
    };
}

// Goes through queue() and not queueNow(), so that inside a write group the drop keeps its place
// behind the document's writes held before it.
void DocumentStorageJSON::dropDocumentNodeDataFromRAM(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    queue([id = document->id()](DocumentStorageJSONWorker& worker) { worker.dropNodeData(id); });
}

Futures::Future<int> DocumentStorageJSON::flushChangesToDisk()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Zero and not an error: shutdown() has already made the last write and returned its count of
    // failures to its own caller.
    if (m_shutDown)
        return Futures::makeFuture(0);
    sendWriteGroup();
    return Futures::via(m_thread.get(), [worker = m_worker.get()] { return worker->flushChangesToDisk(); });
}

// Waits only while writes are known to be failing. Otherwise it completes at once, even if changes
// in RAM have not been flushed yet, so completion does not mean that the documents are on disk.
Futures::Future<Futures::Unit> DocumentStorageJSON::whenWritable(const QList<QByteArray>& documentIds,
                                                                 std::weak_ptr<const void> waiter)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_shutDown)
        return Futures::makeFuture<Futures::Unit>(std::runtime_error(kShuttingDown));
    if (!m_worker->writesFailing())
        return Futures::makeFuture();
    sendWriteGroup();
    // The worker returns a future of its own, so the result completes when the wait ends, not when
    // this task has run.
    return Futures::via(m_thread.get(), [worker = m_worker.get(), documentIds, waiter = std::move(waiter)]() mutable {
        return worker->whenWritable(documentIds, std::move(waiter));
    });
}

// Runs the last flush on the store thread behind everything queued before, then joins the work by
// stopping the thread. A second call returns 0 whatever the first one reported.
int DocumentStorageJSON::shutdown()
{
    if (m_shutDown)
        return 0;
    m_flushTimer->stop();
    // Has to run while m_shutDown is still false, as sendWriteGroup discards the held tasks once
    // it is set.
    sendWriteGroup();
    int failures = 0;
    // The task writes to a local variable of this function, so stop() must not return before the
    // task has run. Waits are abandoned after the flush, which gives them a last chance to
    // complete normally.
    m_thread->add([worker = m_worker.get(), &failures] {
        failures = worker->flushChangesToDisk();
        worker->abandonWaits();
    });
    m_thread->stop();
    m_shutDown = true;
    if (failures > 0)
        Ferrow::Trace::error("DocumentStorageJSON::shutdown # %d changed documents in %s could not be written", failures,
                             m_root.toUtf8().constData());
    return failures;
}

// Like the other queries below, it sends the held writes first, so the answer covers every change
// queued before the call. After shutdown it fails instead of returning an empty list, which would
// read as "no document uses this asset".
Futures::Future<QList<QByteArray>> DocumentStorageJSON::documentsWithAsset(const QByteArray& assetHash)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_shutDown)
        return Futures::makeFuture<QList<QByteArray>>(std::runtime_error(kShuttingDown));
    sendWriteGroup();
    return Futures::via(m_thread.get(),
                        [worker = m_worker.get(), assetHash] { return worker->documentsWithAsset(assetHash); });
}

Futures::Future<QSet<QByteArray>> DocumentStorageJSON::collectAssetIds()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_shutDown)
        return Futures::makeFuture<QSet<QByteArray>>(std::runtime_error(kShuttingDown));
    sendWriteGroup();
    return Futures::via(m_thread.get(), [worker = m_worker.get()] { return worker->collectAssetIds(); });
}

Futures::Future<int> DocumentStorageJSON::storedNodeCount(const QByteArray& documentId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_shutDown)
        return Futures::makeFuture<int>(std::runtime_error(kShuttingDown));
    sendWriteGroup();
    return Futures::via(m_thread.get(), [worker = m_worker.get(), documentId] { return worker->documentNodeCount(documentId); });
}

// Takes its turn among the queued tasks, so inside a write group the new time applies only once
// the group is sent.
void DocumentStorageJSON::setQuietReleaseTime(std::chrono::milliseconds time)
{
    FERROW_ASSERT_MAIN_THREAD();
    queue([time](DocumentStorageJSONWorker& worker) { worker.setQuietReleaseTime(time); });
}

// Asks the worker directly without queueing, so the answer does not take account of writes that
// are still waiting.
bool DocumentStorageJSON::writesFailing() const
{
    return m_worker->writesFailing();
}

// This and the next two counters are static members of the worker class, so they add up over all
// stores of the process and do not start again with a new store.
uint32_t DocumentStorageJSON::serverDocumentAdditionCount() const
{
    return DocumentStorageJSONWorker::s_serverDocumentAdditions.load();
}

uint32_t DocumentStorageJSON::serverNodeAdditionCount() const
{
    return DocumentStorageJSONWorker::s_serverNodeAdditions.load();
}

uint32_t DocumentStorageJSON::serverDocumentLoadsFromStorageCount() const
{
    return DocumentStorageJSONWorker::s_serverDocumentLoadsFromJson.load();
}

Futures::Executor* DocumentStorageJSON::executor() const
{
    return m_thread.get();
}

void DocumentStorageJSON::deleteRecursive(const QString& rootDirectory)
{
    DocumentStorageJSONWorker::deleteRecursive(rootDirectory);
}

} // namespace Korrin
