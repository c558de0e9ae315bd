#pragma once

#include "protocol/MessageType.h"
#include "support/server/HandShakePeer.h"

#include "tolvik/TransportReceiver.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Tolvik {
class TransportManager;
}

namespace Korrin {
class KorrinServer;
class MessageReader;
}

namespace TestSupport {

// A scripted client of a sync server: logs in with the handshake scripts, sends bundles on any stream
// and records every bundle the server sends, in arrival order across streams, with the node-sync,
// flush and shutdown messages decoded. Main thread only.
class SyncTestClient : public Tolvik::TransportReceiver
{
public:
    // One decoded server message; the fields a message does not have stay at their defaults.
    struct Message {
        int stream = 0;
        uint32_t type = 0;
        uint32_t wireId = 0;
        uint32_t hostWireId = 0;
        uint32_t value = 0; // type id, lock owner, index, error flag, flush id, status, delete reason
        int32_t code = 0; // a transaction response's error code
        uint64_t transactionId = 0;
        uint64_t offset = 0;
        QByteArray guid;
        QByteArray name;
        QByteArray typeName;
        QByteArray bytes; // serialized value or elements, or the reconnect token
        QByteArray protocol; // the protocol a handshake's connect response settles on
        QString text;
        std::vector<std::pair<QByteArray, QByteArray>> hosts; // repeat-host reply: (host GUID, GUID)
    };
    struct Bundle {
        int stream = 0;
        QByteArray bytes; // as it arrived
        std::vector<Message> messages;
    };

    static std::unique_ptr<SyncTestClient> inProcess(Korrin::KorrinServer& server);
    static std::unique_ptr<SyncTestClient> tcp(const QUrl& url);
    ~SyncTestClient() override;

    // Sends the handshake of a guest login and waits for its answer; the reconnect token is kept.
    bool logIn(const QList<QByteArray>& protocols = {"3.2.0"}, const QMap<QByteArray, uint32_t>& migrations = {});
    // The same with a user's login token in place of the guest's empty credentials.
    bool logInWithToken(const QString& loginToken);
    // Sends RECONNECT with the token and waits for the answer; true when it was accepted.
    bool reconnect(const QByteArray& token);
    const QByteArray& token() const { return m_token; }

    void send(int stream, const QByteArray& bundle);
    void close();

    const std::vector<Bundle>& bundles() const { return m_bundles; }
    // Every decoded message of a stream, in order.
    std::vector<Message> messages(int stream) const;
    std::vector<uint32_t> types(int stream) const;
    void clear() { m_bundles.clear(); }
    bool waitForMessage(int stream, uint32_t type, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits, bounded, for the node-sync stream's response to the transaction; none when it did not come.
    std::optional<Message> waitForTransactionResponse(uint64_t transactionId,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool waitForClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    QString decodeError() const { return m_decodeError; }
    const std::shared_ptr<Tolvik::TransportManager>& transport() const { return m_transport; }

    void receiveData(int stream, const QByteArray& bytes) override;

private:
    explicit SyncTestClient(std::shared_ptr<Tolvik::TransportManager> transport);
    Message decode(int stream, uint32_t type, Korrin::MessageReader& reader);

    std::shared_ptr<Tolvik::TransportManager> m_transport;
    std::vector<Bundle> m_bundles;
    QByteArray m_token;
    unsigned int m_protocolVersion = 0;
    QString m_decodeError;
};

} // namespace TestSupport
