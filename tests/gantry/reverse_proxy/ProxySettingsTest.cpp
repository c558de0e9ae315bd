/*
 * Checks three parts of the proxy that need no socket: reading the JSON settings, sorting a
 * connection by its first bytes, and the growing delay between accept attempts. The first two run
 * from tables, where a row holds an input and the expected outcome, so a new rule usually means a
 * new row. The delay test feeds each result back in as the next input.
 */
#include "reverse_proxy/AcceptDelay.h"
#include "reverse_proxy/Classify.h"
#include "reverse_proxy/Settings.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Gantry::parseCSettings;
using Gantry::reverseProxySettings;

struct SettingsCase
{
    const char* name;
    const char* json;
    bool parses;
    // Called only when the text parses, so the refused rows leave it null.
    std::function<bool(const reverseProxySettings&)> check;
};

class ProxySettingsParse : public ::testing::TestWithParam<SettingsCase>
{
};

TEST_P(ProxySettingsParse, ReadsKeysWithoutRegardToCaseAndRefusesWrongTypes)
{
    const SettingsCase& c = GetParam();
    const Gantry::ParsedSettings parsed = parseCSettings(c.json);
    // Has to be an ASSERT: the lines below dereference the settings, which are null for a refused
    // text.
    ASSERT_EQ(parsed.settings != nullptr, c.parses) << parsed.error;
    if (c.parses)
        EXPECT_TRUE(c.check(*parsed.settings));
    else
        EXPECT_FALSE(parsed.error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxySettingsParse,
    ::testing::Values(
        SettingsCase{"defaults", "{}", true,
                     [](const reverseProxySettings& s) {
                         // These defaults are written out again here on purpose of the check:
                         // changing one in the settings fails this row until both agree.
                         return s.BindAddress == "0.0.0.0" && s.Port == 4242 && !s.SSLEnabled &&
                             s.BreviaServerHost == "127.0.0.1" && s.BreviaServerPort == 5801 &&
                             s.RestapiPort == 8090 && s.DashboardURL == "http://127.0.0.1:5805" &&
                             s.authApiBaseURL() == "http://127.0.0.1:8090";
                     }},
        SettingsCase{"lowerAndUpperCaseKeys", R"({"port":1234,"SSLENABLED":true,"breviaserverhost":"::1"})", true,
                     [](const reverseProxySettings& s) {
                         return s.Port == 1234 && s.SSLEnabled && s.BreviaServerHost == "::1";
                     }},
        SettingsCase{"unknownKeysAndNullKeepDefaults",
                     R"({"Host":"x","Version":"1","DashboardWebsocketPath":"/ws","Port":null})", true,
                     [](const reverseProxySettings& s) { return s.Port == 4242; }},
        SettingsCase{"negativeSignedValues", R"({"BackendRequestTimeoutSec":-1,"InflightWarnThreshold":-5})", true,
                     [](const reverseProxySettings& s) {
                         // Negative numbers pass for these two keys, while Port refuses -1.
                         return s.BackendRequestTimeoutSec == -1 && s.InflightWarnThreshold == -5;
                     }},
        SettingsCase{"restHostMakesTheApiBase", R"({"RestapiHost":"","RestapiPort":9000})", true,
                     [](const reverseProxySettings& s) { return s.authApiBaseURL() == "http://127.0.0.1:9000"; }},
        SettingsCase{"apiBaseWins", R"({"ApiBaseURL":"http://api:1"})", true,
                     [](const reverseProxySettings& s) { return s.authApiBaseURL() == "http://api:1"; }},
        SettingsCase{"negativePort", R"({"Port":-1})", false, nullptr},
        SettingsCase{"portAsText", R"({"Port":"4242"})", false, nullptr},
        SettingsCase{"fractionalPort", R"({"Port":4242.5})", false, nullptr},
        SettingsCase{"flagAsNumber", R"({"SSLEnabled":1})", false, nullptr},
        SettingsCase{"textAsNumber", R"({"StaticPath":5})", false, nullptr},
        SettingsCase{"notJson", R"({"Port":)", false, nullptr},
        SettingsCase{"notAnObject", R"([1,2])", false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// With both flags false, the head is expected to count as TLS.
struct HeadCase
{
    const char* name;
    std::string head;
    bool tolvik;
    bool http;
};

class ProxyClassifyHead : public ::testing::TestWithParam<HeadCase>
{
};

TEST_P(ProxyClassifyHead, SyncMagicOrMethodWordOrElseTls)
{
    const HeadCase& c = GetParam();
    EXPECT_EQ(Gantry::looksLikeTolvik(c.head), c.tolvik);
    EXPECT_EQ(Gantry::looksLikeHTTP(c.head), c.http);
    // TLS is whatever the other two do not claim, not a match on its own bytes. So the five bytes
    // "tolvi" and the "PRI * HT" head count as TLS too.
    EXPECT_EQ(Gantry::looksLikeTLS(c.head), !c.tolvik && !c.http);
}

// Case matters for the magic but not for a method word: "TOLVIK00" is refused while "get / ht" is
// HTTP. No blank is needed after the method, so "GETXABCD" is HTTP as well. Heads with a zero byte
// carry an explicit length, or they would be cut at it.
INSTANTIATE_TEST_SUITE_P(Heads, ProxyClassifyHead,
                         ::testing::Values(HeadCase{"syncMagic", std::string("tolvik\x01\x00", 8), true, false},
                                           HeadCase{"upperCaseMagic", "TOLVIK00", false, false},
                                           HeadCase{"get", "GET / HT", false, true},
                                           HeadCase{"lowerCaseGet", "get / ht", false, true},
                                           HeadCase{"getWithoutBlank", "GETXABCD", false, true},
                                           HeadCase{"options", "OPTIONS ", false, true},
                                           HeadCase{"patch", "PATCH /a", false, true},
                                           HeadCase{"h2cPreface", "PRI * HT", false, false},
                                           HeadCase{"tlsHello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01", 8),
                                                    false, false},
                                           HeadCase{"shortMagic", "tolvi", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyAcceptDelay, DoublesFromFiveMillisecondsUpToOneSecondAndNeverRestarts)
{
    // Zero stands for no delay yet, and the first call turns it into 5. The caller keeps the value
    // between calls.
    std::chrono::milliseconds delay{0};
    std::vector<long> seen;
    // Eight calls reach 640; the ninth would double to 1280 and is held at 1000, and two more show
    // that it stays there.
    for (int i = 0; i < 11; ++i) {
        delay = Gantry::nextAcceptDelay(delay);
        seen.push_back(long(delay.count()));
    }
    EXPECT_EQ(seen, (std::vector<long>{5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000, 1000}));
}

} // namespace
