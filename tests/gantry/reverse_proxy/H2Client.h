#pragma once

#include "ProxyFixture.h"

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// How an H2Client opens its connection.
struct H2ClientOptions
{
    std::optional<uint32_t> initialWindow; // SETTINGS_INITIAL_WINDOW_SIZE, when sent
    std::string upgradeTarget;             // upgrades with a GET of this target, when set
    size_t maxHeaderBlock = 0;             // the largest header block it may send; 0: nghttp2's
};

// An HTTP/2 client over one connection, driven from the test's thread: requests are submitted,
// then the connection is pumped until what the test waits for has arrived. It opens with the
// connection preface, or on the public port with an upgrade from HTTP/1.1 whose request is stream 1.
class H2Client
{
public:
    using Options = H2ClientOptions;
    struct Answer
    {
        std::string status;
        std::string body;
        bool closed = false;
        uint32_t error = 0; // the stream's error code once closed; 0 for a clean end
    };
    using Fields = std::vector<std::pair<std::string, std::string>>;

    explicit H2Client(uint16_t port, const Options& options = {});
    ~H2Client();
    H2Client(const H2Client&) = delete;
    H2Client& operator=(const H2Client&) = delete;

    // Submits a request, with more header fields after the usual ones; the stream's id.
    int32_t request(const std::string& method, const std::string& path, const std::string& body = {},
                    const Fields& more = {});
    // A request whose body is made as it is sent: the head, size filler bytes, the tail; with no
    // declared length.
    int32_t upload(const std::string& path, const std::string& contentType, std::string head, uint64_t size,
                   std::string tail);
    void cancel(int32_t id);
    // Lets the proxy send this much more of the stream's answer than it has.
    void openWindow(int32_t id, int32_t size);
    // Ends the client's side of the connection and waits until the proxy has closed its own.
    bool leave();
    // A ping's answer: every frame sent before it has been taken by the proxy.
    bool ping();

    const Answer& answer(int32_t id) { return m_answers[id]; }
    // The error code of the proxy's GOAWAY, once one came.
    std::optional<uint32_t> goaway() const { return m_goaway; }
    // Reads from the connection until the condition holds; false when the proxy closes the
    // connection first or nothing comes for 20 s.
    bool until(const std::function<bool()>& condition);
    bool untilBody(int32_t id, const std::string& body);
    bool untilClosed(int32_t id) { return until([&] { return m_answers[id].closed; }); }
    // The connection has ended: the proxy closed it, or the session has nothing left to do.
    bool untilEnded();
    int fd() const { return m_tcp.fd(); }

private:
    void flush() { nghttp2_session_send(m_session); }
    bool upgrade(const std::string& target, const std::vector<nghttp2_settings_entry>& settings);

    static ssize_t onSend(nghttp2_session*, const uint8_t* data, size_t length, int, void* user);
    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t nameLength,
                        const uint8_t* value, size_t valueLength, uint8_t, void* user);
    static int onData(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t length, void* user);
    static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int onClose(nghttp2_session*, int32_t id, uint32_t error, void* user);

    TcpClient m_tcp;
    nghttp2_session* m_session = nullptr;
    std::map<int32_t, Answer> m_answers;
    std::map<int32_t, std::shared_ptr<std::pair<std::string, size_t>>> m_bodies;
    struct Generated
    {
        std::string head;
        uint64_t size;
        std::string tail;
        uint64_t at;
    };
    std::map<int32_t, std::shared_ptr<Generated>> m_generated;
    uint64_t m_pongs = 0;
    std::optional<uint32_t> m_goaway;
    bool m_ended = false;
};
