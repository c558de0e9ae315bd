/*
 * Exercises the request parsers and the formatting helpers without a running server. The parser
 * tests build an HTTP request in memory, or a bare cookie value, and compare what comes out: a
 * token, a query, rewritten parameters, or an error's status and text. Two tables drive
 * parameterized tests in which status 0 selects the success checks and any other status the error
 * checks. The staging test also counts directories in the system's temporary directory before and
 * after, so another process staging uploads there at the same time would disturb it.
 */
#include "interop/Format.h"
#include "restapi_frontend/FrontendError.h"
#include "restapi_frontend/QueryMask.h"
#include "restapi_frontend/RequestParsers.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace Gantry;

// Headers are inserted, not set, so two pairs with the same name remain two fields; the twoHeaders
// row depends on that. The method is POST for every caller, whatever the parser under test.
HttpRequest request(std::vector<std::pair<std::string, std::string>> headers, std::string body = {},
                    std::string target = "/api/v1/x")
{
    HttpRequest r;
    r.message.method(boost::beast::http::verb::post);
    r.message.target(target);
    for (auto& [n, v] : headers)
        r.message.insert(n, v);
    r.message.body() = std::move(body);
    r.splitTarget();
    return r;
}

// Packs three bytes into a 24-bit number and cuts it into four 6-bit indexes into the alphabet.
// "abc" is 0x616263, which gives the indexes 24, 22, 9, 35 and so "YWJj". Empty input gives an
// empty string.
std::string base64(const std::string& in)
{
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size() because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        // The casts matter where char is signed: a byte from 0x80 up would otherwise be
        // sign-extended and overwrite the higher bits of n.
        const uint32_t n = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8 | uint8_t(in[i + 2]);
        out += {t[n >> 18], t[n >> 12 & 63], t[n >> 6 & 63], t[n & 63]};
    }
    // One byte is left over: its 8 bits fill two characters, the second padded with zero bits, and
    // "==" completes the group. "M" (0x4D) gives the indexes 19 and 16, so "TQ==". With no bytes
    // left over neither branch runs.
    if (i + 1 == in.size()) {
        const uint32_t n = uint8_t(in[i]) << 16;
        out += {t[n >> 18], t[n >> 12 & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const uint32_t n = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8;
        out += {t[n >> 18], t[n >> 12 & 63], t[n >> 6 & 63], '='};
    }
    return out;
}

struct TokenCase
{
    // Becomes the suffix of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* token;
    int status; // 0: no error
    // The plain text; the test escapes it into the JSON form before comparing. Read only when
    // status is not 0, just as token is read only when it is 0.
    const char* message;
};

class AuthTokenTest : public ::testing::TestWithParam<TokenCase>
{
};

TEST_P(AuthTokenTest, ReadsTheHeaderElseTheSessionCookie)
{
    const TokenCase& c = GetParam();
    auto [token, error] = getAuthToken(request(c.headers));
    if (c.status == 0) {
        // The streamed text is evaluated only when the check fails, so error is not dereferenced
        // while it is empty.
        EXPECT_FALSE(error) << error->text;
        EXPECT_EQ(token, c.token);
    } else {
        // ASSERT rather than EXPECT, because the lines after it dereference error.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->httpStatus(), c.status);
        EXPECT_EQ(error->text, Format::formatAndEscape(c.message));
    }
}

// The cookie rows remove one level at a time from passport, user and token, and the message names
// the first level that is missing; a token that is a number counts as missing. The rows also fix
// that the header's name matches in any case, that two such headers are refused, and that a valid
// header wins although the cookie beside it is junk.
INSTANTIATE_TEST_SUITE_P(
    Table, AuthTokenTest,
    ::testing::Values(
        TokenCase{"header", {{"private-token", "abc"}}, "abc", 0, ""},
        TokenCase{"twoHeaders", {{"Private-Token", "a"}, {"PRIVATE-TOKEN", "b"}}, "", 400,
                  "The request has multiple Private-Token headers."},
        TokenCase{"emptyHeader", {{"Private-Token", ""}}, "", 401, "Private-Token is empty."},
        TokenCase{"nothing", {}, "", 401, "The request should be authenticated. Private-Token header is missing."},
        TokenCase{"cookie",
                  {{"Cookie", "other=1; BreviaSession=" + base64(R"({"passport":{"user":{"token":"abc","x":1}}})")}},
                  "abc", 0, ""},
        TokenCase{"headerWinsOverCookie", {{"Private-Token", "h"}, {"Cookie", "BreviaSession=junk"}}, "h", 0, ""},
        TokenCase{"cookieWithoutUser", {{"Cookie", "BreviaSession=" + base64(R"({"passport":{}})")}}, "", 401,
                  "Failed to parse BreviaSession cookie, missing user"},
        TokenCase{"cookieWithoutPassport", {{"Cookie", "BreviaSession=" + base64(R"({"p":1})")}}, "", 401,
                  "Failed to parse BreviaSession cookie, missing passport"},
        TokenCase{"cookieTokenNotText", {{"Cookie", "BreviaSession=" + base64(R"({"passport":{"user":{"token":5}}})")}},
                  "", 401, "Failed to parse BreviaSession cookie, missing token"}),
    [](const auto& info) { return std::string(info.param.name); });

// The cookie is decoded first and parsed second, and each stage has its own message. "!!!!" fails
// at byte 0, since '!' is not in the base64 alphabet; the second cookie is well-formed base64, so
// it passes the first stage and fails as JSON. Only the start of that message is checked.
TEST(SessionCookieTest, UndecodableCookiesNameTheirFault)
{
    auto [t1, e1] = parseBreviaSessionCookie("!!!!");
    ASSERT_TRUE(e1);
    EXPECT_NE(e1->text.find("Failed to decode BreviaSession cookie: illegal base64 data at input byte 0"), std::string::npos);
    auto [t2, e2] = parseBreviaSessionCookie(base64("not json"));
    ASSERT_TRUE(e2);
    EXPECT_NE(e2->text.find("Failed to parse BreviaSession cookie: "), std::string::npos);
}

// Neither the value nor the exact key counts: "subscribe=false" and "subscribed=no" subscribe as
// well.
TEST(QueryParserTest, AnyMentionOfSubscribeSubscribes)
{
    for (const char* q : {"subscribe", "subscribe=true", "subscribe=false", "subscribed=no", "x=1&subscribe"}) {
        QueryParser p;
        p.ParseHttpRequest(request({}, {}, std::string("/x?") + q));
        EXPECT_TRUE(p.subscribe) << q;
        EXPECT_EQ(p.query, q);
    }
    QueryParser p;
    // An empty Private-Token is an error in the token table above; here the parser carries on and
    // still delivers the query.
    p.ParseHttpRequest(request({{"Private-Token", ""}}, {}, "/x?a=%20b"));
    EXPECT_FALSE(p.subscribe);
    EXPECT_EQ(p.query, "a=%20b") << "the raw query, still encoded";
    EXPECT_EQ(p.authToken, "") << "a failed token read leaves the token empty";
}

TEST(StatusToErrorTest, CodesBecomeTheirErrorKinds)
{
    // Pairs of back-end code and HTTP status. 9 and -1 lie just outside the known codes on either
    // side and become 500.
    const std::pair<int, int> cases[] = {{1, 500}, {2, 500}, {3, 404}, {4, 400}, {5, 409}, {6, 403}, {7, 401}, {8, 503}, {9, 500}, {-1, 500}};
    EXPECT_FALSE(StatusToError(0, "ok"));
    for (auto [code, status] : cases) {
        const MaybeError e = StatusToError(code, "m");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->httpStatus(), status) << code;
        // Codes 1 to 8 carry the caller's message; for others it is dropped in favour of a fixed
        // text.
        EXPECT_EQ(e->text, code >= 1 && code <= 8 ? "{\"msg\":\"m\"}" : "{\"msg\":\"Unknown API Status\"}");
    }
    // A percent sign in the message comes through as text and is not taken for a formatting verb.
    EXPECT_EQ(StatusToError(4, "100% done")->text, "{\"msg\":\"100% done\"}");
    // A refusal for now is 429 whatever its code, with its wait.
    const MaybeError later = StatusToError(1, "wait", 3);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->httpStatus(), 429);
    EXPECT_EQ(later->retryAfter, 3);
    EXPECT_EQ(later->text, "{\"msg\":\"wait\"}");
}

TEST(FormatTest, VerbsAndEscapes)
{
    // Verbs take the arguments in order, and %% takes none. The five arguments are used up by %T,
    // which prints a type name for 1.5, so the last %v finds nothing and yields the MISSING
    // marker.
    EXPECT_EQ(Format::format("%v|%d|%q|%t|%T|%%|%v", {"a\"b", 7, "x\ny", true, 1.5}),
              "a\"b|7|\"x\\ny\"|true|float64|%|%!v(MISSING)");
    EXPECT_EQ(Format::formatAndEscape("50% <a&b>"), "{\"msg\":\"50% \\u003ca\\u0026b\\u003e\"}");
    // 0xff cannot occur in UTF-8 and is replaced by U+FFFD; the control byte is kept as an escape.
    EXPECT_EQ(Format::formatAndEscape("bad \xff byte \x01"), "{\"msg\":\"bad \\ufffd byte \\u0001\"}");
    // Keys are sorted at both levels while the array keeps its order. The last number is above the
    // signed 64-bit range and is written with a double's precision, so its final digits become
    // zeros.
    const auto v = boost::json::parse(R"({"b":[1,2.5,1e25,1e-7,12345678901234567890],"a":{"z":null,"y":"<"}})");
    EXPECT_EQ(Format::sortedJson(v),
              R"({"a":{"y":"\u003c","z":null},"b":[1,2.5,1e+25,1e-7,12345678901234567000]})");
    // Values are masked by key, the parameters keep their order, and one without '=' stays as it
    // is.
    EXPECT_EQ(maskSecrets("a=1&password=x&reset_token=y&code=3&b"), "a=1&password=***&reset_token=***&code=***&b");
}

// Multipart bodies built in the test.
std::string multipart(const std::string& boundary, const std::vector<std::tuple<std::string, std::string, std::string>>& parts)
{
    std::string body;
    for (const auto& [name, filename, data] : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        // Parts without a file name go out as plain form fields, as the json parts do.
        if (!filename.empty())
            body += "; filename=\"" + filename + "\"";
        body += "\r\n\r\n" + data + "\r\n";
    }
    // The closing delimiter ends in an extra "--"; the truncatedBody row leaves it out.
    return body + "--" + boundary + "--\r\n";
}

// rfind with position 0 matches only at the start of the name, so this counts the entries that
// begin with the staging prefix.
size_t stagingDirectories()
{
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (e.path().filename().string().rfind(kStagingPrefix, 0) == 0)
            ++n;
    return n;
}

TEST(MultipartParserTest, StagesTheDataPartAndReplacesTheClientsSource)
{
    const size_t before = stagingDirectories();
    const std::string big(3 << 20, 'z');
    // The client names a source of its own, which must not reach the back end; the parser has to
    // put the staged file's path in its place.
    const std::string body = multipart("XyZ", {{"json", "", R"({"x":1,"source":"/etc/passwd"})"}, {"data", "a.png", big}});
    std::string staged;
    {
        MultipartParser p;
        ASSERT_FALSE(p.ParseHttpRequest(request({{"Content-Type", "multipart/form-data; boundary=XyZ"}}, body)));
        const auto params = boost::json::parse(p.params);
        staged = std::string(params.at("source").as_string());
        // "source" comes before "x" although the client sent them the other way round: the
        // rewritten parameters have sorted keys.
        EXPECT_EQ(p.params, "{\"source\":" + Format::jsonQuote(staged) + ",\"x\":1}");
        std::ifstream in(staged, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content, big);
        // The mask drops special bits such as set-group-ID, leaving the rwx bits: the directory
        // must be open to its owner alone.
        EXPECT_EQ(std::filesystem::status(std::filesystem::path(staged).parent_path()).permissions()
                      & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        // Gives up the parser's ownership. Without this call its destructor would delete the
        // upload at the end of the scope, as the second block shows.
        p.handedOver();
    }
    EXPECT_TRUE(std::filesystem::exists(staged)) << "the back end owns a handed-over upload";
    // The test now stands in for the new owner and removes the directory; otherwise the final
    // count would be one too high.
    std::filesystem::remove_all(std::filesystem::path(staged).parent_path());
    {
        MultipartParser p;
        ASSERT_FALSE(p.ParseHttpRequest(request({{"Content-Type", "multipart/form-data; boundary=XyZ"}}, body)));
    }
    EXPECT_EQ(stagingDirectories(), before) << "an upload nobody took leaves no directory";
}

struct MultipartCase
{
    const char* name;
    std::string contentType;
    std::string body;
    int status;
    // Looked for as a part of the error's text. An empty message matches any text, so the
    // jsonPartNotJson row checks only the status.
    std::string message; // empty: success; the params are then compared with the expectation below
    std::string params;
};

class MultipartCasesTest : public ::testing::TestWithParam<MultipartCase>
{
};

TEST_P(MultipartCasesTest, RefusesOrPassesAsTheFormSays)
{
    const MultipartCase& c = GetParam();
    MultipartParser p;
    const MaybeError e = p.ParseHttpRequest(request({{"Content-Type", c.contentType}}, c.body));
    if (c.status == 0) {
        ASSERT_FALSE(e) << e->text;
        EXPECT_EQ(p.params, c.params);
        return;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->httpStatus(), c.status);
    EXPECT_NE(e->text.find(c.message), std::string::npos) << e->text;
}

// A note needs no data part but an image does, and "Note" is accepted as well as "note".
// Parameters without a source pass byte for byte, including the space after the comma.
INSTANTIATE_TEST_SUITE_P(
    Table, MultipartCasesTest,
    ::testing::Values(
        MultipartCase{"noteJsonPassesUnchanged", "multipart/form-data; boundary=b",
                      multipart("b", {{"json", "", R"({"upload_type":"note", "z":1})"}}), 0, "",
                      R"({"upload_type":"note", "z":1})"},
        MultipartCase{"noteSourceIsStripped", "multipart/form-data; boundary=b",
                      multipart("b", {{"json", "", R"({"upload_type":"Note","source":"/x"})"}}), 0, "",
                      R"({"upload_type":"Note"})"},
        MultipartCase{"imageWithoutData", "multipart/form-data; boundary=b",
                      multipart("b", {{"json", "", R"({"upload_type":"image"})"}}), 400, "Empty data part of multipart request", ""},
        MultipartCase{"neitherPart", "multipart/form-data; boundary=b", multipart("b", {{"other", "", "1"}}), 400,
                      "Request doesn't have neither data nor json parts of multipart POST", ""},
        MultipartCase{"jsonContentType", "application/json", "{}", 400, "Content-Type should be multipart/form-data", ""},
        MultipartCase{"unparsableContentType", "multipart/", "", 400,
                      "This request should be multipart/form-data. ParseMediaType says ", ""},
        MultipartCase{"wrongBoundary", "multipart/form-data; boundary=other", multipart("b", {{"json", "", "{}"}}), 400,
                      "multipart", ""},
        MultipartCase{"truncatedBody", "multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n{}",
                      400, "multipart", ""},
        MultipartCase{"jsonPartNotJson", "multipart/form-data; boundary=b",
                      multipart("b", {{"json", "", "{oops"}, {"data", "f", "1"}}), 500, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
