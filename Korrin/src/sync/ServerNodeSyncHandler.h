#pragma once

#include "core/MemTracker.h"
#include "protocol/MessageType.h"
#include "protocol/MessageWriter.h"

#include "brisko/BundleCore.h"
#include "futures/Future.h"
#include "futures/Unit.h"
#include "tolvik/TransportReceiver.h"

#include <QByteArray>
#include <QString>

#include <boost/container/flat_map.hpp>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace Korrin {

class MessageAssetDownload;
class MessageDocumentConnectionActive;
class MessageObject;
class ServerDocumentConnection;
class ServerNodeSyncAction;
class ServerToClientConnection;

// The node-sync channel (stream 2) of one client connection: decodes every bundle into server actions
// before performing any, performs the channel's own actions (document selection, asset downloads) and
// hands the others to the document connection the client made active. Keeps the client's document
// connections by document wire id. Qt main thread only.
class ServerNodeSyncHandler : public Tolvik::TransportReceiver, public std::enable_shared_from_this<ServerNodeSyncHandler>
{
public:
    static constexpr int kStream = 2;
    // A pending bundle this large goes out without waiting for the end of the pass.
    static constexpr uint32_t kFlushBytes = 256 * 1024;

    explicit ServerNodeSyncHandler(ServerToClientConnection& connection);
    ~ServerNodeSyncHandler() override;

    void receiveData(int stream, const QByteArray& bundle) override;

    std::shared_ptr<ServerDocumentConnection> findDocumentSyncHandler(uint32_t wireId) const;
    // std::runtime_error for the other view-only flag, std::invalid_argument for an unsubscribed wire id.
    std::shared_ptr<ServerDocumentConnection> findOrCreateDocumentSyncHandler(uint32_t wireId, bool viewOnly);
    // Announces that the server's following node-sync messages concern that document.
    void activateSendDocument(uint32_t wireId);
    void processDocumentConnectionActive(const MessageDocumentConnectionActive& message);
    void processAssetDownload(const MessageAssetDownload& message);
    // Succeeds when this client may read the asset; fails with the refusal's text otherwise.
    Futures::Future<Futures::Unit> checkAccessToAsset(const QByteArray& assetId);
    void unsubscribeDocument(uint32_t wireId);
    // Appends a message to what this pass sends the client: one bundle per pass, sent from the event
    // loop (or at once when it grows large).
    void queueMessage(const MessageObject& message);
    // A 4-byte field of an encoded message that holds this client's own value (a wire id, half of a
    // transaction id), written little-endian at the offset.
    struct EncodedField
    {
        uint32_t offset;
        uint32_t value;
    };
    // Appends a message encoded once for every receiver (counted as a message of that type), with each of
    // this client's fields written over the shared bytes.
    void queueEncoded(MessageType type, const QByteArray& encoded, std::initializer_list<EncodedField> fields);
    // Sends what is queued now.
    void flushPending();
    void finish();
    uint32_t connectionId() const;

    ServerToClientConnection& clientConnection() const { return m_connection; }
    MessageWriter& writer() { return m_writer; }
    const std::shared_ptr<ServerDocumentConnection>& activeDocumentConnection() const { return m_active; }
    // A client holds few documents at a time: a sorted array, in wire-id order, keeps them in one small
    // allocation (a hash table takes a bucket array and a node per entry).
    using DocumentConnections = boost::container::flat_map<uint32_t, std::shared_ptr<ServerDocumentConnection>>;
    const DocumentConnections& documentConnections() const { return m_documentConnections; }
    uint32_t announcedWireId() const { return m_announcedWireId; }

private:
    // After a message is appended: sends at once when large, else joins the pass's flush.
    void queued();
    void processAssetDownloadImpl(const MessageAssetDownload& message);
    void sendDownloadResponse(uint32_t requestId, bool success, const QString& text);

    ServerToClientConnection& m_connection;
    Brisko::BundleCore m_bundle;
    MessageWriter m_writer;
    DocumentConnections m_documentConnections;
    std::shared_ptr<ServerDocumentConnection> m_active;
    uint32_t m_announcedWireId = 0;
    bool m_flushScheduled = false;
    MemTracker m_memTracker{"ServerNodeSyncHandler"};
};

} // namespace Korrin
