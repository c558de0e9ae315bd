#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

// A stand-in for the outside media service: a WebSocket server on 127.0.0.1 (port 0), plain or TLS with
// a certificate minted for it, on a network thread of its own. It records every handshake's request
// target and Host header and every text frame received, and answers frames from a scripted table keyed
// by the message's type. Recordings and sends may be used from any thread.
class StubMediaService
{
public:
    enum class Transport { Plain, Tls };
    // Where a new connection stops: never (the default), right after TCP accept (no TLS, no WebSocket
    // handshake), or after the TLS handshake and before the WebSocket one.
    enum class Stall { None, AfterAccept, BeforeWsHandshake };

    // A scripted answer to one received message: the text frames to send back on its connection.
    using Script = std::function<std::vector<std::string>(const boost::json::object& message)>;

    // A TLS stub's self-signed certificate names subjectAltNames (OpenSSL's "DNS:a,IP:1.2.3.4" form).
    explicit StubMediaService(Transport transport = Transport::Plain,
                              const char* subjectAltNames = "DNS:localhost,IP:127.0.0.1");
    ~StubMediaService();
    StubMediaService(const StubMediaService&) = delete;
    StubMediaService& operator=(const StubMediaService&) = delete;

    uint16_t port() const;
    // "ws://127.0.0.1:<port>" or "wss://..." followed by the path.
    std::string url(const std::string& path = "/") const;
    // The server's self-signed certificate, to trust it in a test.
    QByteArray certificatePem() const;

    // The type of a message: payload.type of a request envelope ("action" "signaling"), else "type",
    // else "action".
    static std::string messageType(const boost::json::object& message);
    // The reply frame to a request envelope: its requestId, with data, and error when not null.
    static std::string replyTo(const boost::json::object& request, const boost::json::value& data,
                               const boost::json::value& error = nullptr);

    // Answers messages of one type (replacing an earlier entry); messages of other types get no answer.
    void on(const std::string& type, Script script);
    // Answers every request envelope of the type with data.
    void replyWith(const std::string& type, const boost::json::value& data);
    void setStall(Stall stall);

    // Sends one text frame on a connection (numbered from 0 in accept order), or on every open one.
    void send(size_t connection, const std::string& text);
    void broadcast(const std::string& text);
    // Closes the connection's socket without a closing handshake.
    void closeConnection(size_t connection);

    size_t connectionCount() const; // TCP connections accepted so far
    // TCP_NODELAY (0 or 1) of each socket of this process connected to the stub: its clients' ends.
    std::vector<int> clientNoDelay() const;
    std::vector<std::string> targets() const;
    std::vector<std::string> hostHeaders() const;
    std::vector<std::string> frames() const;
    // The received frames that parse as JSON objects, in arrival order.
    std::vector<boost::json::object> messages() const;

    bool waitForConnections(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool waitForHandshakes(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool waitForFrames(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    class Impl;

private:
    std::shared_ptr<Impl> d;
};

} // namespace TestSupport
