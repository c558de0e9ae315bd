// The JSON texts handed to the HTTP front end and the reverse proxy, parsed back and compared key by
// key, the loopback ports behind the proxy, and the colour preset lists.
#include "ServerAppFixture.h"

#include "support/TraceCapture.h"

#include "server-app/PresetColors_p.h"
#include "server-app/BreviaServerCore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

QJsonObject parsed(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return document.object();
}

void expectKeys(const QJsonObject& object, const QVariantMap& expected)
{
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(object.value(it.key()).toVariant(), it.value())
            << it.key().toStdString() << ": " << object.value(it.key()).toVariant().toString().toStdString() << " instead of "
            << it.value().toString().toStdString();
}

TEST(PresetColorsTest, ListsAreTrimmedAndInvalidEntriesSkippedWithAWarning)
{
    using Ferrow::ColorPMA;
    const struct {
        const char* text;
        std::vector<ColorPMA> colors;
        std::vector<const char*> warnings;
    } cases[] = {
        {"", {}, {}},
        {"#ff0000", {ColorPMA(1, 0, 0, 1)}, {}},
        {" #ff0000 ,, blue,#fff", {ColorPMA(1, 0, 0, 1), ColorPMA(0, 0, 1, 1), ColorPMA(1, 1, 1, 1)}, {}},
        {"#ff000080", {ColorPMA(128 / 255.0f, 0, 0, 128 / 255.0f)}, {}},
        {"nope,#00ff00,  ,white",
         {ColorPMA(0, 1, 0, 1), ColorPMA(1, 1, 1, 1)},
         {"ignoring invalid colour preset 'nope'", "ignoring invalid colour preset ''"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TestSupport::TraceCapture log;
        const QList<ColorPMA> colors = BreviaServer::parsePresetColors(QString::fromUtf8(c.text));
        ASSERT_EQ(size_t(colors.size()), c.colors.size());
        for (size_t i = 0; i < c.colors.size(); ++i) {
            EXPECT_FLOAT_EQ(colors[int(i)].r, c.colors[i].r);
            EXPECT_FLOAT_EQ(colors[int(i)].g, c.colors[i].g);
            EXPECT_FLOAT_EQ(colors[int(i)].b, c.colors[i].b);
            EXPECT_FLOAT_EQ(colors[int(i)].a, c.colors[i].a);
        }
        const std::vector<QByteArray> warnings = log.lines(Ferrow::Trace::Warning);
        ASSERT_EQ(warnings.size(), c.warnings.size()) << log.text().toStdString();
        for (size_t i = 0; i < warnings.size(); ++i)
            EXPECT_TRUE(warnings[i].endsWith(c.warnings[i])) << warnings[i].constData();
    }
}

TEST(SettingsTextsTest, FrontEndTextWithoutAndBehindTheProxy)
{
    BreviaServer::BreviaServerCore core;
    Korrin::Settings& s = core.settings();
    s.setReverseProxyEnabled(false);
    s.setRestApiAddress(QStringLiteral("10.0.0.5"));
    s.setRestapiPort(9001);
    const QString text = core.restapiSettings();
    EXPECT_TRUE(text.startsWith(QStringLiteral("{\n    \""))) << text.toStdString(); // Qt's indented form
    expectKeys(parsed(text), {{"BindAddress", "10.0.0.5"},
                              {"Port", 9001},
                              {"KeepAlive", 15},
                              {"SamlEnabled", false},
                              {"IdpEntityID", ""},
                              {"IdpCertSHA256Fingerprint", ""},
                              {"SpEntityID", "brevia"},
                              {"IdpCertPEM", ""},
                              {"ClientBodyTimeoutSec", 60},
                              {"HeldBodyBudgetKiB", 0}});
    EXPECT_EQ(parsed(text).size(), 11);

    s.setSamlEnabled(true);
    s.setIdpEntityId(QStringLiteral("https://idp.example/"));
    s.setIdpCertFingerprint(QStringLiteral("AB:CD"));
    s.setValue(QStringLiteral("saml/acs-url"), QStringLiteral("https://brevia.example/acs"));
    core.configureForReverseProxy();
    const QJsonObject behind = parsed(core.restapiSettings());
    expectKeys(behind, {{"BindAddress", "127.0.0.1"},
                        {"SamlEnabled", true},
                        {"IdpEntityID", "https://idp.example/"},
                        {"IdpCertSHA256Fingerprint", "AB:CD"},
                        {"AcsURL", "https://brevia.example/acs"}});
    EXPECT_NE(behind.value("Port").toInt(), 9001);
    // The proxy's body time-out and budget hold for the bodies the front end reads too.
    s.setValue(QStringLiteral("reverse-proxy/client-body-timeout"), 7);
    s.setValue(QStringLiteral("reverse-proxy/held-body-budget"), 512);
    expectKeys(parsed(core.restapiSettings()), {{"ClientBodyTimeoutSec", 7}, {"HeldBodyBudgetKiB", 512}});
    EXPECT_GT(behind.value("Port").toInt(), 0);
    EXPECT_EQ(s.tcpAddress(), QStringLiteral("127.0.0.1"));
    EXPECT_GT(s.tcpPort(), 0);
}

TEST(SettingsTextsTest, ProxyTextWithTlsDefaultsAndLoopbackPorts)
{
    BreviaServer::BreviaServerCore core;
    Korrin::Settings& s = core.settings();
    s.setSslAccessEnabled(true);
    s.setValue(QStringLiteral("certificates/certificate-file"), QStringLiteral("/c.pem"));
    s.setValue(QStringLiteral("certificates/certificate-key-file"), QStringLiteral("/k.pem"));
    s.setValue(QStringLiteral("reverse-proxy/session-secret"), QStringLiteral("s3cret"));
    s.setValue(QStringLiteral("reverse-proxy/web-client-path"), QStringLiteral("/srv/web"));
    s.setValue(QStringLiteral("system/external-url"), QStringLiteral("https://brevia.example:8443/"));
    core.configureForReverseProxy();
    const QJsonObject o = parsed(core.reverseProxySettings());
    EXPECT_EQ(o.size(), 29);
    expectKeys(o, {{"BindAddress", "0.0.0.0"},
                   {"Port", 443},
                   {"RedirectHost", "brevia.example"},
                   {"SslCertFile", "/c.pem"},
                   {"SslKeyFile", "/k.pem"},
                   {"SslChainFile", ""},
                   {"BreviaServerHost", "127.0.0.1"},
                   {"BreviaServerPort", s.tcpPort()},
                   {"SSLEnabled", true},
                   {"HTTPRedirectEnabled", true},
                   {"HTTPRedirectPort", 80},
                   {"RestapiHost", "127.0.0.1"},
                   {"RestapiPort", s.restapiPort()},
                   {"DashboardURL", "http://127.0.0.1:5805"},
                   {"StaticPath", "/srv/web"},
                   {"SessionSecret", "s3cret"},
                   {"BreviaMediaURL", ""},
                   {"ExternalURL", "https://brevia.example:8443"},
                   {"SamlEnabled", false},
                   {"IdpTargetURL", ""},
                   {"SpEntityID", "brevia"},
                   {"AcsURL", "https://brevia.example:8443/users/login/saml/callback"},
                   {"ClientHeaderTimeoutSec", 60},
                   {"ClientKeepAliveTimeoutSec", 75},
                   {"ClientBodyTimeoutSec", 60},
                   {"MaxConnectionsPerAddress", 0},
                   {"MaxConnections", 0},
                   {"HeldBodyBudgetKiB", 0},
                   {"MaxSessions", 0}});
    EXPECT_NE(s.tcpPort(), s.restapiPort());
}

// Qt shows a host in Unicode for the top-level domains whose registries restrict look-alike names.
TEST(SettingsTextsTest, ProxyTextCarriesAnInternationalHostDecodedAndPlainPortsWithoutTls)
{
    BreviaServer::BreviaServerCore core;
    Korrin::Settings& s = core.settings();
    s.setSslAccessEnabled(false);
    s.setValue(QStringLiteral("system/external-url"), QStringLiteral("http://bücher.de:8080"));
    const QJsonObject o = parsed(core.reverseProxySettings());
    expectKeys(o, {{"Port", 80}, {"RedirectHost", QStringLiteral("bücher.de")}, {"SSLEnabled", false},
                   {"HTTPRedirectEnabled", false}});
}

} // namespace
