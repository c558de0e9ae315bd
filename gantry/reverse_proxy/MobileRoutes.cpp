// Mobile sign-in: a waiting browser mints an id, an approving session deposits its login on it,
// and the waiting browser polls and claims it.
#include "reverse_proxy/AuthGateway.h"

#include <boost/json.hpp>

namespace Gantry {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

constexpr std::string_view kPrefix = "/auth/mobile-id/";

std::string pathOf(const ProxyRequest& request)
{
    const std::string_view t(request.target().data(), request.target().size());
    return std::string(t.substr(0, t.find('?')));
}

bool endsWith(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The id between the prefix and the suffix; empty when it spans more than one path segment.
std::string mobileIdOf(const std::string& path, std::string_view suffix)
{
    std::string_view id(path);
    if (id.rfind(kPrefix, 0) == 0)
        id.remove_prefix(kPrefix.size());
    if (endsWith(id, suffix))
        id.remove_suffix(suffix.size());
    return id.find('/') == std::string_view::npos ? std::string(id) : std::string();
}

std::optional<json::object> objectOf(const std::string& body)
{
    boost::system::error_code ec;
    json::value v = json::parse(body, ec);
    if (ec || !v.is_object())
        return std::nullopt;
    return v.as_object();
}

} // namespace

void authGateway::registerMobileRoutes()
{
    m_routes.push_back({"/auth/mobile-id", false, true, &authGateway::handleMobileMint});
    m_routes.push_back({"/auth/authenticate-mobile-id", false, true, &authGateway::handleAuthenticateMobileID});
    m_routes.push_back({std::string(kPrefix), true, true, &authGateway::handleMobileIdPath});
}

asio::awaitable<JsonResponse> authGateway::handleMobileMint(Exchange& ex)
{
    // A browser without a session gets one only with its id: a refused mint leaves nothing behind.
    std::shared_ptr<webSession> s = sessionFromRequest(ex.request);
    const bool fresh = !s;
    if (fresh)
        s = m_sessions->create();
    const std::string group = sessionStore::addressGroup(ex.clientIp);
    if (fresh && !m_sessions->saveAnonymous(s, group))
        co_return writeMsg(503, kSessionsFull, ex.request.version());
    const std::optional<std::string> id = m_mobile.mint(s->ID, group);
    if (!id) {
        if (fresh)
            m_sessions->destroy(s->ID);
        co_return writeMsg(503, "Mobile sign-in is busy; try again shortly", ex.request.version());
    }
    if (fresh)
        ex.cookies.push_back(Cookies::sessionCookie(s->ID, false, m_config.secure));
    co_return writeJSON(200, json::object{{"mobileId", *id}}, ex.request.version());
}

asio::awaitable<JsonResponse> authGateway::handleAuthenticateMobileID(Exchange& ex)
{
    const unsigned version = ex.request.version();
    const std::shared_ptr<webSession> s = sessionFromRequest(ex.request);
    if (!s || !s->loggedIn())
        co_return writeMsg(401, "Authentication required", version);
    const std::optional<json::object> o = objectOf(ex.request.body());
    const json::value* id = o ? o->if_contains("id") : nullptr;
    if (!id || !id->is_string() || id->as_string().empty())
        co_return writeMsg(400, "id is required", version);
    if (!m_mobile.setDeposit(std::string(id->as_string()), s->Token, s->User))
        co_return writeMsg(404, "mobile id is unknown or has expired", version);
    co_return writeMsg(200, "ok", version);
}

asio::awaitable<JsonResponse> authGateway::handleMobileIdPath(Exchange& ex)
{
    const std::string path = pathOf(ex.request);
    if (endsWith(path, "/poll")) {
        co_return co_await handleMobilePoll(ex);
    }
    if (endsWith(path, "/claim")) {
        co_return co_await handleMobileClaim(ex);
    }
    co_return writeMsg(404, "No handler for this auth endpoint.", ex.request.version());
}

asio::awaitable<JsonResponse> authGateway::handleMobilePoll(Exchange& ex)
{
    const unsigned version = ex.request.version();
    const std::string id = mobileIdOf(pathOf(ex.request), "/poll");
    if (id.empty())
        co_return writeMsg(400, "mobile id required", version);
    const std::shared_ptr<webSession> s = sessionFromRequest(ex.request);
    if (!s || !m_mobile.isOwner(id, s->ID))
        co_return writeMsg(404, "mobile id is unknown or has expired", version);
    if (m_mobile.hasDeposit(id, s->ID))
        co_return writeJSON(200, json::object{{"ready", true}}, version);
    JsonResponse empty(boost::beast::http::status::no_content, version);
    empty.prepare_payload();
    co_return empty;
}

asio::awaitable<JsonResponse> authGateway::handleMobileClaim(Exchange& ex)
{
    const unsigned version = ex.request.version();
    const std::string id = mobileIdOf(pathOf(ex.request), "/claim");
    if (id.empty())
        co_return writeMsg(400, "mobile id required", version);
    const std::shared_ptr<webSession> s = sessionFromRequest(ex.request);
    if (!s || !m_mobile.isOwner(id, s->ID))
        co_return writeMsg(404, "mobile id is unknown or has expired", version);
    bool remember = false;
    if (const std::optional<json::object> o = objectOf(ex.request.body()))
        if (const json::value* r = o->if_contains("remember"); r && r->is_bool())
            remember = r->as_bool();
    const std::optional<mobileIDRegistry::depositPayload> deposit = m_mobile.consumeDeposit(id, s->ID);
    if (!deposit)
        co_return writeMsg(409, "No deposit is ready yet", version);
    if (!establishSession(ex, remember, deposit->Token, deposit->User))
        co_return writeMsg(503, kSessionsFull, version);
    co_return writeJSON(200, json::object{{"token", deposit->Token}, {"user", deposit->User.toJson()}}, version);
}

} // namespace Gantry
