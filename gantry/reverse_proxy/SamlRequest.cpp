#include "reverse_proxy/SamlRequest.h"

#include "interop/UrlEscape.h"
#include "reverse_proxy/SecureRandom.h"

#include <boost/beast/core/detail/base64.hpp>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <ctime>

namespace Gantry {

namespace {

std::string xmlAttr(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string hexOf(const std::string& data)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : data) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string nowUtc()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Raw deflate (no zlib header), as the HTTP-Redirect binding asks.
std::string deflateRaw(const std::string& data)
{
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string base64(const std::string& data)
{
    std::string out(boost::beast::detail::base64::encoded_size(data.size()), '\0');
    out.resize(boost::beast::detail::base64::encode(out.data(), data.data(), data.size()));
    return out;
}

} // namespace

bool SamlRequest::validUrl(std::string_view url, std::string& error)
{
    for (size_t i = 0; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c < 0x20 || c == 0x7f) {
            error = "net/url: invalid control character in URL";
            return false;
        }
        if (c == '%' && (i + 2 >= url.size() || !std::isxdigit(static_cast<unsigned char>(url[i + 1])) ||
                         !std::isxdigit(static_cast<unsigned char>(url[i + 2])))) {
            error = "invalid URL escape " + std::string(url.substr(i, 3));
            return false;
        }
    }
    if (!url.empty() && url.front() == ':') {
        error = "missing protocol scheme";
        return false;
    }
    return true;
}

std::string SamlRequest::jsString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\u0022"; break;
        case '\'': out += "\\u0027"; break;
        case '\\': out += "\\\\"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        case '/': out += "\\/"; break;
        default:
            if (u < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", u);
                out += esc;
            } else {
                out += c;
            }
        }
    }
    // U+2028 and U+2029 end a line in a script.
    for (const char* sep : {"\xE2\x80\xA8", "\xE2\x80\xA9"})
        for (size_t at = out.find(sep); at != std::string::npos; at = out.find(sep, at))
            out.replace(at, 3, sep[2] == '\xA8' ? "\\u2028" : "\\u2029");
    return out + "\"";
}

std::optional<SamlRequest> SamlRequest::make(const std::string& spEntityID, const std::string& acsURL,
                                             const std::string& idpTargetURL, std::string& error)
{
    if (!validUrl(idpTargetURL, error))
        return std::nullopt;
    SamlRequest r;
    r.m_id = "id-" + hexOf(SecureRandom::bytes(20));
    r.m_destination = idpTargetURL;
    r.m_xml = "<samlp:AuthnRequest xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\" "
              "xmlns:saml=\"urn:oasis:names:tc:SAML:2.0:assertion\" ID=\"" + r.m_id + "\" Version=\"2.0\" "
              "IssueInstant=\"" + nowUtc() + "\" Destination=\"" + xmlAttr(idpTargetURL) + "\" "
              "AssertionConsumerServiceURL=\"" + xmlAttr(acsURL) + "\" "
              "ProtocolBinding=\"urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST\">"
              "<saml:Issuer Format=\"urn:oasis:names:tc:SAML:2.0:nameid-format:entity\">" + xmlAttr(spEntityID) +
              "</saml:Issuer><samlp:NameIDPolicy Format=\"urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress\" "
              "AllowCreate=\"true\"/></samlp:AuthnRequest>";
    return r;
}

std::string SamlRequest::redirectUrl(const std::string& relayState) const
{
    std::string url = m_destination;
    url += url.find('?') == std::string::npos ? "?" : "&";
    url += "SAMLRequest=" + UrlEscape::query(base64(deflateRaw(m_xml)));
    if (!relayState.empty())
        url += "&RelayState=" + UrlEscape::query(relayState);
    return url;
}

} // namespace Gantry
