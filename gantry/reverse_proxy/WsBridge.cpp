#include "reverse_proxy/WsBridge.h"

#include "interop/Format.h"
#include "reverse_proxy/MediaRelay.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

namespace Gantry {

// Ending a WebSocket over a public-port connection closes its raw socket.
void beast_close_socket(breviaTCPConn& conn)
{
    conn.close();
}

void teardown(boost::beast::role_type, breviaTCPConn& conn, boost::system::error_code& ec)
{
    conn.close();
    ec = {};
}

template <typename Handler>
void async_teardown(boost::beast::role_type, breviaTCPConn& conn, Handler&& handler)
{
    conn.close();
    boost::asio::post(conn.get_executor(),
                      [h = std::forward<Handler>(handler)]() mutable { std::move(h)(boost::system::error_code()); });
}

} // namespace Gantry

#include <boost/beast/websocket.hpp>

namespace Gantry {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
namespace websocket = beast::websocket;

namespace {

// One accepted client socket. Every read and write runs on the connection's strand: events of the
// rooms and the media relay come from other tasks and are queued there, one write at a time, so
// messages never interleave.
class wsConn : public wsClientSink, public std::enable_shared_from_this<wsConn>
{
public:
    explicit wsConn(breviaTCPConn conn) : m_conn(conn), m_ws(conn), m_drained(conn.get_executor())
    {
        m_ws.read_message_max(wsBridge::kMessageLimit);
        m_ws.text(true);
    }

    websocket::stream<breviaTCPConn>& ws() { return m_ws; }
    const breviaTCPConn& conn() const { return m_conn; }

    void send(const json::value& event) override { sendText(Format::sortedJson(event)); }

    void sendText(std::string text)
    {
        asio::post(m_conn.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
            if (self->m_finished)
                return;
            self->m_queue.push_back(std::move(text));
            if (self->m_queue.size() == 1)
                self->writeNext();
        });
    }

    // On the strand: waits for the queued messages, then closes with 1000.
    asio::awaitable<void> finish()
    {
        m_finished = true;
        if (!m_queue.empty()) {
            m_drained.expires_after(std::chrono::seconds(5));
            co_await m_drained.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        // A socket that is already gone cannot say goodbye; that is fine.
        [[maybe_unused]] auto [ec] =
            co_await m_ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
    }

private:
    void writeNext()
    {
        m_ws.async_write(asio::buffer(m_queue.front()), [self = shared_from_this()](beast::error_code, size_t) {
            // A failed write is ignored: the read loop notices a dead socket and cleans up.
            self->m_queue.pop_front();
            if (!self->m_queue.empty())
                self->writeNext();
            else
                self->m_drained.cancel();
        });
    }

    breviaTCPConn m_conn;
    websocket::stream<breviaTCPConn> m_ws;
    std::deque<std::string> m_queue; // the front one is being written
    asio::steady_timer m_drained;
    bool m_finished = false;
};

// What one socket keeps while it lives; touched only on its strand.
struct SocketState
{
    std::set<std::pair<std::string, std::string>> joined;
    std::shared_ptr<mediaRelay> relay;
};

struct ClientMessage
{
    std::string action;
    std::string canvasId;
    std::string token;
    std::string peerId;
    std::string payload; // raw JSON text
};

std::optional<ClientMessage> decodeClientMessage(const std::string& text)
{
    boost::system::error_code ec;
    const json::value v = json::parse(text, ec);
    if (ec || !v.is_object())
        return std::nullopt;
    ClientMessage m;
    for (const auto& [key, value] : v.as_object()) {
        std::string* field = key == "action" ? &m.action
            : key == "canvasId"              ? &m.canvasId
            : key == "token"                 ? &m.token
            : key == "peerId"                ? &m.peerId
                                             : nullptr;
        if (!field || value.is_null())
            continue;
        if (!value.is_string())
            return std::nullopt;
        *field = std::string(value.as_string());
    }
    if (const std::optional<std::string_view> raw = wsBridge::rawMember(text, "payload"))
        m.payload = std::string(*raw);
    if (m.action.empty())
        return std::nullopt;
    return m;
}

size_t skipSpace(std::string_view t, size_t i)
{
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r'))
        ++i;
    return i;
}

// The end of the JSON value that starts at i (the text is known to be valid JSON).
size_t skipValue(std::string_view t, size_t i)
{
    if (i >= t.size())
        return i;
    if (t[i] == '"') {
        for (++i; i < t.size() && t[i] != '"'; ++i)
            if (t[i] == '\\')
                ++i;
        return i + 1;
    }
    if (t[i] == '{' || t[i] == '[') {
        int depth = 0;
        for (; i < t.size(); ++i) {
            if (t[i] == '"') {
                i = skipValue(t, i) - 1;
            } else if (t[i] == '{' || t[i] == '[') {
                ++depth;
            } else if ((t[i] == '}' || t[i] == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return i;
    }
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' && t[i] != '\n' &&
           t[i] != '\r')
        ++i;
    return i;
}

} // namespace

std::optional<std::string_view> wsBridge::rawMember(std::string_view t, std::string_view key)
{
    size_t i = skipSpace(t, 0);
    if (i >= t.size() || t[i] != '{')
        return std::nullopt;
    std::optional<std::string_view> found;
    i = skipSpace(t, i + 1);
    while (i < t.size() && t[i] == '"') {
        const size_t keyEnd = skipValue(t, i);
        const std::string_view rawKey = t.substr(i, keyEnd - i);
        boost::system::error_code ec;
        const json::value k = json::parse(rawKey, ec);
        i = skipSpace(t, keyEnd);
        if (i >= t.size() || t[i] != ':')
            return std::nullopt;
        i = skipSpace(t, i + 1);
        const size_t valueEnd = skipValue(t, i);
        // The last of duplicate keys wins, as the decoder takes it.
        if (!ec && k.is_string() && k.as_string() == key)
            found = t.substr(i, valueEnd - i);
        i = skipSpace(t, valueEnd);
        if (i < t.size() && t[i] == ',')
            i = skipSpace(t, i + 1);
    }
    return found;
}

wsBridge::wsBridge(std::shared_ptr<ProxyRun> run, std::string apiBase, std::string mediaURL)
    : m_run(std::move(run)), m_rooms(std::make_shared<roomManager>(std::move(apiBase))), m_mediaURL(std::move(mediaURL))
{
}

asio::awaitable<bool> wsBridge::ServeHTTP(ProxyRequest& request, breviaTCPConn conn)
{
    const auto client = std::make_shared<wsConn>(conn);
    websocket::stream<breviaTCPConn>& ws = client->ws();
    auto [acceptError] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (acceptError)
        co_return false;
    // The proxy's stop ends the socket, and with it the read loop.
    const uint64_t watcher =
        m_run->stop.onFire([conn] { asio::post(conn.get_executor(), [conn] { conn.close(); }); });
    const auto state = std::make_shared<SocketState>();
    const auto error = [&](const std::string& message) {
        client->send(json::object{{"type", "error"}, {"message", message}});
    };
    beast::flat_buffer buffer;
    for (;;) {
        auto [readError, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (readError)
            break;
        const std::string text = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        const std::optional<ClientMessage> m = decodeClientMessage(text);
        if (!m) {
            error("Invalid message format");
        } else if (m->action == "join") {
            if (m->canvasId.empty()) {
                error("canvasId required");
                continue;
            }
            state->joined.insert({m->canvasId, m->token});
            const std::optional<std::string> failure = co_await m_rooms->join(m->canvasId, client, m->token);
            if (failure)
                error("Failed to join canvas: " + *failure);
        } else if (m->action == "leave") {
            if (m->canvasId.empty())
                continue;
            for (auto it = state->joined.begin(); it != state->joined.end();) {
                if (it->first != m->canvasId) {
                    ++it;
                    continue;
                }
                m_rooms->leave(it->first, client, it->second);
                it = state->joined.erase(it);
            }
        } else if (m->action == "signaling") {
            if (m_mediaURL.empty() || m->peerId.empty() || m->payload.empty())
                continue;
            if (!state->relay) {
                const std::weak_ptr<wsConn> weakClient = client;
                const auto onDownstream = [weakClient](std::string message) {
                    const auto c = weakClient.lock();
                    boost::system::error_code ec;
                    const json::value parsed = json::parse(message, ec);
                    if (c && !ec)
                        c->send(json::object{{"type", "signaling"}, {"payload", parsed}});
                };
                std::shared_ptr<std::weak_ptr<mediaRelay>> self = std::make_shared<std::weak_ptr<mediaRelay>>();
                const auto onUpstreamClose = [weakClient, state, self] {
                    const auto c = weakClient.lock();
                    if (!c)
                        return;
                    // On the socket's strand, the dead relay is forgotten before the notice is queued:
                    // a client that answers the notice at once then reaches a new relay, not the dead one.
                    asio::post(c->conn().get_executor(), [c, state, self] {
                        if (state->relay && state->relay == self->lock())
                            state->relay.reset();
                        c->send(json::object{{"type", "signaling-closed"}, {"reason", "upstream-closed"}});
                    });
                };
                std::shared_ptr<mediaRelay> relay = mediaRelay::make(m_mediaURL, m->peerId, onDownstream, onUpstreamClose);
                *self = relay;
                const std::optional<std::string> failure = co_await relay->connect();
                if (failure) {
                    client->send(json::object{{"type", "signaling-closed"}, {"reason", "upstream-unreachable"}});
                    continue;
                }
                state->relay = relay;
            }
            state->relay->send(m->payload);
        } else {
            error("unknown action");
        }
    }
    m_run->stop.remove(watcher);
    for (const auto& [canvasID, token] : state->joined)
        m_rooms->leave(canvasID, client, token);
    state->joined.clear();
    if (state->relay)
        state->relay->close();
    state->relay.reset();
    co_await client->finish();
    co_return false;
}

} // namespace Gantry
