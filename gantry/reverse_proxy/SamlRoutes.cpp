// The SAML service provider's front half: the authentication request sent to the identity
// provider, and the callback that hands the response to the REST API and primes the page.
#include "reverse_proxy/AuthGateway.h"

#include "interop/Format.h"
#include "interop/UrlEscape.h"
#include "reverse_proxy/SamlRequest.h"
#include "reverse_proxy/UpstreamClient.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>

namespace Gantry {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;

namespace {

constexpr const char* kNotConfigured = "SAML SSO is not configured on this server";

JsonResponse redirect(unsigned status, const std::string& location, unsigned version)
{
    JsonResponse r(http::int_to_status(status), version);
    r.set(http::field::location, location);
    r.prepare_payload();
    return r;
}

JsonResponse loginError(const std::string& code, unsigned version)
{
    return redirect(302, "/users/login?error=" + code, version);
}

Cookies::SetCookie samlCookie(const std::string& name, const std::string& value, int64_t maxAge)
{
    return Cookies::SetCookie{name, value, maxAge, true, true, Cookies::SameSite::None};
}

// The first value of the field in an application/x-www-form-urlencoded text; none when absent,
// and a failure when an escape is malformed.
struct FormField
{
    bool ok = true;
    std::optional<std::string> value;
};
FormField formField(std::string_view form, std::string_view name)
{
    FormField out;
    size_t start = 0;
    while (start <= form.size()) {
        const size_t amp = form.find('&', start);
        const std::string_view pair = form.substr(start, amp == std::string_view::npos ? std::string_view::npos
                                                                                        : amp - start);
        const size_t eq = pair.find('=');
        const std::optional<std::string> key = UrlEscape::unescapeQuery(pair.substr(0, eq));
        const std::optional<std::string> value =
            UrlEscape::unescapeQuery(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!key || !value) {
            out.ok = false;
            return out;
        }
        if (!pair.empty() && *key == name && !out.value)
            out.value = *value;
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return out;
}

std::string queryOf(const ProxyRequest& request)
{
    const std::string_view t(request.target().data(), request.target().size());
    const size_t q = t.find('?');
    return q == std::string_view::npos ? std::string() : std::string(t.substr(q + 1));
}

std::optional<std::string> decodeBase64(const std::string& text)
{
    namespace b64 = boost::beast::detail::base64;
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text.back() == '=');
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || pad))
            return std::nullopt;
    }
    std::string out(b64::decoded_size(text.size()), '\0');
    const auto [written, read] = b64::decode(out.data(), text.data(), text.size());
    out.resize(written);
    return out;
}

// The completion page: it stores the login in the browser's session storage and moves on.
std::string primingPage(const std::string& token, const std::string& userJson, const std::string& target)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Signing in</title></head><body>\n<script>\n"
           "(function () {\n"
           "  try {\n"
           "    window.sessionStorage.setItem(\"brevia_session_token\", " + SamlRequest::jsString(token) + ");\n"
           "    window.sessionStorage.setItem(\"brevia_session_user\", " + SamlRequest::jsString(userJson) + ");\n"
           "    window.sessionStorage.setItem(\"brevia_session_method\", \"saml\");\n"
           "  } catch (e) {}\n"
           "  window.location.replace(" + SamlRequest::jsString(target) + ");\n"
           "})();\n</script>\n</body></html>\n";
}

} // namespace

std::string sanitizeRedirect(const std::string& path)
{
    if (path.empty() || path.front() != '/' || path.rfind("//", 0) == 0 || path.rfind("/\\", 0) == 0)
        return "/";
    for (const char c : path) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '\\')
            return "/";
    }
    return path;
}

void authGateway::registerSamlRoutes()
{
    m_routes.push_back({"/auth/saml/enabled", false, true, &authGateway::handleSamlEnabled});
    m_routes.push_back({"/auth/saml/login", false, true, &authGateway::handleSamlLogin});
    m_routes.push_back({"/auth/saml/callback", false, false, &authGateway::handleSamlCallback});
    m_routes.push_back({"/users/login/saml/callback", false, false, &authGateway::handleSamlCallback});
}

asio::awaitable<JsonResponse> authGateway::handleSamlEnabled(Exchange& ex)
{
    co_return writeJSON(200, json::object{{"enabled", m_config.samlEnabled}}, ex.request.version());
}

asio::awaitable<JsonResponse> authGateway::handleSamlLogin(Exchange& ex)
{
    const unsigned version = ex.request.version();
    if (!m_config.samlEnabled)
        co_return writeMsg(404, kNotConfigured, version);
    const std::string query = queryOf(ex.request);
    const FormField redirectField = formField(query, "redirect");
    const FormField rememberField = formField(query, "remember");
    const std::string target = redirectField.value && !redirectField.value->empty() ? *redirectField.value : "/";
    const bool remember = rememberField.value && *rememberField.value == "true";
    const std::string relayState =
        "{\"redirect\":" + Format::jsonQuote(target) + ",\"remember\":" + (remember ? "true" : "false") + "}";
    const std::string acs =
        m_config.acsURL.empty() ? m_config.extURL + "/users/login/saml/callback" : m_config.acsURL;
    std::string error;
    if (!SamlRequest::validUrl(acs, error))
        co_return writeMsg(500, "SAML configuration error: invalid ACS URL " + Format::quote(acs) + ": " + error,
                           version);
    const std::optional<SamlRequest> authn = SamlRequest::make(m_config.spEntityID, acs, m_config.idpTargetURL, error);
    if (!authn)
        co_return writeMsg(500, "Failed to build SAML request: " + error, version);
    ex.cookies.push_back(samlCookie("redirectAfterLogin", target, 60));
    ex.cookies.push_back(samlCookie("rememberSaml", remember ? "true" : "false", 60));
    ex.cookies.push_back(samlCookie("samlRequestId", authn->id(), 300));
    co_return redirect(302, authn->redirectUrl(relayState), version);
}

asio::awaitable<JsonResponse> authGateway::handleSamlCallback(Exchange& ex)
{
    const unsigned version = ex.request.version();
    if (!m_config.samlEnabled)
        co_return writeMsg(404, kNotConfigured, version);
    // Only a posted form counts: fields of the URL's query are not the identity provider's answer.
    const std::string contentType(ex.request[http::field::content_type]);
    const bool form = contentType.rfind("application/x-www-form-urlencoded", 0) == 0;
    const std::string body = form ? ex.request.body() : std::string();
    if (!formField(queryOf(ex.request), "").ok)
        co_return loginError("saml_parse", version);
    const FormField response = formField(body, "SAMLResponse");
    const FormField relay = formField(body, "RelayState");
    if (!response.ok || !relay.ok)
        co_return loginError("saml_parse", version);
    if (!response.value || response.value->empty())
        co_return loginError("saml_missing_response", version);
    const std::optional<std::string> xml = decodeBase64(*response.value);
    if (!xml)
        co_return loginError("saml_decode", version);
    std::string target = "/";
    bool remember = false;
    if (relay.value && !relay.value->empty()) {
        boost::system::error_code ec;
        const json::value state = json::parse(*relay.value, ec);
        if (!ec && state.is_object()) {
            const json::object& o = state.as_object();
            if (const json::value* r = o.if_contains("redirect"); r && r->is_string())
                target = std::string(r->as_string());
            if (const json::value* r = o.if_contains("remember"); r && r->is_bool())
                remember = r->as_bool();
        }
    }
    if (Cookies::first(ex.request, "rememberSaml").value_or("") == "true")
        remember = true;
    target = sanitizeRedirect(target);
    const std::string expectedId = Cookies::first(ex.request, "samlRequestId").value_or("");
    if (!m_apiBase)
        co_return loginError("saml_upstream", version);
    const json::object call{{"inResponseTo", expectedId}, {"remember", remember}, {"responseXml", *xml}};
    const UpstreamHeaders headers{{"Content-Type", "application/json"}};
    const UpstreamAnswer answer = co_await upstreamCall(*m_apiBase, http::verb::post, "/api/v1/users/login/saml",
                                                        headers, json::serialize(call), ex.clientIp);
    if (!answer.error.empty())
        co_return loginError("saml_upstream", version);
    if (answer.status < 200 || answer.status > 299) {
        m_run->log.LogError("SAML callback rejected by validator (status %d): %s", {answer.status, answer.body});
        co_return loginError("saml_rejected", version);
    }
    boost::system::error_code ec;
    const json::value login = json::parse(answer.body, ec);
    const json::object* o = ec ? nullptr : login.if_object();
    const json::value* token = o ? o->if_contains("token") : nullptr;
    const std::optional<sessionUser> user =
        o ? sessionUser::fromJson(o->contains("user") ? o->at("user") : json::value()) : std::nullopt;
    if (!token || !token->is_string() || token->as_string().empty() || !user)
        co_return loginError("saml_malformed", version);
    const std::string tokenText(token->as_string());
    if (!establishSession(ex, remember, tokenText, *user))
        co_return writeMsg(503, kSessionsFull, version);
    for (const char* name : {"redirectAfterLogin", "rememberSaml", "samlRequestId"})
        ex.cookies.push_back(samlCookie(name, "", 0));
    const json::object userJson{{"email", user->Email},
                                {"id", user->ID},
                                {"name", user->Name},
                                {"role", user->Admin ? "admin" : "user"}};
    JsonResponse page(http::status::ok, version);
    page.set(http::field::content_type, "text/html; charset=utf-8");
    page.body() = primingPage(tokenText, Format::sortedJson(userJson), target);
    page.prepare_payload();
    co_return page;
}

} // namespace Gantry
