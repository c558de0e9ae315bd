#include "reverse_proxy/BackendProxy.h"

#include "reverse_proxy/JsonAnswer.h"
#include "reverse_proxy/ProxyEngine.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <array>

namespace Gantry {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr size_t kMaxIdle = 64;
constexpr auto kIdleTimeout = std::chrono::seconds(90);
constexpr auto kConnectTimeout = std::chrono::seconds(10);

// Why a forwarded request was cut short by the proxy itself.
enum class Cut
{
    None,
    Deadline,      // the overall request time-out
    HeaderTimeout, // the response header or connect time-out
    Stop,          // the run's stop signal
};

template <typename Message>
void removeHopByHop(Message& m)
{
    // Headers named in Connection are hop-by-hop too.
    std::vector<std::string> named;
    for (auto f = m.find(http::field::connection); f != m.end() && f->name() == http::field::connection; ++f) {
        std::string value(f->value());
        size_t start = 0;
        while (start <= value.size()) {
            const size_t comma = value.find(',', start);
            std::string piece = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            piece.erase(0, piece.find_first_not_of(" \t"));
            piece.erase(piece.find_last_not_of(" \t") + 1);
            if (!piece.empty())
                named.push_back(piece);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    for (const std::string& name : named)
        m.erase(name);
    for (http::field f : {http::field::connection, http::field::keep_alive, http::field::proxy_authenticate,
                          http::field::proxy_authorization, http::field::te, http::field::trailer,
                          http::field::upgrade})
        m.erase(f);
    m.erase("Proxy-Connection");
}

void closeQuietly(tcp::socket& s)
{
    boost::system::error_code ignored;
    s.shutdown(tcp::socket::shutdown_both, ignored);
    s.close(ignored);
}

// Requests that may go out a second time: those of the methods without side effects, and those
// that carry an idempotency key.
bool canSendAgain(const ProxyRequest& request)
{
    switch (request.method()) {
    case http::verb::get:
    case http::verb::head:
    case http::verb::options:
    case http::verb::trace:
        return true;
    default:
        return request.count("Idempotency-Key") > 0 || request.count("X-Idempotency-Key") > 0;
    }
}

// After a 101 answer to an upgrade: the answer's head and what came with it go to the client, then
// bytes are copied both ways until either side ends, which ends both connections.
asio::awaitable<void> splice(breviaTCPConn client, std::shared_ptr<std::optional<tcp::socket>> backend,
                             const http::response_header<>& head, beast::flat_buffer& early)
{
    http::response<http::empty_body> answer(head);
    auto [headError, headBytes] = co_await http::async_write(client, answer, asio::as_tuple(asio::use_awaitable));
    if (!headError && early.size() > 0) {
        auto [earlyError, earlyBytes] = co_await asio::async_write(client, early.data(), asio::as_tuple(asio::use_awaitable));
        headError = earlyError;
    }
    struct Upstream
    {
        breviaTCPConn client;
        std::shared_ptr<std::optional<tcp::socket>> backend;
        asio::steady_timer ended;
        bool done = false;
    };
    auto up = std::make_shared<Upstream>(Upstream{client, backend, asio::steady_timer(client.get_executor()), false});
    up->ended.expires_at(asio::steady_timer::time_point::max());
    if (headError) {
        closeQuietly(**backend);
        co_return;
    }
    asio::co_spawn(client.get_executor(), [up]() -> asio::awaitable<void> {
        std::array<char, 16384> bytes;
        for (;;) {
            auto [readError, n] = co_await up->client.async_read_some(asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
            if (readError)
                break;
            auto [writeError, w] = co_await asio::async_write(**up->backend, asio::buffer(bytes.data(), n),
                                                              asio::as_tuple(asio::use_awaitable));
            if (writeError)
                break;
        }
        up->done = true;
        closeQuietly(**up->backend);
        up->client.close();
        up->ended.cancel();
    }, asio::detached);
    std::array<char, 16384> bytes;
    for (;;) {
        auto [readError, n] = co_await (*backend)->async_read_some(asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
        if (readError)
            break;
        auto [writeError, w] = co_await asio::async_write(client, asio::buffer(bytes.data(), n), asio::as_tuple(asio::use_awaitable));
        if (writeError)
            break;
    }
    closeQuietly(**backend);
    client.close();
    while (!up->done) {
        up->ended.expires_at(asio::steady_timer::time_point::max());
        auto [ec] = co_await up->ended.async_wait(asio::as_tuple(asio::use_awaitable));
        (void)ec;
    }
}

} // namespace

std::optional<BackendUrl> parseBackendUrl(const std::string& url, std::string& error)
{
    const std::string scheme = "http://";
    if (url.rfind(scheme, 0) != 0) {
        error = "parse " + url + ": only http back ends are supported";
        return std::nullopt;
    }
    std::string rest = url.substr(scheme.size());
    BackendUrl u;
    const size_t q = rest.find('?');
    if (q != std::string::npos) {
        u.query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    const size_t slash = rest.find('/');
    std::string hostPort = rest.substr(0, slash);
    if (slash != std::string::npos)
        u.path = rest.substr(slash);
    if (!hostPort.empty() && hostPort.front() == '[') {
        const size_t close = hostPort.find(']');
        if (close == std::string::npos) {
            error = "parse " + url + ": missing ']' in host";
            return std::nullopt;
        }
        u.host = hostPort.substr(1, close - 1);
        if (close + 1 < hostPort.size() && hostPort[close + 1] == ':')
            u.port = hostPort.substr(close + 2);
    } else {
        const size_t colon = hostPort.rfind(':');
        u.host = hostPort.substr(0, colon);
        if (colon != std::string::npos)
            u.port = hostPort.substr(colon + 1);
    }
    if (u.host.empty()) {
        error = "parse " + url + ": no host";
        return std::nullopt;
    }
    if (u.port.empty())
        u.port = "80";
    return u;
}

BackendProxy::BackendProxy(std::string name, BackendUrl target, std::shared_ptr<ProxyRun> run, backendTimeouts timeouts)
    : m_name(std::move(name)), m_target(std::move(target)), m_run(std::move(run)), m_timeouts(timeouts)
{
}

std::string BackendProxy::targetOf(const ProxyRequest& request) const
{
    const std::string_view sent(request.target().data(), request.target().size());
    const size_t q = sent.find('?');
    std::string path(sent.substr(0, q));
    std::string query = q == std::string_view::npos ? std::string() : std::string(sent.substr(q + 1));
    if (!m_target.path.empty()) {
        const bool a = m_target.path.back() == '/', b = !path.empty() && path.front() == '/';
        path = a && b ? m_target.path + path.substr(1) : (a || b ? m_target.path + path : m_target.path + "/" + path);
    }
    if (path.empty())
        path = "/";
    if (!m_target.query.empty())
        query = query.empty() ? m_target.query : m_target.query + "&" + query;
    return query.empty() ? path : path + "?" + query;
}

asio::awaitable<boost::system::error_code> BackendProxy::connect(asio::any_io_executor ex, std::optional<tcp::socket>& into,
                                                              bool fresh, bool& reused)
{
    reused = false;
    if (!fresh) {
        std::lock_guard lock(m_poolMutex);
        const auto now = std::chrono::steady_clock::now();
        while (!m_idle.empty()) {
            Idle idle = std::move(m_idle.back());
            m_idle.pop_back();
            if (now - idle.since < kIdleTimeout && idle.socket.is_open()) {
                into = std::move(idle.socket);
                reused = true;
                co_return boost::system::error_code();
            }
            closeQuietly(idle.socket);
        }
    }
    tcp::resolver resolver(ex);
    auto [resolveError, endpoints] =
        co_await resolver.async_resolve(m_target.host, m_target.port, asio::as_tuple(asio::use_awaitable));
    if (resolveError)
        co_return resolveError;
    boost::system::error_code last = asio::error::host_not_found;
    // The socket is the caller's while it connects, so a time-out or a stop can close it.
    for (const auto& entry : endpoints) {
        into.emplace(ProxyEngine::instance().io());
        auto [connectError] = co_await into->async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
        if (!connectError) {
            boost::system::error_code ignored;
            into->set_option(tcp::no_delay(true), ignored);
            into->set_option(asio::socket_base::keep_alive(true), ignored);
            co_return boost::system::error_code();
        }
        last = connectError;
        if (connectError == asio::error::operation_aborted || !into->is_open())
            break;
    }
    into.reset();
    co_return last;
}

void BackendProxy::giveBack(tcp::socket socket)
{
    std::lock_guard lock(m_poolMutex);
    if (m_idle.size() >= kMaxIdle) {
        closeQuietly(socket);
        return;
    }
    m_idle.push_back(Idle{std::move(socket), std::chrono::steady_clock::now()});
}

asio::awaitable<bool> BackendProxy::forward(ProxyRequest& request, breviaTCPConn client, std::chrono::seconds overall)
{
    const ClientLogger& log = m_run->log;
    const std::string target = std::string(request.method_string()) + " " + std::string(request.target());
    const auto ex = client.get_executor();

    // Cuts: the overall deadline, the response header time-out and the stop signal close the
    // back-end socket on the client's strand, which ends whatever waits on it.
    auto cut = std::make_shared<Cut>(Cut::None);
    auto backend = std::make_shared<std::optional<tcp::socket>>();
    const auto cutNow = [cut, backend](Cut why) {
        if (*cut == Cut::None)
            *cut = why;
        if (*backend)
            closeQuietly(**backend);
    };
    asio::steady_timer deadline(ex);
    if (overall.count() > 0) {
        deadline.expires_after(overall);
        deadline.async_wait([cutNow](boost::system::error_code ec) {
            if (!ec)
                cutNow(Cut::Deadline);
        });
    }
    asio::steady_timer headerTimer(ex);
    const auto startHeaderTimer = [&](std::chrono::steady_clock::duration limit) {
        headerTimer.expires_after(limit);
        headerTimer.async_wait([cutNow](boost::system::error_code ec) {
            if (!ec)
                cutNow(Cut::HeaderTimeout);
        });
    };
    const uint64_t watcher = m_run->stop.onFire([ex, cutNow] { asio::post(ex, [cutNow] { cutNow(Cut::Stop); }); });
    struct Release
    {
        std::function<void()> f;
        ~Release() { f(); }
    } release{[&] {
        m_run->stop.remove(watcher);
        deadline.cancel();
        headerTimer.cancel();
    }};

    // Answers a failure that happened before any byte of the answer reached the client.
    const auto fail = [&](const boost::system::error_code& ec) -> asio::awaitable<bool> {
        const Cut why = *cut;
        JsonResponse answer;
        if (why == Cut::Deadline || why == Cut::HeaderTimeout || ec == asio::error::timed_out) {
            const std::string what = why == Cut::Deadline ? "context deadline exceeded"
                : why == Cut::HeaderTimeout                 ? "timeout awaiting response headers"
                                                            : ec.message();
            log.LogWarning("[%s] %s timed out waiting for the backend: %v", {m_name, target, what});
            answer = writeMsg(504, "Backend did not respond in time", request.version());
        } else if (why == Cut::Stop) {
            log.LogDebug("[%s] %s abandoned: reverse proxy is shutting down", {m_name, target});
            answer = writeMsg(503, "Server is shutting down", request.version());
        } else {
            log.LogError("[%s] %s failed: %v", {m_name, target, ec.message()});
            answer = writeMsg(502, "Proxy error", request.version());
        }
        answer.keep_alive(request.keep_alive());
        auto [writeError, n] = co_await http::async_write(client, answer, asio::as_tuple(asio::use_awaitable));
        co_return !writeError && request.keep_alive();
    };

    ProxyRequest outgoing = request;
    const bool clientKeepAlive = request.keep_alive();
    // A protocol upgrade (WebSocket) goes through: its two fields are sent on, and a 101 answer
    // joins the two connections.
    const bool upgrading = headerHasToken(request, http::field::connection, "upgrade") &&
        !request[http::field::upgrade].empty();
    const std::string upgradeTo(request[http::field::upgrade]);
    outgoing.target(targetOf(request));
    removeHopByHop(outgoing);
    outgoing.erase(http::field::transfer_encoding);
    const std::string clientIp = client.tcp()->remoteIp();
    const auto prior = outgoing.find("X-Forwarded-For");
    if (prior != outgoing.end())
        outgoing.set("X-Forwarded-For", std::string(prior->value()) + ", " + clientIp);
    else
        outgoing.set("X-Forwarded-For", clientIp);
    outgoing.keep_alive(true);
    if (upgrading) {
        outgoing.set(http::field::upgrade, upgradeTo);
        outgoing.set(http::field::connection, "Upgrade");
    }
    outgoing.prepare_payload();
    if (!hasRequestBody(request))
        outgoing.erase(http::field::content_length);

    beast::flat_buffer buffer;
    std::optional<http::response_parser<http::buffer_body>> attempt;
    // A kept-alive connection that the back end has closed meanwhile fails before any byte of the
    // answer; a request that can be sent again then goes once more on a new connection.
    for (bool fresh = false;; fresh = true) {
        if (*cut != Cut::None)
            co_return co_await fail({});
        startHeaderTimer(kConnectTimeout);
        bool reused = false;
        auto awaited1 = connect(ex, *backend, fresh, reused);
        const boost::system::error_code connectError = co_await std::move(awaited1);
        headerTimer.cancel();
        if (connectError)
            co_return co_await fail(connectError);
        if (*cut != Cut::None) {
            closeQuietly(**backend);
            co_return co_await fail({});
        }
        if (m_timeouts.responseHeader.count() > 0)
            startHeaderTimer(m_timeouts.responseHeader);
        auto [writeError, written] = co_await http::async_write(**backend, outgoing, asio::as_tuple(asio::use_awaitable));
        boost::system::error_code failure = writeError;
        attempt.emplace();
        attempt->body_limit(boost::none);
        if (request.method() == http::verb::head)
            attempt->skip(true);
        if (!failure) {
            auto [headerError, headerBytes] =
                co_await http::async_read_header(**backend, buffer, *attempt, asio::as_tuple(asio::use_awaitable));
            failure = headerError;
        }
        headerTimer.cancel();
        if (!failure)
            break;
        const bool closedUnderUs = failure == http::error::end_of_stream || failure == asio::error::eof ||
            failure == asio::error::connection_reset || failure == asio::error::broken_pipe;
        if (!reused || !closedUnderUs || *cut != Cut::None || buffer.size() > 0 || attempt->got_some() ||
            !canSendAgain(request))
            co_return co_await fail(failure);
        closeQuietly(**backend);
        backend->reset();
        log.LogDebug("[%s] %s: kept-alive connection closed by the backend; retrying on a new one", {m_name, target});
    }

    http::response_parser<http::buffer_body>& parser = *attempt;
    auto& response = parser.get();
    const bool backendKeepAlive = response.keep_alive();
    const std::string upgradedTo(response[http::field::upgrade]);
    removeHopByHop(response);
    if (upgrading && response.result() == http::status::switching_protocols) {
        deadline.cancel();
        response.set(http::field::upgrade, upgradedTo);
        response.set(http::field::connection, "Upgrade");
        auto awaited2 = splice(client, backend, response.base(), buffer);
        co_await std::move(awaited2);
        co_return false;
    }
    const bool framed = response.has_content_length() || response.chunked();
    if (!framed && !parser.is_done())
        response.chunked(true);
    response.keep_alive(clientKeepAlive);
    http::serializer<false, http::buffer_body> serializer(response);
    std::vector<char> piece(64 * 1024);
    bool clientOk = true;
    bool backendOk = true;
    bool givenBack = false;
    if (!parser.is_done() && buffer.size() == 0) {
        // None of the body came with the head: the head goes on alone at once, so that the client of
        // a stream that is quiet for now sees it answered.
        auto [headError, headBytes] =
            co_await http::async_write_header(client, serializer, asio::as_tuple(asio::use_awaitable));
        if (headError) {
            closeQuietly(**backend);
            log.LogError("[%s] %s: copying the answer failed", {m_name, target});
            co_return false;
        }
    }
    do {
        if (!parser.is_done()) {
            response.body().data = piece.data();
            response.body().size = piece.size();
            // Whatever has arrived goes on at once: subscriptions stream line by line.
            auto [readError, n] =
                co_await http::async_read_some(**backend, buffer, parser, asio::as_tuple(asio::use_awaitable));
            if (readError == http::error::need_buffer)
                readError = {};
            if (readError && !(readError == http::error::end_of_stream && !framed)) {
                backendOk = false;
                break;
            }
            response.body().size = piece.size() - response.body().size;
            response.body().data = piece.data();
            response.body().more = !parser.is_done();
            if (response.body().size == 0 && response.body().more) {
                // Nothing of the body came with this read (a chunk's head alone, say): an empty
                // piece is not written, as in chunked framing it would be the last chunk and end the
                // answer.
                if (!serializer.is_header_done()) {
                    auto [headError, headBytes] =
                        co_await http::async_write_header(client, serializer, asio::as_tuple(asio::use_awaitable));
                    if (headError) {
                        clientOk = false;
                        break;
                    }
                }
                continue;
            }
        } else {
            response.body().data = nullptr;
            response.body().size = 0;
            response.body().more = false;
        }
        // Once the answer has been read whole, the back-end connection goes back to the pool
        // before its last piece is written: the client may send its next request as soon as it
        // has the answer, and that request finds the connection there.
        if (!givenBack && parser.is_done() && backendKeepAlive && framed && *cut == Cut::None) {
            giveBack(std::move(**backend));
            backend->reset();
            givenBack = true;
        }
        auto [sendError, sent] = co_await http::async_write(client, serializer, asio::as_tuple(asio::use_awaitable));
        if (sendError == http::error::need_buffer)
            sendError = {};
        if (sendError) {
            clientOk = false;
            break;
        }
    } while (!parser.is_done() || !serializer.is_done());

    if (!givenBack)
        closeQuietly(**backend);
    if (!backendOk || !clientOk) {
        log.LogError("[%s] %s: copying the answer failed", {m_name, target});
        co_return false;
    }
    co_return clientKeepAlive;
}

} // namespace Gantry
