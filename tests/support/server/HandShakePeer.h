#pragma once

#include "protocol/MessageType.h"

#include "tolvik/TransportReceiver.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace Korrin {
class KorrinServer;
}

namespace Tolvik {
class TransportManager;
}

namespace TestSupport {

// The client side of a handshake, scripted by a test or a load program: it sends hand-built bundles
// and decodes every bundle that the server sends back on stream 0. Main thread only.
class HandShakePeer : public Tolvik::TransportReceiver {
public:
    // A server-to-client handshake message as decoded.
    struct Message {
        Korrin::MessageType type = Korrin::MESSAGE_NONE;
        int32_t accepted = -1;
        QString text;
        QByteArray protocol;
        QByteArray serverVersion;
        QByteArray serverId;
        QString serverName;
        QMap<QByteArray, QByteArray> config;
        int32_t connectionId = 0;
        QByteArray token;
        int32_t errorCode = -1;
        int32_t userId = 0;
        QString userName;
        QString tokenHash;
    };
    using Bundle = std::vector<Message>;

    // Client bundles, built message by message.
    class Script {
    public:
        Script& initKey();
        Script& initKey(const QByteArray& key);
        Script& connect(const QList<QByteArray>& protocols);
        Script& reconnect(const QByteArray& token);
        Script& credentials(const QString& password, const QString& token = {});
        Script& migrations(const QMap<QByteArray, uint32_t>& versions);
        // Only a type id, as an unknown or misplaced message.
        Script& rawType(uint32_t type);
        // Bytes as they are, such as a message cut short.
        Script& raw(const QByteArray& bytes);
        QByteArray bytes() const { return m_bytes; }

    private:
        QByteArray m_bytes;
    };

    // One end of an in-process pair; the other end goes to the server's connectTransport.
    static std::unique_ptr<HandShakePeer> inProcess(Korrin::KorrinServer& server);
    // A TCP client of a listener on 127.0.0.1, or on the host given (an IPv6 address without brackets),
    // from the local address given (any when empty).
    static std::unique_ptr<HandShakePeer> tcp(uint16_t port, const QString& host = QStringLiteral("127.0.0.1"),
                                              const QString& from = {});
    ~HandShakePeer() override;

    void send(const QByteArray& bundle, int stream = 0);
    void send(const Script& script, int stream = 0) { send(script.bytes(), stream); }
    void receiveData(int stream, const QByteArray& bytes) override;

    const std::vector<Bundle>& bundles() const { return m_bundles; }
    // Processes events until n bundles arrived.
    bool waitForBundles(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Processes events until the link ended (state 4 or 5).
    bool waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool hasEnded() const;
    const std::shared_ptr<Tolvik::TransportManager>& transport() const { return m_transport; }
    // The bytes that could not be decoded, when any.
    QString decodeError() const { return m_decodeError; }

private:
    explicit HandShakePeer(std::shared_ptr<Tolvik::TransportManager> transport);

    std::shared_ptr<Tolvik::TransportManager> m_transport;
    std::vector<Bundle> m_bundles;
    unsigned int m_protocolVersion = 0;
    QString m_decodeError;
};

} // namespace TestSupport
