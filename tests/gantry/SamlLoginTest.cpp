/*
 * Posts signed SAML responses to the login endpoint and checks which of them get through to the
 * back end. A test starts the front end with a certificate pin, lets a test identity provider sign
 * a response and sends it together with a request id. It then looks at the HTTP reply and often at
 * the calls that the stub back end recorded. The two providers are shared by the whole suite, but
 * start() has to run in each test before login().
 */
#include "FrontendFixture.h"

#include "SamlTestIdp.h"

#include "interop/Format.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kAcs = SamlTestResponse::kAcs;
constexpr const char* kSp = SamlTestResponse::kSp;
constexpr const char* kIdp = SamlTestResponse::kIdp;

class SamlLoginTest : public FrontendFixture
{
protected:
    static void SetUpTestSuite()
    {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        s_dir = new fs::path(fs::temp_directory_path() / ("gantry-saml-" + std::to_string(::getpid())));
        s_idp = new SamlTestIdp(*s_dir, "idp");
        s_other = new SamlTestIdp(*s_dir, "other");
    }
    static void TearDownTestSuite()
    {
        delete s_idp;
        delete s_other;
        // s_dir goes last because remove_all() still reads the path.
        fs::remove_all(*s_dir);
        delete s_dir;
    }

    // pinning is spliced in as raw JSON members after a comma, so it must hold at least one member
    // and no outer braces. Code -1 makes the stub answer with the data alone.
    void start(const std::string& pinning)
    {
        startFrontend(R"({"BindAddress":"127.0.0.1","Port":0,"SamlEnabled":true,"IdpEntityID":")" + std::string(kIdp)
                      + R"(","AcsURL":")" + kAcs + R"(","SpEntityID":")" + kSp + "\"," + pinning + "}");
        stub_answer_inline(R"({"token":"t"})", -1, nullptr);
    }

    std::string pinFingerprint() const { return "\"IdpCertSHA256Fingerprint\":\"" + s_idp->fingerprint + "\""; }

    // Quoting escapes the XML's own quotes and line breaks. The default request id is the one that
    // an unchanged SamlTestResponse answers.
    HttpReply login(const std::string& signedXml, const std::string& inResponseTo = "req-1")
    {
        const std::string body = R"({"inResponseTo":)" + Gantry::Format::jsonQuote(inResponseTo) + R"(,"responseXml":)"
                                 + Gantry::Format::jsonQuote(signedXml) + R"(,"remember":true})";
        return httpRequest(port, "POST", "/api/v1/users/login/saml", {}, body);
    }

    static fs::path* s_dir;
    static SamlTestIdp* s_idp;
    static SamlTestIdp* s_other;
};

fs::path* SamlLoginTest::s_dir = nullptr;
SamlTestIdp* SamlLoginTest::s_idp = nullptr;
SamlTestIdp* SamlLoginTest::s_other = nullptr;

// Falls back to the whole body when it is not a JSON object with a msg, so a failed comparison
// still shows what came back.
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
    SamlTestResponse resp;
    // Assertion ids are remembered once used, so a response that should be accepted needs a new
    // one.
    resp.assertionId = SamlTestResponse::uniqueId();
    const HttpReply r = login(s_idp->sign(resp.xml()));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{\"token\":\"t\"}\n");
    ASSERT_EQ(stub_call_count(), 1);
    EXPECT_STREQ(stub_call(0).op, "saml_login");
    // The address comes from the assertion and remember from the request; the XML itself is not
    // passed on.
    EXPECT_STREQ(stub_call(0).params, "{\"email\":\"ada@example.org\",\"remember\":true}");
    EXPECT_EQ(stub_call(0).authToken, nullptr);
}

TEST_F(SamlLoginTest, PinnedPemWinsOverTheFingerprint)
{
    // The fingerprint 00 can't match the certificate, so a status of 200 shows that the PEM
    // decided.
    start("\"IdpCertPEM\":" + Gantry::Format::jsonQuote(s_idp->certPem) + ",\"IdpCertSHA256Fingerprint\":\"00\"");
    SamlTestResponse resp;
    resp.assertionId = SamlTestResponse::uniqueId();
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
    // A new id for each case keeps the replay check from refusing a response before the check
    // under test does.
    auto fresh = [] {
        SamlTestResponse r;
        r.assertionId = SamlTestResponse::uniqueId();
        return r;
    };
    auto expectRefused = [&](const HttpReply& r, int status, const std::string& part, const char* what) {
        EXPECT_EQ(r.status, status) << what << ": " << r.body;
        EXPECT_NE(messageOf(r).find(part), std::string::npos) << what << ": " << r.body;
    };

    expectRefused(login(s_other->sign(fresh().xml())), 400, "Assertion certificate has invalid checksum. Expected: ",
                  "another provider's certificate");
    SamlTestResponse expired = fresh();
    expired.validFor = std::chrono::seconds(-600);
    expectRefused(login(s_idp->sign(expired.xml())), 400, "expired", "expired");
    const std::string once = s_idp->sign(fresh().xml());
    EXPECT_EQ(login(once).status, 200);
    expectRefused(login(once), 400, "was used before", "replayed");
    expectRefused(login(s_idp->sign(fresh().xml()), "req-2"), 400, "InResponseTo", "another request id");
    expectRefused(login(s_idp->sign(fresh().xml()), ""), 400, "no request id", "empty request id");
    SamlTestResponse persistent = fresh();
    persistent.format = "urn:oasis:names:tc:SAML:2.0:nameid-format:persistent";
    expectRefused(login(s_idp->sign(persistent.xml())), 400, "SAML assertion Subject NameID is not an email", "persistent");

    // Changing the signed assertion breaks its signature.
    std::string tampered = s_idp->sign(fresh().xml());
    // Both addresses have 15 characters, so only the name changes. If the address were missing,
    // replace() would throw rather than leave the response intact.
    tampered.replace(tampered.find("ada@example.org"), 15, "eve@example.org");
    expectRefused(login(tampered), 400, "signature", "tampered");

    // Signature wrapping: a second, unsigned assertion beside the signed one.
    std::string wrapped = s_idp->sign(fresh().xml());
    const size_t start = wrapped.find("<saml:Assertion");
    const size_t end = wrapped.find("</saml:Assertion>") + std::string("</saml:Assertion>").size();
    std::string evil = wrapped.substr(start, end - start);
    // Copied before the address is changed, since the last case needs the signed assertion
    // unaltered.
    const std::string signedCopy = evil;
    evil.replace(evil.find("ada@example.org"), 15, "eve@example.org");
    std::string other = evil;
    // The offset 4 skips ID=" and the first two characters of the id give way to _evil, so ab12
    // becomes _evil12. With different ids, the refusal is about the number of assertions and not a
    // repeated id.
    other.replace(other.find("ID=\"") + 4, 2, "_evil");
    expectRefused(login(wrapped.substr(0, end) + other + wrapped.substr(end)), 400, "exactly one", "two assertions");
    // The forged assertion takes the signed one's id, the signed one hides inside it.
    std::string hidden = wrapped.substr(0, start) + evil.substr(0, evil.find("</saml:Assertion>"))
                         + "<saml:Advice>" + signedCopy + "</saml:Advice></saml:Assertion>" + wrapped.substr(end);
    // The signed assertion sits inside Advice and not beside the forged one, so here it is the
    // repeated id that has to be noticed.
    expectRefused(login(hidden), 400, "more than once", "hidden signed assertion");

    EXPECT_EQ(stub_call_count(), 1) << "only the one valid login reached the back end";
}

TEST_F(SamlLoginTest, DisabledOrUnpinnedLoginsAreRefused)
{
    startFrontend();
    // The body is not even JSON, so 403 rather than 400 shows that the disabled login is refused
    // before the body is judged.
    EXPECT_EQ(httpRequest(port, "POST", "/api/v1/users/login/saml", {}, "junk").status, 403);
    stopFrontend();
    start("\"IdpCertSHA256Fingerprint\":\"\"");
    SamlTestResponse resp;
    resp.assertionId = SamlTestResponse::uniqueId();
    const HttpReply r = login(s_idp->sign(resp.xml()));
    EXPECT_EQ(r.status, 400);
    // rfind() with position 0 matches only at the start, so the message must begin with this text
    // while the part after it stays open.
    EXPECT_EQ(messageOf(r).rfind("Assertion certificate has invalid checksum. Expected: , got: ", 0), 0u) << r.body;
    EXPECT_EQ(stub_call_count(), 0);
}

} // namespace
