#pragma once

#include "video/MediaSoupRpcClientInterface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Korrin {

// The client side of the media service protocol over one WebSocket ("ws://" or "wss://"). Every
// connection step, read, write, time-out and callback runs on the client's own network thread; the
// public operations may be called from any thread and hand their work to it (at once when called
// from one of its callbacks). There is no reconnection: a new connection takes a new client.
class MediaSoupRpcClient : public MediaSoupRpcClientInterface, public std::enable_shared_from_this<MediaSoupRpcClient>
{
public:
    struct Config {
        std::string wsUrl;    // "ws://" or "wss://", host, optional ":port" and path; a query is dropped
        std::string peerId;   // the handshake's peerId query parameter and a member of every request
        std::string canvasId; // the room of this connection; a member of every request
        int64_t requestTimeoutMs = 15000;
        bool verifyTls = true; // false accepts any certificate of a "wss://" service, with a warning
        // Limits of the connection attempt: TCP connection and TLS handshake, then the WebSocket handshake.
        int64_t connectTimeoutMs = 15000;
        int64_t wsHandshakeTimeoutMs = 30000;
    };
    using DisconnectedCallback = std::function<void(const std::string& reason)>;

    // Largest incoming message; a longer one ends the connection as a read failure.
    static constexpr size_t kMaxMessageBytes = 4 * 1024 * 1024;

    // Creates the TLS context and starts the network thread; throws when the TLS context or (with
    // verifyTls) the default trust store cannot be set up.
    static std::shared_ptr<MediaSoupRpcClient> create(Config config);
    // Ends the network thread without reporting anything; close() first to fail pending requests.
    ~MediaSoupRpcClient() override;

    MediaSoupRpcClient(const MediaSoupRpcClient&) = delete;
    MediaSoupRpcClient& operator=(const MediaSoupRpcClient&) = delete;

    // Starts the connection; only the first call before close() takes effect.
    void open();
    // Ends the connection and reports "closed"; from another thread, returns once the network thread ended.
    void close();

    void request(const std::string& type, const boost::json::value& data, ResultCallback callback) override;
    void onNotification(const std::string& type, NotificationHandler handler) override;
    void setOnConnected(std::function<void()> callback) override;
    void setOnDisconnected(DisconnectedCallback callback);
    bool isConnected() const override;

private:
    struct Impl;
    explicit MediaSoupRpcClient(Config config);
    std::unique_ptr<Impl> d;
};

} // namespace Korrin
