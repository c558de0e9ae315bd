#pragma once

#include "restapi_frontend/FrontendSettings.h"
#include "restapi_frontend/RequestHandler.h"
#include "restapi_frontend/RequestParsers.h"

#include <chrono>
#include <string>
#include <variant>

namespace Gantry {

// The SAML login: a response of the identity provider, forwarded by the proxy, is checked against
// the configured provider and becomes a login of the e-mail address its signed assertion names.
class SamlLoginHandler : public RequestHandler
{
public:
    // A handler over a copy of the settings' SAML fields, or 403 when SAML is off.
    static std::variant<std::unique_ptr<SamlLoginHandler>, FrontendError> create(const FrontendSettings& settings);

    MaybeError ParseHttpRequest(const HttpRequest& r) override;
    ClientIntf::Call CallApi(ClientIntf& bridge, const std::string& clientAddress) override;

    const std::string& emailAddress() const { return m_emailAddress; }

private:
    BodyParser m_body;
    std::string m_idpEntitiyID;
    std::string m_idpCertSHA256Fingerprint;
    std::string m_consumerURL;
    std::string m_spEntityID;
    std::string m_idpCertPEM;
    std::string m_emailAddress;
    bool m_remember = false;
};

namespace Saml {

std::string stripPEMArmor(const std::string& pem);
// The Base64 signing certificate of the response's assertion when its SHA-256 digest is the given
// one, or the reason it is not.
std::variant<std::string, std::string> getAssertionCertificate(const std::string& responseXml,
                                                               const std::string& digest);
std::string createIDPMetadataXML(const std::string& certificate, const std::string& entityId);

// What the check of a response is held against.
struct Expectation
{
    std::string spEntityID;
    std::string acsURL;
    std::string idpEntityID;
    std::string certificateDer;
    std::string inResponseTo;
    std::chrono::system_clock::time_point now;
};

// The NameID format and value of the verified assertion, or the reason the response is refused. An
// accepted assertion id is refused when it comes again before it expires.
struct NameId
{
    bool hasSubject = false;
    bool hasNameId = false;
    std::string format;
    std::string value;
};
std::variant<NameId, std::string> checkResponse(const std::string& responseXml, const Expectation& e);

} // namespace Saml
} // namespace Gantry
