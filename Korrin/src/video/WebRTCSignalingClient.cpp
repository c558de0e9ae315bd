/*
 * Drives one offer/answer exchange as a small state machine between a shared transport and the
 * registered callbacks. Outgoing texts are tagged with the document's wire id, and responses are
 * parsed only far enough to pick a callback, which gets the original bytes. Callbacks should be
 * set before responses arrive, because a response that finds none is not kept. No path leads back
 * to IDLE, so an instance carries one offer.
 */
#include "video/WebRTCSignalingClient.h"

#include "video/WebRTCSignalingTransport.h"

#include "ferrow/Trace.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace Korrin {

WebRTCSignalingClient::WebRTCSignalingClient(std::shared_ptr<WebRTCSignalingTransport> transport,
                                             uint32_t documentWireId)
    : m_transport(std::move(transport))
    , m_documentWireId(documentWireId)
{
}

WebRTCSignalingClient::~WebRTCSignalingClient() = default;

void WebRTCSignalingClient::sendOffer(const QByteArray& offer)
{
    if (m_state != IDLE) {
        Ferrow::Trace::error("WebRTCSignalingClient::sendOffer called in state %d", int(m_state));
        return;
    }
    m_transport->sendSignaling(m_documentWireId, offer);
    m_state = OFFER_SENT;
}

void WebRTCSignalingClient::sendIceCandidate(const QByteArray& candidate)
{
    // Candidates may follow the offer in every later state but FAILED, so ICE can go on trickling
    // after the answer and while connected.
    if (m_state == IDLE || m_state == FAILED) {
        Ferrow::Trace::error("WebRTCSignalingClient::sendIceCandidate called in state %d", int(m_state));
        return;
    }
    m_transport->sendSignaling(m_documentWireId, candidate);
}

void WebRTCSignalingClient::setConnected()
{
    m_state = CONNECTED;
}

// The state changes before the callback runs, so a callback that reads state() already sees
// FAILED.
void WebRTCSignalingClient::setFailed(const QString& message)
{
    m_state = FAILED;
    Ferrow::Trace::error("WebRTC signaling failed: %s", message.toUtf8().constData());
    if (m_onError)
        m_onError(message);
}

void WebRTCSignalingClient::receiveSignalingResponse(const QByteArray& payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError) {
        Ferrow::Trace::error("WebRTCSignalingClient: invalid JSON in signaling response");
        return;
    }
    // A top-level array reads as an object without keys.
    const QJsonObject response = document.object();
    if (response.contains(QLatin1String("type"))) {
        const QString type = response.value(QLatin1String("type")).toString();
        if (type == QLatin1String("answer")) {
            // Only the first answer to an offer passes: it moves the state to ANSWER_RECEIVED, so
            // a duplicate, or an answer after a failure, is dropped without a log line.
            if (m_state != OFFER_SENT)
                return;
            m_state = ANSWER_RECEIVED;
            if (m_onAnswer)
                m_onAnswer(payload);
        } else if (type == QLatin1String("error")) {
            const QJsonValue message = response.value(QLatin1String("message"));
            setFailed(message.isString() ? message.toString() : QStringLiteral("Unknown signaling error"));
        }
        // A response with a type key ends here, whatever the type, even if it also holds a
        // candidate.
        return;
    }
    if (response.contains(QLatin1String("candidate")) && m_onIceCandidate)
        m_onIceCandidate(payload);
}

void WebRTCSignalingClient::onAnswer(std::function<void(const QByteArray&)> callback)
{
    m_onAnswer = std::move(callback);
}

void WebRTCSignalingClient::onIceCandidate(std::function<void(const QByteArray&)> callback)
{
    m_onIceCandidate = std::move(callback);
}

void WebRTCSignalingClient::onError(std::function<void(const QString&)> callback)
{
    m_onError = std::move(callback);
}

} // namespace Korrin
