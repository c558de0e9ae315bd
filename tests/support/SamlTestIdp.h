#pragma once

#include <chrono>
#include <filesystem>
#include <string>

// An identity provider made for the SAML tests: an RSA key with its self-signed certificate in a
// folder of its own, and responses signed with the xmlsec1 tool.
class SamlTestIdp
{
public:
    SamlTestIdp(const std::filesystem::path& dir, const std::string& name);

    // The response with its assertion signed (enveloped signature over the assertion's id).
    std::string sign(const std::string& xml) const;

    std::string certPem;
    std::string fingerprint; // SHA-256 of the certificate, upper-case hex pairs joined by colons

private:
    std::filesystem::path m_dir;
};

// A SAML response of the identity provider for the service provider below, unsigned; its assertion
// names the e-mail address as the subject's NameID.
struct SamlTestResponse
{
    static constexpr const char* kAcs = "https://sp.example/saml/acs";
    static constexpr const char* kSp = "https://sp.example/saml";
    static constexpr const char* kIdp = "https://idp.example/metadata";
    static constexpr const char* kEmailFormat = "urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress";

    std::string assertionId;
    std::string inResponseTo = "req-1";
    std::string format = kEmailFormat;
    std::string email = "ada@example.org";
    std::chrono::seconds validFor{300};

    std::string xml() const;
    // An assertion id not used before in this process.
    static std::string uniqueId();
};
