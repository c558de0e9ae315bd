// The web gateway behind the proxy's public port, against a scripted REST API: CSRF protection,
// password and token logins, the session query, logout, the dashboard API and mobile sign-in.
#include "GatewayFixture.h"

#include <boost/json.hpp>

namespace {

namespace json = boost::json;

// A body that does not parse becomes a null value instead of an exception, so a comparison with a
// valid expected object fails as an ordinary mismatch. Comparing parsed values also ignores the
// order of object members, which comparing the strings would not.
json::value parse(const std::string& body)
{
    boost::system::error_code ec;
    json::value v = json::parse(body, ec);
    return ec ? json::value() : v;
}

// The member "extra" is there to be dropped: the login answers keep admin, email, id and name, and
// the session query shows only email and id.
const char* kUser = R"({"id":12,"email":"ann@brevia.test","name":"Ann","admin":true,"extra":1})";

// Follows one browser through the token's life: the refusal itself sets the cookie, the browser
// stores it, and the next post echoes it and gets through.
TEST_F(GatewayRoutes, StateChangingRequestWithoutTokenGetsOneAndPassesWithItEchoed)
{
    WebBrowser browser(proxy->port());
    // The origin is the proxy's own, so this refusal can come only from the token check.
    const auto refused = browser.request("POST", "/auth/logout", {}, {"http://proxy.test", false, {}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "{\"msg\":\"CSRF token missing or invalid\"}\n");
    EXPECT_EQ(refused.header("Content-Type"), "application/json");
    const std::string line = refused.cookieLine("brevia.csrf");
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.find("HttpOnly"), std::string::npos) << "page scripts read it";
    EXPECT_NE(line.find("; Path=/; SameSite=Lax"), std::string::npos) << line;
    // 65 is 32 characters, a dot and 32 more, the same shape the next test builds by hand for its
    // stale cookie.
    EXPECT_EQ(browser.cookie("brevia.csrf").size(), 65u);

    const auto passed = browser.post("/auth/logout");
    EXPECT_EQ(passed.status, 200);
    EXPECT_EQ(passed.body, "{\"msg\":\"Logged out\"}\n");
    EXPECT_TRUE(passed.cookieLine("brevia.csrf").empty()) << "a valid cookie is kept";
    // Both cookies are expired with Max-Age=0 although this browser had no session, so logout
    // cleans up the browser's side in either case.
    EXPECT_EQ(passed.cookieLine("BreviaSession"), "BreviaSession=; Path=/; Max-Age=0");
    EXPECT_EQ(passed.cookieLine("brevia.sid"), "brevia.sid=; Path=/; Max-Age=0");
    EXPECT_TRUE(api.requests().empty()) << "no session, no upstream logout";
}

TEST_F(GatewayRoutes, ForeignOrSignedElsewhereRequestsAreRefused)
{
    WebBrowser browser(proxy->port());
    // This GET fetches a CSRF cookie first. With a valid token in hand, the refusals below must
    // come from the origin check.
    browser.get("/auth/session");
    const auto foreign = browser.request("POST", "/auth/login", "{}", {"https://evil.example", true, {}});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, "{\"msg\":\"Cross-origin request blocked\"}\n");
    // An empty origin on a state-changing request is refused just like a foreign one, even with a
    // valid token.
    const auto noOrigin = browser.request("POST", "/auth/login", "{}", {"", true, {}});
    EXPECT_EQ(noOrigin.body, "{\"msg\":\"Cross-origin request blocked\"}\n");
    const auto otherPort = browser.request("POST", "/auth/login", "{}", {"https://proxy.test:9", true, {}});
    EXPECT_EQ(otherPort.body, "{\"msg\":\"Cross-origin request blocked\"}\n") << "the port is compared";
    // The proxy is reached over plain HTTP, yet an https origin of the same host passes: 443 and
    // 80 each count as the default port. The answer "email is required" comes from the login
    // handler, which shows that both guards let the request through.
    const auto tlsInFront = browser.request("POST", "/auth/login", "{}", {"https://proxy.test", true, {}});
    EXPECT_EQ(tlsInFront.body, "{\"msg\":\"email is required\"}\n") << "both on their scheme's default port";

    WebBrowser stale(proxy->port());
    // A token signed under another secret, as after a restart with a per-boot secret.
    const std::string random(32, 'x');
    // The value has the right length and the dot, 32 + 1 + 32, so the refusal depends on the
    // signature half and not on the shape.
    stale.setCookie("brevia.csrf", random + "." + std::string(32, 'y'));
    const auto refused = stale.post("/auth/login", "{}");
    EXPECT_EQ(refused.body, "{\"msg\":\"CSRF token missing or invalid\"}\n");
    EXPECT_FALSE(refused.cookieLine("brevia.csrf").empty()) << "its answer carries a new one";
    // The browser kept the cookie from the refusal, so one retry is enough and no separate GET is
    // needed.
    EXPECT_EQ(stale.post("/auth/login", "{}").body, "{\"msg\":\"email is required\"}\n");

    // A foreign origin and no token would give 403 if the guards applied. Method names are
    // case-sensitive, so "post" skips the guards and the handler then turns it away as a method it
    // does not accept.
    const auto lowerCase = browser.request("post", "/auth/login", {}, {"https://evil.example", false, {}});
    EXPECT_EQ(lowerCase.status, 405) << "\"post\" is not state-changing";
}

// Covers the checks made on a login body before anything is sent upstream.
TEST_F(GatewayRoutes, LoginAnswersTable)
{
    WebBrowser browser(proxy->port());
    // Besides checking the 405, this GET gives the browser the CSRF cookie that the posts in the
    // loop need; without it each of them would get 403.
    const auto wrongMethod = browser.get("/auth/login");
    EXPECT_EQ(wrongMethod.status, 405);
    EXPECT_EQ(wrongMethod.body, "{\"msg\":\"method not allowed\"}\n");
    EXPECT_FALSE(wrongMethod.cookieLine("brevia.csrf").empty());
    // A member of the wrong type counts as invalid JSON, just like an empty body or an array, and
    // this comes before the check for missing members: {"remember":"yes"} is reported as invalid,
    // not as lacking a token.
    const struct
    {
        const char* route;
        const char* body;
        int status;
        const char* answer;
    } cases[] = {
        {"/auth/login", "", 400, "{\"msg\":\"invalid JSON body\"}\n"},
        {"/auth/login", "[1]", 400, "{\"msg\":\"invalid JSON body\"}\n"},
        {"/auth/login", "{\"email\":5}", 400, "{\"msg\":\"invalid JSON body\"}\n"},
        {"/auth/login", "{\"email\":\"a@b\"}", 400, "{\"msg\":\"password is required\"}\n"},
        {"/auth/login", "{\"password\":\"p\"}", 400, "{\"msg\":\"email is required\"}\n"},
        {"/auth/token", "{}", 400, "{\"msg\":\"token is required\"}\n"},
        {"/auth/token", "{\"remember\":\"yes\"}", 400, "{\"msg\":\"invalid JSON body\"}\n"},
    };
    for (const auto& c : cases) {
        const auto a = browser.post(c.route, c.body);
        EXPECT_EQ(a.status, c.status) << c.route << " " << c.body;
        EXPECT_EQ(a.body, c.answer) << c.route << " " << c.body;
    }
    // Each bad body was answered by the gateway itself, so the REST API saw no request at all.
    EXPECT_TRUE(api.requests().empty());
}

TEST_F(GatewayRoutes, RefusedOrMalformedUpstreamLoginsMakeNoSession)
{
    WebBrowser browser(proxy->port());
    browser.get("/auth/session");
    api.on("/api/v1/users/login", [](const ScriptedApi::Request&) {
        return ScriptedApi::Reply{401, "{\"msg\":\"Invalid username or password.\",\"code\":3}"};
    });
    const auto refused = browser.post("/auth/login", R"({"email":"a@b","password":"bad"})");
    EXPECT_EQ(refused.status, 401);
    // The upstream body arrives unchanged, with its "code" member and without the newline that
    // ends the gateway's own answers.
    EXPECT_EQ(refused.body, "{\"msg\":\"Invalid username or password.\",\"code\":3}");
    EXPECT_EQ(refused.header("Content-Type"), "application/json");
    // The browser already holds a valid CSRF cookie, so any cookie set here would belong to a
    // session that must not exist.
    EXPECT_TRUE(refused.setCookies.empty());

    // Takes the place of the 401 reply above. A 200 without a token is not a login, so the gateway
    // must answer 502 and not create a session.
    api.on("/api/v1/users/login", [](const ScriptedApi::Request&) { return ScriptedApi::Reply{200, "{\"user\":{}}"}; });
    const auto malformed = browser.post("/auth/token", R"({"token":"t"})");
    EXPECT_EQ(malformed.status, 502);
    EXPECT_EQ(malformed.body, "{\"msg\":\"Upstream returned a malformed login response.\"}\n");
    EXPECT_TRUE(malformed.setCookies.empty());
    EXPECT_TRUE(browser.cookie("brevia.sid").empty());
}

TEST_F(GatewayRoutes, LoginReplacesTheSessionAndTheSessionQueryShowsIt)
{
    api.on("/api/v1/users/login", [](const ScriptedApi::Request&) {
        return ScriptedApi::Reply{200, std::string(R"({"token":"tok-1","user":)") + kUser + "}"};
    });
    WebBrowser browser(proxy->port());
    // The mint starts a session without a login, which gives the test an old id that the login
    // must replace.
    const auto mint = browser.get("/auth/mobile-id"); // an anonymous session first
    const std::string anonymousId = browser.cookie("brevia.sid");
    ASSERT_EQ(anonymousId.size(), 32u);
    EXPECT_EQ(parse(browser.get("/auth/session").body), parse(R"({"authenticated":false,"user":null})"));

    const auto login = browser.post("/auth/login", R"({"email":"ann@brevia.test","password":"pw","remember":true})");
    EXPECT_EQ(login.status, 200);
    // The text is compared exactly, so this also fixes the order of the members and the closing
    // newline.
    EXPECT_EQ(login.body,
              "{\"token\":\"tok-1\",\"user\":{\"admin\":true,\"email\":\"ann@brevia.test\",\"id\":12,\"name\":\"Ann\"}}\n");
    EXPECT_NE(browser.cookie("brevia.sid"), anonymousId);
    // 1209600 seconds is 14 days, the lifetime that "remember":true asks for; the token login test
    // gets 86400, one day, without it.
    EXPECT_NE(login.cookieLine("brevia.sid").find("Max-Age=1209600; HttpOnly; SameSite=Lax"), std::string::npos);
    EXPECT_NE(login.cookieLine("BreviaSession").find("Max-Age=1209600"), std::string::npos);

    // Exactly one request: neither the mint nor the session queries went upstream.
    ASSERT_EQ(api.requests().size(), 1u);
    const ScriptedApi::Request up = api.requests()[0];
    EXPECT_EQ(up.method, "POST");
    EXPECT_EQ(up.target, "/api/v1/users/login");
    EXPECT_EQ(up.headers.at("content-type"), "application/json");
    EXPECT_EQ(up.headers.at("x-forwarded-for"), "127.0.0.1");
    EXPECT_EQ(parse(up.body), parse(R"({"email":"ann@brevia.test","password":"pw","remember":true})"));

    EXPECT_EQ(browser.get("/auth/session").body,
              "{\"authenticated\":true,\"token\":\"tok-1\",\"user\":{\"email\":\"ann@brevia.test\",\"id\":12}}\n");
    WebBrowser replay(proxy->port());
    replay.setCookie("brevia.sid", anonymousId);
    EXPECT_EQ(parse(replay.get("/auth/session").body), parse(R"({"authenticated":false,"user":null})"))
        << "the id from before the login names no session";

    // The upstream logout fails on purpose. The browser must still get its 200, and the session
    // must still end.
    api.on("/api/v1/users/logout", [](const ScriptedApi::Request&) { return ScriptedApi::Reply{500, "{}"}; });
    EXPECT_EQ(browser.post("/auth/logout").status, 200);
    // Waits for the logout to arrive before reading it, so the test does not rely on it having
    // reached the API by the time the browser was answered.
    ASSERT_TRUE(api.waitForRequests(2));
    EXPECT_EQ(api.requests()[1].target, "/api/v1/users/logout");
    EXPECT_EQ(api.requests()[1].headers.at("private-token"), "tok-1");
    EXPECT_TRUE(api.requests()[1].body.empty());
    // Logout removed the cookie from the browser, so the id is put back by hand: "brevia.sid=" is
    // 11 characters and the id the next 32. The query then shows that the session is gone on the
    // server, not just in the browser.
    browser.setCookie("brevia.sid", login.cookieLine("brevia.sid").substr(11, 32));
    EXPECT_EQ(parse(browser.get("/auth/session").body), parse(R"({"authenticated":false,"user":null})"));
}

TEST_F(GatewayRoutes, TokenLoginSendsOnlyTheTokenAndAnUnrememberedSession)
{
    api.on("/api/v1/users/login", [](const ScriptedApi::Request&) {
        return ScriptedApi::Reply{200, std::string(R"({"token":"tok-2","user":)") + kUser + "}"};
    });
    WebBrowser browser(proxy->port());
    browser.get("/auth/session");
    const auto login = browser.post("/auth/token", R"({"token":"api-token","email":"x@y","password":"z"})");
    EXPECT_EQ(login.status, 200);
    // The email and password in the browser's body are left out; the upstream gets the token
    // alone.
    EXPECT_EQ(api.requests().at(0).body, R"({"token":"api-token"})");
    EXPECT_NE(login.cookieLine("brevia.sid").find("Max-Age=86400"), std::string::npos);
    // Without Max-Age a browser keeps the cookie only until it closes, while "brevia.sid" above
    // still carries a limit of one day.
    EXPECT_EQ(login.cookieLine("BreviaSession").find("Max-Age"), std::string::npos);
}

TEST_F(GatewayRoutes, DashboardApiReachesTheRestApiBelowV1WithTheSessionsToken)
{
    api.on("/api/v1/users/login", [](const ScriptedApi::Request&) {
        return ScriptedApi::Reply{200, std::string(R"({"token":"tok-3","user":)") + kUser + "}"};
    });
    api.on("/api/v1/users?", [](const ScriptedApi::Request&) { return ScriptedApi::Reply{200, "[1,2]"}; });
    WebBrowser browser(proxy->port());
    browser.get("/auth/session");
    browser.post("/auth/login", R"({"email":"a@b","password":"p"})");
    const auto listed = browser.get("/api/dashboard/users?x=1");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body, "[1,2]");
    // The browser is logged in and also sends a Private-Token of its own. That header must win
    // over the session's "tok-3".
    const auto own = browser.request("GET", "/api/dashboard/users?x=2", {}, {"", false, {"Private-Token: mine"}});
    EXPECT_EQ(own.status, 200);
    WebBrowser anonymous(proxy->port());
    anonymous.get("/api/dashboard");
    // The four are the login, the two user lists and the anonymous call, so indexes 1 to 3 below
    // are the dashboard requests in the order they were sent.
    ASSERT_TRUE(api.waitForRequests(4));
    const auto requests = api.requests();
    EXPECT_EQ(requests[1].target, "/api/v1/users?x=1");
    EXPECT_EQ(requests[1].headers.at("private-token"), "tok-3");
    // The Host header names the REST API's own address, not the host the browser asked for.
    EXPECT_EQ(requests[1].headers.at("host"), "127.0.0.1:" + std::to_string(api.port()));
    EXPECT_EQ(requests[2].headers.at("private-token"), "mine");
    EXPECT_EQ(requests[3].target, "/api/v1");
    EXPECT_EQ(requests[3].headers.count("private-token"), 0u);
}

TEST_F(GatewayRoutes, UnknownAndUncleanPaths)
{
    WebBrowser browser(proxy->port());
    const auto unknown = browser.get("/auth/nothing");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "404 page not found\n");
    EXPECT_EQ(unknown.header("Content-Type"), "text/plain; charset=utf-8");
    // A path with a doubled slash or a ".." is redirected to its clean form instead of being
    // served, and the query string survives the redirect.
    const auto unclean = browser.get("/auth//session?a=1");
    EXPECT_EQ(unclean.status, 301);
    EXPECT_EQ(unclean.header("Location"), "/auth/session?a=1");
    EXPECT_EQ(browser.get("/auth/x/../session").header("Location"), "/auth/session");
    EXPECT_EQ(browser.get("/auth").status, 200) << "the dashboard's index";
}

// One browser mints an id and waits, a second logs in and deposits a login under that id, and the
// first claims it. A third shows that knowing the id is not enough without the session that minted
// it.
TEST_F(GatewayRoutes, MobileSignInFromTwoBrowsers)
{
    api.on("/api/v1/users/login", [](const ScriptedApi::Request&) {
        return ScriptedApi::Reply{200, std::string(R"({"token":"tok-phone","user":)") + kUser + "}"};
    });
    WebBrowser waiting(proxy->port());
    const auto minted = waiting.get("/auth/mobile-id");
    ASSERT_EQ(minted.status, 200);
    EXPECT_FALSE(minted.cookieLine("brevia.sid").empty());
    EXPECT_FALSE(minted.cookieLine("brevia.csrf").empty());
    const std::string id = parse(minted.body).at("mobileId").as_string().c_str();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string oldSid = waiting.cookie("brevia.sid");

    EXPECT_EQ(waiting.get("/auth/mobile-id/" + id + "/poll").status, 204);
    // Claiming too early gives 409 but does not use up the id, since the same id is claimed
    // successfully further down.
    const auto early = waiting.post("/auth/mobile-id/" + id + "/claim");
    EXPECT_EQ(early.status, 409);
    EXPECT_EQ(early.body, "{\"msg\":\"No deposit is ready yet\"}\n");

    WebBrowser approving(proxy->port());
    // Fetches the CSRF cookie, so that the 401 below is about the missing login and not a 403 from
    // the token check.
    approving.get("/auth/session");
    const auto anonymousDeposit = approving.post("/auth/authenticate-mobile-id", "{\"id\":\"" + id + "\"}");
    EXPECT_EQ(anonymousDeposit.status, 401);
    EXPECT_EQ(anonymousDeposit.body, "{\"msg\":\"Authentication required\"}\n");
    approving.post("/auth/login", R"({"email":"ann@brevia.test","password":"p"})");
    EXPECT_EQ(approving.post("/auth/authenticate-mobile-id", "{}").body, "{\"msg\":\"id is required\"}\n");
    EXPECT_EQ(approving.post("/auth/authenticate-mobile-id", R"({"id":"0123"})").status, 404);
    const auto deposited = approving.post("/auth/authenticate-mobile-id", "{\"id\":\"" + id + "\"}");
    EXPECT_EQ(deposited.status, 200);
    EXPECT_EQ(deposited.body, "{\"msg\":\"ok\"}\n");

    WebBrowser stranger(proxy->port());
    stranger.get("/auth/session");
    EXPECT_EQ(stranger.get("/auth/mobile-id/" + id + "/poll").body, "{\"msg\":\"mobile id is unknown or has expired\"}\n");
    // The deposit is ready by now, yet a foreign session gets the same 404 as for an unknown id.
    // The attempt must also leave the deposit in place for the browser that is waiting.
    EXPECT_EQ(stranger.post("/auth/mobile-id/" + id + "/claim").status, 404);

    const auto ready = waiting.get("/auth/mobile-id/" + id + "/poll");
    EXPECT_EQ(ready.status, 200);
    EXPECT_EQ(ready.body, "{\"ready\":true}\n");
    // The claiming browser chooses its own "remember", independent of the approving one, which
    // logged in without it.
    const auto claimed = waiting.post("/auth/mobile-id/" + id + "/claim", R"({"remember":true})");
    EXPECT_EQ(claimed.status, 200);
    EXPECT_EQ(claimed.body,
              "{\"token\":\"tok-phone\",\"user\":{\"admin\":true,\"email\":\"ann@brevia.test\",\"id\":12,\"name\":\"Ann\"}}\n");
    EXPECT_NE(claimed.cookieLine("brevia.sid").find("Max-Age=1209600"), std::string::npos);
    // Claiming is a login, so the session gets a new id here too.
    EXPECT_NE(waiting.cookie("brevia.sid"), oldSid);
    EXPECT_EQ(waiting.get("/auth/session").body,
              "{\"authenticated\":true,\"token\":\"tok-phone\",\"user\":{\"email\":\"ann@brevia.test\",\"id\":12}}\n");
    // A deposit can be claimed once; afterwards the id is unknown, even to the browser that
    // claimed it.
    EXPECT_EQ(waiting.post("/auth/mobile-id/" + id + "/claim").status, 404);

    // All of these are sent as GET. An id containing a slash is refused with 400, while an empty
    // id before "/claim" leaves a doubled slash and is redirected before any handler sees it.
    const struct
    {
        std::string path;
        int status;
        const char* body;
    } paths[] = {
        {"/auth/mobile-id/a/b/poll", 400, "{\"msg\":\"mobile id required\"}\n"},
        {"/auth/mobile-id//claim", 301, ""},
        {"/auth/mobile-id/" + id, 404, "{\"msg\":\"No handler for this auth endpoint.\"}\n"},
        {"/auth/mobile-id/", 404, "{\"msg\":\"No handler for this auth endpoint.\"}\n"},
    };
    for (const auto& p : paths) {
        const auto a = waiting.get(p.path);
        EXPECT_EQ(a.status, p.status) << p.path;
        // An empty expected body means that the body is not checked, as for the redirect.
        if (*p.body) {
            EXPECT_EQ(a.body, p.body) << p.path;
        }
    }
}

} // namespace
