// Feeds arbitrary bytes as a client's cleartext HTTP/2 connection to the reverse proxy's session
// over nghttp2: frames after the connection preface, or, when the input begins with "U", an upgrade
// whose HTTP2-Settings value is the input's first line. Each stream's request is answered by a
// stand-in front door whose answer depends on the path: plain, chunked in pieces, larger than the
// flow-control hold, or not HTTP at all.
#include "reverse_proxy/H2cSession.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// The client's side of the connection: the input in reads of a few hundred bytes, then nothing
// until the session has done all it can with them, then the end. Whatever the session writes is
// taken at once and dropped.
class FuzzLayer : public Gantry::StreamLayer
{
public:
    FuzzLayer(asio::io_context& io, std::string input) : m_io(io), m_input(std::move(input)) {}
    asio::any_io_executor executor() override { return m_io.get_executor(); }
    void asyncReadSome(asio::mutable_buffer buffer, Gantry::IoHandler handler) override
    {
        if (m_at == m_input.size()) {
            m_waiting.emplace(std::move(handler));
            return;
        }
        const size_t n = std::min({buffer.size(), m_input.size() - m_at, size_t(300)});
        std::memcpy(buffer.data(), m_input.data() + m_at, n);
        m_at += n;
        asio::post(m_io, [h = std::move(handler), n]() mutable { std::move(h)(boost::system::error_code(), n); });
    }
    void asyncWriteSome(asio::const_buffer buffer, Gantry::IoHandler handler) override
    {
        asio::post(m_io, [h = std::move(handler), n = buffer.size()]() mutable {
            std::move(h)(boost::system::error_code(), n);
        });
    }
    // Ends a read that waits for more; false when none waits.
    bool end()
    {
        if (!m_waiting)
            return false;
        Gantry::IoHandler h = std::move(*m_waiting);
        m_waiting.reset();
        asio::post(m_io, [h = std::move(h)]() mutable { std::move(h)(asio::error::eof, 0); });
        return true;
    }

private:
    asio::io_context& m_io;
    std::string m_input;
    size_t m_at = 0;
    std::optional<Gantry::IoHandler> m_waiting;
};

asio::awaitable<bool> answer(Gantry::ProxyRequest& request, Gantry::RequestBody& body, Gantry::breviaTCPConn conn)
{
    const std::string target(request.target());
    // The stream's body is read as the front door reads it, through the flow-control window.
    std::string received;
    if (target.find("nobody") == std::string::npos) {
        auto [readError, whole] = co_await body.readAll(received, size_t(1) << 20);
        if (readError || !whole)
            received.clear();
    }
    const auto send = [&](std::string bytes) -> asio::awaitable<bool> {
        auto [ec, n] = co_await asio::async_write(conn, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
        co_return !ec;
    };
    if (target.find("chunk") != std::string::npos) {
        for (const char* piece : {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                  "5\r\nhello\r\n", "6\r\n world\r\n", "0\r\n\r\n"})
            if (!co_await send(piece))
                co_return false;
        co_return true;
    }
    if (target.find("bad") != std::string::npos)
        co_return co_await send("NOT HTTP\r\n\r\n");
    if (target.find("eof") != std::string::npos)
        co_return co_await send("HTTP/1.1 200 OK\r\n\r\nuntil the end");
    http::response<http::string_body> reply(http::status::ok, 11);
    reply.set(http::field::content_type, "text/plain");
    reply.set(http::field::connection, "keep-alive");
    reply.body() = target.find("big") != std::string::npos
        ? std::string((3u << 19) + 7, 'x')
        : std::string(request.method_string()) + " " + target + " " + std::to_string(received.size());
    reply.prepare_payload();
    auto [ec, n] = co_await http::async_write(conn, reply, asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    if (Gantry::H2cSession::isPreface(input) && !Gantry::H2cSession::mayBePreface(input))
        abort();
    asio::io_context io;
    const bool upgrade = !input.empty() && input[0] == 'U';
    const size_t line = upgrade ? std::min(input.find('\n'), input.size()) : 0;
    auto layer = std::make_shared<FuzzLayer>(io, upgrade ? input.substr(std::min(line + 1, input.size())) : input);
    Gantry::breviaTCPConn conn(std::make_shared<Gantry::ClientSocket>(asio::ip::tcp::socket(io)), layer);
    // No client limits: a run ends with its input, before any limit could pass.
    auto session = std::make_shared<Gantry::H2cSession>(conn, &answer, [](bool) {}, Gantry::clientTimeouts{});
    if (upgrade) {
        Gantry::ProxyRequest request(http::verb::get, "/api/v1/chunk", 11);
        request.set(http::field::upgrade, "h2c");
        request.set(http::field::connection, "Upgrade, HTTP2-Settings");
        request.set("HTTP2-Settings", input.substr(1, line - 1));
        if (!Gantry::H2cSession::isUpgrade(request))
            return 0; // the front door serves it as HTTP/1.1
        asio::co_spawn(io, session->runUpgrade(std::move(request), {}), asio::detached);
    } else {
        asio::co_spawn(io, session->runPreface(preface), asio::detached);
    }
    // Everything ready runs; then the client's end comes, and everything left must finish with it.
    do {
        while (io.poll() > 0)
            io.restart();
        io.restart();
    } while (layer->end());
    if (session.use_count() != 1)
        abort(); // a task of the session outlived the connection
    return 0;
}
