#include "reverse_proxy/NdjsonBridge.h"

#include "interop/UrlEscape.h"
#include "locking/ScopedLock.h"
#include "reverse_proxy/BackendProxy.h"
#include "reverse_proxy/NdjsonParser.h"
#include "reverse_proxy/ProxyEngine.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;
using asio::ip::tcp;

struct ndjsonBridge::Stream
{
    explicit Stream(asio::strand<asio::io_context::executor_type> s) : strand(s), socket(s) {}

    asio::strand<asio::io_context::executor_type> strand;
    tcp::socket socket;
    boost::beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
};

ndjsonBridge::ndjsonBridge(std::string url, std::string canvasID, std::string token, Events events)
    : m_url(std::move(url)), m_canvasID(std::move(canvasID)), m_token(std::move(token)), m_events(std::move(events)),
      m_stream(std::make_shared<Stream>(asio::make_strand(ProxyEngine::instance().io())))
{
}

std::shared_ptr<ndjsonBridge> ndjsonBridge::make(std::string url, std::string canvasID, std::string token, Events events)
{
    return std::shared_ptr<ndjsonBridge>(new ndjsonBridge(std::move(url), std::move(canvasID), std::move(token),
                                                          std::move(events)));
}

std::string ndjsonBridge::requestPath(const std::string& basePath, const std::string& canvasID)
{
    const std::string segment = UrlEscape::pathSegment(canvasID);
    return basePath + "/api/v1/canvases/" + segment + "/widgets?subscribe=true&annotations=1";
}

asio::awaitable<std::optional<std::string>> ndjsonBridge::connect()
{
    {
        Locking::ScopedLock lock(m_mu);
        if (m_closed)
            co_return std::nullopt;
        // Cancelling closes the socket on its strand, which ends whatever waits on it.
        m_cancel = [stream = m_stream] {
            asio::post(stream->strand, [stream] {
                boost::system::error_code ignored;
                stream->socket.shutdown(tcp::socket::shutdown_both, ignored);
                stream->socket.close(ignored);
            });
        };
    }
    // The exchange runs on the stream's own strand; the caller waits for its outcome.
    co_return co_await asio::co_spawn(m_stream->strand, open(), asio::use_awaitable);
}

asio::awaitable<std::optional<std::string>> ndjsonBridge::open()
{
    const std::shared_ptr<ndjsonBridge> self = shared_from_this();
    Stream& s = *m_stream;
    const auto cancel = [this] {
        Locking::ScopedLock lock(m_mu);
        if (m_cancel)
            m_cancel();
    };
    std::string error;
    const std::optional<BackendUrl> base = parseBackendUrl(m_url, error);
    if (!base) {
        cancel();
        co_return error;
    }
    const std::string target = "Get \"" + m_url + requestPath("", m_canvasID) + "\": ";
    tcp::resolver resolver(s.strand);
    auto [resolveError, endpoints] =
        co_await resolver.async_resolve(base->host, base->port, asio::as_tuple(asio::use_awaitable));
    if (resolveError) {
        cancel();
        co_return target + "dial tcp: " + resolveError.message();
    }
    {
        Locking::ScopedLock lock(m_mu);
        if (m_closed)
            co_return std::nullopt; // closed while resolving: nothing started
    }
    auto [connectError, endpoint] =
        co_await asio::async_connect(s.socket, endpoints, asio::as_tuple(asio::use_awaitable));
    if (connectError) {
        cancel();
        co_return target + "dial tcp " + base->host + ":" + base->port + ": " + connectError.message();
    }
    http::request<http::empty_body> request(http::verb::get, requestPath(base->path, m_canvasID), 11);
    const bool v6 = base->host.find(':') != std::string::npos;
    request.set(http::field::host, (v6 ? "[" + base->host + "]" : base->host) + ":" + base->port);
    request.set("Private-Token", m_token);
    request.set(http::field::accept, "application/x-ndjson");
    auto [writeError, written] = co_await http::async_write(s.socket, request, asio::as_tuple(asio::use_awaitable));
    s.parser.body_limit(boost::none);
    auto [headerError, headerBytes] =
        co_await http::async_read_header(s.socket, s.buffer, s.parser, asio::as_tuple(asio::use_awaitable));
    if (writeError || headerError) {
        cancel();
        co_return target + (writeError ? writeError : headerError).message();
    }
    const unsigned status = s.parser.get().result_int();
    if (status < 200 || status > 299) {
        m_refused = true;
        cancel();
        fireError("Upstream returned non-2xx for canvas " + m_canvasID);
        fireClose();
        co_return std::nullopt;
    }
    asio::co_spawn(s.strand, read(self), asio::detached);
    co_return std::nullopt;
}

asio::awaitable<void> ndjsonBridge::read(std::shared_ptr<ndjsonBridge> self)
{
    Stream& s = *self->m_stream;
    ndjsonParser lines([&self](std::string_view line) { self->onLine(line); });
    std::vector<char> chunk(kReadChunk);
    while (!s.parser.is_done()) {
        s.parser.get().body().data = chunk.data();
        s.parser.get().body().size = chunk.size();
        auto [ec, n] = co_await http::async_read_some(s.socket, s.buffer, s.parser, asio::as_tuple(asio::use_awaitable));
        const size_t got = chunk.size() - s.parser.get().body().size;
        if (got > 0)
            lines.feed(std::string_view(chunk.data(), got));
        if (ec && ec != http::error::need_buffer)
            break;
    }
    self->fireClose();
    boost::system::error_code ignored;
    s.socket.close(ignored);
}

void ndjsonBridge::onLine(std::string_view line)
{
    boost::system::error_code ec;
    const json::value v = json::parse(line, ec);
    if (ec)
        return;
    if (const json::object* o = v.if_object())
        if (const json::value* msg = o->if_contains("msg"); msg && msg->is_string() && msg->as_string() == "Invalid token") {
            fireError("Invalid token");
            return;
        }
    if (m_events.onMessage)
        m_events.onMessage(v);
}

void ndjsonBridge::close()
{
    std::function<void()> cancel;
    {
        Locking::ScopedLock lock(m_mu);
        m_closed = true;
        cancel = m_cancel;
    }
    if (cancel)
        cancel();
}

void ndjsonBridge::fireError(const std::string& text)
{
    {
        Locking::ScopedLock lock(m_mu);
        if (m_closed)
            return;
    }
    if (m_events.onError)
        m_events.onError(text);
}

void ndjsonBridge::fireClose()
{
    std::call_once(m_closeOnce, [this] {
        if (m_events.onClose)
            m_events.onClose();
    });
}

} // namespace Gantry
