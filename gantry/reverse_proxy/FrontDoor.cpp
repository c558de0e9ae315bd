#include "reverse_proxy/FrontDoor.h"

#include "reverse_proxy/H2cSession.h"
#include "interop/Format.h"
#include "reverse_proxy/ProxyEngine.h"
#include "reverse_proxy/ProxyTasks_p.h"
#include "reverse_proxy/ReverseProxy.h"
#include "reverse_proxy/SecureRandom.h"
#include "restapi_frontend/QueryMask.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cctype>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr uint64_t kBodyLimit = 256ull * 1024 * 1024;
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

// The host of an absolute request-target ("http://host:port/...").
std::string absoluteTargetHost(std::string_view t)
{
    const size_t scheme = t.find("://");
    if (scheme == std::string_view::npos || t.substr(0, scheme).find('/') != std::string_view::npos)
        return {};
    std::string_view rest = t.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    if (!rest.empty() && rest.front() == '[')
        return std::string(rest.substr(1, rest.find(']') - 1));
    return std::string(rest.substr(0, rest.rfind(':')));
}

// The host part of an Origin value that splits as host and port.
std::string originHost(std::string_view origin)
{
    const size_t scheme = origin.find("://");
    if (scheme != std::string_view::npos)
        origin = origin.substr(scheme + 3);
    if (!origin.empty() && origin.front() == '[') {
        const size_t close = origin.find(']');
        if (close == std::string_view::npos || close + 1 >= origin.size() || origin[close + 1] != ':')
            return {};
        return std::string(origin.substr(1, close - 1));
    }
    const size_t colon = origin.find(':');
    if (colon == std::string_view::npos || origin.find(':', colon + 1) != std::string_view::npos)
        return {};
    return std::string(origin.substr(0, colon));
}

} // namespace

reverseProxyHandler::reverseProxyHandler(std::shared_ptr<ProxyRun> run, backendTimeouts timeouts)
    : m_run(std::move(run)), m_timeouts(timeouts), m_inflight(m_run->settings->InflightWarnThreshold, m_run->log)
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
        door->m_gateway = std::make_shared<authGateway>(std::make_shared<sessionStore>(), std::move(gateway), run,
                                                        door->m_timeouts);
        door->m_ws = std::make_shared<wsBridge>(run, s.authApiBaseURL(), s.BreviaMediaURL);
    } else {
        const std::optional<BackendUrl> dashboard = parseBackendUrl(s.DashboardURL, error);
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
    { auto awaited1 = self->serve(conn); co_await std::move(awaited1); }
}

asio::awaitable<void> reverseProxyHandler::serve(breviaTCPConn conn)
{
    uint64_t id;
    {
        std::lock_guard lock(m_mutex);
        if (m_shuttingDown) {
            conn.close();
            co_return;
        }
        id = m_nextId++;
        m_open.emplace(id, Open{conn, false});
    }
    boost::beast::flat_buffer buffer;
    // A connection that opens with the HTTP/2 preface speaks cleartext HTTP/2 from its first byte.
    for (;;) {
        const std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (!H2cSession::mayBePreface(seen) || H2cSession::isPreface(seen))
            break;
        auto [ec, n] = co_await conn.async_read_some(buffer.prepare(4096), asio::as_tuple(asio::use_awaitable));
        buffer.commit(n);
        if (ec)
            break;
    }
    const bool http2 = H2cSession::isPreface(std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()));
    if (http2) {
        auto h2 = h2cSession(conn, id);
        auto awaited = h2->runPreface(std::string(static_cast<const char*>(buffer.data().data()), buffer.size()));
        co_await std::move(awaited);
        h2->detach();
    }
    while (!http2) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(kBodyLimit);
        auto [ec, n] = co_await http::async_read(conn, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (ec)
            break;
        ProxyRequest request = parser.release();
        if (request.version() >= 20)
            break; // an HTTP/2 request line that is not the whole connection preface
        if (H2cSession::isUpgrade(request)) {
            // Cleartext HTTP/2 upgraded to: the session answers this request and serves the rest.
            std::string received(static_cast<const char*>(buffer.data().data()), buffer.size());
            auto h2 = h2cSession(conn, id);
            auto awaited = h2->runUpgrade(std::move(request), std::move(received));
            co_await std::move(awaited);
            h2->detach();
            break;
        }
        setBusy(id, true);
        auto awaited2 = ServeHTTP(request, conn);
        const bool keep = co_await std::move(awaited2);
        bool stopping;
        {
            std::lock_guard lock(m_mutex);
            stopping = m_shuttingDown;
            const auto it = m_open.find(id);
            if (it != m_open.end())
                it->second.busy = false;
        }
        if (!keep || stopping)
            break;
    }
    {
        std::lock_guard lock(m_mutex);
        m_open.erase(id);
    }
    m_run->listener->forgotConn(conn.remoteAddress());
    conn.close();
}

std::shared_ptr<H2cSession> reverseProxyHandler::h2cSession(breviaTCPConn conn, uint64_t id)
{
    return std::make_shared<H2cSession>(
        std::move(conn), [door = shared_from_this()](ProxyRequest& r, breviaTCPConn c) { return door->ServeHTTP(r, c); },
        [this, id](bool busy) { setBusy(id, busy); });
}

void reverseProxyHandler::setBusy(uint64_t id, bool busy)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_open.find(id);
    if (it != m_open.end())
        it->second.busy = busy;
}

void reverseProxyHandler::shutdown()
{
    std::vector<breviaTCPConn> idle;
    {
        std::lock_guard lock(m_mutex);
        m_shuttingDown = true;
        for (auto& [id, open] : m_open)
            if (!open.busy)
                idle.push_back(open.conn);
    }
    for (breviaTCPConn& c : idle)
        asio::post(c.get_executor(), [c] { c.close(); });
    // Active requests get the grace period, then their connections are closed too. The timer goes
    // with the door, once its last connection has ended.
    std::lock_guard lock(m_mutex);
    m_grace = std::make_unique<asio::steady_timer>(ProxyEngine::instance().io(), kShutdownGrace);
    m_grace->async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        const std::shared_ptr<reverseProxyHandler> self = weak.lock();
        if (ec || !self)
            return;
        std::vector<breviaTCPConn> left;
        {
            std::lock_guard lock(self->m_mutex);
            for (auto& [id, open] : self->m_open)
                left.push_back(open.conn);
        }
        if (!left.empty())
            self->m_run->log.LogError("%v", {"context deadline exceeded"});
        for (breviaTCPConn& c : left)
            asio::post(c.get_executor(), [c] { c.close(); });
    });
}

std::string reverseProxyHandler::getRedirectHost(const ProxyRequest& request) const
{
    std::string host = absoluteTargetHost(targetOf(request));
    if (!host.empty())
        return host;
    host = originHost(std::string_view(request[http::field::origin].data(), request[http::field::origin].size()));
    if (!host.empty())
        return host;
    return ReverseProxy::instance().redirectHost();
}

asio::awaitable<bool> reverseProxyHandler::redirectToHTTPS(const ProxyRequest& request, breviaTCPConn conn)
{
    const std::string host = getRedirectHost(request);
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

asio::awaitable<bool> reverseProxyHandler::ServeHTTP(ProxyRequest& request, breviaTCPConn conn)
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
        { auto awaited3 = redirectToHTTPS(request, conn); co_return co_await std::move(awaited3); }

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

    if (m_ws && isWsPath(t))
        { auto awaited10 = m_ws->ServeHTTP(request, conn); co_return co_await std::move(awaited10); }
    if (m_gateway && isAuthPath(t))
        { auto awaited8 = m_gateway->ServeHTTP(request, conn); co_return co_await std::move(awaited8); }
    if (m_gateway && isDashboardApiPath(t))
        { auto awaited9 = m_gateway->handleDashboardProxy(request, conn, overall); co_return co_await std::move(awaited9); }
    if (isRestapiURL(t))
        { auto awaited4 = m_api->forward(request, conn, overall); co_return co_await std::move(awaited4); }
    { auto awaited5 = proxyToDashboard(request, conn, overall); co_return co_await std::move(awaited5); }
}

asio::awaitable<bool> reverseProxyHandler::proxyToDashboard(ProxyRequest& request, breviaTCPConn conn,
                                                            std::chrono::seconds overall)
{
    if (m_spa)
        { auto awaited6 = m_spa->ServeHTTP(request, conn); co_return co_await std::move(awaited6); }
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
    { auto awaited7 = m_dashboardProxy->forward(request, conn, overall); co_return co_await std::move(awaited7); }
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
