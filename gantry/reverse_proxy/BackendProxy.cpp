#include "reverse_proxy/BackendProxy.h"

#include "locking/ScopedLock.h"
#include "reverse_proxy/HeldRequestBody.h"
#include "reverse_proxy/JsonAnswer.h"
#include "reverse_proxy/ProxyEngine.h"
#include "reverse_proxy/UpgradeSplice.h"
#include "restapi_frontend/RequestFraming.h"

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
#include <sstream>

namespace Gantry {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t kMaxIdle = 64;
constexpr auto kIdleTimeout = std::chrono::seconds(90);
constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// A client that waits to send its body is let go on after this, when the back end says nothing.
constexpr auto kContinueWait = std::chrono::seconds(1);
// Bodies go both ways in pieces of this size, one piece at a time.
constexpr size_t kPiece = 64 * 1024;
// A body read this far is kept, so that it can go once more when a kept-alive connection turns out
// to have been closed by the back end.
constexpr size_t kReplayLimit = 64 * 1024;
// Interim answers passed on before the final one; more end the exchange.
constexpr int kMaxInterim = 5;
// After an answer that left part of the request's body unread, that rest is read and dropped for
// this long (and up to this much) before the connection closes, so the client gets the answer.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr size_t kDrainLimit = 16u << 20;

// Why a forwarded request was cut short by the proxy itself.
enum class Cut
{
    None,
    Deadline,      // the overall request time-out
    HeaderTimeout, // the response header or connect time-out
    Stop,          // the run's stop signal
    ClientGone,    // the client went away, or broke off its body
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


// The head of an interim answer as HTTP/1.1 writes it.
std::string interimHead(const http::response_header<>& head)
{
    std::ostringstream out;
    out << "HTTP/1.1 " << head.result_int() << " " << head.reason() << "\r\n";
    for (const auto& f : head)
        out << f.name_string() << ": " << f.value() << "\r\n";
    out << "\r\n";
    return out.str();
}

} // namespace

// What the two tasks of one forwarded request share: the task that sends the request's body to the
// back end and the task that reads the answer and relays it. Both run on the client's executor.
struct BackendProxy::Exchange
{
    explicit Exchange(const asio::any_io_executor& ex) : go(ex), pumpEnded(ex) {}

    void cutNow(Cut why)
    {
        if (cut == Cut::None)
            cut = why;
        if (backend && *backend)
            (**backend).close();
    }

    Cut cut = Cut::None;
    std::string goneWhy;
    std::shared_ptr<std::optional<BackendConnection>> backend = std::make_shared<std::optional<BackendConnection>>();
    http::request<http::buffer_body> outgoing;
    std::optional<http::request_serializer<http::buffer_body>> serializer;
    // The body task: let go at once, on the back end's 100, or after the wait for it.
    asio::steady_timer go;
    asio::steady_timer pumpEnded;
    bool pumping = false;
    bool stopped = false;   // the body is no longer wanted
    bool goNow = false;     // the back end said 100 Continue
    bool continued = false; // the client was let send its body
    bool bodySent = false;  // every byte of it reached the back end
    error_code clientError; // reading the body failed
    error_code backendError;
    bool touched = false;   // some of the body has been read
    std::string replay;     // the body read so far, while it stays within the replay limit
    bool replayable = true;
    std::function<void()> bodyWritten;
};

BackendProxy::BackendProxy(std::string name, BackendUrl target, std::shared_ptr<ProxyRun> run, backendTimeouts timeouts)
    : m_name(std::move(name)), m_target(std::move(target)), m_run(std::move(run)), m_timeouts(timeouts)
{
    if (m_target.tls) {
        // The back end's certificate is checked against the system's trusted roots (SSL_CERT_FILE
        // and SSL_CERT_DIR name others), and must name the back end's host.
        m_tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        m_tls->set_default_verify_paths();
        m_tls->set_verify_mode(asio::ssl::verify_peer);
        SSL_CTX_set_alpn_protos(m_tls->native_handle(), reinterpret_cast<const unsigned char*>("\x08http/1.1"), 9);
    }
}

BackendProxy::~BackendProxy() = default;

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

asio::awaitable<error_code> BackendProxy::connect(asio::any_io_executor ex, std::optional<BackendConnection>& into,
                                                  bool fresh, bool& reused)
{
    reused = false;
    if (!fresh) {
        Locking::ScopedLock lock(m_poolMutex);
        const auto now = std::chrono::steady_clock::now();
        while (!m_idle.empty()) {
            Idle idle = std::move(m_idle.back());
            m_idle.pop_back();
            if (now - idle.since < kIdleTimeout && idle.connection.is_open()) {
                into.emplace(std::move(idle.connection));
                reused = true;
                co_return error_code();
            }
            idle.connection.close();
        }
    }
    tcp::resolver resolver(ex);
    auto [resolveError, endpoints] =
        co_await resolver.async_resolve(m_target.host, m_target.port, asio::as_tuple(asio::use_awaitable));
    if (resolveError)
        co_return resolveError;
    error_code last = asio::error::host_not_found;
    // The connection is the caller's while it connects, so a time-out or a stop can close it.
    for (const auto& entry : endpoints) {
        into.emplace(tcp::socket(ProxyEngine::instance().io()));
        auto [connectError] = co_await into->socket().async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
        if (!connectError) {
            error_code ignored;
            into->socket().set_option(tcp::no_delay(true), ignored);
            into->socket().set_option(asio::socket_base::keep_alive(true), ignored);
            if (!m_tls)
                co_return error_code();
            if (!into->startTls(*m_tls, m_target.host)) {
                into.reset();
                co_return asio::error::invalid_argument;
            }
            auto [tlsError] = co_await into->tls()->async_handshake(asio::ssl::stream_base::client,
                                                                    asio::as_tuple(asio::use_awaitable));
            if (!tlsError)
                co_return error_code();
            into.reset();
            co_return tlsError;
        }
        last = connectError;
        if (connectError == asio::error::operation_aborted || !into->is_open())
            break;
    }
    into.reset();
    co_return last;
}

void BackendProxy::giveBack(BackendConnection connection)
{
    Locking::ScopedLock lock(m_poolMutex);
    if (m_idle.size() >= kMaxIdle) {
        connection.close();
        return;
    }
    m_idle.push_back(Idle{std::move(connection), std::chrono::steady_clock::now()});
}

asio::awaitable<bool> BackendProxy::forward(ProxyRequest& request, breviaTCPConn client, std::chrono::seconds overall)
{
    const size_t size = request.body().size();
    HeldRequestBody body(std::move(request.body()));
    if (hasRequestBody(request))
        request.content_length(size); // the held length replaces the client's framing
    co_return co_await forward(request, body, std::move(client), overall);
}

// Sends the request's body to the back end as the client sends it, one piece at a time: a slow
// back end holds the client back. A client that waits for "100 Continue" is let go on first.
asio::awaitable<void> BackendProxy::pumpBody(std::shared_ptr<Exchange> x, RequestBody& body)
{
    if (body.expectsContinue()) {
        if (!x->goNow && !x->stopped) {
            x->go.expires_after(kContinueWait);
            auto [waited] = co_await x->go.async_wait(asio::as_tuple(asio::use_awaitable));
            (void)waited;
        }
        if (!x->stopped) {
            x->continued = true;
            x->clientError = co_await body.letContinue();
        }
    }
    std::vector<char> piece(kPiece);
    auto& out = x->outgoing.body();
    while (!x->stopped && !x->clientError) {
        const auto [readError, n] = co_await body.read(asio::buffer(piece));
        if (readError) {
            x->clientError = readError;
            break;
        }
        if (x->stopped)
            break;
        if (n > 0) {
            x->touched = true;
            if (x->replayable && x->replay.size() + n <= kReplayLimit)
                x->replay.append(piece.data(), n);
            else
                x->replayable = false;
        }
        const bool last = body.done();
        if (n == 0 && !last)
            continue;
        out.data = n > 0 ? piece.data() : nullptr;
        out.size = n;
        out.more = !last;
        auto [writeError, written] =
            co_await http::async_write(**x->backend, *x->serializer, asio::as_tuple(asio::use_awaitable));
        if (writeError == http::error::need_buffer)
            writeError = {};
        if (writeError) {
            x->backendError = writeError;
            break;
        }
        if (last) {
            x->bodySent = true;
            if (x->bodyWritten)
                x->bodyWritten();
            break;
        }
    }
    if (x->clientError && !x->stopped) {
        // The client broke off its body: the back end's request goes with it.
        x->goneWhy = x->clientError.message();
        x->cutNow(Cut::ClientGone);
    }
    x->pumping = false;
    x->pumpEnded.cancel();
}

// Ends the body task once the answer is done: a body the back end did not take whole is read and
// dropped for a moment, so that the client, still sending, receives the answer before the close.
asio::awaitable<void> BackendProxy::finishBody(std::shared_ptr<Exchange> x, RequestBody& body, breviaTCPConn client)
{
    if (!x->pumping && body.done())
        co_return;
    const bool comes = !body.expectsContinue() || x->continued;
    if (!x->bodySent && *x->backend)
        (**x->backend).close();
    x->stopped = true;
    x->go.cancel();
    asio::steady_timer limit(client.get_executor());
    limit.expires_after(kDrainTime);
    limit.async_wait([client](error_code ec) {
        if (!ec)
            client.close();
    });
    while (x->pumping) {
        x->pumpEnded.expires_at(asio::steady_timer::time_point::max());
        auto [ec] = co_await x->pumpEnded.async_wait(asio::as_tuple(asio::use_awaitable));
        (void)ec;
    }
    if (comes && !x->clientError) {
        std::vector<char> scratch(kPiece);
        for (size_t dropped = 0; !body.done() && dropped < kDrainLimit;) {
            const auto [ec, n] = co_await body.read(asio::buffer(scratch));
            if (ec)
                break;
            dropped += n;
        }
    }
    limit.cancel();
}

asio::awaitable<bool> BackendProxy::forward(ProxyRequest& request, RequestBody& body, breviaTCPConn client,
                                            std::chrono::seconds overall)
{
    const auto ex = client.get_executor();
    auto x = std::make_shared<Exchange>(ex);
    const bool keep = co_await exchange(x, request, body, client, overall);
    co_await finishBody(x, body, client);
    co_return keep && body.done();
}

asio::awaitable<bool> BackendProxy::exchange(std::shared_ptr<Exchange> x, ProxyRequest& request, RequestBody& body,
                                             breviaTCPConn client, std::chrono::seconds overall)
{
    const ClientLogger& log = m_run->log;
    const std::string target = std::string(request.method_string()) + " " + std::string(request.target());
    const auto ex = client.get_executor();

    // Cuts: the overall deadline, the response header time-out, the stop signal and the client's
    // going away close the back-end connection on the client's executor, which ends whatever
    // waits on it.
    const auto cutNow = [x](Cut why) { x->cutNow(why); };
    asio::steady_timer deadline(ex);
    if (overall.count() > 0) {
        deadline.expires_after(overall);
        deadline.async_wait([cutNow](error_code ec) {
            if (!ec)
                cutNow(Cut::Deadline);
        });
    }
    asio::steady_timer headerTimer(ex);
    const auto startHeaderTimer = [&headerTimer, cutNow](std::chrono::steady_clock::duration limit) {
        headerTimer.expires_after(limit);
        headerTimer.async_wait([cutNow](error_code ec) {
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
        body.stopWatching();
        x->bodyWritten = nullptr;
    }};

    // Answers a failure that happened before any byte of the final answer reached the client.
    const auto fail = [&](const error_code& ec) -> asio::awaitable<bool> {
        const Cut why = x->cut;
        JsonResponse answer;
        if (why == Cut::ClientGone && RequestFraming::isFramingError(x->clientError)) {
            log.LogDebug("[%s] %s: the client's body is malformed: %v", {m_name, target, x->goneWhy});
            answer = writeMsg(400, "Bad Request", request.version());
        } else if (why == Cut::ClientGone) {
            log.LogDebug("[%s] %s abandoned: client disconnected (%v)", {m_name, target, x->goneWhy});
            co_return false;
        } else if (why == Cut::Deadline || why == Cut::HeaderTimeout || ec == asio::error::timed_out) {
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
        const bool keep = request.keep_alive() && !x->pumping && body.done();
        answer.keep_alive(keep);
        co_await body.beginAnswer();
        auto [writeError, n] = co_await http::async_write(client, answer, asio::as_tuple(asio::use_awaitable));
        co_return !writeError && keep;
    };

    const bool clientKeepAlive = request.keep_alive();
    // A protocol upgrade (WebSocket) goes through: its two fields are sent on, and a 101 answer
    // joins the two connections.
    const bool upgrading = headerHasToken(request, http::field::connection, "upgrade") &&
        !request[http::field::upgrade].empty();
    const std::string upgradeTo(request[http::field::upgrade]);
    const bool withBody = hasRequestBody(request);
    http::request<http::buffer_body>& outgoing = x->outgoing;
    outgoing.base() = request.base();
    outgoing.target(targetOf(request));
    removeHopByHop(outgoing);
    // The body keeps the client's framing: its declared length, or chunks when it declared none.
    const std::string length(request[http::field::content_length]);
    outgoing.erase(http::field::transfer_encoding);
    outgoing.erase(http::field::content_length);
    if (withBody && !length.empty())
        outgoing.set(http::field::content_length, length);
    else if (withBody)
        outgoing.chunked(true);
    if (!withBody || !body.expectsContinue())
        outgoing.erase(http::field::expect);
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
    outgoing.body().data = nullptr;
    outgoing.body().size = 0;
    outgoing.body().more = withBody;

    // The client is watched once its body is read: its going away cancels the request, also while
    // the back-end connection is still being made. An upgrade is not watched.
    const auto watchClient = [x, &body] {
        body.watchClient([x](const std::string& why) {
            if (x->cut == Cut::None)
                x->goneWhy = why;
            x->cutNow(Cut::ClientGone);
        });
    };
    if (!withBody && !upgrading)
        watchClient();
    // Once the whole request is with the back end, the wait for its answer is limited.
    const auto requestSent = [this, &startHeaderTimer, &watchClient, withBody, upgrading] {
        if (m_timeouts.responseHeader.count() > 0)
            startHeaderTimer(m_timeouts.responseHeader);
        if (withBody && !upgrading)
            watchClient();
    };

    auto& backend = x->backend;
    std::optional<HeldRequestBody> replayed; // the body of a request sent once more
    beast::flat_buffer buffer;
    std::optional<http::response_parser<http::buffer_body>> attempt;
    // A kept-alive connection that the back end has closed meanwhile fails before any byte of the
    // answer; a request without body that can be sent again then goes once more on a new connection.
    for (bool fresh = false;; fresh = true) {
        // A client gone already (a reset stream) costs no back-end connection.
        if (x->cut == Cut::None && body.clientGone()) {
            x->goneWhy = "the client closed the stream";
            x->cut = Cut::ClientGone;
        }
        if (x->cut != Cut::None)
            co_return co_await fail({});
        startHeaderTimer(m_tls ? kConnectTimeout + kHandshakeTimeout : kConnectTimeout);
        bool reused = false;
        const error_code connectError = co_await connect(ex, *backend, fresh, reused);
        headerTimer.cancel();
        if (connectError)
            co_return co_await fail(connectError);
        if (x->cut != Cut::None) {
            (**backend).close();
            co_return co_await fail({});
        }
        attempt.reset(); // no answer is read for a request whose head could not be written
        x->serializer.emplace(outgoing);
        auto [writeError, written] =
            co_await http::async_write_header(**backend, *x->serializer, asio::as_tuple(asio::use_awaitable));
        error_code failure = writeError;
        if (!failure && withBody) {
            x->pumping = true;
            x->bodyWritten = requestSent;
            asio::co_spawn(ex, pumpBody(x, replayed ? static_cast<RequestBody&>(*replayed) : body), asio::detached);
        } else if (!failure) {
            requestSent();
        }
        // The answer's head, after any interim answers: 100 lets the body go on, others are passed on.
        for (int interim = 0; !failure; ++interim) {
            attempt.emplace();
            attempt->body_limit(boost::none);
            if (request.method() == http::verb::head)
                attempt->skip(true);
            auto [headerError, headerBytes] =
                co_await http::async_read_header(**backend, buffer, *attempt, asio::as_tuple(asio::use_awaitable));
            failure = headerError;
            const unsigned status = failure ? 0 : attempt->get().result_int();
            if (failure || status >= 200 || status == 101 || status < 100)
                break;
            if (interim == kMaxInterim) {
                failure = http::error::bad_status;
                break;
            }
            if (status == 100) {
                x->goNow = true;
                x->go.cancel();
                continue;
            }
            if (request.version() >= 11) {
                co_await body.relayInterim(interimHead(attempt->get().base()));
            }
        }
        headerTimer.cancel();
        if (!failure)
            break;
        if (x->cut == Cut::None && x->backendError && !x->clientError)
            failure = x->backendError;
        const bool closedUnderUs = failure == http::error::end_of_stream || failure == asio::error::eof ||
            failure == asio::error::connection_reset || failure == asio::error::broken_pipe;
        // The body goes again only when all of it that was read is kept; the body task, which
        // finds the connection closed too, ends first.
        while (withBody && x->pumping && reused && closedUnderUs && x->replayable && x->cut == Cut::None) {
            x->pumpEnded.expires_at(asio::steady_timer::time_point::max());
            auto [ec] = co_await x->pumpEnded.async_wait(asio::as_tuple(asio::use_awaitable));
            (void)ec;
        }
        const bool bodyAgain = !withBody || (!x->pumping && !x->clientError && (!x->touched || (x->replayable && body.done())));
        if (!reused || !closedUnderUs || x->cut != Cut::None || buffer.size() > 0 || (attempt && attempt->got_some()) ||
            !bodyAgain || !canSendAgain(request))
            co_return co_await fail(failure);
        (**backend).close();
        backend->reset();
        if (withBody && x->touched)
            replayed.emplace(x->replay);
        x->bodySent = false;
        x->backendError = {};
        log.LogDebug("[%s] %s: kept-alive connection closed by the backend; retrying on a new one", {m_name, target});
    }

    // The final answer has come: no interim one may follow, and a body the client was still waiting
    // to send is not wanted any more.
    co_await body.beginAnswer();
    if (body.expectsContinue() && !x->continued) {
        x->stopped = true;
        x->go.cancel();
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
        co_await UpgradeSplice::run(client, backend, response.base(), buffer);
        co_return false;
    }
    const bool framed = response.has_content_length() || response.chunked();
    // An HTTP/1.0 client reads no chunked coding: an answer of unknown length goes to it bare and
    // ends with the connection.
    const bool bare = request.version() < 11 && !response.has_content_length() && !parser.is_done();
    if (bare)
        response.chunked(false);
    else if (!framed && !parser.is_done())
        response.chunked(true);
    // An answer that comes before the whole body was taken ends the connection: the rest of the body
    // stands where the next request would begin.
    const bool keepClient = clientKeepAlive && !bare && (!withBody || x->bodySent);
    response.keep_alive(keepClient);
    http::serializer<false, http::buffer_body> serializer(response);
    const auto piece = std::make_unique_for_overwrite<char[]>(kPiece);
    bool clientOk = true;
    bool backendOk = true;
    bool givenBack = false;
    // Once the answer has been read whole, the back-end connection goes back to the pool before its
    // last piece is written: the client may send its next request as soon as it has the answer, and
    // that request finds the connection there.
    const auto giveBackOnceRead = [&] {
        if (!givenBack && backendKeepAlive && framed && x->cut == Cut::None && (!withBody || x->bodySent)) {
            giveBack(std::move(**backend));
            backend->reset();
            givenBack = true;
        }
    };
    // A body of declared length goes as it comes, read from the back end straight into the piece
    // written to the client; what came with the head goes first.
    const bool declared = !parser.is_done() && parser.content_length_remaining().has_value();
    if (!parser.is_done() && (buffer.size() == 0 || declared)) {
        // None of the body came with the head, or the body has a declared length: the head goes on
        // alone at once, so that the client of a stream that is quiet for now sees it answered.
        auto [headError, headBytes] =
            co_await http::async_write_header(client, serializer, asio::as_tuple(asio::use_awaitable));
        if (headError) {
            (**backend).close();
            log.LogError("[%s] %s: copying the answer failed", {m_name, target});
            co_return false;
        }
    }
    if (declared) {
        uint64_t left = *parser.content_length_remaining();
        while (left > 0) {
            const size_t early = size_t(std::min<uint64_t>(buffer.size(), left));
            size_t n = early;
            if (early == 0) {
                auto [readError, got] = co_await (**backend).async_read_some(
                    asio::buffer(piece.get(), size_t(std::min<uint64_t>(kPiece, left))), asio::as_tuple(asio::use_awaitable));
                if (readError) {
                    backendOk = false;
                    break;
                }
                n = got;
            }
            left -= n;
            if (left == 0)
                giveBackOnceRead();
            const asio::const_buffer out = early > 0 ? asio::buffer(buffer.data().data(), n) : asio::buffer(piece.get(), n);
            auto [sendError, sent] = co_await asio::async_write(client, out, asio::as_tuple(asio::use_awaitable));
            buffer.consume(early);
            if (sendError) {
                clientOk = false;
                break;
            }
        }
    } else {
        // The buffer the head was read into is as small as the head; each read of the body fills at
        // most the room it has, so it is given a piece's room first.
        buffer.reserve(kPiece);
    }
    // Each piece is written to the client before the next is read: a slow client holds the back end.
    while (!declared && clientOk && backendOk && (!parser.is_done() || !serializer.is_done())) {
        if (!parser.is_done()) {
            response.body().data = piece.get();
            response.body().size = kPiece;
            // Whatever has arrived goes on at once: subscriptions stream line by line.
            auto [readError, n] =
                co_await http::async_read_some(**backend, buffer, parser, asio::as_tuple(asio::use_awaitable));
            if (readError == http::error::need_buffer)
                readError = {};
            if (readError && !(readError == http::error::end_of_stream && !framed)) {
                backendOk = false;
                break;
            }
            response.body().size = kPiece - response.body().size;
            response.body().data = piece.get();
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
        if (parser.is_done())
            giveBackOnceRead();
        auto [sendError, sent] = co_await http::async_write(client, serializer, asio::as_tuple(asio::use_awaitable));
        if (sendError == http::error::need_buffer)
            sendError = {};
        if (sendError) {
            clientOk = false;
            break;
        }
    }

    if (!givenBack)
        (**backend).close();
    if (x->cut == Cut::ClientGone) {
        log.LogDebug("[%s] %s abandoned: client disconnected (%v)", {m_name, target, x->goneWhy});
        co_return false;
    }
    if (!backendOk || !clientOk) {
        log.LogError("[%s] %s: copying the answer failed", {m_name, target});
        co_return false;
    }
    co_return keepClient;
}

} // namespace Gantry
