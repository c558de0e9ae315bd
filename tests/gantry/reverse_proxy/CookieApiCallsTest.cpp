// State-changing API calls that a browser's session cookie authenticates, through the proxy's public
// port: they pass from a page of the same origin (port included) or with the page's CSRF token, and
// are refused from any other page, another port of the same host too; a call with its own
// Private-Token is not the browser's and passes. The gateway's origin check compares ports as well.
#include "GatewayFixture.h"

namespace {

const char* kUser = R"({"id":12,"email":"ann@brevia.test","name":"Ann","admin":false})";

class CookieApiCalls : public GatewayRoutes
{
protected:
    // The handlers are registered before the base class sets up the rest, so they are in place
    // before the first request.
    void SetUp() override
    {
        api.on("/api/v1/users/login", [](const ScriptedApi::Request&) {
            return ScriptedApi::Reply{200, std::string(R"({"token":"tok-ann","user":)") + kUser + "}"};
        });
        // Also answers the calls to "/api/v1/canvases/c1" and those the dashboard API passes on.
        // It gives 201 even to a GET, so that status in a case shows that the answer came from
        // here and not from the proxy.
        api.on("/api/v1/canvases", [](const ScriptedApi::Request&) {
            return ScriptedApi::Reply{201, R"({"id":"c1"})"};
        });
        GatewayRoutes::SetUp();
    }
    // The REST front end's address is the scripted API too, so that "/api/v1" calls reach it.
    std::string extraSettings() const override { return R"("RestapiPort":)" + std::to_string(api.port()); }

    // A browser with a logged-in session: "brevia.sid", "BreviaSession" and "brevia.csrf".
    WebBrowser loggedIn()
    {
        // The session is asked for first, so the browser already holds the page's cookies when it
        // posts the login.
        WebBrowser browser(proxy->port());
        browser.get("/auth/session");
        EXPECT_EQ(browser.post("/auth/login", R"({"email":"ann@brevia.test","password":"pw"})").status, 200);
        EXPECT_FALSE(browser.cookie("BreviaSession").empty());
        return browser;
    }
};

TEST_F(CookieApiCalls, OnlyThePagesOfThisOriginActWithTheSessionCookie)
{
    const struct
    {
        const char* name;
        const char* method;
        const char* path;
        // Empty stands for a request without an Origin header.
        const char* origin;
        bool csrfHeader;
        bool cookies;
        // Null adds no header.
        const char* extraHeader;
        // 403 is the proxy's own refusal, 201 the scripted API's answer.
        int status;
    } cases[] = {
        {"another site", "POST", "/api/v1/canvases", "http://evil.example", false, true, nullptr, 403},
        {"another port of this host", "POST", "/api/v1/canvases", "http://proxy.test:8080", false, true, nullptr, 403},
        {"another port, written as the scheme's", "POST", "/api/v1/canvases", "http://proxy.test:443", false, true, nullptr, 403},
        {"https in front, default ports", "POST", "/api/v1/canvases", "https://proxy.test", false, true, nullptr, 201},
        {"the same origin", "POST", "/api/v1/canvases", "http://proxy.test", false, true, nullptr, 201},
        {"the same origin, port written", "DELETE", "/api/v1/canvases/c1", "http://proxy.test:80", false, true, nullptr, 201},
        {"no origin, the page's token", "POST", "/api/v1/canvases", "", true, true, nullptr, 201},
        {"no origin, no token", "PATCH", "/api/v1/canvases/c1", "", false, true, nullptr, 403},
        {"another site with the page's token", "POST", "/api/v1/canvases", "http://evil.example", true, true, nullptr, 201},
        {"another site, its own token", "POST", "/api/v1/canvases", "http://evil.example", false, true,
         "Private-Token: tok-other", 201},
        {"another site, no cookie", "POST", "/api/v1/canvases", "http://evil.example", false, false, nullptr, 201},
        {"another site reading", "GET", "/api/v1/canvases", "http://evil.example", false, true, nullptr, 201},
        {"the dashboard API from another site", "POST", "/api/dashboard/canvases", "http://evil.example", false, true,
         nullptr, 403},
        {"the dashboard API from this origin", "POST", "/api/dashboard/canvases", "http://proxy.test", false, true,
         nullptr, 201},
        {"a logout from another port", "POST", "/auth/logout", "http://proxy.test:1", true, true, nullptr, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new browser for each case, so no cookie or token is carried over from the one before.
        WebBrowser browser = c.cookies ? loggedIn() : WebBrowser(proxy->port());
        WebBrowser::Options options;
        options.origin = c.origin;
        options.csrfHeader = c.csrfHeader;
        // A type that a plain HTML form can send to another site without a preflight request, so
        // the browser itself would not hold the call back.
        options.contentType = "text/plain";
        if (c.extraHeader)
            options.extraHeaders.push_back(c.extraHeader);
        // Taken after loggedIn(), because the login is itself a request to the scripted API.
        const size_t before = api.requests().size();
        const auto answer = browser.request(c.method, c.path, "x=1", options);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.status == 403) {
            EXPECT_EQ(answer.body, "{\"msg\":\"Cross-origin request blocked\"}\n");
            EXPECT_EQ(api.requests().size(), before) << "nothing reached the REST API";
        } else {
            ASSERT_EQ(api.requests().size(), before + 1);
            EXPECT_EQ(api.requests().back().body, "x=1");
        }
    }
}

TEST_F(CookieApiCalls, ARefusedCallKeepsTheConnectionForTheNextRequest)
{
    WebBrowser browser = loggedIn();
    // The raw client below keeps no cookies, so the session's are copied from the browser by hand.
    const std::string cookies = "BreviaSession=" + browser.cookie("BreviaSession") + "; brevia.sid=" + browser.cookie("brevia.sid");
    TcpClient client("127.0.0.1", proxy->port());
    const std::string body = "name=forged";
    // Both requests go out in one write. If the proxy refused the POST without reading its body,
    // "name=forged" would be taken for the start of the next request line.
    client.send("POST /api/v1/canvases HTTP/1.1\r\nHost: proxy.test\r\nOrigin: http://evil.example\r\nCookie: " + cookies +
                "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
                "GET /api/v1/canvases HTTP/1.1\r\nHost: proxy.test\r\nConnection: close\r\n\r\n");
    // Comes to an end because the second request asks for the connection to be closed.
    const std::string answers = client.readToEnd();
    EXPECT_EQ(answers.rfind("HTTP/1.1 403", 0), 0u) << answers;
    // The search starts at 12, just past the "HTTP/1.1 403" of the first answer.
    EXPECT_NE(answers.find("HTTP/1.1 201", 12), std::string::npos) << "the body was read, the next request served";
    // The browser's GET of "/auth/session" is not among them: the proxy answers that one without
    // asking the API.
    ASSERT_EQ(api.requests().size(), 2u) << "the login and the GET";
    EXPECT_EQ(api.requests().back().method, "GET");
}

} // namespace
