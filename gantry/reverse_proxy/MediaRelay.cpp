#include "reverse_proxy/MediaRelay.h"

#include "locking/ScopedLock.h"
#include "reverse_proxy/ProxyEngine.h"
#include "interop/UrlEscape.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace Gantry {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

namespace {

struct MediaUrl
{
    bool secure = false;
    std::string host;
    std::string port;
    std::string target;
};

std::optional<MediaUrl> parseMediaUrl(const std::string& url)
{
    MediaUrl u;
    std::string rest;
    if (url.rfind("ws://", 0) == 0) {
        rest = url.substr(5);
    } else if (url.rfind("wss://", 0) == 0) {
        u.secure = true;
        rest = url.substr(6);
    } else {
        return std::nullopt;
    }
    const size_t end = rest.find_first_of("/?");
    const std::string authority = rest.substr(0, end);
    u.target = end == std::string::npos ? "/" : rest.substr(end);
    if (u.target.front() == '?')
        u.target = "/" + u.target;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        u.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            u.port = authority.substr(close + 2);
    } else {
        const size_t colon = authority.rfind(':');
        u.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            u.port = authority.substr(colon + 1);
    }
    if (u.host.empty())
        return std::nullopt;
    if (u.port.empty())
        u.port = u.secure ? "443" : "80";
    return u;
}

} // namespace

// The connection to the service, plain or TLS, on its strand: one write at a time from a queue,
// one reading task.
class mediaRelay::Connection
{
public:
    virtual ~Connection() = default;
    virtual void write(std::string text) = 0;
    virtual void close() = 0;
};

namespace {

template <typename Ws>
class RelayConnection : public mediaRelay::Connection, public std::enable_shared_from_this<RelayConnection<Ws>>
{
public:
    template <typename... Args>
    RelayConnection(Strand strand, Args&&... args) : m_strand(strand), m_ws(std::forward<Args>(args)...)
    {
        m_ws.read_message_max(mediaRelay::kMessageLimit);
        m_ws.text(true);
    }

    Ws& ws() { return m_ws; }

    void write(std::string text) override
    {
        asio::post(m_strand, [self = this->shared_from_this(), text = std::move(text)]() mutable {
            self->m_queue.push_back(std::move(text));
            if (self->m_queue.size() == 1)
                self->writeNext();
        });
    }

    void close() override
    {
        asio::post(m_strand, [self = this->shared_from_this()] {
            self->m_closing = true;
            if (self->m_queue.empty())
                self->m_ws.async_close(websocket::close_code::normal, [self](beast::error_code) {});
        });
    }

    // Hands every message to the callback until a read fails.
    asio::awaitable<void> read(std::function<void(std::string)> onMessage)
    {
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, n] = co_await m_ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec)
                break;
            onMessage(beast::buffers_to_string(buffer.data()));
            buffer.consume(buffer.size());
        }
    }

private:
    void writeNext()
    {
        m_ws.async_write(asio::buffer(m_queue.front()), [self = this->shared_from_this()](beast::error_code, size_t) {
            // A failed write is ignored: the reading task notices a dead connection.
            self->m_queue.pop_front();
            if (!self->m_queue.empty())
                self->writeNext();
            else if (self->m_closing)
                self->m_ws.async_close(websocket::close_code::normal, [self](beast::error_code) {});
        });
    }

    Strand m_strand;
    Ws m_ws;
    std::deque<std::string> m_queue; // the front one is being written
    bool m_closing = false;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

asio::ssl::context& verifyingContext()
{
    static asio::ssl::context* ctx = [] {
        auto* c = new asio::ssl::context(asio::ssl::context::tls_client);
        c->set_default_verify_paths();
        c->set_verify_mode(asio::ssl::verify_peer);
        return c;
    }();
    return *ctx;
}

template <typename Ws>
asio::awaitable<std::string> handshake(Ws& ws, const MediaUrl& u, const tcp::resolver::results_type& endpoints)
{
    auto& tcpStream = beast::get_lowest_layer(ws);
    tcpStream.expires_after(std::chrono::seconds(30));
    auto [connectError, endpoint] = co_await tcpStream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    if (connectError)
        co_return "dial tcp " + u.host + ":" + u.port + ": " + connectError.message();
    if constexpr (std::is_same_v<Ws, TlsWs>) {
        if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), u.host.c_str()))
            co_return std::string("tls: cannot set the server name");
        ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(u.host));
        auto [tlsError] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                                   asio::as_tuple(asio::use_awaitable));
        if (tlsError)
            co_return "tls: " + tlsError.message();
    }
    const bool defaultPort = u.port == (u.secure ? "443" : "80");
    const bool v6 = u.host.find(':') != std::string::npos;
    const std::string host = (v6 ? "[" + u.host + "]" : u.host) + (defaultPort ? "" : ":" + u.port);
    auto [wsError] = co_await ws.async_handshake(host, u.target, asio::as_tuple(asio::use_awaitable));
    if (wsError)
        co_return "websocket: " + wsError.message();
    tcpStream.expires_never();
    co_return std::string();
}

} // namespace

mediaRelay::mediaRelay(std::string url, std::string peerID, Downstream onDownstream,
                       std::function<void()> onUpstreamClose)
    : m_url(std::move(url)), m_peerID(std::move(peerID)), m_onDownstream(std::move(onDownstream)),
      m_onUpstreamClose(std::move(onUpstreamClose))
{
}

std::shared_ptr<mediaRelay> mediaRelay::make(std::string url, std::string peerID, Downstream onDownstream,
                                             std::function<void()> onUpstreamClose)
{
    std::string address = buildMediaURL(url, peerID);
    return std::shared_ptr<mediaRelay>(
        new mediaRelay(std::move(address), std::move(peerID), std::move(onDownstream), std::move(onUpstreamClose)));
}

std::string mediaRelay::buildMediaURL(const std::string& base, const std::string& peerID)
{
    return base + (base.find('?') == std::string::npos ? "?" : "&") + "peerId=" + UrlEscape::query(peerID);
}

asio::awaitable<std::optional<std::string>> mediaRelay::connect()
{
    const std::optional<MediaUrl> u = parseMediaUrl(m_url);
    if (!u)
        co_return "malformed media service address " + m_url;
    const Strand strand = asio::make_strand(ProxyEngine::instance().io());
    std::shared_ptr<Connection> conn;
    std::function<asio::awaitable<void>()> reader;
    std::string error;
    const auto self = shared_from_this();
    const auto onMessage = [self](std::string m) {
        if (self->m_onDownstream)
            self->m_onDownstream(std::move(m));
    };
    // The exchange runs on the connection's strand; this task waits for its outcome.
    auto dial = [&]<typename Ws>(std::shared_ptr<RelayConnection<Ws>> c) -> asio::awaitable<std::string> {
        tcp::resolver resolver(strand);
        auto [resolveError, endpoints] = co_await resolver.async_resolve(u->host, u->port, asio::as_tuple(asio::use_awaitable));
        if (resolveError)
            co_return "dial tcp: lookup " + u->host + ": " + resolveError.message();
        co_return co_await handshake(c->ws(), *u, endpoints);
    };
    if (u->secure) {
        auto c = std::make_shared<RelayConnection<TlsWs>>(strand, strand, verifyingContext());
        error = co_await asio::co_spawn(strand, dial(c), asio::use_awaitable);
        conn = c;
        reader = [c, onMessage] { return c->read(onMessage); };
    } else {
        auto c = std::make_shared<RelayConnection<PlainWs>>(strand, strand);
        error = co_await asio::co_spawn(strand, dial(c), asio::use_awaitable);
        conn = c;
        reader = [c, onMessage] { return c->read(onMessage); };
    }
    if (!error.empty())
        co_return error;
    std::deque<std::string> taken;
    {
        Locking::ScopedLock lock(m_mu);
        if (m_closed) {
            // Closed while connecting: the connection goes at once, unused.
            conn->close();
            co_return std::nullopt;
        }
        m_conn = conn;
        m_open = true;
        taken.swap(m_pending);
    }
    for (std::string& p : taken)
        conn->write(std::move(p));
    asio::co_spawn(strand, [reader, self]() -> asio::awaitable<void> {
        co_await reader();
        self->ended();
    }, asio::detached);
    co_return std::nullopt;
}

void mediaRelay::ended()
{
    {
        Locking::ScopedLock lock(m_mu);
        if (m_closed)
            return;
    }
    if (m_onUpstreamClose)
        m_onUpstreamClose();
}

void mediaRelay::send(std::string payload)
{
    std::shared_ptr<Connection> conn;
    {
        Locking::ScopedLock lock(m_mu);
        if (m_closed)
            return;
        if (!m_open) {
            m_pending.push_back(std::move(payload));
            return;
        }
        conn = m_conn;
    }
    conn->write(std::move(payload));
}

void mediaRelay::close()
{
    std::shared_ptr<Connection> conn;
    {
        Locking::ScopedLock lock(m_mu);
        m_closed = true;
        m_pending.clear();
        conn = std::move(m_conn);
    }
    if (conn)
        conn->close();
}

} // namespace Gantry
