/*
 * Drives one asset's transfer between the server and the local store. Attribute changes, item
 * changes and interrupted downloads lead to check(), which starts at most one transfer per call or
 * falls through to updateClientState(). The listeners added by initialize() keep the transfer
 * flags current, and setClientState() publishes the outcome. An attribute change can obtain a
 * store item only after initialize(), because the store is reached through the document's
 * connection. Transfer errors return through the main thread executor, since the node's fields are
 * used without a lock.
 */
#include "client/AssetNode.h"

#include "assets/AssetReader.h"
#include "assets/AssetWriter.h"
#include "client/ClientDocumentHandler.h"
#include "client/ClientToServerConnection.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "core/MainThreadExecutor.h"
#include "ferrow/ThreadAffinity.h"
#include "futures/ExceptionWrapper.h"

namespace Korrin {

namespace {

// Smaller assets get the larger (less negative) priority, so that both readers serve them first.
float sizePriority(uint64_t size)
{
    // 5,000,000 bytes give -5, and 20,000,000 bytes give -20.
    return static_cast<float>(size) / -1000000.0f;
}

} // namespace

const Ostrel::EnumNames& AssetNode::serverStateNames()
{
    static const Ostrel::EnumNames names{
        {"not-initialized", ServerNotInitialized},
        {"idle", ServerIdle},
        {"receiving", ServerReceiving},
        {"ready", ServerReady},
    };
    return names;
}

QString AssetNode::clientStateStr(ClientState state)
{
    // With no default label, a compiler can warn about an enumerator left out; the return after
    // the switch catches values outside the enum.
    switch (state) {
    case NotInitialized: return QStringLiteral("Not initialized");
    case Downloading: return QStringLiteral("Downloading");
    case Uploading: return QStringLiteral("Uploading");
    case WaitingForUpload: return QStringLiteral("Waiting for other client to upload the file");
    case Ready: return QStringLiteral("Ready");
    case Error: return QStringLiteral("Error");
    }
    return QStringLiteral("Unknown state");
}

QString AssetNode::serverStateStr(ServerState state)
{
    switch (state) {
    case ServerNotInitialized: return QStringLiteral("Not initialized");
    case ServerIdle: return QStringLiteral("Idle");
    case ServerReceiving: return QStringLiteral("Receiving");
    case ServerReady: return QStringLiteral("Ready");
    }
    return QStringLiteral("Unknown state");
}

AssetNode::AssetNode()
    : size(this, "size", 0)
    , receivedSize(this, "received-size", 0)
    , serverState(this, "server-state", ServerNotInitialized)
    , originalFilename(this, "original-filename")
    , connectionId(this, "connection-id", 0)
{
    // All five attributes share one handler that is not told which of them changed, so
    // attributeChanged() reads the current values afresh.
    for (Ostrel::Attribute* attribute : std::initializer_list<Ostrel::Attribute*>{
             &size, &receivedSize, &serverState, &originalFilename, &connectionId})
        attribute->addListener(this, [this](Ostrel::Attribute*, int) { attributeChanged(); },
                               Ostrel::Attribute::ROLE_CHANGE);
}

AssetNode::~AssetNode() = default;

QByteArray AssetNode::publicHashBin() const
{
    // fromHex() skips characters that are not hex digits, so a malformed name gives a different
    // hash, not an error.
    return QByteArray::fromHex(name());
}

bool AssetNode::isSynchronized() const
{
    return serverState.value() != ServerNotInitialized;
}

void AssetNode::attributeChanged()
{
    if (!isSynchronized())
        return;
    // The flag bridges the time in which an upload has begun but the server still reports idle;
    // any other server state makes it unnecessary.
    if (m_uploadSeen && serverState.value() != ServerIdle)
        m_uploadSeen = false;
    // Once found, the item is kept, so later changes to size or filename do not cause another
    // lookup.
    if (m_item) {
        check();
        return;
    }
    const auto document = m_document.lock();
    const auto connection = document ? document->connection() : nullptr;
    if (!connection)
        return;
    const auto storage = connection->connectionManager() ? connection->connectionManager()->assetStorage() : nullptr;
    if (!storage)
        return;
    m_item = storage->createOrFindItem(QByteArray(), publicHashBin(), size.value(), originalFilename.value());
    if (!m_item)
        return;
    // The lambda holds a bare this, and the owner is passed weakly, so listening does not keep the
    // node alive.
    m_item->onChanged.addListener(std::weak_ptr<void>(sharedPtr()), document->mainThreadExecutor().get(),
                                  [this] { check(); });
    check();
}

void AssetNode::initialize(DocumentConnection& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto connection = document.connection();
    m_document = document.weak_from_this();
    const QByteArray hash = publicHashBin();
    if (connection) {
        // The flags are seeded from the connection so that a transfer already running for this
        // hash is counted before the first event arrives.
        m_ownConnectionId = connection->connectionId();
        m_downloading = connection->isDownloading(hash);
        m_uploading = connection->isUploading(hash);
        if (const auto manager = connection->connectionManager())
            m_syncAssetData = manager->syncAssetData();

        const std::weak_ptr<void> owner(sharedPtr());
        Futures::Executor* executor = document.mainThreadExecutor().get();
        connection->downloadStateChanged.addListener(owner, executor, [this, hash](const QByteArray& h, bool on) {
            // This must be worked out before m_downloading is overwritten below. If the request
            // began at 4000 bytes and the item now holds 10000 unverified ones, check() runs; if
            // it still holds 4000, only the state is recomputed.
            const bool ended = h == hash && m_downloading && !on;
            if (h == hash)
                m_downloading = on;
            if (!isSynchronized())
                return;
            // A download cut short after it brought bytes (by a lost link, say) goes on from the local count; one
            // that brought none is not asked for again, so a refusal cannot repeat for ever.
            if (ended && m_item && !m_item->verified.load() && m_item->receivedSize.load() > m_downloadFrom)
                check();
            else
                updateClientState();
        });
        connection->uploadStateChanged.addListener(owner, executor, [this, hash](const QByteArray& h, bool on) {
            if (h == hash) {
                // The end of an upload leaves m_uploadSeen set, so the node stays in Uploading
                // until the server's state moves on or the transfer fails.
                m_uploading = on;
                if (on)
                    m_uploadSeen = true;
            }
            if (isSynchronized())
                updateClientState();
        });
        // Downloads of the same hash over other connections matter here too, but they only refresh
        // the state; starting a transfer is left to check().
        if (const auto manager = connection->connectionManager())
            manager->onAnyDownload().addListener(owner, executor, [this, hash](const QByteArray& h, bool) {
                if (h == hash && isSynchronized())
                    updateClientState();
            });
    }
    document.assetNodeAdded.raise(this);
}

void AssetNode::check()
{
    FERROW_ASSERT_MAIN_THREAD();
    // With syncing off, neither a transfer nor a state update comes from here.
    if (!m_syncAssetData)
        return;
    // Clearing the text gives a failed asset a new chance; otherwise updateClientState() would
    // keep reporting the old error.
    m_errorText.clear();
    if (!m_item) {
        updateClientState();
        return;
    }
    AssetStorage::Item& item = *m_item;
    // An unexpired writer means the item is already being filled, so a second download must not
    // start.
    const bool liveWriter = !item.writer.expired();
    const auto document = m_document.lock();
    const auto connection = document ? document->connection() : nullptr;
    const auto manager = connection ? connection->connectionManager() : nullptr;

    // An item of size 0 never qualifies, since 0 < 0 is false; the same holds for uploads below.
    const bool downloadDue = !m_downloading && serverState.value() == ServerReady && !liveWriter
                             && item.receivedSize.load() < item.size
                             && !(manager && manager->isAnyDownloading(item.publicHash));
    if (downloadDue && document) {
        if (!connection)
            return;
        startDownload(*connection, document);
        return;
    }

    // Only a verified local copy is offered, and m_uploadSeen prevents a second upload while the
    // server still reports idle.
    const bool uploadDue = !m_uploading && !m_uploadSeen && serverState.value() == ServerIdle
                           && receivedSize.value() < size.value() && item.verified.load();
    if (uploadDue) {
        // A non-null connection was obtained from document, so document is valid when
        // startUpload() receives it.
        if (!connection || otherUploaderFound(*connection)) {
            updateClientState();
            return;
        }
        startUpload(*connection, document);
        return;
    }
    updateClientState();
}

bool AssetNode::otherUploaderFound(const ClientToServerConnection& connection) const
{
    const auto manager = connection.connectionManager();
    const auto document = m_document.lock();
    const auto info = document ? document->documentInfo() : nullptr;
    if (!manager || !info)
        return false;
    // Servers are matched by reported id, not by URL, so two addresses of one server count as the
    // same. Only the same document on the other connection is searched.
    const QString serverId = manager->lastReportedServerId(connection.serverUrl());
    const QByteArray documentId = info->documentId();
    const QByteArray hash = publicHashBin();
    for (const auto& other : manager->connections()) {
        if (!other || other.get() == &connection || manager->lastReportedServerId(other->serverUrl()) != serverId)
            continue;
        const auto& handler = other->core() ? other->core()->documentHandler() : nullptr;
        const auto otherDocument = handler ? handler->findConnectionById(documentId) : nullptr;
        AssetNode* node = otherDocument ? otherDocument->assetNode(hash) : nullptr;
        if (node && (node->clientState() == Uploading || node->serverState.value() == ServerReady))
            return true;
    }
    return false;
}

void AssetNode::startDownload(ClientToServerConnection& connection, const std::shared_ptr<DocumentConnection>& document)
{
    const std::weak_ptr<Ostrel::Node> weak(sharedPtr());
    // Recorded before the request, as the baseline that tells the download listener whether any
    // bytes arrived.
    m_downloadFrom = m_item->receivedSize.load();
    connection.downloadAsset(publicHashBin(), m_downloadFrom, sizePriority(m_item->size))
        .via(document->mainThreadExecutor().get())
        .thenError([weak](Futures::exception_wrapper&& e) {
            if (const auto node = weak.lock())
                static_cast<AssetNode*>(node.get())->transferFailed(QString::fromStdString(e.what()), false);
        });
}

void AssetNode::startUpload(ClientToServerConnection& connection, const std::shared_ptr<DocumentConnection>& document)
{
    const std::weak_ptr<Ostrel::Node> weak(sharedPtr());
    connection.core()
        ->assetReader()
        ->addReadJob(m_item, receivedSize.value(), sizePriority(m_item->size) - 1000000.0f)
        .via(document->mainThreadExecutor().get())
        .thenError([weak](Futures::exception_wrapper&& e) {
            if (const auto node = weak.lock())
                static_cast<AssetNode*>(node.get())->transferFailed(QString::fromStdString(e.what()), true);
        });
}

void AssetNode::transferFailed(const QString& text, bool upload)
{
    // Without this reset, a failed upload would keep blocking the next one in check(). No retry
    // starts from here.
    if (upload)
        m_uploadSeen = false;
    m_errorText = text;
    updateClientState();
}

void AssetNode::updateClientState()
{
    FERROW_ASSERT_MAIN_THREAD();
    // The order of these tests sets precedence: a running download hides and erases an earlier
    // error, and an error outranks an upload.
    if (m_downloading) {
        m_errorText.clear();
        setClientState(Downloading);
        return;
    }
    if (!m_errorText.isEmpty()) {
        setClientState(Error);
        return;
    }
    if (m_uploading || m_uploadSeen) {
        setClientState(Uploading);
        return;
    }
    if (serverState.value() == ServerReceiving) {
        // Both ids default to 0, so without the first test an unknown connection would match an
        // unset attribute and show Uploading.
        if (m_ownConnectionId != 0 && m_ownConnectionId == connectionId.value())
            setClientState(Uploading);
        else
            setClientState(m_item ? WaitingForUpload : NotInitialized);
        return;
    }
    if (!m_item) {
        setClientState(NotInitialized);
        return;
    }
    if (m_item->verified.load()) {
        setClientState(Ready);
        return;
    }
    // Reached when the item is unverified and no transfer is known to this node. The text persists
    // until check() or a download clears it.
    m_errorText = serverState.value() == ServerIdle ? QStringLiteral("Missing asset") : QStringLiteral("Internal error");
    setClientState(Error);
}

void AssetNode::setClientState(ClientState state)
{
    FERROW_ASSERT_MAIN_THREAD();
    const Progress now = progress();
    // Progress counts as a change: going from 4000 to 5000 of 10000 raises the event even if the
    // state stays Downloading.
    if (state == m_lastState && m_errorText == m_lastErrorText && now == m_lastProgress)
        return;
    // The fields are stored before the event is raised, so a listener reading clientState() sees
    // the new value, and a nested call with equal values returns early.
    m_clientState = state;
    m_lastState = state;
    m_lastErrorText = m_errorText;
    m_lastProgress = now;
    onStateChanged.raise(state, now, m_errorText);
}

AssetNode::Progress AssetNode::progress() const
{
    const unsigned long total = size.value();
    if (!m_item || total == 0)
        return {0, total};
    const unsigned long local = m_item->receivedSize.load();
    // The side that is behind is shown. With 10000 bytes in total, 4000 local and 10000 on the
    // server give (4000, 10000); 10000 local and 2500 on the server give (2500, 10000).
    if (local < receivedSize.value())
        return {local, m_item->size};
    return {receivedSize.value(), total};
}

} // namespace Korrin
