#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace Korrin {

class WebRTCSignalingTransport;

// The client end of one document's WebRTC signalling through the sync server: sends the offer and ICE
// candidates and sorts the media service's responses into answer, candidate and error callbacks.
// Belongs to the thread that pumps the client connection; the callbacks run there, synchronously.
class WebRTCSignalingClient
{
public:
    // The values are those the log texts print.
    enum State { IDLE = 0, OFFER_SENT = 1, ANSWER_RECEIVED = 2, CONNECTED = 3, FAILED = 4 };

    WebRTCSignalingClient(std::shared_ptr<WebRTCSignalingTransport> transport, uint32_t documentWireId);
    ~WebRTCSignalingClient();

    WebRTCSignalingClient(const WebRTCSignalingClient&) = delete;
    WebRTCSignalingClient& operator=(const WebRTCSignalingClient&) = delete;

    State state() const { return m_state; }

    // Payloads are JSON object texts, sent unchanged.
    void sendOffer(const QByteArray& offer);
    void sendIceCandidate(const QByteArray& candidate);
    void setConnected();
    void setFailed(const QString& message);
    // The payload of one message 606.
    void receiveSignalingResponse(const QByteArray& payload);

    void onAnswer(std::function<void(const QByteArray&)> callback);
    void onIceCandidate(std::function<void(const QByteArray&)> callback);
    void onError(std::function<void(const QString&)> callback);

private:
    std::shared_ptr<WebRTCSignalingTransport> m_transport;
    uint32_t m_documentWireId;
    State m_state = IDLE;
    std::function<void(const QByteArray&)> m_onAnswer;
    std::function<void(const QByteArray&)> m_onIceCandidate;
    std::function<void(const QString&)> m_onError;
};

} // namespace Korrin
