/*
 * Holds the JSON documents of one root directory in a map and applies the queued changes to them,
 * writing metadata soon after a change and node files together at a flush. For a document whose
 * nodes were released to its file, changes are kept as closures; a flush applies them to a view of
 * that file, or reads the nodes back if no view can be had. Failed writes are retried at later
 * flushes, and m_failingDocuments holds back the answers of whenWritable until they succeed. The
 * maps are used here without a lock, so calls must not overlap. Migration must run before listing,
 * which fills the map.
 */
#include "storage/json/DocumentStorageJSONWorker_p.h"

#include "core/DocumentState.h"
#include "storage/ParallelJobs_p.h"

#include "documents/json/JSONDocumentFiles.h"
#include "documents/json/JSONMigrations.h"
#include "documents/json/JSONStorageAttributeVectorContainer.h"
#include "documents/json/JSONStorageNode.h"

#include "ferrow/Trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Korrin {

namespace {

// Ids are copied byte arrays; the directory name takes them up to a zero byte.
QString idText(const QByteArray& id)
{
    // Without a zero byte indexOf gives -1 and the whole id is used; the bytes "ab", zero, "cd"
    // give the text "ab".
    const int zero = id.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? id : id.left(zero));
}

const QRegularExpression& uuidPattern()
{
    // Compiled once at the first call and shared by later ones.
    static const QRegularExpression pattern(
        QStringLiteral("[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}"));
    return pattern;
}

// Flushes every written file of the file system that holds the root to disk.
void syncFileSystem(const QString& root)
{
    // Any descriptor on the file system will do for syncfs, so the root directory itself is
    // opened. O_CLOEXEC keeps it from being inherited by a program started meanwhile. If the open
    // fails, the sync is skipped and the caller goes on.
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::syncfs(fd);
    ::close(fd);
}

} // namespace

DocumentStorageJSONWorker::DocumentStorageJSONWorker(const QString& rootDirectory) : m_root(rootDirectory) {}

// Kept changes exist only as closures that use this worker, so they are applied to their documents
// while all members still exist, before m_documents lets the documents go.
DocumentStorageJSONWorker::~DocumentStorageJSONWorker()
{
    readBackAllKeptChanges();
}

// Ids become directory names, so nothing but hex digits and hyphens may pass, which rules out
// slashes and dots. The size is 32 digits plus 4 hyphens. The end anchor \z is used because $
// would also match before a final newline.
bool DocumentStorageJSONWorker::isValidDocumentId(const QByteArray& documentId)
{
    static const QRegularExpression whole(QStringLiteral("\\A[a-fA-F0-9]{8}-[a-fA-F0-9]{4}-[a-fA-F0-9]{4}-"
                                                         "[a-fA-F0-9]{4}-[a-fA-F0-9]{12}\\z"));
    return documentId.size() == 36 && whole.match(QString::fromLatin1(documentId)).hasMatch();
}

// Lists the direct subdirectories of the root, unsorted and read from disk anew at each call.
// Whether one holds a document is for the caller to test.
QStringList DocumentStorageJSONWorker::documentDirectories() const
{
    QStringList paths;
    const QFileInfoList entries =
        QDir(m_root).entryInfoList({QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries)
        paths.append(entry.absoluteFilePath());
    return paths;
}

// Must run before listAllDocuments, which skips the directories noted here as failed. Both get
// their paths from documentDirectories, so the absolute path works as the key.
void DocumentStorageJSONWorker::migrateAllDocuments()
{
    for (const QString& directory : documentDirectories()) {
        if (!QFileInfo::exists(JSONStorageDocument::metadataFilename(directory)))
            continue;
        // A directory whose lock cannot be taken keeps only itself out; the others are still migrated.
        try {
            JSONMigrations::instance().migrate(directory);
        } catch (const std::exception& e) {
            Ferrow::Trace::error("DocumentStorageJSONWorker::migrateAllDocuments # %s", e.what());
            m_failedMigrations.insert(directory);
        }
    }
}

// Fills m_documents and returns what it accepted. A directory without a metadata file is passed
// over silently, the other rejected ones are logged, and a rejected document is not in the map, so
// later operations on its id report it as missing.
QList<std::shared_ptr<JSONStorageDocument>> DocumentStorageJSONWorker::listAllDocuments(
    const std::function<std::shared_ptr<ServerDocumentNodeTypes>(const QByteArray&)>& nodeTypesOf)
{
    QList<std::shared_ptr<JSONStorageDocument>> listed;
    for (const QString& directory : documentDirectories()) {
        auto document = std::make_shared<JSONStorageDocument>();
        document->directory = directory;
        if (!document->metadataFileExists())
            continue;
        // A failed migration is tested first, so that metadata in a possibly older format is not
        // even loaded.
        if (m_failedMigrations.contains(directory) || !document->loadMetadataFromFile(true)) {
            Ferrow::Trace::error("DocumentStorageJSON::listAllDocumentsFromStorage # Skipping local canvas in %s",
                                 directory.toUtf8().constData());
            // Nothing of it may be written back by this store.
            document->nodesChanged = false;
            continue;
        }
        if (!document->nodedataFileExists()) {
            Ferrow::Trace::warning("Missing node data for document %s, skipping", document->id.constData());
            continue;
        }
        // The key is the id read from the metadata, not the directory name; deleteDocument
        // compares the directory with the path built from the id before it removes anything.
        m_documents.insert(document->id, document);
        document->setNodeTypes(nodeTypesOf(document->type));
        listed.append(document);
    }
    return listed;
}

// Returns null for an unknown document and for a node file that cannot be loaded. An empty
// rootNodeId is taken as the sign that no nodes are in RAM.
std::shared_ptr<JSONStorageDocument> DocumentStorageJSONWorker::loadNodeData(const QByteArray& documentId)
{
    const auto document = jsonDocument(documentId);
    if (!document) {
        Ferrow::Trace::error("DocumentStorageJSON::loadDocumentFromStorage # Missing JSON document");
        return nullptr;
    }
    // Kept changes are not in the node file yet, so they must be applied before that file could be
    // used as the current state.
    readBackKeptChanges(documentId);
    // Nodes still in RAM (a drop whose write failed) are newer than the file.
    if (!document->rootNodeId.isEmpty())
        return document;
    if (!document->loadNodedataFromFile()) {
        Ferrow::Trace::error("DocumentStorageJSON::loadDocumentFromStorage # Could not load node data from %s",
                             document->nodedataFilename().toUtf8().constData());
        return nullptr;
    }
    return document;
}

// Builds the live tree straight from the stored document. A result without a root means failure or
// an unknown document, and then no quiet release is set up.
JSONStorageDocument::ServerTree DocumentStorageJSONWorker::loadServerTreeInOnePass(const QByteArray& documentId,
                                                                                  ServerDocument* document,
                                                                                  std::function<void()> rewrite)
{
    const auto stored = jsonDocument(documentId);
    if (!stored)
        return {};
    readBackKeptChanges(documentId);
    // The function is passed on without a move here because it is needed once more below, where it
    // is moved.
    JSONStorageDocument::ServerTree tree = stored->loadServerTreeInOnePass(document, rewrite);
    // Read back at a change, the nodes may leave again once they are written and quiet, as after releaseNodeData.
    if (tree.root)
        keepUntilQuiet(documentId, std::move(rewrite));
    return tree;
}

// The rewrite function is registered before the nodes go, so that releaseQuietNodes can release
// them again after a later change has brought them back. It is copied for that and moved only in
// the last call.
void DocumentStorageJSONWorker::releaseNodeData(const QByteArray& documentId, std::function<void()> rewrite)
{
    const auto document = jsonDocument(documentId);
    if (!document)
        return;
    // Read back at a change, the nodes may leave again once they are written and quiet.
    keepUntilQuiet(documentId, rewrite);
    document->releaseNodesToFile(std::move(rewrite));
}

// An empty function registers nothing, so releaseQuietNodes leaves such a document alone.
// Registering a document again replaces its function and restarts its quiet time.
void DocumentStorageJSONWorker::keepUntilQuiet(const QByteArray& documentId, std::function<void()> rewrite)
{
    if (rewrite)
        m_quietReleases.insert(documentId, {std::move(rewrite), std::chrono::steady_clock::now()});
}

// Runs at the end of a flush and has no timer of its own. If the quiet time were 60 seconds and a
// document was last written at second 0, the first flush at or after second 60 releases it. The
// steady clock keeps changes of the system time out of this.
void DocumentStorageJSONWorker::releaseQuietNodes(const QSet<QByteArray>& written)
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_quietReleases.begin(); it != m_quietReleases.end();) {
        const auto document = jsonDocument(it.key());
        if (!document) {
            // The call to erase already gives the next entry, so the loop advances itself only for
            // entries that stay.
            it = m_quietReleases.erase(it);
            continue;
        }
        // Nodes read back or written by this flush, or not yet written, are not quiet; released ones wait
        // for their next change.
        if (written.contains(it.key()) || document->nodesChanged || !document->nodesInRAM())
            it->changed = now;
        else if (now - it->changed >= m_quietReleaseTime)
            document->releaseNodesToFile(it->rewrite);
        ++it;
    }
}

void DocumentStorageJSONWorker::dropNodeData(const QByteArray& documentId)
{
    const auto document = jsonDocument(documentId);
    if (!document)
        return;
    readBackKeptChanges(documentId);
    // Only a document in the state ActiveAutosave is written before its nodes go; in other states
    // they are dropped without this write.
    if (document->state == ActiveAutosave && !document->saveNodedata()) {
        // The nodes stay until a flush has written them.
        Ferrow::Trace::error("DocumentStorageJSON::dropDocumentNodeDataFromRAM # Could not write %s",
                             document->nodedataFilename().toUtf8().constData());
        // noteWriteOutcome expects the complete set of failing documents. Passing only this one
        // would make the others count as recovered and would answer requests that still wait for
        // them.
        QSet<QByteArray> failing = m_failingDocuments;
        failing.insert(documentId);
        noteWriteOutcome(failing);
        return;
    }
    document->dropNodeDataFromRAM();
    // The next load of the document brings the way to rewrite it.
    m_quietReleases.remove(documentId);
}

// Returns the number of failed files, not of documents: one whose metadata and node file both fail
// counts as two, though its id is in the failing set once. Documents that fail stay marked and are
// tried again at the next flush.
int DocumentStorageJSONWorker::flushChangesToDisk()
{
    QSet<QByteArray> failing = writeDeferredMetadata();
    // Taken now, because node file failures are added to the same set further down and would
    // otherwise be counted twice.
    const int metadataFailures = int(failing.size());
    // Must come before the search for changed documents, since it opens the file views that the
    // search accepts in place of nodes in RAM.
    applyKeptChangesForWrite();
    // Every changed node file is written to its temporary file first, all are synced at once, and
    // only then do they replace the node files; a second sync makes the replacements durable.
    QList<std::shared_ptr<JSONStorageDocument>> changed;
    for (const auto& document : std::as_const(m_documents)) {
        // A document marked as changed but with neither a root in RAM nor an open file view has
        // nothing to write from, so its mark stays for a later flush.
        if (document->nodesChanged && (!document->rootNodeId.isEmpty() || document->fileView)) {
            // Cleared before the write and set again below if the write fails.
            document->nodesChanged = false;
            changed.append(document);
        }
    }
    if (changed.isEmpty()) {
        noteWriteOutcome(failing);
        releaseQuietNodes({});
        return metadataFailures;
    }
    const int count = int(changed.size());
    std::vector<QString> temporary(static_cast<size_t>(count));
    // Each job writes only to its own slot, so the jobs need no lock. An empty name later stands
    // for a temporary file that could not be written.
    forEachInParallel(count, [&](int i) { temporary[size_t(i)] = changed[i]->writeNodedataToTemporaryFile(); });
    // The new contents must be on disk before any file is replaced. Otherwise a power loss could
    // leave a node file whose replacement had been recorded but whose data had not arrived.
    syncFileSystem(m_root);
    // Uses char because std::vector<bool> packs several flags into one byte, and parallel jobs
    // writing neighbouring flags would then race.
    std::vector<char> replaced(static_cast<size_t>(count), 0);
    // If the temporary file was not written, the && skips the replacement and the previous node
    // file stays in place.
    forEachInParallel(count, [&](int i) {
        replaced[size_t(i)] = !temporary[size_t(i)].isEmpty() && changed[i]->replaceNodedata(temporary[size_t(i)]);
    });
    syncFileSystem(m_root);

    int failures = 0;
    QString firstFailed;
    for (int i = 0; i < count; ++i) {
        // Noted before the view is closed, because both the success and the failure path below
        // depend on where the nodes came from.
        const bool fromFile = bool(changed[i]->fileView);
        changed[i]->closeFileView();
        if (replaced[size_t(i)]) {
            if (fromFile)
                changed[i]->noteNodeFileWrittenFromView();
            continue;
        }
        // The held nodes hold what the failed write did not: all of them come back to RAM, so that the next
        // flush writes them as any changed nodes in RAM.
        if (fromFile)
            changed[i]->readBackNodesForChange();
        // The test sees the count before the increment, so only the first failing file gives its
        // name to the summary.
        if (failures++ == 0)
            firstFailed = changed[i]->nodedataFilename();
        changed[i]->nodesChanged = true;
        failing.insert(changed[i]->id);
    }
    if (failures > 0)
        Ferrow::Trace::error("DocumentStorageJSON::flushChangesToDiskBg # Could not write %d node files (%s first), "
                             "trying again at the next flush",
                             failures, firstFailed.toUtf8().constData());
    // Called once with the full outcome, metadata and node files together: a document absent from
    // the set counts as writable again and its waiting requests are answered.
    noteWriteOutcome(failing);
    QSet<QByteArray> written;
    for (const auto& document : std::as_const(changed))
        written.insert(document->id);
    // The set also holds the documents whose write failed; for all of them the quiet time starts
    // anew.
    releaseQuietNodes(written);
    return failures + metadataFailures;
}

namespace {

// Up to a few document ids of a set for a log line, sorted so that the line is stable.
QByteArray someIds(const QSet<QByteArray>& ids)
{
    constexpr int kShown = 5;
    QList<QByteArray> sorted = ids.values();
    std::sort(sorted.begin(), sorted.end());
    // With seven ids the text holds the first five in order, followed by "and 2 more".
    QByteArray text = sorted.mid(0, kShown).join(", ");
    if (sorted.size() > kShown)
        text += QByteArray(" and ") + QByteArray::number(sorted.size() - kShown) + " more";
    return text;
}

} // namespace

// Takes the complete set of failing documents, not an addition to it. If A and B failed before and
// now B and C do, C is logged as newly failing and A as recovered. An unchanged set logs neither,
// so a lasting failure does not repeat its message at every flush.
void DocumentStorageJSONWorker::noteWriteOutcome(const QSet<QByteArray>& failing)
{
    const QSet<QByteArray> newlyFailing = failing - m_failingDocuments;
    const QSet<QByteArray> recovered = m_failingDocuments - failing;
    // Must be assigned before releaseWaits runs, which tests each waiting request against this
    // member.
    m_failingDocuments = failing;
    m_writesFailing.store(!failing.isEmpty(), std::memory_order_release);
    if (!newlyFailing.isEmpty())
        Ferrow::Trace::error("DocumentStorageJSON # The store cannot write to %s the documents %s; flush requests "
                             "that cover them are answered once they are written",
                             m_root.toUtf8().constData(), someIds(newlyFailing).constData());
    const int answered = releaseWaits();
    if (!recovered.isEmpty())
        Ferrow::Trace::info("DocumentStorageJSON # The store writes to %s the documents %s again; %d waiting flush "
                            "requests are answered",
                            m_root.toUtf8().constData(), someIds(recovered).constData(), answered);
}

// Answers each request of which no document is failing any more and returns how many were
// answered; dropped ones are not in that number. A request for A and B goes on waiting while
// either of them fails.
int DocumentStorageJSONWorker::releaseWaits()
{
    int answered = 0;
    int dropped = 0;
    std::vector<Futures::Promise<Futures::Unit>> ready;
    for (auto wait = m_writableWaits.begin(); wait != m_writableWaits.end();) {
        // The wait of a connection that has gone is dropped: nobody takes its answer.
        const bool gone = wait->owner.expired();
        const bool covered = std::any_of(wait->documents.begin(), wait->documents.end(),
                                         [this](const QByteArray& id) { return m_failingDocuments.contains(id); });
        if (!gone && covered) {
            ++wait;
            continue;
        }
        if (gone) {
            ++dropped;
        } else {
            // The promise is moved out before its entry is erased and is answered only after the
            // loop, because code that runs on an answer could add to or change m_writableWaits
            // while it is being walked.
            ready.push_back(std::move(wait->promise));
            ++answered;
        }
        wait = m_writableWaits.erase(wait);
    }
    if (dropped > 0)
        Ferrow::Trace::info("DocumentStorageJSON # %d flush requests of connections that have gone no longer wait",
                            dropped);
    for (Futures::Promise<Futures::Unit>& promise : ready)
        promise.setValue(Futures::Unit());
    return answered;
}

// A request that names no failing document, or no document at all, gets a finished future at once.
// The owner is held weakly, so a waiting request does not keep its connection alive.
Futures::Future<Futures::Unit> DocumentStorageJSONWorker::whenWritable(const QList<QByteArray>& documentIds,
                                                                       std::weak_ptr<const void> owner)
{
    if (std::none_of(documentIds.begin(), documentIds.end(),
                     [this](const QByteArray& id) { return m_failingDocuments.contains(id); }))
        return Futures::makeFuture();
    m_writableWaits.push_back({documentIds, std::move(owner), {}});
    // The future is taken from the promise in its final place in the container, the one that
    // releaseWaits later moves out and answers.
    return m_writableWaits.back().promise.getFuture();
}

void DocumentStorageJSONWorker::addDocument(const DocumentRecord& record)
{
    // Tested before the map is touched, since operator[] below would leave an entry with a null
    // document behind. The id is logged as hex because an invalid one may hold unprintable bytes.
    if (!isValidDocumentId(record.id)) {
        Ferrow::Trace::error("DocumentStorageJSON::addDocumentToStorage # Invalid document ID '%s'",
                             record.id.toHex().constData());
        return;
    }
    // Adding an id that is already known updates the existing object, so nodes it holds are not
    // replaced by this call.
    auto& document = m_documents[record.id];
    if (!document)
        document = std::make_shared<JSONStorageDocument>();
    document->id = record.id;
    document->type = record.type;
    document->setNodeTypes(record.nodeTypes);
    document->name = record.name;
    document->version = record.version;
    document->setDocumentState(record.state);
    document->setPasswords(record.passwords);
    document->size = record.size;
    document->created = record.created;
    document->modified = record.modified;
    document->directory = m_root + QLatin1Char('/') + idText(record.id);
    ++s_serverDocumentAdditions;
    writeMetadata(document);
}

void DocumentStorageJSONWorker::updateDocumentState(const QByteArray& documentId, DocumentState state)
{
    const auto document = jsonDocument(documentId);
    if (!document) {
        Ferrow::Trace::error("DocumentStorageJSON::updateDocumentState # No document %s", documentId.constData());
        return;
    }
    document->setDocumentState(state);
    writeMetadata(document);
}

void DocumentStorageJSONWorker::updateDocumentMetadata(const QByteArray& documentId, uint64_t size,
                                                       Ferrow::TimeStamp modified)
{
    // A call that the main thread did not count (none is queued) writes at once.
    int queued = m_queuedMetadataUpdates.load(std::memory_order_relaxed);
    // Takes one off the counter but never below zero, which a plain subtraction would do for an
    // uncounted call. A failed exchange reloads queued, and after the loop it holds the value
    // before the decrement: 1 for the last of a burst, 0 for an uncounted call.
    while (queued > 0 && !m_queuedMetadataUpdates.compare_exchange_weak(queued, queued - 1, std::memory_order_relaxed)) {
    }
    if (const auto document = jsonDocument(documentId)) {
        document->size = size;
        document->modified = modified;
        m_deferredMetadata.insert(documentId);
    } else {
        Ferrow::Trace::error("DocumentStorageJSON::updateDocumentMetadata # No document %s", documentId.constData());
    }
    // Each change of size or time was one metadata write with its syncs, one after another; a burst of
    // them (every changed document at once) now writes each document once, several files at a time.
    if (queued <= 1)
        writeDeferredMetadata();
}

// Empties the deferred set, writes each document's metadata in parallel and puts back only those
// that failed, so the returned set is exactly what still waits to be written. With three ids of
// which one was deleted and one fails, it returns one.
QSet<QByteArray> DocumentStorageJSONWorker::writeDeferredMetadata()
{
    std::vector<std::shared_ptr<JSONStorageDocument>> deferred;
    deferred.reserve(size_t(m_deferredMetadata.size()));
    // A document deleted since its update is not in the map and stays gone; one without a type has no
    // metadata file to write.
    for (const QByteArray& id : std::as_const(m_deferredMetadata))
        if (auto document = jsonDocument(id); document && !document->type.isEmpty())
            deferred.push_back(std::move(document));
    m_deferredMetadata.clear();
    // Each document's file is written and synced as on its own; the writes of different documents touch
    // different directories and files only.
    std::vector<char> written(deferred.size(), 0);
    forEachInParallel(int(deferred.size()), [&](int i) { written[size_t(i)] = deferred[size_t(i)]->saveMetadata(); });
    // One that could not be written is tried again at the next flush.
    for (size_t i = 0; i < deferred.size(); ++i)
        if (!written[i])
            m_deferredMetadata.insert(deferred[i]->id);
    return m_deferredMetadata;
}

// For changes such as a name or a state, which are written at once. After a failure the document
// joins the deferred set, which the next flush, or the end of the next burst of updates, tries
// again. A document without a type counts as having nothing to write.
void DocumentStorageJSONWorker::writeMetadata(const std::shared_ptr<JSONStorageDocument>& document)
{
    if (document->saveMetadata() || document->type.isEmpty())
        return;
    m_deferredMetadata.insert(document->id);
    // The store counts as failing from here on, not only from the next flush.
    if (!m_failingDocuments.contains(document->id)) {
        QSet<QByteArray> failing = m_failingDocuments;
        failing.insert(document->id);
        noteWriteOutcome(failing);
    }
}

void DocumentStorageJSONWorker::saveDocumentName(const QByteArray& documentId, const QString& name)
{
    const auto document = jsonDocument(documentId);
    if (!document) {
        Ferrow::Trace::error("DocumentStorageJSON::saveDocumentName # Could not find %s", documentId.constData());
        return;
    }
    document->name = name;
    writeMetadata(document);
}

void DocumentStorageJSONWorker::saveDocumentPassword(const QByteArray& documentId,
                                                     const ServerDocumentPassword& password, DocumentPasswordType type)
{
    const auto document = jsonDocument(documentId);
    if (!document) {
        Ferrow::Trace::error("DocumentStorageJSON::saveDocumentPassword # Could not find %s", documentId.constData());
        return;
    }
    // A false result puts the document in the deferred set, so that its metadata is tried again
    // later.
    if (!document->setPassword(password, type))
        m_deferredMetadata.insert(documentId);
}

void DocumentStorageJSONWorker::setDocumentRootNode(const QByteArray& documentId, const QByteArray& rootNodeId,
                                                    std::function<void()> rewrite)
{
    // The result is null for an unknown document and also when the released nodes of a known one
    // could not be read back, so the message below covers both.
    const auto document = changingDocument(documentId);
    if (!document) {
        Ferrow::Trace::error("DocumentStorageJSON::setDocumentRootNode # No document %s", documentId.constData());
        return;
    }
    document->setRootNodeId(rootNodeId);
    writeMetadata(document);
    document->saveNodedata();
    // Registered after the node file has been written, so the quiet time starts from this write.
    keepUntilQuiet(documentId, std::move(rewrite));
}

// The document leaves the maps first, so a refusal below keeps only its directory. If it was
// failing, the next flush no longer counts it and stops holding back requests for it.
void DocumentStorageJSONWorker::deleteDocument(const QByteArray& documentId)
{
    const auto document = m_documents.take(documentId);
    m_quietReleases.remove(documentId);
    m_keptChanges.remove(documentId);
    if (!document)
        return;
    // The directory to be removed must be the very path that the id leads to, whatever the loaded
    // document says about its place.
    const QString expected = m_root + QLatin1Char('/') + idText(documentId);
    if (document->directory != expected) {
        Ferrow::Trace::error("DocumentStorageJSON::deleteDocument # Unexpected dirname '%s', for document '%s' inside "
                             "'%s'",
                             document->directory.toUtf8().constData(), documentId.constData(),
                             m_root.toUtf8().constData());
        return;
    }
    // Needed before a recursive removal: with an empty id the path built above would be the root
    // directory followed by a slash, and every document would go with it.
    if (!isValidDocumentId(documentId)) {
        Ferrow::Trace::error("DocumentStorageJSON::deleteDocument # Invalid document ID '%s'", documentId.constData());
        return;
    }
    // A deleted document is not written back when it is released.
    document->nodesChanged = false;
    QDir(expected).removeRecursively();
}

void DocumentStorageJSONWorker::beginDocumentRewrite(const QByteArray& documentId)
{
    // The rewrite writes the live tree, which holds the kept changes too.
    m_keptChanges.remove(documentId);
    // Leaves the document without nodes in RAM, so that the addSingleNode calls that follow do not
    // find their nodes already there.
    if (const auto document = jsonDocument(documentId))
        document->dropNodeDataFromRAM();
}

void DocumentStorageJSONWorker::saveDocument(const QByteArray& documentId)
{
    // Brings kept changes into the nodes first, since the save would otherwise not include them.
    readBackKeptChanges(documentId);
    const auto document = jsonDocument(documentId);
    if (!document) {
        Ferrow::Trace::error("DocumentStorageJSON::saveDocumentToStorage # Could not find %s", documentId.constData());
        return;
    }
    if (!document->save())
        Ferrow::Trace::error("DocumentStorageJSON::saveDocumentToStorage # Could not save %s", documentId.constData());
}

// The marks are cleared before the map lets the documents go, so that none is written back into a
// directory about to be removed. Ids left in the deferred metadata set do no harm, as a document
// missing from the map is skipped there.
void DocumentStorageJSONWorker::clearStorage()
{
    for (const auto& document : std::as_const(m_documents))
        document->nodesChanged = false;
    m_documents.clear();
    m_quietReleases.clear();
    m_keptChanges.clear();
    // The document directories go; the account database beside them stays.
    for (const QString& directory : documentDirectories())
        QDir(directory).removeRecursively();
}

void DocumentStorageJSONWorker::addSingleNode(const NodeId& id, const QByteArray& type, const QByteArray& name,
                                              const QByteArray& parentId)
{
    // The flag true marks a change that adds a node; applyKeptChangesForWrite counts these to tell
    // the file view how many to expect.
    if (keepChange(id.documentId, true, [this, id, type, name, parentId] { addSingleNode(id, type, name, parentId); }))
        return;
    const auto document = changingDocument(id.documentId);
    if (!document) {
        Ferrow::Trace::error("DocumentStorageJSON::addSingleNodeToStorage # No document %s", id.documentId.constData());
        return;
    }
    if (document->findNode(id.nodeId, false)) {
        Ferrow::Trace::error("DocumentStorageJSON::addSingleNodeToStorage # Node already exists %s", id.nodeId.constData());
        return;
    }
    auto node = std::make_shared<JSONStorageNode>();
    node->guid = id.nodeId;
    node->type = type;
    node->name = name;
    node->parentId = parentId;
    document->addNode(node);
    ++s_serverNodeAdditions;
    // The child is linked only if the parent is already stored, so parents must be added first.
    // The look-up is for a change because the parent's child list is altered.
    if (const auto parent = document->findNode(parentId, true))
        parent->addChildNodeGuid(id.nodeId);
}

void DocumentStorageJSONWorker::updateParent(const NodeId& id, const QByteArray& parentId)
{
    if (keepChange(id.documentId, false, [this, id, parentId] { updateParent(id, parentId); }))
        return;
    const auto document = changingDocument(id.documentId);
    const auto node = jsonNode(id, true);
    if (!node) {
        Ferrow::Trace::error("DocumentStorageJSON::updateParent # No node %s", id.nodeId.constData());
        return;
    }
    // The old link is removed while node->parentId still names the old parent; after the
    // assignment below there would be no way to find it.
    if (const auto oldParent = document->findNode(node->parentId, false))
        oldParent->removeChildNodeGuid(id.nodeId);
    node->parentId = parentId;
    if (const auto newParent = document->findNode(parentId, false)) {
        newParent->addChildNodeGuid(id.nodeId);
        document->unlinkedNodes.remove(id.nodeId);
    } else if (document->fileView) {
        // While changes are applied to a file view, a node whose new parent is not found is noted
        // here, and it is taken off again once a later move links it to a parent that is found.
        document->unlinkedNodes.insert(id.nodeId);
    }
}

void DocumentStorageJSONWorker::deleteNode(const NodeId& id)
{
    if (keepChange(id.documentId, false, [this, id] { deleteNode(id); }))
        return;
    // While this document's kept changes are applied to its file view, the view removes the
    // subtree itself; the walk further down works on nodeMap and serves only nodes in RAM.
    if (const auto document = jsonDocument(id.documentId); document && document.get() == m_applyingFromFile) {
        if (!document->removeSubtreeOfFileView(id.nodeId))
            Ferrow::Trace::error("DocumentStorageJSON::deleteNode # Could not remove node %s", id.nodeId.constData());
        return;
    }
    const auto document = changingDocument(id.documentId);
    if (!document) {
        Ferrow::Trace::error("DocumentStorageJSON::deleteNode # No document %s", id.documentId.constData());
        return;
    }
    // The node is fetched before its removal, both to unlink it from its parent and because the
    // pointer keeps its child list readable afterwards.
    const auto node = document->findNode(id.nodeId, true);
    if (node)
        if (const auto parent = document->findNode(node->parentId, false))
            parent->removeChildNodeGuid(id.nodeId);
    if (!document->removeNode(id.nodeId)) {
        Ferrow::Trace::error("DocumentStorageJSON::deleteNode # Could not remove node %s", id.nodeId.constData());
        return;
    }
    // The node's subtree goes with it, so no unreachable nodes stay in the file.
    QList<QByteArray> pending = node->childNodeGuids.values();
    // Links between the removed nodes need no cleaning, as both ends go. A guid that is no longer
    // found is skipped, so one that is listed twice does not stop the walk.
    while (!pending.isEmpty()) {
        const auto child = document->findNode(pending.takeLast(), false);
        if (!child)
            continue;
        pending.append(child->childNodeGuids.values());
        document->nodeMap.remove(child->guid);
    }
}

void DocumentStorageJSONWorker::setAttributeSimple(const AttributeId& id, const QByteArray& value)
{
    // The closure holds its own copies of the id and the value, because the references end with
    // this call while the closure may run only at the next flush.
    if (keepChange(id.node.documentId, false, [this, id, value] { setAttributeSimple(id, value); }))
        return;
    const auto node = jsonNode(id.node, true);
    if (!node) {
        Ferrow::Trace::error("DocumentStorageJSON::setAttributeSimple # No node %s/%s (%d nodes)",
                             id.node.nodeId.constData(), id.name.constData(), documentNodeCount(id.node.documentId));
        return;
    }
    if (!node->setAttributeSimple(id.name, value))
        Ferrow::Trace::error("DocumentStorageJSON::setAttributeSimple # Attribute set failed %s/%s (%d nodes)",
                             id.node.nodeId.constData(), id.name.constData(), documentNodeCount(id.node.documentId));
}

void DocumentStorageJSONWorker::setAttributeVector(const AttributeId& id, const QByteArray& elements, uint32_t count)
{
    if (keepChange(id.node.documentId, false, [this, id, elements, count] { setAttributeVector(id, elements, count); }))
        return;
    const auto node = jsonNode(id.node, true);
    if (!node) {
        Ferrow::Trace::error("DocumentStorageJSON::setAttributeVector # No node %s", id.node.nodeId.constData());
        return;
    }
    // Elements and count are handed on together as they were copied from the live vector; together
    // they replace the stored content.
    if (!node->setAttributeVector(id.name, elements, count))
        Ferrow::Trace::error("DocumentStorageJSON::setAttributeVector # Attribute set failed %s/%s",
                             id.node.nodeId.constData(), id.name.constData());
}

// The index has been tested on the main thread against the live vector and is passed on unchanged.
// A missing document, node or attribute and an attribute that is not a vector all give the same
// message.
void DocumentStorageJSONWorker::attributeVectorElementInsert(const AttributeId& id, uint32_t index,
                                                             const QByteArray& element)
{
    if (keepChange(id.node.documentId, false, [this, id, index, element] { attributeVectorElementInsert(id, index, element); }))
        return;
    if (auto* vector = jsonVector(id, true))
        vector->insert(index, element);
    else
        Ferrow::Trace::error("DocumentStorageJSON::attributeVectorElementInsert # No vector %s/%s",
                             id.node.nodeId.constData(), id.name.constData());
}

void DocumentStorageJSONWorker::attributeVectorElementChange(const AttributeId& id, uint32_t index,
                                                             const QByteArray& element)
{
    if (keepChange(id.node.documentId, false, [this, id, index, element] { attributeVectorElementChange(id, index, element); }))
        return;
    if (auto* vector = jsonVector(id, true))
        vector->set(index, element);
    else
        Ferrow::Trace::error("DocumentStorageJSON::attributeVectorElementChange # No vector %s/%s",
                             id.node.nodeId.constData(), id.name.constData());
}

// Indexes mean the vector as it stands at that moment, so kept changes must run in their original
// order. Erasing 0 and then 1 from a, b, c leaves b, while 1 and then 0 would leave c.
void DocumentStorageJSONWorker::attributeVectorElementErase(const AttributeId& id, uint32_t index)
{
    if (keepChange(id.node.documentId, false, [this, id, index] { attributeVectorElementErase(id, index); }))
        return;
    if (auto* vector = jsonVector(id, true))
        vector->erase(index);
    else
        Ferrow::Trace::error("DocumentStorageJSON::attributeVectorElementErase # No vector %s/%s",
                             id.node.nodeId.constData(), id.name.constData());
}

QList<QByteArray> DocumentStorageJSONWorker::documentsWithAsset(const QByteArray& assetId)
{
    // A kept change may name an asset that the node file does not yet: it is written first.
    if (!m_keptChanges.isEmpty())
        flushChangesToDisk();
    QList<QByteArray> ids;
    for (const auto& document : std::as_const(m_documents))
        if (document->nodeAssets().contains(assetId))
            ids.append(document->id);
    return ids;
}

QSet<QByteArray> DocumentStorageJSONWorker::collectAssetIds()
{
    // Without this flush an asset named only by a kept change would be missing from the result.
    if (!m_keptChanges.isEmpty())
        flushChangesToDisk();
    QSet<QByteArray> ids;
    for (const auto& document : std::as_const(m_documents))
        ids.unite(document->nodeAssets());
    return ids;
}

// A plain look-up that gives null for an unknown id. It uses value(), which, unlike operator[],
// adds no empty entry, and it neither reads nodes back nor marks anything as changed.
std::shared_ptr<JSONStorageDocument> DocumentStorageJSONWorker::jsonDocument(const QByteArray& documentId) const
{
    return m_documents.value(documentId);
}

// The way to a document whose nodes are about to be changed: kept changes are applied and released
// nodes are read back first, so that the new change lands on the current state. Null means that
// the document is unknown or its nodes could not be read back.
std::shared_ptr<JSONStorageDocument> DocumentStorageJSONWorker::changingDocument(const QByteArray& documentId)
{
    const auto document = jsonDocument(documentId);
    // Returned as it is, since reading all nodes back into RAM is just what applying the changes
    // to the file view avoids.
    if (document && document.get() == m_applyingFromFile)
        return document;
    readBackKeptChanges(documentId);
    if (document && !document->readBackNodesForChange())
        return nullptr;
    return document;
}

std::shared_ptr<JSONStorageNode> DocumentStorageJSONWorker::jsonNode(const NodeId& id, bool forChange)
{
    const auto document = forChange ? changingDocument(id.documentId) : jsonDocument(id.documentId);
    if (!document) {
        Ferrow::Trace::error("DocumentStorageJSON::jsonNode # No document %s", id.documentId.constData());
        return nullptr;
    }
    return document->findNode(id.nodeId, forChange);
}

// Gives null if any step of the look-up finds nothing. The raw pointer belongs to the stored
// attribute, so it must be used at once and not kept across another change.
JSONStorageAttributeVectorContainer* DocumentStorageJSONWorker::jsonVector(const AttributeId& id, bool forChange)
{
    const auto node = jsonNode(id.node, forChange);
    const auto attribute = node ? node->attribute(id.name) : nullptr;
    return attribute ? attribute->asVector() : nullptr;
}

// Gives -1 for an unknown document, so that the log lines tell it apart from a document with 0
// nodes.
int DocumentStorageJSONWorker::documentNodeCount(const QByteArray& documentId) const
{
    const auto document = jsonDocument(documentId);
    return document ? document->storedNodeCount() : -1;
}

// True means that the change has been put aside and the caller must return; false means that it
// must be carried out now. Each closure calls the same method again, and the flag tested first
// then lets it through; without it the change would be kept anew instead of applied.
bool DocumentStorageJSONWorker::keepChange(const QByteArray& documentId, bool addsNode, std::function<void()> apply)
{
    if (m_applyingKeptChanges)
        return false;
    const auto document = jsonDocument(documentId);
    // Only a document that can be written anew from its live tree, should its file not read back.
    if (!document || !document->nodesReleased || document->awaitingRewrite || !document->rewriteFromLiveTree)
        return false;
    // As the change's node look-up would.
    document->nodesChanged = true;
    document->nodeAssetsStale = true;
    // Appended at the end, so that the changes of one document later run in the order in which
    // they came.
    m_keptChanges[documentId].push_back({addsNode, std::move(apply)});
    return true;
}

void DocumentStorageJSONWorker::applyKeptChanges(const QByteArray& documentId)
{
    // Taken out of the map before any of them runs, so no change can be applied twice. While the
    // flag below is set, readBackKeptChanges also returns at once, which stops a change from
    // starting another read-back through changingDocument.
    const std::vector<KeptChange> changes = m_keptChanges.take(documentId);
    m_applyingKeptChanges = true;
    for (const KeptChange& change : changes)
        change.apply();
    m_applyingKeptChanges = false;
}

void DocumentStorageJSONWorker::readBackKeptChanges(const QByteArray& documentId)
{
    if (m_applyingKeptChanges)
        return;
    const auto document = jsonDocument(documentId);
    // Nodes already in RAM need nothing. For released ones, either a kept change or a heldReserve
    // of zero or more is enough to bring them back.
    if (!document || !document->nodesReleased || (document->heldReserve < 0 && !m_keptChanges.contains(documentId)))
        return;
    // The nodes must be in RAM before the changes run, since each change looks up its node there.
    document->readBackNodesForChange();
    applyKeptChanges(documentId);
}

void DocumentStorageJSONWorker::readBackAllKeptChanges()
{
    // The call to keys() gives a separate list, so the loop is not disturbed when a pass takes its
    // document's entry out of m_keptChanges.
    for (const QByteArray& documentId : m_keptChanges.keys())
        readBackKeptChanges(documentId);
}

// Prepares the released documents for a flush. Where a file view can be opened, the changes go
// into it and the flush writes the node file from there; the view stays open until the flush
// closes it.
void DocumentStorageJSONWorker::applyKeptChangesForWrite()
{
    for (const QByteArray& documentId : m_keptChanges.keys()) {
        const auto document = jsonDocument(documentId);
        if (!document) {
            m_keptChanges.remove(documentId);
            continue;
        }
        // Of two added nodes and one changed attribute, the view is told 2.
        int added = 0;
        for (const KeptChange& change : m_keptChanges.value(documentId))
            added += change.addsNode ? 1 : 0;
        if (!document->viewFileForChanges(added)) {
            // If no view can be had, the nodes come back to RAM with their changes and the flush
            // writes them like other changed nodes.
            readBackKeptChanges(documentId);
            continue;
        }
        // Lets changingDocument and deleteNode recognise the document by its address. It is reset
        // right after, because later changes to this document must again go by way of reading its
        // nodes back.
        m_applyingFromFile = document.get();
        applyKeptChanges(documentId);
        m_applyingFromFile = nullptr;
    }
}

// Works on the given directory alone and uses none of the worker's maps. Unlike clearStorage it
// removes the user database too, but only those subdirectories whose names match the id pattern.
void DocumentStorageJSONWorker::deleteRecursive(const QString& rootDirectory)
{
    // An empty path would make QDir mean the current working directory, and a relative one would
    // depend on it, so both are refused before anything is removed.
    if (rootDirectory.isEmpty() || QDir::isRelativePath(rootDirectory))
        return;
    const QFileInfoList entries = QDir(rootDirectory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries)
        if (uuidPattern().match(entry.fileName()).hasMatch())
            QDir(entry.absoluteFilePath()).removeRecursively();
    QFile::remove(rootDirectory + QStringLiteral("/users.db"));
}

} // namespace Korrin
