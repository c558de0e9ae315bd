// The password, token, logout and session routes of the web gateway.
#include "reverse_proxy/AuthGateway.h"

#include "reverse_proxy/UpstreamClient.h"

#include <boost/json.hpp>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;
using LoginFields = authGateway::LoginRequest;

namespace {

bool isPost(const ProxyRequest& request)
{
    return request.method_string() == "POST";
}

std::optional<json::value> parseBody(const std::string& body)
{
    boost::system::error_code ec;
    json::value v = json::parse(body, ec);
    if (ec)
        return std::nullopt;
    return v;
}

// A text field that may be absent or null; none for any other type.
bool readText(const json::object& o, const char* key, std::string& into)
{
    const json::value* v = o.if_contains(key);
    if (!v || v->is_null())
        return true;
    if (!v->is_string())
        return false;
    into = std::string(v->as_string());
    return true;
}

bool readFlag(const json::object& o, const char* key, bool& into)
{
    const json::value* v = o.if_contains(key);
    if (!v || v->is_null())
        return true;
    if (!v->is_bool())
        return false;
    into = v->as_bool();
    return true;
}

} // namespace

void authGateway::registerAuthRoutes()
{
    m_routes.push_back({"/auth/login", false, true, &authGateway::handleLogin});
    m_routes.push_back({"/auth/token", false, true, &authGateway::handleToken});
    m_routes.push_back({"/auth/logout", false, true, &authGateway::handleLogout});
    m_routes.push_back({"/auth/session", false, true, &authGateway::handleSession});
}

namespace {

std::optional<json::object> decodeObject(const std::string& body)
{
    const std::optional<json::value> v = parseBody(body);
    if (!v)
        return std::nullopt;
    if (v->is_null())
        return json::object{};
    if (!v->is_object())
        return std::nullopt;
    return v->as_object();
}

// The body of a login request; none when it is not one JSON object of the right field types.
std::optional<LoginFields> decodeLogin(const std::string& body)
{
    const std::optional<json::object> o = decodeObject(body);
    LoginFields login;
    if (!o || !readText(*o, "email", login.Email) || !readText(*o, "password", login.Password) ||
        !readText(*o, "token", login.Token) || !readFlag(*o, "remember", login.Remember))
        return std::nullopt;
    return login;
}

} // namespace

asio::awaitable<JsonResponse> authGateway::handleLogin(Exchange& ex)
{
    const unsigned version = ex.request.version();
    if (!isPost(ex.request))
        co_return writeMsg(405, "method not allowed", version);
    std::optional<LoginFields> login = decodeLogin(ex.request.body());
    if (!login)
        co_return writeMsg(400, "invalid JSON body", version);
    if (login->Email.empty())
        co_return writeMsg(400, "email is required", version);
    if (login->Password.empty())
        co_return writeMsg(400, "password is required", version);
    login->Token.clear();
    co_return co_await postUpstreamLogin(ex, std::move(*login));
}

asio::awaitable<JsonResponse> authGateway::handleToken(Exchange& ex)
{
    const unsigned version = ex.request.version();
    if (!isPost(ex.request))
        co_return writeMsg(405, "method not allowed", version);
    std::optional<LoginFields> login = decodeLogin(ex.request.body());
    if (!login)
        co_return writeMsg(400, "invalid JSON body", version);
    if (login->Token.empty())
        co_return writeMsg(400, "token is required", version);
    login->Email.clear();
    login->Password.clear();
    co_return co_await postUpstreamLogin(ex, std::move(*login));
}

asio::awaitable<JsonResponse> authGateway::postUpstreamLogin(Exchange& ex, LoginFields login)
{
    const unsigned version = ex.request.version();
    if (!m_apiBase)
        co_return writeMsg(502, "Failed to build upstream request", version);
    // Checked first, so that a full table does not cost a token that no session would keep.
    if (!m_sessions->hasRoomForLogin(sessionFromRequest(ex.request)))
        co_return writeMsg(503, kSessionsFull, version);
    json::object body;
    if (!login.Email.empty())
        body["email"] = login.Email;
    if (!login.Password.empty())
        body["password"] = login.Password;
    if (!login.Token.empty())
        body["token"] = login.Token;
    if (login.Remember)
        body["remember"] = true;
    const UpstreamHeaders headers{{"Content-Type", "application/json"}};
    const UpstreamAnswer answer = co_await upstreamCall(*m_apiBase, http::verb::post, "/api/v1/users/login", headers,
                                                        json::serialize(body), ex.clientIp);
    if (!answer.error.empty())
        co_return writeMsg(502, "Failed to connect to upstream server: " + answer.error, version);
    if (answer.status < 200 || answer.status > 299) {
        JsonResponse passed(http::int_to_status(answer.status), version);
        passed.set(http::field::content_type, "application/json");
        if (!answer.retryAfter.empty())
            passed.set(http::field::retry_after, answer.retryAfter);
        passed.body() = answer.body;
        passed.prepare_payload();
        co_return passed;
    }
    const std::optional<json::object> o = decodeObject(answer.body);
    std::string token;
    std::optional<sessionUser> user;
    if (o && readText(*o, "token", token))
        user = sessionUser::fromJson(o->contains("user") ? o->at("user") : json::value());
    if (!user || token.empty())
        co_return writeMsg(502, "Upstream returned a malformed login response.", version);
    if (!establishSession(ex, login.Remember, token, *user))
        co_return writeMsg(503, kSessionsFull, version);
    co_return writeJSON(200, json::object{{"token", token}, {"user", user->toJson()}}, version);
}

asio::awaitable<JsonResponse> authGateway::handleLogout(Exchange& ex)
{
    const std::shared_ptr<webSession> s = sessionFromRequest(ex.request);
    if (s && s->loggedIn()) {
        if (m_apiBase) {
            // Its outcome does not matter: the browser's session ends either way.
            const UpstreamHeaders headers{{"Private-Token", s->Token}};
            co_await upstreamCall(*m_apiBase, http::verb::post, "/api/v1/users/logout", headers, {}, ex.clientIp);
        }
        m_sessions->destroy(s->ID);
    }
    ex.cookies.push_back(Cookies::clearing("BreviaSession"));
    ex.cookies.push_back(Cookies::clearing("brevia.sid"));
    co_return writeMsg(200, "Logged out", ex.request.version());
}

asio::awaitable<JsonResponse> authGateway::handleSession(Exchange& ex)
{
    const unsigned version = ex.request.version();
    const std::shared_ptr<webSession> s = sessionFromRequest(ex.request);
    if (!s || !s->loggedIn())
        co_return writeJSON(200, json::object{{"authenticated", false}, {"user", nullptr}}, version);
    if (s->ShareMode)
        co_return writeJSON(200,
                            json::object{{"authenticated", true},
                                         {"shareCanvasId", s->ShareCanvasID},
                                         {"shareMode", true},
                                         {"token", s->Token},
                                         {"user", json::object{{"email", "share-link@brevia.invalid"},
                                                               {"id", 0},
                                                               {"name", "Share Link"}}}},
                            version);
    co_return writeJSON(200,
                        json::object{{"authenticated", true},
                                     {"token", s->Token},
                                     {"user", json::object{{"email", s->Email}, {"id", s->UserID}}}},
                        version);
}

} // namespace Gantry
