#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Gantry {

// An unsigned SAML 2.0 authentication request of the gateway, with its HTTP-Redirect binding
// address: the request XML deflated, base64-encoded and put in the query beside the relay state.
class SamlRequest
{
public:
    // None, with the failure's text, when the identity provider's address is unusable.
    static std::optional<SamlRequest> make(const std::string& spEntityID, const std::string& acsURL,
                                           const std::string& idpTargetURL, std::string& error);

    const std::string& id() const { return m_id; } // "id-" and 40 hexadecimal digits
    const std::string& xml() const { return m_xml; }
    std::string redirectUrl(const std::string& relayState) const;

    // The checks of a URL parser: no control character, no malformed escape, a scheme before any ":".
    static bool validUrl(std::string_view url, std::string& error);
    // A script string literal: quotes, backslashes, "<", ">", "&" and line ends escaped.
    static std::string jsString(std::string_view text);

private:
    std::string m_id;
    std::string m_destination;
    std::string m_xml;
};

} // namespace Gantry
