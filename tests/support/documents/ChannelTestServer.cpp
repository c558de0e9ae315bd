/*
 * Implements a small server around a real documents registry, so that document channels can be
 * tested without the full server. Objects come from create(), which makes the server first and
 * then the registry that refers back to it. Work for the main thread gathers in an executor that
 * runs when the test calls runUntil(), while background work goes to a pool of one thread. State
 * changes and deletions are passed on to the listed handlers, and look-ups go to functions set by
 * the test.
 */
#include "support/documents/ChannelTestServer.h"

#include "support/RecordingDocumentStorage.h"
#include "support/WaitFor.h"

#include "documents/ServerDocument.h"
#include "documents/ServerDocumentHandler.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"

#include "ferrow/BGThread.h"
#include "ferrow/BGThreadExecutor.h"

#include <stdexcept>

namespace TestSupport {

std::shared_ptr<ChannelTestServer> ChannelTestServer::create(const QString& definitionsDirectory)
{
    // The registry is given a shared pointer to the server, which does not exist yet inside the
    // constructor. A server made by the constructor alone therefore has a null documents().
    auto server = std::make_shared<ChannelTestServer>();
    server->m_documents = std::make_shared<Korrin::ServerDocuments>(server);
    if (!server->m_documents->loadDocumentTypes(definitionsDirectory))
        throw std::runtime_error("ChannelTestServer: the document types did not load");
    return server;
}

ChannelTestServer::ChannelTestServer()
    : m_mainThread(std::make_shared<Korrin::MainThreadExecutor>())
    , m_pool(std::make_shared<Ferrow::BGThread>(QStringLiteral("ChannelTestPool"), 1))
    , m_background(std::make_shared<Ferrow::BGThreadExecutor>(m_pool))
    , m_storage(std::make_shared<RecordingDocumentStorage>())
{
}

ChannelTestServer::~ChannelTestServer()
{
    // Password checks still running post to the main thread; let them end before it goes.
    m_pool.reset();
    // Let go after the pool it was built over, and before the drain, so that work they posted is
    // dealt with while the main-thread executor still exists.
    m_background.reset();
    m_mainThread->drain();
}

std::shared_ptr<Korrin::ServerDocumentHost> ChannelTestServer::documentHost() const
{
    // In a const method shared_from_this() yields a pointer to const, and the interface asks for a
    // mutable host. The server must be owned by a shared_ptr for this to work.
    return std::const_pointer_cast<ChannelTestServer>(shared_from_this());
}

std::shared_ptr<Korrin::DocumentStorage> ChannelTestServer::documentStorage() const
{
    // Detaching only hides the storage from the channel; storage() still returns it, and
    // addStoredDocument() still uses it.
    return m_storageAttached ? m_storage : nullptr;
}

std::shared_ptr<Futures::Executor> ChannelTestServer::channelBackgroundExecutor() const
{
    return m_background;
}

void ChannelTestServer::requestDocumentJSON(const std::shared_ptr<Korrin::ServerDocument>& document,
                                            std::function<void(const Korrin::DocumentJSON&)> done)
{
    // The main-thread executor goes along with the callback, so a test waiting for the snapshot
    // should drive that executor through runUntil().
    document->requestDocumentJSON(m_mainThread, std::move(done));
}

std::shared_ptr<Korrin::ServerNode> ChannelTestServer::findIndexNodeForCanvas(const QByteArray& canvasId) const
{
    // Without a look-up set by the test, every canvas counts as not found; the same goes for
    // findNodeForCanvas().
    return m_indexEntryLookup ? m_indexEntryLookup(canvasId) : nullptr;
}

std::shared_ptr<Korrin::PermissionNode> ChannelTestServer::findNodeForCanvas(const QByteArray& canvasId) const
{
    return m_canvasLookup ? m_canvasLookup(canvasId) : nullptr;
}

template <typename F>
void ChannelTestServer::forEachHandler(F&& f)
{
    // Loops over a copy, so a handler may cause another to be added during the round; the new one
    // is first called in the next round. Locking keeps each handler alive during its call, and
    // expired ones are passed over: with the second of three gone, the first and third are called.
    const auto handlers = m_handlers;
    for (const auto& weak : handlers)
        if (const auto handler = weak.lock())
            f(*handler);
}

void ChannelTestServer::distributeDocumentInfoUpdate(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    // Goes through the registry and not through forEachHandler(), unlike the two notifications
    // below.
    m_documents->distributeDocumentInfoUpdate(*document);
}

void ChannelTestServer::documentStateUpdated(const std::shared_ptr<Korrin::ServerDocument>& document)
{
    forEachHandler([&](Korrin::ServerDocumentHandler& handler) { handler.documentStateUpdated(document); });
}

void ChannelTestServer::documentDeleted(const QByteArray& documentId)
{
    forEachHandler([&](Korrin::ServerDocumentHandler& handler) { handler.documentDeleted(documentId); });
}

std::shared_ptr<Korrin::ServerDocument> ChannelTestServer::addStoredDocument(const QByteArray& id,
                                                                             const QByteArray& type,
                                                                             const QString& name)
{
    auto document = Korrin::ServerDocument::create(m_registry, shared_from_this());
    document->setId(id);
    document->setDocumentType(type);
    document->setName(name);
    auto root = std::make_shared<Korrin::ServerNode>(document.get());
    root->name = "root";
    root->type = "node";
    // Derived from the document id, so roots of different documents differ: id "c1" gives
    // "root-c1".
    root->guid = "root-" + id;
    document->setRootNode(root);
    document->setStored(true);
    document->setStorage(m_storage);
    // Added as the storage's listing adds it: no client hears of it here.
    const bool listing = m_documents->dbListingInProgress();
    m_documents->setDbListingInProgress(true);
    const bool added = m_documents->addDocument(document, false);
    // Puts back the value found before and not simply false, so a listing the test has under way
    // stays on. This comes before the check, so the flag is also restored when the id is taken and
    // the call throws.
    m_documents->setDbListingInProgress(listing);
    if (!added)
        throw std::runtime_error("ChannelTestServer: document id taken");
    return document;
}

bool ChannelTestServer::runUntil(const std::function<bool()>& done, int timeoutMs)
{
    return waitFor(
        [&] {
            // Runs the waiting work before each check, so the predicate sees its effects at once.
            // Without this step, nothing posted to the executor would run during the wait.
            m_mainThread->run();
            return done();
        },
        std::chrono::milliseconds(timeoutMs));
}

} // namespace TestSupport
