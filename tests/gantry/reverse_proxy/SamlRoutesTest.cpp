// The SAML service provider routes of the gateway: the redirect to the identity provider with its
// cookies, and the callback that hands the response to the REST API and primes the page.
#include "GatewayFixture.h"

#include "reverse_proxy/AuthGateway.h"
#include "interop/UrlEscape.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>
#include <zlib.h>

namespace {

namespace json = boost::json;
namespace UrlEscape = Gantry::UrlEscape;

std::string base64(const std::string& data)
{
    std::string out(boost::beast::detail::base64::encoded_size(data.size()), '\0');
    // encoded_size gives the room to reserve, and encode returns the number of characters written,
    // to which the string is then cut.
    out.resize(boost::beast::detail::base64::encode(out.data(), data.data(), data.size()));
    return out;
}

// Inflates in one call into a 64 KiB buffer, which bounds the result. The return code is not
// looked at: broken input gives the part inflated until then, and the caller's searches in the XML
// fail on it.
std::string inflateRaw(const std::string& data)
{
    z_stream z{};
    // Negative window bits select raw deflate data without the zlib header and checksum, the form
    // SAML's redirect binding uses.
    inflateInit2(&z, -15);
    std::string out(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

std::string queryValue(const std::string& url, const std::string& name)
{
    // The name is searched with its delimiter in front, so it can't match the end of a longer
    // parameter name. In "a?x=1&yy=2" there is no "?yy=", so "&yy=" is found at 5, and the value
    // starts at 5 + 2 + 2 = 9.
    const size_t at = url.find((url.find("?" + name + "=") != std::string::npos ? "?" : "&") + name + "=");
    if (at == std::string::npos)
        return {};
    const size_t start = at + name.size() + 2;
    // For the last parameter find gives npos, and the huge length that results is clipped by
    // substr to the end of the URL. A value that can't be unescaped comes out empty, just like a
    // missing one.
    return UrlEscape::unescapeQuery(url.substr(start, url.find('&', start) - start)).value_or("");
}

std::string form(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string out;
    // Only the values are escaped; field names go in as they are, so they must need no escaping.
    for (const auto& [k, v] : fields)
        out += (out.empty() ? "" : "&") + k + "=" + UrlEscape::query(v);
    return out;
}


class SamlRoutes : public GatewayRoutes
{
protected:
    std::string extraSettings() const override
    {
        // The target URL already has a query, so the login has to add its own parameters with "&"
        // instead of a second "?".
        return R"("SamlEnabled":true,"IdpTargetURL":"https://idp.example/sso?tenant=1","SpEntityID":"brevia-sp",)"
               R"("ExternalURL":"https://brevia.example")";
    }
    // Posts the callback as the identity provider's page does, with the form as its body.
    WebBrowser::Answer callback(WebBrowser& browser, const std::string& body, const std::string& path = "/auth/saml/callback")
    {
        WebBrowser::Options o{"https://idp.example", false, {}, "application/x-www-form-urlencoded"};
        return browser.request("POST", path, body, o);
    }
};

// Uses the base fixture on purpose: the settings that turn SAML on are added only by SamlRoutes.
TEST_F(GatewayRoutes, SamlDisabledAnswersNotConfigured)
{
    WebBrowser browser(proxy->port());
    EXPECT_EQ(browser.get("/auth/saml/enabled").body, "{\"enabled\":false}\n");
    for (const char* path : {"/auth/saml/login", "/auth/saml/callback", "/users/login/saml/callback"}) {
        const auto a = browser.get(path);
        EXPECT_EQ(a.status, 404) << path;
        EXPECT_EQ(a.body, "{\"msg\":\"SAML SSO is not configured on this server\"}\n") << path;
    }
}

TEST_F(SamlRoutes, LoginSendsTheBrowserToTheIdentityProviderWithItsCookies)
{
    WebBrowser browser(proxy->port());
    EXPECT_EQ(browser.get("/auth/saml/enabled").body, "{\"enabled\":true}\n");
    // The redirect arrives percent-encoded and is expected decoded. "TRUE" in capitals does not
    // count as true, so both RelayState and the cookie say false.
    const auto a = browser.get("/auth/saml/login?redirect=%2Fcanvases%2F7&remember=TRUE");
    ASSERT_EQ(a.status, 302);
    const std::string location = a.header("Location");
    EXPECT_EQ(location.rfind("https://idp.example/sso?tenant=1&SAMLRequest=", 0), 0u) << location;
    EXPECT_EQ(queryValue(location, "RelayState"), R"({"redirect":"/canvases/7","remember":false})");
    const std::string encoded = queryValue(location, "SAMLRequest");
    // Undoes the request's encoding from the outside in: queryValue removed the URL escapes, then
    // come base64 and raw deflate. decode returns the bytes written and the characters read, and
    // the first cuts off the unused room.
    std::string deflated(boost::beast::detail::base64::decoded_size(encoded.size()), '\0');
    deflated.resize(boost::beast::detail::base64::decode(deflated.data(), encoded.data(), encoded.size()).first);
    const std::string xml = inflateRaw(deflated);
    const std::string id = browser.cookie("samlRequestId");
    // The prefix "id-" and 40 more characters. The same id has to appear in the XML, since the
    // callback passes the cookie's value on as inResponseTo for the response to be matched with
    // its request.
    ASSERT_EQ(id.size(), 43u);
    EXPECT_EQ(id.rfind("id-", 0), 0u);
    EXPECT_NE(xml.find("ID=\"" + id + "\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("Destination=\"https://idp.example/sso?tenant=1\""), std::string::npos);
    EXPECT_NE(xml.find("AssertionConsumerServiceURL=\"https://brevia.example/users/login/saml/callback\""), std::string::npos);
    EXPECT_NE(xml.find(">brevia-sp</saml:Issuer>"), std::string::npos);
    EXPECT_NE(xml.find("urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress"), std::string::npos);
    EXPECT_NE(xml.find("AllowCreate=\"true\""), std::string::npos);
    // The identity provider's page posts the callback from another site. Browsers send cookies
    // with such a request only under SameSite=None, which in turn requires Secure.
    EXPECT_EQ(a.cookieLine("rememberSaml"), "rememberSaml=false; Path=/; Max-Age=60; HttpOnly; Secure; SameSite=None");
    EXPECT_EQ(a.cookieLine("redirectAfterLogin").rfind("redirectAfterLogin=/canvases/7; Path=/; Max-Age=60;", 0), 0u);
    EXPECT_NE(a.cookieLine("samlRequestId").find("Max-Age=300; HttpOnly; Secure; SameSite=None"), std::string::npos);
}

TEST_F(SamlRoutes, CallbackHandsTheResponseOnAndPrimesThePage)
{
    api.on("/api/v1/users/login/saml", [](const ScriptedApi::Request&) {
        return ScriptedApi::Reply{200, R"({"token":"tok-saml","user":{"id":5,"email":"sam@x.test","name":"Sam","admin":true}})"};
    });
    WebBrowser browser(proxy->port());
    // The login has to come first, as it sets the request id cookie. The cookies and RelayState
    // are then made to disagree, /start against /canvases/9 and remember true against false, so
    // the checks below show which one counts: the cookie for remember, RelayState for the target.
    browser.get("/auth/saml/login?redirect=/start");
    const std::string id = browser.cookie("samlRequestId");
    browser.setCookie("rememberSaml", "true");
    const std::string body = form({{"SAMLResponse", base64("<Response>ok</Response>")},
                                   {"RelayState", R"({"redirect":"/canvases/9","remember":false})"}});
    const auto a = callback(browser, body);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.header("Content-Type"), "text/html; charset=utf-8");
    ASSERT_TRUE(api.waitForRequests(1));
    const ScriptedApi::Request up = api.requests()[0];
    EXPECT_EQ(up.target, "/api/v1/users/login/saml");
    // Compared as parsed JSON, so the order of the members doesn't matter. The XML goes to the API
    // already decoded from base64.
    EXPECT_EQ(json::parse(up.body),
              json::parse("{\"inResponseTo\":\"" + id + "\",\"remember\":true,\"responseXml\":\"<Response>ok</Response>\"}"));
    EXPECT_NE(a.body.find("\"brevia_session_token\", \"tok-saml\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(R"(\u0022role\u0022:\u0022admin\u0022)"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("\"brevia_session_method\", \"saml\""), std::string::npos);
    EXPECT_NE(a.body.find("window.location.replace(\"\\/canvases\\/9\")"), std::string::npos) << a.body;
    // 1209600 seconds are 14 days.
    EXPECT_NE(a.cookieLine("brevia.sid").find("Max-Age=1209600"), std::string::npos) << "the cookie's remember counts";
    EXPECT_FALSE(a.cookieLine("BreviaSession").empty());
    // An empty value with Max-Age=0 makes the browser drop the cookie, so one login's state can't
    // leak into the next.
    for (const char* name : {"redirectAfterLogin", "rememberSaml", "samlRequestId"})
        EXPECT_NE(a.cookieLine(name).find("=; Path=/; Max-Age=0"), std::string::npos) << name;
    EXPECT_NE(browser.get("/auth/session").body.find("\"token\":\"tok-saml\""), std::string::npos);
}

TEST_F(SamlRoutes, CallbackFailuresRedirectWithTheirCodes)
{
    int status = 403;
    std::string answer = "not you";
    // The handler captures both variables by reference, so each case changes the API's answer by
    // assigning them, without registering a new handler.
    api.on("/api/v1/users/login/saml", [&](const ScriptedApi::Request&) { return ScriptedApi::Reply{status, answer}; });
    WebBrowser browser(proxy->port());
    const std::string good = base64("<Response/>");
    // The first four cases fail on the form itself. Had they reached the API, its 403 would have
    // given saml_rejected, so their codes also show that the form is checked first. A 200 is not
    // enough either: an empty token or a body that is no object counts as malformed.
    const struct
    {
        std::string body;
        int status;
        const char* answer;
        const char* code;
    } cases[] = {
        {"SAMLResponse=%zz", 403, "", "saml_parse"},
        {"RelayState=x", 403, "", "saml_missing_response"},
        {"SAMLResponse=", 403, "", "saml_missing_response"},
        {form({{"SAMLResponse", "***"}}), 403, "", "saml_decode"},
        {form({{"SAMLResponse", good}}), 403, "not you", "saml_rejected"},
        {form({{"SAMLResponse", good}}), 200, "{\"token\":\"\"}", "saml_malformed"},
        {form({{"SAMLResponse", good}}), 200, "[]", "saml_malformed"},
    };
    for (const auto& c : cases) {
        status = c.status;
        answer = c.answer;
        const auto a = callback(browser, c.body, "/users/login/saml/callback");
        EXPECT_EQ(a.status, 302) << c.body;
        EXPECT_EQ(a.header("Location"), std::string("/users/login?error=") + c.code) << c.body;
    }
    EXPECT_TRUE(LogRecorder::instance().contains("error", "SAML callback rejected by validator (status 403): not you"));
    // A response in the query of a GET is not picked up; the result is the same as if it were
    // missing.
    const auto queried = browser.get("/auth/saml/callback?SAMLResponse=" + good);
    EXPECT_EQ(queried.header("Location"), "/users/login?error=saml_missing_response");
}

TEST(SamlRedirect, OnlySafeLocalTargetsPass)
{
    // Whatever fails the check becomes "/" instead of an error. "//host" leads to another host,
    // and browsers read "/\" the same way. Quotes, backslashes and control characters, including
    // 0x7f, are turned away anywhere in the target, while UTF-8 bytes above that pass unchanged.
    const struct
    {
        const char* target;
        const char* result;
    } cases[] = {
        {"/canvases/1?x=2", "/canvases/1?x=2"}, {"", "/"}, {"canvases", "/"}, {"//evil.example", "/"},
        {"/\\evil.example", "/"}, {"/a\"b", "/"}, {"/a'b", "/"}, {"/a\\b", "/"}, {"/a\tb", "/"},
        {"/a\x7f", "/"}, {"https://evil.example/", "/"}, {"/ünïcode", "/ünïcode"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Gantry::sanitizeRedirect(c.target), c.result) << c.target;
}

} // namespace
