#pragma once

#include "reverse_proxy/BackendProxy.h"
#include "reverse_proxy/BreviaTCPConn.h"
#include "reverse_proxy/Cookies.h"
#include "reverse_proxy/JsonAnswer.h"
#include "reverse_proxy/MobileIdRegistry.h"
#include "reverse_proxy/ProxyRun.h"
#include "reverse_proxy/SessionStore.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Gantry {

// The web gateway of the public port: browser logins through the REST API turned into sessions
// (password, token, SAML, mobile sign-in), the session query, logout, and the dashboard's API
// calls forwarded with the session's token. It checks no password itself. Built once per run when
// the dashboard is served from files; its fields never change afterwards.
class authGateway
{
public:
    struct Config
    {
        std::string secret; // the key of the CSRF signatures
        bool secure = false; // TLS on: the cookies carry Secure
        std::string apiBase;
        std::string extURL;
        bool samlEnabled = false;
        std::string idpTargetURL;
        std::string spEntityID;
        std::string acsURL;
    };
    static constexpr size_t kMobileEntries = 10000;
    static constexpr std::chrono::seconds kMobileLifetime{600};
    // The answer, with 503, to a login or a new session that the full session table refuses.
    static constexpr const char* kSessionsFull = "Too many sessions; try again later";

    authGateway(std::shared_ptr<sessionStore> sessions, Config config, std::shared_ptr<ProxyRun> run,
                backendTimeouts timeouts, mobileIDRegistry::Clock clock = std::chrono::system_clock::now);

    // The "/auth/" and "/users/login/saml" routes; false when the connection cannot carry another request.
    boost::asio::awaitable<bool> ServeHTTP(ProxyRequest& request, breviaTCPConn conn);
    // "/api/dashboard..." forwarded to the REST API below "/api/v1", the body streamed as it comes.
    boost::asio::awaitable<bool> handleDashboardProxy(ProxyRequest& request, RequestBody& body, breviaTCPConn conn,
                                                      std::chrono::seconds overall);

    sessionStore& sessions() { return *m_sessions; }
    // The key of the CSRF tokens, which the dashboard's API calls may carry too.
    const std::string& csrfSecret() const { return m_config.secret; }

    // The body of a login request to the REST API; each key is sent only when set.
    struct LoginRequest
    {
        std::string Email;
        std::string Password;
        std::string Token;
        bool Remember = false;
    };

    // One request on its way through a route: the cookies its answer sets, gathered as it goes.
    struct Exchange
    {
        ProxyRequest& request;
        std::string clientIp;
        std::vector<Cookies::SetCookie> cookies;
    };

private:
    using Handler = boost::asio::awaitable<JsonResponse> (authGateway::*)(Exchange&);
    struct Route
    {
        std::string pattern;
        bool below; // the pattern ends in "/" and matches every path under it
        bool csrf;
        Handler handler;
    };
    void registerAuthRoutes();
    void registerSamlRoutes();
    void registerMobileRoutes();
    const Route* match(const std::string& path) const;
    std::optional<JsonResponse> withCsrf(Exchange& ex);

    boost::asio::awaitable<JsonResponse> handleLogin(Exchange& ex);
    boost::asio::awaitable<JsonResponse> handleToken(Exchange& ex);
    boost::asio::awaitable<JsonResponse> handleLogout(Exchange& ex);
    boost::asio::awaitable<JsonResponse> handleSession(Exchange& ex);
    boost::asio::awaitable<JsonResponse> handleSamlEnabled(Exchange& ex);
    boost::asio::awaitable<JsonResponse> handleSamlLogin(Exchange& ex);
    boost::asio::awaitable<JsonResponse> handleSamlCallback(Exchange& ex);
    boost::asio::awaitable<JsonResponse> handleMobileMint(Exchange& ex);
    boost::asio::awaitable<JsonResponse> handleAuthenticateMobileID(Exchange& ex);
    boost::asio::awaitable<JsonResponse> handleMobileIdPath(Exchange& ex);
    boost::asio::awaitable<JsonResponse> handleMobilePoll(Exchange& ex);
    boost::asio::awaitable<JsonResponse> handleMobileClaim(Exchange& ex);

    boost::asio::awaitable<JsonResponse> postUpstreamLogin(Exchange& ex, LoginRequest login);
    // A new logged-in session in place of the request's own, with its two cookies; false when the
    // session table is full.
    bool establishSession(Exchange& ex, bool remember, const std::string& token, const sessionUser& user);
    std::shared_ptr<webSession> sessionFromRequest(const ProxyRequest& request);

    std::shared_ptr<sessionStore> m_sessions;
    const Config m_config;
    const std::shared_ptr<ProxyRun> m_run;
    std::optional<BackendUrl> m_apiBase; // none when the API base is unusable
    std::unique_ptr<BackendProxy> m_dashboardApi;
    mobileIDRegistry m_mobile;
    std::vector<Route> m_routes;
};

} // namespace Gantry

namespace Gantry {
// The target unchanged when it is a safe local path, else "/".
std::string sanitizeRedirect(const std::string& path);
} // namespace Gantry
