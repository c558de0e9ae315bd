#include "reverse_proxy/FrontDoor.h"

#include "locking/ScopedLock.h"
#include "reverse_proxy/Csrf.h"
#include "reverse_proxy/H2cSession.h"
#include "reverse_proxy/Http1RequestBody.h"
#include "interop/Format.h"
#include "reverse_proxy/JsonAnswer.h"
#include "reverse_proxy/LingeringAnswer.h"
#include "reverse_proxy/ProxyEngine.h"
#include "reverse_proxy/ProxyTasks_p.h"
#include "reverse_proxy/ReadDeadline.h"
#include "reverse_proxy/RedirectTarget.h"
#include "reverse_proxy/ReverseProxy.h"
#include "reverse_proxy/SecureRandom.h"
#include "restapi_frontend/QueryMask.h"
#include "restapi_frontend/RequestFraming.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cctype>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr auto kShutdownGrace = std::chrono::seconds(5);

std::string_view targetOf(const ProxyRequest& r)
{
    return {r.target().data(), r.target().size()};
}

bool isRestapiURL(std::string_view t) { return t.rfind("/api/v1", 0) == 0; }
bool isAuthPath(std::string_view t) { return t.rfind("/auth/", 0) == 0 || t.rfind("/users/login/saml", 0) == 0; }
bool isDashboardApiPath(std::string_view t) { return t.rfind("/api/dashboard", 0) == 0; }

// The decoded path is exactly "/ws".
bool isWsPath(std::string_view t)
{
    t = t.substr(0, t.find('?'));
    std::string path;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '%' && i + 2 < t.size() && std::isxdigit(static_cast<unsigned char>(t[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(t[i + 2]))) {
            path += char(std::stoi(std::string(t.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            path += t[i];
        }
    }
    return path == "/ws";
}

unsigned refusalStatus(const boost::system::error_code& ec, const boost::beast::flat_buffer& received)
{
    // A broken HTTP/2 connection preface is no HTTP/1.1 request to answer.
    if (std::string_view(static_cast<const char*>(received.data().data()), received.size()).rfind("PRI * HTTP/2", 0) == 0)
        return 0;
    if (ec == http::error::header_limit) {
        // A request line that does not end within the limit is a target too long.
        const std::string_view seen(static_cast<const char*>(received.data().data()), received.size());
        return seen.find('\n') == std::string_view::npos ? 414 : 431;
    }
    return RequestFraming::isFramingError(ec) ? 400 : 0;
}

const char* refusalText(unsigned status)
{
    switch (status) {
    case 413: return "Request Entity Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Bad Request";
    }
}

// Answers a request the proxy refuses with its status and a JSON message, then closes the
// connection; what the client still sends meanwhile is read and dropped for a moment first.
asio::awaitable<void> refuse(breviaTCPConn conn, unsigned status, unsigned version)
{
    co_await lingeringAnswer(conn,
                             writeMsg(status, refusalText(status), version >= 10 && version <= 11 ? version : 11));
}

// The same for a request whose body the proxy does not take: on an HTTP/2 stream only the stream ends.
asio::awaitable<void> refuseBody(breviaTCPConn conn, const RequestBody& body, unsigned status, unsigned version)
{
    co_await lingeringAnswer(conn, body,
                             writeMsg(status, refusalText(status), version >= 10 && version <= 11 ? version : 11));
}

} // namespace

reverseProxyHandler::reverseProxyHandler(std::shared_ptr<ProxyRun> run, backendTimeouts timeouts)
    : m_run(std::move(run)), m_timeouts(timeouts), m_clientTimeouts(resolveClientTimeouts(*m_run->settings)),
      m_inflight(m_run->settings->InflightWarnThreshold, m_run->log),
      m_heldBodies(HeldBodyBudget::create(m_run->settings->HeldBodyBudgetKiB < 0
                                              ? UINT64_MAX
                                              : uint64_t(m_run->settings->HeldBodyBudgetKiB) * 1024)),
      m_caps(ConnectionCaps::create(m_run->settings->MaxConnectionsPerAddress, m_run->settings->MaxConnections))
{
}

std::shared_ptr<reverseProxyHandler> reverseProxyHandler::createServer(std::shared_ptr<ProxyRun> run,
                                                                       std::string& error)
{
    const reverseProxySettings& s = *run->settings;
    const std::optional<BackendUrl> rest =
        parseBackendUrl("http://" + s.RestapiHost + ":" + std::to_string(s.RestapiPort), error);
    if (!rest)
        return nullptr;
    std::shared_ptr<reverseProxyHandler> door(new reverseProxyHandler(run, resolveBackendTimeouts(s)));
    door->m_api = std::make_unique<BackendProxy>("apiProxy", *rest, run, door->m_timeouts);
    if (!s.StaticPath.empty()) {
        if (!s.DashboardURL.empty())
            run->log.LogDebug("Both StaticPath (%q) and DashboardURL (%q) set; StaticPath wins",
                              {s.StaticPath, s.DashboardURL});
        std::string spaError;
        door->m_spa = spaHandler::newSpaHandler(s.StaticPath, spaError);
        if (!door->m_spa) {
            error = "static handler: " + spaError;
            return nullptr;
        }
        authGateway::Config gateway;
        gateway.secret = s.SessionSecret;
        if (gateway.secret.empty()) {
            gateway.secret = SecureRandom::randomHexSecret();
            run->log.LogWarning("reverse-proxy: no session-secret configured; using a random per-boot secret");
        }
        gateway.secure = s.SSLEnabled;
        gateway.apiBase = s.authApiBaseURL();
        gateway.extURL = s.ExternalURL;
        gateway.samlEnabled = s.SamlEnabled;
        gateway.idpTargetURL = s.IdpTargetURL;
        gateway.spEntityID = s.SpEntityID;
        gateway.acsURL = s.AcsURL;
        auto sessions = std::make_shared<sessionStore>(s.MaxSessions > 0 ? size_t(s.MaxSessions) : 0);
        door->m_gateway = std::make_shared<authGateway>(std::move(sessions), std::move(gateway), run, door->m_timeouts);
        door->m_ws = std::make_shared<wsBridge>(run, s.authApiBaseURL(), s.BreviaMediaURL);
    } else {
        const std::optional<BackendUrl> dashboard = parseBackendUrl(s.DashboardURL, error, true);
        if (!dashboard)
            return nullptr;
        door->m_dashboardProxy = std::make_unique<BackendProxy>("dashboardProxy", *dashboard, run, door->m_timeouts);
        const std::string afterScheme = s.DashboardURL.substr(s.DashboardURL.find("://") + 3);
        const std::string hostPort = afterScheme.substr(0, afterScheme.find('/'));
        const size_t colon = hostPort.rfind(':');
        door->m_dashboardPort =
            ":" + (colon == std::string::npos || hostPort.back() == ']' ? std::string() : hostPort.substr(colon + 1));
    }
    door->m_proxyPort = ":" + std::to_string(s.Port);
    return door;
}

asio::awaitable<void> reverseProxyHandler::serveConnection(std::shared_ptr<reverseProxyHandler> self,
                                                           breviaTCPConn conn)
{
    co_await self->serve(conn);
}

asio::awaitable<void> reverseProxyHandler::serve(breviaTCPConn conn)
{
    uint64_t id;
    {
        Locking::ScopedLock lock(m_mutex);
        if (m_shuttingDown) {
            conn.close();
            co_return;
        }
        id = m_nextId++;
        m_open.emplace(id, Open{conn, false});
    }
    // However serving ends, even by an exception, the connection leaves the open set and closes.
    struct Forget
    {
        reverseProxyHandler& door;
        uint64_t id;
        breviaTCPConn conn;
        ~Forget()
        {
            {
                Locking::ScopedLock lock(door.m_mutex);
                door.m_open.erase(id);
            }
            door.m_run->listener->forgotConn(conn.remoteAddress());
            conn.close();
        }
    } forget{*this, id, conn};
    // Beyond the caps on connections the client is sent away before anything of its is read.
    const ConnectionCaps::Slot slot = m_caps->admit(conn.tcp()->remoteIp());
    if (!slot) {
        m_run->log.LogDebug("Refused connection of %v: too many connections", {conn.remoteAddress()});
        co_await refuse(conn, 503, 11);
        co_return;
    }
    boost::beast::flat_buffer buffer;
    // A head that does not come whole in time, and a kept-alive connection quiet for too long, close.
    ReadDeadline deadline(conn);
    deadline.arm(m_clientTimeouts.header);
    // A connection that opens with the HTTP/2 preface speaks cleartext HTTP/2 from its first byte.
    // A client that ends the connection there has sent all it will.
    bool ended = false;
    for (;;) {
        const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (!H2cSession::mayBePreface(seen) || H2cSession::isPreface(seen))
            break;
        auto [ec, n] = co_await conn.async_read_some(buffer.prepare(4096), asio::as_tuple(asio::use_awaitable));
        buffer.commit(n);
        ended = bool(ec);
        if (ec)
            break;
    }
    const bool http2 = H2cSession::isPreface(std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()));
    if (http2) {
        deadline.disarm();
        auto h2 = h2cSession(conn, id);
        co_await h2->runPreface(std::string(static_cast<const char*>(buffer.data().data()), buffer.size()));
        h2->detach();
    }
    for (bool first = true; !http2 && !ended; first = false) {
        RequestFraming::boundBuffer(buffer, false);
        if (!first && buffer.size() == 0) {
            // Kept alive: the next request's first byte within the idle limit (armed once the last
            // answer went), then its head within the head's.
            auto [idleError, n] = co_await conn.async_read_some(buffer.prepare(4096), asio::as_tuple(asio::use_awaitable));
            buffer.commit(n);
            if (idleError) {
                if (deadline.passed())
                    m_run->log.LogDebug("Closed idle connection of %v", {conn.remoteAddress()});
                break;
            }
        }
        if (!first)
            deadline.arm(m_clientTimeouts.header);
        // The head first: the route is known before any of the body is read, and a forwarded body
        // is read only as the back end takes it.
        http::request_parser<http::buffer_body> parser;
        parser.header_limit(RequestFraming::kLineLimit);
        parser.body_limit(boost::none);
        auto [ec, n] = co_await http::async_read_header(conn, buffer, parser, asio::as_tuple(asio::use_awaitable));
        deadline.disarm();
        if (ec) {
            if (deadline.passed())
                m_run->log.LogDebug("Closed connection of %v: its request head did not come in time",
                                    {conn.remoteAddress()});
            if (const unsigned status = refusalStatus(ec, buffer)) {
                co_await refuse(conn, status, 11);
            }
            break;
        }
        ProxyRequest request;
        request.base() = parser.get().base();
        if (request.version() >= 20)
            break; // an HTTP/2 request line that is not the whole connection preface
        if (const unsigned status = RequestFraming::refusal(parser.get())) {
            co_await refuse(conn, status, request.version());
            break;
        }
        // A length sent as a list of equal values goes on as the one value.
        if (const auto length = parser.content_length())
            request.content_length(*length);
        Http1RequestBody body(conn, buffer, parser, m_clientTimeouts.body);
        if (H2cSession::isUpgrade(request)) {
            // Cleartext HTTP/2 upgraded to: the session answers this request and serves the rest.
            // Its body counts in the budget while it is read; the session then holds it with its first stream.
            const bool read = (co_await readWhole(request, body, conn, HeldBodyBudget::kUpgradeLimit)).has_value();
            if (!read)
                break;
            std::string received(static_cast<const char*>(buffer.data().data()), buffer.size());
            auto h2 = h2cSession(conn, id);
            co_await h2->runUpgrade(std::move(request), std::move(received));
            h2->detach();
            break;
        }
        setBusy(id, true);
        const bool keep = co_await ServeHTTP(request, body, conn) && body.done();
        bool stopping;
        {
            Locking::ScopedLock lock(m_mutex);
            stopping = m_shuttingDown;
            const auto it = m_open.find(id);
            if (it != m_open.end())
                it->second.busy = false;
        }
        // After a body that broke its framing, the answer is followed by an orderly end, not a reset
        // over the client's unread bytes.
        if (body.broken())
            conn.tcp()->closeInOrder();
        else if (!keep || stopping)
            conn.close();
        if (keep)
            deadline.arm(m_clientTimeouts.keepAlive);
        // The watch for the client's going away may still be reading; its bytes begin the next request.
        co_await body.settle();
        if (!keep || stopping || body.clientEnded())
            break;
    }
}

std::shared_ptr<H2cSession> reverseProxyHandler::h2cSession(breviaTCPConn conn, uint64_t id)
{
    return std::make_shared<H2cSession>(
        std::move(conn), [door = shared_from_this()](ProxyRequest& r, RequestBody& b, breviaTCPConn c) {
            return door->ServeHTTP(r, b, c);
        },
        [this, id](bool busy) { setBusy(id, busy); }, m_clientTimeouts);
}

void reverseProxyHandler::setBusy(uint64_t id, bool busy)
{
    Locking::ScopedLock lock(m_mutex);
    const auto it = m_open.find(id);
    if (it != m_open.end())
        it->second.busy = busy;
}

void reverseProxyHandler::shutdown()
{
    std::vector<breviaTCPConn> idle;
    {
        Locking::ScopedLock lock(m_mutex);
        m_shuttingDown = true;
        for (auto& [id, open] : m_open)
            if (!open.busy)
                idle.push_back(open.conn);
    }
    for (breviaTCPConn& c : idle)
        asio::post(c.get_executor(), [c] { c.close(); });
    // Active requests get the grace period, then their connections are closed too. The timer goes
    // with the door, once its last connection has ended.
    Locking::ScopedLock lock(m_mutex);
    m_grace = std::make_unique<asio::steady_timer>(ProxyEngine::instance().io(), kShutdownGrace);
    m_grace->async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        const std::shared_ptr<reverseProxyHandler> self = weak.lock();
        if (ec || !self)
            return;
        std::vector<breviaTCPConn> left;
        {
            Locking::ScopedLock lock(self->m_mutex);
            for (auto& [id, open] : self->m_open)
                left.push_back(open.conn);
        }
        if (!left.empty())
            self->m_run->log.LogError("%v", {"context deadline exceeded"});
        for (breviaTCPConn& c : left)
            asio::post(c.get_executor(), [c] { c.close(); });
    });
}

std::string reverseProxyHandler::getRedirectHost(const ProxyRequest& request, breviaTCPConn conn) const
{
    boost::system::error_code ec;
    const auto local = conn.tcp()->socket().local_endpoint(ec);
    boost::asio::ip::address address = local.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return RedirectTarget::host(request, ReverseProxy::instance().redirectHost(), m_run->settings->ExternalURL,
                                ec ? std::string() : address.to_string());
}

asio::awaitable<bool> reverseProxyHandler::redirectToHTTPS(const ProxyRequest& request, breviaTCPConn conn)
{
    const std::string host = getRedirectHost(request, conn);
    if (host.empty()) {
        http::response<http::string_body> answer(http::status::bad_request, request.version());
        answer.set(http::field::content_type, "text/plain; charset=utf-8");
        answer.body() = "HTTP connection is not supported, use HTTPS";
        answer.keep_alive(request.keep_alive());
        answer.prepare_payload();
        auto [ec, n] = co_await http::async_write(conn, answer, asio::as_tuple(asio::use_awaitable));
        co_return !ec && request.keep_alive();
    }
    const std::string_view t = targetOf(request);
    // An absolute request-target keeps only its path and query.
    std::string_view pathAndQuery = t;
    if (const size_t scheme = t.find("://"); scheme != std::string_view::npos && t.front() != '/') {
        const size_t slash = t.find('/', scheme + 3);
        pathAndQuery = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    const bool v6 = host.find(':') != std::string::npos;
    const std::string location =
        "https://" + (v6 ? "[" + host + "]" : host) + m_proxyPort + std::string(pathAndQuery);
    m_run->log.LogDebug("Redirecting %v to %v", {std::string(t), location});
    http::response<http::empty_body> answer(http::status::permanent_redirect, request.version());
    answer.set(http::field::location, location);
    answer.keep_alive(request.keep_alive());
    answer.prepare_payload();
    auto [ec, n] = co_await http::async_write(conn, answer, asio::as_tuple(asio::use_awaitable));
    co_return !ec && request.keep_alive();
}

asio::awaitable<bool> reverseProxyHandler::ServeHTTP(ProxyRequest& request, RequestBody& body, breviaTCPConn conn)
{
    const ClientLogger& log = m_run->log;
    const std::string remote = conn.remoteAddress();
    // Secrets in the query (tokens, codes, passwords) never reach the log.
    const std::string_view t = targetOf(request);
    const size_t q = t.find('?');
    const std::string url =
        q == std::string_view::npos ? std::string(t) : std::string(t.substr(0, q + 1)) + maskSecrets(t.substr(q + 1));
    log.LogDebug("Proxyfying %v %v", {remote, url});
    struct Done
    {
        const ClientLogger& log;
        const std::string& remote;
        const std::string& url;
        ~Done() { log.LogDebug("DONE Proxyfying %v %v", {remote, url}); }
    } done{log, remote, url};

    if (m_run->listener->isTCPConn(remote) && m_run->settings->SSLEnabled)
        co_return co_await redirectToHTTPS(request, conn);

    const bool streaming = isStreamingRequest(request);
    const std::chrono::seconds overall =
        !streaming && !hasRequestBody(request) ? m_timeouts.request : std::chrono::seconds(0);
    m_inflight.enter(streaming);
    struct Leave
    {
        inflightGauge& gauge;
        bool streaming;
        ~Leave() { gauge.leave(streaming); }
    } leave{m_inflight, streaming};

    // A session cookie speaks for its user only on this origin's pages; a refused call's body is not
    // kept: beyond a few KiB the answer ends its connection (or stream) instead.
    const bool api = isRestapiURL(t) || (m_gateway && isDashboardApiPath(t));
    const bool forged = api &&
        !Csrf::cookieCallAllowed(request, m_gateway ? std::optional<std::string_view>(m_gateway->csrfSecret()) : std::nullopt);
    if (forged && !body.done()) {
        // A small body is read and dropped so that the connection serves the next request.
        const auto [ec, small] = co_await body.drain(HeldBodyBudget::kJsonLimit);
        if (ec)
            co_return false;
        if (!small) {
            co_await lingeringAnswer(conn, body, writeMsg(403, "Cross-origin request blocked", request.version()));
            co_return false;
        }
    }
    // The bridge, the gateway and the dashboard files take the request with its body read whole, as
    // much of it as the route can need: the gateway's forms and JSON, nothing for the others.
    const bool gatewayRoute = m_gateway && isAuthPath(t);
    const bool ownRoute = !forged && ((m_ws && isWsPath(t)) || gatewayRoute ||
                                      (m_spa && !isRestapiURL(t) && !(m_gateway && isDashboardApiPath(t))));
    std::optional<HeldBodyBudget::Hold> held;
    if (ownRoute) {
        held = co_await readWhole(request, body, conn, gatewayRoute ? HeldBodyBudget::gatewayLimit(t) : 0);
        if (!held)
            co_return false;
    }
    if (forged) {
        JsonResponse answer = writeMsg(403, "Cross-origin request blocked", request.version());
        answer.keep_alive(request.keep_alive());
        auto [ec, n] = co_await http::async_write(conn, answer, asio::as_tuple(asio::use_awaitable));
        co_return !ec && request.keep_alive();
    }
    if (m_ws && isWsPath(t))
        co_return co_await m_ws->ServeHTTP(request, conn);
    if (m_gateway && isAuthPath(t))
        co_return co_await m_gateway->ServeHTTP(request, conn);
    if (m_gateway && isDashboardApiPath(t))
        co_return co_await m_gateway->handleDashboardProxy(request, body, conn, overall);
    if (isRestapiURL(t))
        co_return co_await m_api->forward(request, body, conn, overall);
    co_return co_await proxyToDashboard(request, body, conn, overall);
}

asio::awaitable<std::optional<HeldBodyBudget::Hold>> reverseProxyHandler::readWhole(ProxyRequest& request,
                                                                                     RequestBody& body,
                                                                                     breviaTCPConn conn, uint64_t limit)
{
    const auto length = request.find(http::field::content_length);
    uint64_t declared = limit; // a body of undeclared length may hold up to the limit
    bool within = true;
    if (length != request.end()) {
        const std::string text(length->value());
        within = text.find_first_not_of("0123456789") == std::string::npos && text.size() < 20 &&
            (declared = std::stoull(text)) <= limit;
    }
    if (!within) {
        co_await refuseBody(conn, body, 413, request.version());
        co_return std::nullopt;
    }
    HeldBodyBudget::Hold hold = m_heldBodies->reserve(declared);
    if (!hold) {
        m_run->log.LogDebug("Refused the body of %v: the bodies held whole reached their budget", {conn.remoteAddress()});
        co_await refuseBody(conn, body, 503, request.version());
        co_return std::nullopt;
    }
    const auto [ec, fits] = co_await body.readAll(request.body(), limit);
    if (ec) {
        // A body that breaks its framing is answered; a client that went away is not.
        if (RequestFraming::isFramingError(ec)) {
            co_await refuseBody(conn, body, 400, request.version());
        }
        co_return std::nullopt;
    }
    if (!fits) {
        request.body().clear();
        co_await refuseBody(conn, body, 413, request.version());
        co_return std::nullopt;
    }
    // The body is held now: its length replaces the chunks it may have come in.
    if (request.find(http::field::transfer_encoding) != request.end()) {
        request.erase(http::field::transfer_encoding);
        request.content_length(request.body().size());
    }
    co_return std::optional<HeldBodyBudget::Hold>(std::move(hold));
}

asio::awaitable<bool> reverseProxyHandler::proxyToDashboard(ProxyRequest& request, RequestBody& body,
                                                            breviaTCPConn conn, std::chrono::seconds overall)
{
    if (m_spa)
        co_return co_await m_spa->ServeHTTP(request, conn);
    // The dashboard service sees its own port where the browser wrote the public one.
    for (http::field f : {http::field::referer, http::field::origin}) {
        std::string value(request[f]);
        if (value.empty())
            continue;
        const size_t at = value.find(m_proxyPort);
        if (at != std::string::npos)
            value.replace(at, m_proxyPort.size(), m_dashboardPort);
        request.set(f, value);
    }
    co_return co_await m_dashboardProxy->forward(request, body, conn, overall);
}

asio::awaitable<void> startHTTPProxy(std::shared_ptr<ProxyRun> run)
{
    const ClientLogger& log = run->log;
    log.LogDebug("Starting HTTP reverse proxy");
    const std::shared_ptr<queueListener> listener = run->listener;
    std::string error;
    const std::shared_ptr<reverseProxyHandler> door = reverseProxyHandler::createServer(run, error);
    if (!door) {
        log.LogError("%v", {error});
        listener->Close();
        co_return;
    }
    run->stop.onFire([listener, door] {
        listener->Close();
        door->shutdown();
    });
    while (std::optional<breviaTCPConn> conn = co_await listener->Accept())
        asio::co_spawn(conn->get_executor(), reverseProxyHandler::serveConnection(door, *conn), asio::detached);
}

} // namespace Gantry
