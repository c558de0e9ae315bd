#include "FrontendFixture.h"

#include "interop/Format.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr const char* kAcs = "https://sp.example/saml/acs";
constexpr const char* kSp = "https://sp.example/saml";
constexpr const char* kIdp = "https://idp.example/metadata";
constexpr const char* kEmail = "urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress";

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

// An identity provider made here: an RSA key with its self-signed certificate, and responses
// signed with the xmlsec1 tool.
class TestIdp
{
public:
    TestIdp(const fs::path& dir, const std::string& name) : m_dir(dir / name)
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

    std::string sign(const std::string& xml) const
    {
        const fs::path in = m_dir / "in.xml";
        const fs::path out = m_dir / "out.xml";
        std::ofstream(in, std::ios::binary) << xml;
        const std::string cmd = "xmlsec1 --sign --privkey-pem " + (m_dir / "key.pem").string() + ","
                                + (m_dir / "cert.pem").string()
                                + " --id-attr:ID urn:oasis:names:tc:SAML:2.0:assertion:Assertion --output "
                                + out.string() + " " + in.string() + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return readFile(out);
    }

    std::string certPem;
    std::string fingerprint; // upper case with colons
private:
    fs::path m_dir;
};

struct Response
{
    std::string assertionId;
    std::string inResponseTo = "req-1";
    std::string format = kEmail;
    std::string email = "ada@example.org";
    std::chrono::seconds validFor{300};

    std::string xml() const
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
};

class SamlLoginTest : public FrontendFixture
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new fs::path(fs::temp_directory_path() / ("gantry-saml-" + std::to_string(::getpid())));
        s_idp = new TestIdp(*s_dir, "idp");
        s_other = new TestIdp(*s_dir, "other");
    }
    static void TearDownTestSuite()
    {
        delete s_idp;
        delete s_other;
        fs::remove_all(*s_dir);
        delete s_dir;
    }

    void start(const std::string& pinning)
    {
        startFrontend(R"({"BindAddress":"127.0.0.1","Port":0,"SamlEnabled":true,"IdpEntityID":")" + std::string(kIdp)
                      + R"(","AcsURL":")" + kAcs + R"(","SpEntityID":")" + kSp + "\"," + pinning + "}");
        stub_answer_inline(R"({"token":"t"})", -1, nullptr);
    }

    std::string pinFingerprint() const { return "\"IdpCertSHA256Fingerprint\":\"" + s_idp->fingerprint + "\""; }

    HttpReply login(const std::string& signedXml, const std::string& inResponseTo = "req-1")
    {
        const std::string body = R"({"inResponseTo":)" + Gantry::Format::jsonQuote(inResponseTo) + R"(,"responseXml":)"
                                 + Gantry::Format::jsonQuote(signedXml) + R"(,"remember":true})";
        return httpRequest(port, "POST", "/api/v1/users/login/saml", {}, body);
    }

    static std::string uniqueId()
    {
        static int n = 0;
        return "_a" + std::to_string(::getpid()) + "_" + std::to_string(++n);
    }

    static fs::path* s_dir;
    static TestIdp* s_idp;
    static TestIdp* s_other;
};

fs::path* SamlLoginTest::s_dir = nullptr;
TestIdp* SamlLoginTest::s_idp = nullptr;
TestIdp* SamlLoginTest::s_other = nullptr;

std::string messageOf(const HttpReply& r)
{
    boost::system::error_code ec;
    const auto v = boost::json::parse(r.body, ec);
    if (ec || !v.is_object() || !v.as_object().contains("msg"))
        return r.body;
    return std::string(v.at("msg").as_string());
}

TEST_F(SamlLoginTest, AValidResponseLogsInTheAssertedEmailAddress)
{
    start(pinFingerprint());
    Response resp;
    resp.assertionId = uniqueId();
    const HttpReply r = login(s_idp->sign(resp.xml()));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"token\":\"t\"}\n");
    ASSERT_EQ(stub_call_count(), 1);
    EXPECT_STREQ(stub_call(0).op, "saml_login");
    EXPECT_STREQ(stub_call(0).params, "{\"email\":\"ada@example.org\",\"remember\":true}");
    EXPECT_EQ(stub_call(0).authToken, nullptr);
}

TEST_F(SamlLoginTest, PinnedPemWinsOverTheFingerprint)
{
    start("\"IdpCertPEM\":" + Gantry::Format::jsonQuote(s_idp->certPem) + ",\"IdpCertSHA256Fingerprint\":\"00\"");
    Response resp;
    resp.assertionId = uniqueId();
    EXPECT_EQ(login(s_idp->sign(resp.xml())).status, 200);
}

struct Refusal
{
    const char* name;
    int status;
    const char* message; // a part of the message
};

TEST_F(SamlLoginTest, RefusedResponses)
{
    start(pinFingerprint());
    auto fresh = [] {
        Response r;
        r.assertionId = uniqueId();
        return r;
    };
    auto expectRefused = [&](const HttpReply& r, int status, const std::string& part, const char* what) {
        EXPECT_EQ(r.status, status) << what << ": " << r.body;
        EXPECT_NE(messageOf(r).find(part), std::string::npos) << what << ": " << r.body;
    };

    expectRefused(login(s_other->sign(fresh().xml())), 400, "Assertion certificate has invalid checksum. Expected: ",
                  "another provider's certificate");
    Response expired = fresh();
    expired.validFor = std::chrono::seconds(-600);
    expectRefused(login(s_idp->sign(expired.xml())), 400, "expired", "expired");
    const std::string once = s_idp->sign(fresh().xml());
    EXPECT_EQ(login(once).status, 200);
    expectRefused(login(once), 400, "was used before", "replayed");
    expectRefused(login(s_idp->sign(fresh().xml()), "req-2"), 400, "InResponseTo", "another request id");
    expectRefused(login(s_idp->sign(fresh().xml()), ""), 400, "no request id", "empty request id");
    Response persistent = fresh();
    persistent.format = "urn:oasis:names:tc:SAML:2.0:nameid-format:persistent";
    expectRefused(login(s_idp->sign(persistent.xml())), 400, "SAML assertion Subject NameID is not an email", "persistent");

    // Changing the signed assertion breaks its signature.
    std::string tampered = s_idp->sign(fresh().xml());
    tampered.replace(tampered.find("ada@example.org"), 15, "eve@example.org");
    expectRefused(login(tampered), 400, "signature", "tampered");

    // Signature wrapping: a second, unsigned assertion beside the signed one.
    std::string wrapped = s_idp->sign(fresh().xml());
    const size_t start = wrapped.find("<saml:Assertion");
    const size_t end = wrapped.find("</saml:Assertion>") + std::string("</saml:Assertion>").size();
    std::string evil = wrapped.substr(start, end - start);
    const std::string signedCopy = evil;
    evil.replace(evil.find("ada@example.org"), 15, "eve@example.org");
    std::string other = evil;
    other.replace(other.find("ID=\"") + 4, 2, "_evil");
    expectRefused(login(wrapped.substr(0, end) + other + wrapped.substr(end)), 400, "exactly one", "two assertions");
    // The forged assertion takes the signed one's id, the signed one hides inside it.
    std::string hidden = wrapped.substr(0, start) + evil.substr(0, evil.find("</saml:Assertion>"))
                         + "<saml:Advice>" + signedCopy + "</saml:Advice></saml:Assertion>" + wrapped.substr(end);
    expectRefused(login(hidden), 400, "more than once", "hidden signed assertion");

    EXPECT_EQ(stub_call_count(), 1) << "only the one valid login reached the back end";
}

TEST_F(SamlLoginTest, DisabledOrUnpinnedLoginsAreRefused)
{
    startFrontend();
    EXPECT_EQ(httpRequest(port, "POST", "/api/v1/users/login/saml", {}, "junk").status, 403);
    stopFrontend();
    start("\"IdpCertSHA256Fingerprint\":\"\"");
    Response resp;
    resp.assertionId = uniqueId();
    const HttpReply r = login(s_idp->sign(resp.xml()));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(messageOf(r).rfind("Assertion certificate has invalid checksum. Expected: , got: ", 0), 0u) << r.body;
    EXPECT_EQ(stub_call_count(), 0);
}

} // namespace
