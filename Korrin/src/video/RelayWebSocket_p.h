#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace Korrin {

// A WebSocket client of the media service for the server's signalling relays. Every socket runs on one
// network thread that all relays share; the handlers run there, never after close() has returned.
// Text frames only, each at most kMaxMessageBytes.
class RelayWebSocket : public std::enable_shared_from_this<RelayWebSocket>
{
public:
    struct Handlers {
        std::function<void()> onOpen;
        std::function<void()> onClosed;
        std::function<void(const std::string& error)> onError;
        std::function<void(const std::string& text)> onMessage;
    };

    static constexpr size_t kMaxMessageBytes = 4 * 1024 * 1024;
    // Limit of the connection attempt up to the end of the WebSocket handshake.
    static constexpr int kConnectTimeoutMs = 15000;

    static std::shared_ptr<RelayWebSocket> create(Handlers handlers);
    ~RelayWebSocket();

    // Connects in the background to a "ws://" or "wss://" address (request target included).
    void open(const std::string& url);
    // Queues one text message; dropped when the socket is not open.
    void send(const std::string& text);
    // Clears the handlers (waiting for one that runs now) and closes the socket.
    void close();

    struct Impl;

private:
    explicit RelayWebSocket(Handlers handlers);
    std::shared_ptr<Impl> d;
};

} // namespace Korrin
