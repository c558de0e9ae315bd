#include "reverse_proxy/AuthGateway.h"

#include "reverse_proxy/Csrf.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

std::string pathOf(const ProxyRequest& request)
{
    const std::string_view t(request.target().data(), request.target().size());
    return std::string(t.substr(0, t.find('?')));
}

// The path without doubled slashes and "." or ".." steps; a trailing slash stays.
std::string cleanPath(const std::string& path)
{
    if (path.empty())
        return "/";
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    if (out.empty())
        return "/";
    if (path.back() == '/' || (path.size() >= 2 && path.substr(path.size() - 2) == "/.") ||
        (path.size() >= 3 && path.substr(path.size() - 3) == "/.."))
        out += "/";
    return out;
}

JsonResponse plainText(unsigned status, const std::string& text, unsigned version)
{
    JsonResponse r(http::int_to_status(status), version);
    r.set(http::field::content_type, "text/plain; charset=utf-8");
    r.set("X-Content-Type-Options", "nosniff");
    r.body() = text + "\n";
    r.prepare_payload();
    return r;
}

} // namespace

authGateway::authGateway(std::shared_ptr<sessionStore> sessions, Config config, std::shared_ptr<ProxyRun> run,
                         backendTimeouts timeouts, mobileIDRegistry::Clock clock)
    : m_sessions(std::move(sessions)), m_config(std::move(config)), m_run(std::move(run)),
      m_mobile(kMobileEntries, kMobileLifetime, std::move(clock))
{
    std::string error;
    m_apiBase = parseBackendUrl(m_config.apiBase, error);
    if (m_apiBase) {
        // The API base names only where the REST API is; the dashboard's paths replace its path.
        BackendUrl target = *m_apiBase;
        target.path.clear();
        target.query.clear();
        m_dashboardApi = std::make_unique<BackendProxy>("dashboardApiProxy", target, m_run, timeouts);
    }
    registerAuthRoutes();
    registerSamlRoutes();
    registerMobileRoutes();
}

const authGateway::Route* authGateway::match(const std::string& path) const
{
    const Route* best = nullptr;
    for (const Route& r : m_routes) {
        const bool hit = r.below ? path.rfind(r.pattern, 0) == 0 : path == r.pattern;
        if (hit && (!best || r.pattern.size() > best->pattern.size()))
            best = &r;
    }
    return best;
}

std::optional<JsonResponse> authGateway::withCsrf(Exchange& ex)
{
    ProxyRequest& request = ex.request;
    const unsigned version = request.version();
    if (Csrf::originBlocked(request))
        return writeMsg(403, "Cross-origin request blocked", version);
    if (!Csrf::currentCsrf(request, m_config.secret)) {
        const std::string token = Csrf::mintCsrfToken(m_config.secret);
        ex.cookies.push_back(Cookies::SetCookie{"brevia.csrf", token, std::nullopt, false, m_config.secure,
                                                Cookies::SameSite::Lax});
        Cookies::addToRequest(request, "brevia.csrf", token);
    }
    const std::string path = pathOf(request);
    const std::string_view method(request.method_string().data(), request.method_string().size());
    if (Csrf::isStateChanging(method) && path.rfind("/auth", 0) == 0 && !Csrf::csrfExempt(path)) {
        const std::optional<std::string> cookie = Csrf::currentCsrf(request, m_config.secret);
        const std::string header(request["X-CSRF-Token"]);
        if (!cookie || header.empty() || !Csrf::verifyCsrfToken(header, m_config.secret) || header != *cookie)
            return writeMsg(403, "CSRF token missing or invalid", version);
    }
    return std::nullopt;
}

asio::awaitable<bool> authGateway::ServeHTTP(ProxyRequest& request, breviaTCPConn conn)
{
    Exchange ex{request, conn.tcp()->remoteIp(), {}};
    const std::string path = pathOf(request);
    const std::string clean = cleanPath(path);
    JsonResponse answer;
    if (clean != path) {
        const std::string_view t(request.target().data(), request.target().size());
        const size_t q = t.find('?');
        answer = JsonResponse(http::status::moved_permanently, request.version());
        answer.set(http::field::location, clean + (q == std::string_view::npos ? "" : std::string(t.substr(q))));
        answer.prepare_payload();
    } else if (const Route* route = match(path); !route) {
        answer = plainText(404, "404 page not found", request.version());
    } else {
        std::optional<JsonResponse> refused = route->csrf ? withCsrf(ex) : std::nullopt;
        if (refused) {
            answer = std::move(*refused);
        } else {
            answer = co_await (this->*(route->handler))(ex);
        }
    }
    for (const Cookies::SetCookie& c : ex.cookies)
        answer.insert(http::field::set_cookie, c.line());
    answer.keep_alive(request.keep_alive());
    auto [ec, n] = co_await http::async_write(conn, answer, asio::as_tuple(asio::use_awaitable));
    co_return !ec && request.keep_alive();
}

asio::awaitable<bool> authGateway::handleDashboardProxy(ProxyRequest& request, RequestBody& body, breviaTCPConn conn,
                                                        std::chrono::seconds overall)
{
    if (!m_dashboardApi) {
        JsonResponse answer = writeMsg(502, "bad upstream url", request.version());
        answer.keep_alive(request.keep_alive());
        auto [ec, n] = co_await http::async_write(conn, answer, asio::as_tuple(asio::use_awaitable));
        co_return !ec && request.keep_alive();
    }
    std::string token(request["Private-Token"]);
    if (token.empty())
        if (const std::shared_ptr<webSession> s = sessionFromRequest(request))
            token = s->Token;
    const std::string_view t(request.target().data(), request.target().size());
    constexpr std::string_view prefix = "/api/dashboard";
    request.target("/api/v1" + std::string(t.substr(t.rfind(prefix, 0) == 0 ? prefix.size() : 0)));
    const bool v6 = m_apiBase->host.find(':') != std::string::npos;
    request.set(http::field::host, (v6 ? "[" + m_apiBase->host + "]" : m_apiBase->host) + ":" + m_apiBase->port);
    if (!token.empty())
        request.set("Private-Token", token);
    co_return co_await m_dashboardApi->forward(request, body, conn, overall);
}

std::shared_ptr<webSession> authGateway::sessionFromRequest(const ProxyRequest& request)
{
    const std::optional<std::string> id = Cookies::first(request, "brevia.sid");
    return id ? m_sessions->get(*id) : nullptr;
}

bool authGateway::establishSession(Exchange& ex, bool remember, const std::string& token, const sessionUser& user)
{
    std::shared_ptr<webSession> s = m_sessions->regenerate(sessionFromRequest(ex.request));
    if (!s)
        return false;
    s->Token = token;
    s->UserID = user.ID;
    s->Email = user.Email;
    s->User = user;
    m_sessions->save(s);
    ex.cookies.push_back(Cookies::sessionCookie(s->ID, remember, m_config.secure));
    ex.cookies.push_back(Cookies::breviaSessionCookie(user.ID, token, remember, m_config.secure));
    return true;
}

} // namespace Gantry
