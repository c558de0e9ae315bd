/*
 * Ties a document's node tree to its storage, its subscribers, its operators and its observers,
 * and governs how long the tree stays in memory. A load begins with ensureLoading or
 * loadFromStorage; its end, reported to setDataBaseLoadingInProgress, sends the tree to the
 * subscribers, tells the observers and runs the waiting callables. When the last subscriber or
 * observer leaves, a timer starts that drops the tree if nobody has come back. Changes of the tree
 * raise counters, and most methods that change the document's state must run on the main thread.
 */
#include "documents/ServerDocument.h"

#include "core/DocumentState.h"
#include "core/ListRoom.h"
#include "documents/ServerDocumentHost.h"
#include "documents/ServerDocumentObserver.h"
#include "documents/ServerDocumentOperator.h"
#include "documents/ServerDocumentSubscriber.h"
#include "documents/ServerDocumentTypeOperators.h"
#include "documents/ServerNode.h"
#include "core/Uuid.h"
#include "documents/DocumentStorage.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <QTimer>

#include <algorithm>
#include <atomic>

namespace Korrin {

namespace {

// Atomic, as the count is raised and lowered by constructors and destructors without a lock; as a
// function's static it is ready at its first use.
std::atomic<int64_t>& liveDocuments()
{
    static std::atomic<int64_t> count{0};
    return count;
}

std::atomic<float>& unloadTimeoutSeconds()
{
    static std::atomic<float> seconds{10.0f};
    return seconds;
}

} // namespace

std::shared_ptr<ServerDocument> ServerDocument::create(const Brisko::TypeRegistry& typeRegistry,
                                                       const std::shared_ptr<ServerDocumentHost>& host)
{
    auto document = std::make_shared<ServerDocument>(typeRegistry, host);
    // Run after make_shared, because shared_from_this does not work inside the constructor.
    document->init();
    return document;
}

ServerDocument::ServerDocument(const Brisko::TypeRegistry& typeRegistry, const std::shared_ptr<ServerDocumentHost>& host)
    : m_typeRegistry(typeRegistry), m_host(host)
{
    ++liveDocuments();
}

ServerDocument::~ServerDocument()
{
    // Done while the root still exists, before the tree is released.
    unsyncAssets();
    m_root.reset();
    ++m_treeChanges;
    ++m_shapeChanges;
    m_transientRoot.reset();
    // Subscribers may outlive the document, so each drops its listener keyed by this address and
    // forgets its slot.
    for (ServerDocumentSubscriber* connection : m_connections) {
        connection->removeDeleteListener(this);
        connection->setSubscriberSlot(-1);
    }
    --liveDocuments();
}

void ServerDocument::init()
{
    // The video streams of the document are attached here once the video area provides them.
}

int64_t ServerDocument::totalDocumentCount()
{
    return liveDocuments().load();
}

float ServerDocument::unloadFromRAMTimeoutSeconds()
{
    return unloadTimeoutSeconds().load();
}

void ServerDocument::setUnloadFromRAMTimeoutSeconds(float seconds)
{
    unloadTimeoutSeconds().store(seconds);
}

bool ServerDocument::demandsTransactions() const
{
    return m_type == "server-index" || m_type == "vantor-action" || m_type == "client-state";
}

void ServerDocument::setDocumentType(const QByteArray& type)
{
    // The type and its flags are set before the operators are attached, so an operator that asks
    // sees the new type. Operators attached for an earlier type stay.
    m_type = type;
    m_isServerIndex = type == "server-index";
    m_isClientState = type == "client-state";
    // A type's operators are attached once: a second attachment would run every hook twice.
    if (m_operatorTypesApplied.contains(type))
        return;
    // Recorded before the factories run, so that setting the same type again from within one does
    // not attach them twice.
    m_operatorTypesApplied.insert(type);
    ServerDocumentTypeOperators::applyFactories(*this);
}

void ServerDocument::addOperator(const std::shared_ptr<ServerDocumentOperator>& op)
{
    m_operators.push_back(op);
    // Hands out a shared pointer, so the document must already be owned by one: operators cannot
    // be added from the constructor.
    op->addedToDocument(shared_from_this());
}

// ---- storage ----

void ServerDocument::setStorage(const std::shared_ptr<DocumentStorage>& storage)
{
    m_storage = storage;
}

void ServerDocument::addToStorage(const std::shared_ptr<DocumentStorage>& storage)
{
    FERROW_ASSERT_MAIN_THREAD();
    setStorage(storage);
    const std::shared_ptr<ServerDocument> self = shared_from_this();
    storage->addDocumentToStorage(self);
    // A document without a tree is registered alone. Otherwise the root node is added first and
    // then named as the document's root.
    if (m_root) {
        storage->addNodeToStorage(m_root, nullptr);
        storage->setDocumentRootNode(self, m_root);
    }
}

void ServerDocument::loadFromStorage(const std::shared_ptr<DocumentStorage>& storage)
{
    FERROW_ASSERT_MAIN_THREAD();
    setStorage(storage);
    storage->loadDocumentFromStorage(shared_from_this());
}

void ServerDocument::saveToStorage(const std::shared_ptr<DocumentStorage>& storage)
{
    FERROW_ASSERT_MAIN_THREAD();
    setStorage(storage);
    storage->saveDocumentToStorage(shared_from_this());
}

void ServerDocument::ensureLoading()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Repeated calls are harmless: a loaded tree or a load under way ends the call here.
    if (m_root || m_loading)
        return;
    const std::shared_ptr<DocumentStorage> storage = documentStorage();
    if (!storage) {
        Ferrow::Trace::error("ServerDocument::ensureLoading # Null DB object");
        return;
    }
    createTransientRoot();
    storage->loadDocumentFromStorage(shared_from_this());
}

void ServerDocument::setDataBaseLoadingInProgress(bool loading)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (loading == m_loading)
        return;
    // Both the start and the end of a load raise the counters; everything below belongs to the end
    // only.
    m_loading = loading;
    ++m_treeChanges;
    ++m_shapeChanges;
    if (loading)
        return;
    m_deletedNodeGuids.clear();
    // Keeps the document alive through the callbacks below, which may release other references to
    // it.
    const std::shared_ptr<ServerDocument> self = shared_from_this();
    if (m_root) {
        // Sending may remove subscribers, so the loop runs over a copy and looks each one up again
        // before using its pointer.
        const std::vector<ServerDocumentSubscriber*> snapshot = m_connections;
        for (ServerDocumentSubscriber* connection : snapshot) {
            if (std::find(m_connections.begin(), m_connections.end(), connection) != m_connections.end())
                sendOrQueueDocument(connection);
        }
    }
    // setRootNode holds this notice back during a load, so that observers hear of the new tree
    // once, here.
    tellObservers([](ServerDocumentObserver& o) { o.treeReplaced(); });
    std::vector<std::function<void()>> pending;
    // Swapped out first: a callable may call runWhenLoaded again, which would otherwise grow the
    // list being walked. What it adds waits for the next load to end.
    pending.swap(m_pendingUntilLoaded);
    for (const std::function<void()>& callable : pending)
        callable();
}

void ServerDocument::runWhenLoaded(std::function<void()> callable)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The callable is queued even when no load is under way, and then runs at the end of the next
    // one.
    m_pendingUntilLoaded.push_back(std::move(callable));
}

void ServerDocument::startUnloadCountdown()
{
    FERROW_ASSERT_MAIN_THREAD();
    // Subscribers or the keep-in-memory flag prevent the countdown; observers are looked at only
    // when the timer fires.
    if (!m_connections.empty() || m_keepInMemory)
        return;
    m_lastConnectionRemoved = Ferrow::TimeStamp::currentTime();
    startUnloadTimer();
}

// ---- connections ----

void ServerDocument::addConnection(ServerDocumentSubscriber* connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Adding the same subscriber twice has no effect, so it holds one slot and operators hear of
    // it once.
    if (std::find(m_connections.begin(), m_connections.end(), connection) != m_connections.end())
        return;
    m_connections.push_back(connection);
    // The first free slot, so that the slots stay dense and mostly in the order of m_connections.
    auto slot = std::find(m_subscriberSlots.begin(), m_subscriberSlots.end(), nullptr);
    // With slots A, empty, C a new subscriber takes slot 1; with no gap the list grows by one.
    // insert returns a fresh iterator, since growing may move the list.
    if (slot == m_subscriberSlots.end())
        slot = m_subscriberSlots.insert(slot, connection);
    else
        *slot = connection;
    connection->setSubscriberSlot(int(slot - m_subscriberSlots.begin()));
    for (const std::shared_ptr<ServerDocumentOperator>& op : m_operators)
        op->connectionAdded(connection);
    // Held weakly, so the listener neither keeps the document alive nor touches it after its end.
    const std::weak_ptr<ServerDocument> weak = weak_from_this();
    connection->addDeleteListener(this, [weak](ServerDocumentSubscriber* gone) {
        if (const std::shared_ptr<ServerDocument> document = weak.lock())
            document->removeConnection(gone);
    });
    // Assets are synchronised when the first subscriber arrives, not for each further one.
    if (m_connections.size() == 1)
        syncAssets();
}

void ServerDocument::removeConnection(ServerDocumentSubscriber* connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    connection->removeDeleteListener(this);
    const auto end = std::remove(m_connections.begin(), m_connections.end(), connection);
    // An unknown subscriber is logged, and the remaining steps still run.
    if (end == m_connections.end())
        Ferrow::Trace::error("ServerDocument::removeConnection # Connection %p not in list", static_cast<void*>(connection));
    m_connections.erase(end, m_connections.end());
    // The subscriber forgets its slot before another may take it.
    if (const auto slot = std::find(m_subscriberSlots.begin(), m_subscriberSlots.end(), connection);
        slot != m_subscriberSlots.end()) {
        *slot = nullptr;
        // The slot in the middle is emptied and not erased, because erasing it would shift the
        // numbers the later subscribers hold.
        connection->setSubscriberSlot(-1);
        // Only empty slots at the end are cut off: removing C from A, empty, C leaves just A.
        while (!m_subscriberSlots.empty() && !m_subscriberSlots.back())
            m_subscriberSlots.pop_back();
    }
    // No queued send may still name the subscriber that is leaving.
    m_queuedSends.erase(std::remove(m_queuedSends.begin(), m_queuedSends.end(), connection), m_queuedSends.end());
    giveBackListRoom(m_connections);
    giveBackListRoom(m_subscriberSlots);
    ++m_connectionRemovals;
    // The acting connection is a plain pointer and would dangle if it were kept.
    if (m_actingConnection == connection) {
        Ferrow::Trace::warning("ServerDocument::removeConnection # Removing the acting connection");
        m_actingConnection = nullptr;
    }
    if (m_connections.empty()) {
        // The time is noted even when the document is kept in memory; checkForRemovingFromRAM
        // measures from it.
        m_lastConnectionRemoved = Ferrow::TimeStamp::currentTime();
        if (!m_keepInMemory)
            startUnloadTimer();
    }
    // Operators hear of the removal last, when the lists no longer contain the subscriber.
    for (const std::shared_ptr<ServerDocumentOperator>& op : m_operators)
        op->connectionRemoved(connection);
}

void ServerDocument::addObserver(ServerDocumentObserver* observer)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void ServerDocument::removeObserver(ServerDocumentObserver* observer)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto end = std::remove(m_observers.begin(), m_observers.end(), observer);
    if (end == m_observers.end())
        return;
    m_observers.erase(end, m_observers.end());
    ++m_observerRemovals;
    giveBackListRoom(m_observers);
    // Observers hold the tree in memory as subscribers do, so the last of them to leave starts a
    // new countdown.
    if (m_observers.empty() && m_connections.empty())
        startUnloadCountdown();
}

void ServerDocument::startUnloadTimer()
{
    // A pending timer does not keep the document alive. Timers are not cancelled either: each one
    // that fires has checkForRemovingFromRAM decide afresh.
    const std::weak_ptr<ServerDocument> weak = weak_from_this();
    const int ms = int(unloadFromRAMTimeoutSeconds() * 1000.0f);
    QTimer::singleShot(ms, [weak] {
        if (const std::shared_ptr<ServerDocument> document = weak.lock())
            document->checkForRemovingFromRAM();
    });
}

ServerDocumentSubscriber* ServerDocument::findServerDocumentConnection(const ServerToClientConnection* client) const
{
    for (ServerDocumentSubscriber* connection : m_connections) {
        if (connection->clientConnection() == client)
            return connection;
    }
    return nullptr;
}

// ---- states ----

void ServerDocument::changeDocumentState(DocumentState state, DocumentStateChangeFlags flags)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (state == m_state)
        return;
    const DocumentState old = m_state;
    // Set before anyone is told, so storage, host and observers see the new state, and a nested
    // call with the same state returns at once.
    m_state = state;
    if (const std::shared_ptr<DocumentStorage> storage = documentStorage()) {
        storage->updateDocumentState(shared_from_this());
        if (state == ActiveAutosave) {
            // On switching autosave on, DiscardChanges reads the stored document again and
            // KeepChanges writes the one in memory; other flags do neither.
            if (flags == DiscardChanges)
                loadFromStorage(storage);
            else if (flags == KeepChanges)
                saveToStorage(storage);
        } else if (state == DisabledAutosave && old == ActiveAutosave) {
            // Leaving autosave writes the document once more, so that the storage holds its state
            // at the moment of the switch.
            saveToStorage(storage);
        }
    }
    if (const std::shared_ptr<ServerDocumentHost> server = host())
        server->documentStateUpdated(shared_from_this());
    else
        Ferrow::Trace::error("ServerDocument::setDocumentState # No server");
    tellObservers([state](ServerDocumentObserver& o) { o.documentStateChanged(state); });
}

bool ServerDocument::isActive() const
{
    // A document that is not stored is inactive in every state, and an archived one is active only
    // for the single type named here.
    switch (m_state) {
    case ActiveAutosave:
    case DisabledAutosave:
        return m_stored;
    case Archived:
        return m_stored && m_type == "qv-brevia";
    default:
        return false;
    }
}

// ---- roots ----

void ServerDocument::setRootNode(const std::shared_ptr<ServerNode>& root)
{
    FERROW_ASSERT_MAIN_THREAD();
    // On a muted document the root is swapped quietly: operators, observers and assets are left
    // out, and only the shape counter moves.
    if (m_muted) {
        m_root = root;
        ++m_shapeChanges;
        return;
    }
    // The assets are released while the old root is still in place and synchronised again once the
    // new one is set and the operators have reacted.
    unsyncAssets();
    m_root = root;
    ++m_treeChanges;
    ++m_shapeChanges;
    // A copy: an operator may attach further operators when it hears of the root.
    const std::vector<std::shared_ptr<ServerDocumentOperator>> operators = m_operators;
    for (const std::shared_ptr<ServerDocumentOperator>& op : operators)
        op->rootNodeUpdated();
    syncAssets();
    if (!m_loading)
        tellObservers([](ServerDocumentObserver& o) { o.treeReplaced(); });
}

void ServerDocument::createTransientRoot()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_transientRoot)
        return;
    auto root = std::make_shared<ServerNode>(this);
    root->name = "transient_root";
    root->guid = generateUuid();
    root->setIsTransientNode(true);
    // Stored only when name, guid and transient flag are set. A second call keeps the existing
    // root and the nodes below it.
    m_transientRoot = std::move(root);
}

void ServerDocument::addClientTransientNode(const std::shared_ptr<ServerNode>& node)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The transient root is made on demand, so a client may add nodes before any load.
    createTransientRoot();
    m_transientRoot->addChildNode(node, true);
}

// ---- unloading ----

void ServerDocument::checkForRemovingFromRAM()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<DocumentStorage> storage = documentStorage();
    // The wait may have brought new subscribers or observers, and without a storage the tree could
    // not be loaded again.
    if (!storage || !m_connections.empty() || !m_observers.empty())
        return;
    const double elapsed = (Ferrow::TimeStamp::currentTime() - m_lastConnectionRemoved).asSeconds();
    // Rejects timers from an earlier departure. With 10 seconds, leaving at 0 and again at 5 makes
    // the first timer find 5 seconds, below the limit of 9, and give up; the second finds 10 and
    // unloads. The one second of slack allows for a timer that fires early.
    if (elapsed < double(unloadFromRAMTimeoutSeconds()) - 1.0)
        return;
    // A load in flight would attach its tree after the unload.
    if (m_loading)
        return;
    const std::shared_ptr<ServerDocument> self = shared_from_this();
    // A weak pointer, so that it can show later whether the tree really went without holding it
    // itself.
    const std::weak_ptr<ServerNode> oldRoot = m_root;
    unsyncAssets();
    m_root.reset();
    ++m_treeChanges;
    ++m_shapeChanges;
    m_transientRoot.reset();
    storage->dropDocumentNodeDataFromRAM(self);
    // Another owner of the root would keep the whole tree in memory; after one second such an
    // owner is reported.
    QTimer::singleShot(1000, [oldRoot] {
        if (!oldRoot.expired())
            Ferrow::Trace::error("ServerDocument::checkForRemovingFromRAM # root node has leaked");
    });
}

// ---- counters ----

int64_t ServerDocument::nodeCount() const
{
    // The root counts itself: with 4 nodes below it the result is 5. Transient nodes are not
    // included, and an unloaded document gives 0.
    return m_root ? 1 + m_root->childNodeCountRecursive() : 0;
}

int64_t ServerDocument::attributeCount() const
{
    return m_root ? m_root->attributeCountRecursive() : 0;
}

void ServerDocument::debugDump() const
{
    Ferrow::Trace::info("ServerDocument::debugDump # Document %s", m_id.constData());
    // Without a loaded tree only the id is written, and the transient nodes are left out too.
    if (!m_root)
        return;
    m_root->debugDump(0);
    if (m_transientRoot)
        m_transientRoot->debugDump(0);
}

} // namespace Korrin
