/*
 * Holds one WebSocket to the media service and carries signalling for many client connections over
 * it. Each outgoing payload is wrapped with its connection id and document wire id, and a response
 * brings both back so that the callback can route it; producer announcements go to a second
 * callback. start(), relayToMedia() and stop() belong to the main thread, while the socket's
 * handlers, and so both callbacks, run on the network thread. m_sendMutex guards the socket
 * pointer between them.
 */
#include "video/WebRTCSignalingRelay.h"

#include "locking/ScopedLock.h"
#include "video/MediaServiceUrl.h"
#include "video/RelayWebSocket_p.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Korrin {

namespace {

// A missing key or a value that is not a string gives an empty array.
QByteArray text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString().toUtf8();
}

// appData.nodeId when appData is an object with a non-empty nodeId, else the top-level nodeId.
QByteArray producerNodeId(const QJsonObject& message)
{
    const QJsonValue appData = message.value(QLatin1String("appData"));
    if (appData.isObject()) {
        const QJsonValue nodeId = appData.toObject().value(QLatin1String("nodeId"));
        if (nodeId.isString() && !nodeId.toString().isEmpty())
            return nodeId.toString().toUtf8();
    }
    return text(message, "nodeId");
}

// An integral JSON number as an unsigned 32-bit value, 0 otherwise.
uint32_t integer(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // The range is tested before the cast, since converting a double that qint64 cannot hold is
    // undefined. The last test rejects fractions: 7.5 becomes 7, which differs from 7.5, so the
    // result is 0.
    if (number < 0 || number > 4294967295.0 || number != double(qint64(number)))
        return 0;
    return uint32_t(qint64(number));
}

} // namespace

WebRTCSignalingRelay::WebRTCSignalingRelay(Config config, SignalingResponseCallback onSignalingResponse,
                                           ProducerCallback onProducer)
    : m_config(std::move(config))
    , m_onSignalingResponse(std::move(onSignalingResponse))
    , m_onProducer(std::move(onProducer))
{
}

WebRTCSignalingRelay::~WebRTCSignalingRelay()
{
    // The handlers capture a bare this, so the socket must be closed before the members go away.
    stop();
}

QByteArray WebRTCSignalingRelay::peerId() const
{
    // An empty canvas id gives an empty peer id, which means no room: address() then adds no query
    // and onOpen sends no join.
    return m_config.canvasId.isEmpty() ? QByteArray() : "server-relay-" + m_config.canvasId;
}

QByteArray WebRTCSignalingRelay::address() const
{
    const QByteArray peer = peerId();
    if (peer.isEmpty())
        return m_config.mediaServiceUrl;
    // A query already in the configured URL is replaced, not extended: a URL ending in "/ws?x=1"
    // keeps "/ws" and gets peerId as its only parameter.
    const int query = m_config.mediaServiceUrl.indexOf('?');
    const QByteArray base = query < 0 ? m_config.mediaServiceUrl : m_config.mediaServiceUrl.left(query);
    return base + "?peerId=" + QByteArray::fromStdString(MediaServiceUrl::percentEncode(peer.toStdString()));
}

// True means that opening has begun, not that the connection stands; messages are dropped until
// onOpen has run.
bool WebRTCSignalingRelay::start()
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_config.mediaServiceUrl.isEmpty()) {
        Ferrow::Trace::error("WebRTCSignalingRelay: empty media service URL");
        return false;
    }
    if (m_webSocket)
        m_webSocket->close();
    const QByteArray peer = peerId();
    RelayWebSocket::Handlers handlers;
    // The handlers run on the network thread; stop() returns only when none runs any more.
    handlers.onOpen = [this, peer] {
        Ferrow::Trace::info("WebRTCSignalingRelay: connected to %s", m_config.mediaServiceUrl.constData());
        // The join is queued before the flag lets client messages through, so that it goes first.
        if (!peer.isEmpty()) {
            QJsonObject join;
            join.insert(QStringLiteral("type"), QStringLiteral("join-room"));
            join.insert(QStringLiteral("requestId"), QStringLiteral("relay-join"));
            join.insert(QStringLiteral("peerId"), QString::fromUtf8(peer));
            join.insert(QStringLiteral("canvasId"), QString::fromUtf8(m_config.canvasId));
            Locking::ScopedLock lock(m_sendMutex);
            if (m_webSocket)
                m_webSocket->send(QJsonDocument(join).toJson(QJsonDocument::Compact).toStdString());
        }
        m_connected = true;
    };
    handlers.onClosed = [this] {
        m_connected = false;
        Ferrow::Trace::info("WebRTCSignalingRelay: disconnected from brevia-media");
    };
    handlers.onError = [this](const std::string& error) {
        m_connected = false;
        Ferrow::Trace::error("WebRTCSignalingRelay: WebSocket error: %s", error.c_str());
    };
    handlers.onMessage = [this](const std::string& message) { handleMediaMessage(QByteArray::fromStdString(message)); };
    auto socket = RelayWebSocket::create(std::move(handlers));
    {
        // The pointer is stored before open(), because onOpen may run on the network thread right
        // away and needs it to send the join.
        Locking::ScopedLock lock(m_sendMutex);
        m_webSocket = socket;
    }
    socket->open(address().toStdString());
    return true;
}

void WebRTCSignalingRelay::relayToMedia(uint32_t connectionId, uint32_t documentWireId, const QByteArray& payload)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Held through the send, so that stop() cannot take the socket away between the check and its
    // use.
    Locking::ScopedLock lock(m_sendMutex);
    if (!m_connected || !m_webSocket) {
        Ferrow::Trace::error("WebRTCSignalingRelay: not connected, dropping signaling message");
        return;
    }
    QJsonObject message;
    // Widened to qint64 so that ids above 2147483647 stay positive; a double holds every 32-bit
    // value exactly, so integer() reads the same id back from the response.
    message.insert(QStringLiteral("connId"), qint64(connectionId));
    message.insert(QStringLiteral("docWireId"), qint64(documentWireId));
    // The payload is nested as an object, not as a string; text that is not a JSON object goes out
    // as {}.
    message.insert(QStringLiteral("payload"), QJsonDocument::fromJson(payload).object());
    m_webSocket->send(QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString());
}

void WebRTCSignalingRelay::handleMediaMessage(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return;
    const QJsonObject message = document.object();
    // The parameter named text hides the helper of that name, hence the qualified calls.
    const QByteArray action = ::Korrin::text(message, "action");
    const QByteArray type = ::Korrin::text(message, "type");
    if (action == "signaling-response") {
        // A payload that is missing or not an object reaches the callback as {}.
        const QByteArray payload =
            QJsonDocument(message.value(QLatin1String("payload")).toObject()).toJson(QJsonDocument::Compact);
        if (m_onSignalingResponse)
            m_onSignalingResponse(integer(message, "connId"), integer(message, "docWireId"), payload);
    } else if (type == "new-producer" || action == "producer-available") {
        if (m_onProducer)
            m_onProducer(producerNodeId(message), ::Korrin::text(message, "peerId"),
                         ::Korrin::text(message, "producerId"), ::Korrin::text(message, "kind"), true);
    } else if (type == "producer-closed" || action == "producer-closed") {
        // A closed producer is reported with an empty kind, and the final false tells it from an
        // available one.
        if (m_onProducer)
            m_onProducer(producerNodeId(message), ::Korrin::text(message, "peerId"),
                         ::Korrin::text(message, "producerId"), QByteArray(), false);
    }
}

void WebRTCSignalingRelay::stop()
{
    FERROW_ASSERT_MAIN_THREAD();
    m_connected = false;
    std::shared_ptr<RelayWebSocket> socket;
    {
        Locking::ScopedLock lock(m_sendMutex);
        // The pointer is moved out under the lock but closed after its release: close() waits for
        // running handlers, and onOpen takes the same mutex, so closing under it could deadlock. A
        // second stop() finds no socket and does nothing more.
        socket = std::move(m_webSocket);
    }
    if (socket)
        socket->close();
}

} // namespace Korrin
