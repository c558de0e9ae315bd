// Feeds arbitrary bytes as an identity provider's SAML response to the certificate look-up and the
// response check (with a certificate that signs nothing, so every response is finally refused).
#include "restapi_frontend/SamlLogin.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string xml(reinterpret_cast<const char*>(data), size);
    auto cert = Gantry::Saml::getAssertionCertificate(xml, std::string(32, '\0'));
    (void)cert;
    Gantry::Saml::Expectation e{"sp", "https://sp/acs", "idp", "not a certificate", "req-1",
                                std::chrono::system_clock::now()};
    auto checked = Gantry::Saml::checkResponse(xml, e);
    // Without the provider's key no response passes.
    if (checked.index() == 0)
        abort();
    return 0;
}
