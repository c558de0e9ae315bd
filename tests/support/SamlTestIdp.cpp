#include "SamlTestIdp.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <ctime>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string isoTime(std::chrono::system_clock::time_point t)
{
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

} // namespace

SamlTestIdp::SamlTestIdp(const fs::path& dir, const std::string& name) : m_dir(dir / name)
{
    fs::create_directories(m_dir);
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + " -keyout "
                            + (m_dir / "key.pem").string() + " -out " + (m_dir / "cert.pem").string()
                            + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    certPem = readFile(m_dir / "cert.pem");
    BIO* bio = BIO_new_mem_buf(certPem.data(), int(certPem.size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    unsigned char sum[SHA256_DIGEST_LENGTH];
    SHA256(der, size_t(n), sum);
    char hex[3];
    for (unsigned char c : sum) {
        std::snprintf(hex, sizeof hex, "%02X", c);
        if (!fingerprint.empty())
            fingerprint += ":";
        fingerprint += hex;
    }
    OPENSSL_free(der);
    X509_free(x);
    BIO_free(bio);
}

std::string SamlTestIdp::sign(const std::string& xml) const
{
    // One file pair per signature, so that several threads may sign at once.
    static std::atomic<int> serial{0};
    const std::string n = std::to_string(++serial);
    const fs::path in = m_dir / ("in" + n + ".xml");
    const fs::path out = m_dir / ("out" + n + ".xml");
    std::ofstream(in, std::ios::binary) << xml;
    const std::string cmd = "xmlsec1 --sign --privkey-pem " + (m_dir / "key.pem").string() + ","
                            + (m_dir / "cert.pem").string()
                            + " --id-attr:ID urn:oasis:names:tc:SAML:2.0:assertion:Assertion --output " + out.string()
                            + " " + in.string() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return readFile(out);
}

std::string SamlTestResponse::xml() const
{
    const auto now = std::chrono::system_clock::now();
    const std::string later = isoTime(now + validFor);
    return R"(<samlp:Response xmlns:samlp="urn:oasis:names:tc:SAML:2.0:protocol" xmlns:saml="urn:oasis:names:tc:SAML:2.0:assertion" ID="_resp)"
           + assertionId + R"(" Version="2.0" IssueInstant=")" + isoTime(now) + R"(" Destination=")" + kAcs
           + R"(" InResponseTo=")" + inResponseTo + R"("><saml:Issuer>)" + kIdp
           + R"(</saml:Issuer><samlp:Status><samlp:StatusCode Value="urn:oasis:names:tc:SAML:2.0:status:Success"/></samlp:Status>)"
           + R"(<saml:Assertion ID=")" + assertionId + R"(" Version="2.0" IssueInstant=")" + isoTime(now)
           + R"("><saml:Issuer>)" + kIdp
           + R"(</saml:Issuer><ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/><ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/><ds:Reference URI="#)"
           + assertionId
           + R"("><ds:Transforms><ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/><ds:Transform Algorithm="http://www.w3.org/2001/10/xml-exc-c14n#"/></ds:Transforms><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/></ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data><ds:X509Certificate/></ds:X509Data></ds:KeyInfo></ds:Signature>)"
           + R"(<saml:Subject><saml:NameID Format=")" + format + R"(">)" + email
           + R"(</saml:NameID><saml:SubjectConfirmation Method="urn:oasis:names:tc:SAML:2.0:cm:bearer"><saml:SubjectConfirmationData InResponseTo=")"
           + inResponseTo + R"(" Recipient=")" + kAcs + R"(" NotOnOrAfter=")" + later
           + R"("/></saml:SubjectConfirmation></saml:Subject><saml:Conditions NotBefore=")"
           + isoTime(now - std::chrono::seconds(600)) + R"(" NotOnOrAfter=")" + later
           + R"("><saml:AudienceRestriction><saml:Audience>)" + kSp
           + R"(</saml:Audience></saml:AudienceRestriction></saml:Conditions></saml:Assertion></samlp:Response>)";
}

std::string SamlTestResponse::uniqueId()
{
    static std::atomic<int> n{0};
    return "_a" + std::to_string(::getpid()) + "_" + std::to_string(++n);
}
