// The settings checks of init as one table: configuration text, result, the warnings and errors in
// order, and the corrections made in memory while the file stays as it was.
#include "ServerAppFixture.h"

#include "support/TestCertificates.h"
#include "support/TraceCapture.h"

#include "server-app/BreviaServer.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
    const char* name;
    // Keys over the base (JSON store, TLS, REST API and reverse proxy off); "$CERT" and "$KEY" name
    // valid certificate and key files.
    std::vector<std::pair<const char*, const char*>> keys;
    bool result;
    // Every warning and error, in order; each entry is contained in its line.
    std::vector<const char*> log;
    // Values in memory afterwards.
    std::vector<std::pair<const char*, const char*>> memory;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

QByteArray iniText(const QMap<QString, QString>& values)
{
    QMap<QString, QStringList> sections;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const int slash = it.key().indexOf(QLatin1Char('/'));
        sections[it.key().left(slash)] << it.key().mid(slash + 1) + QStringLiteral(" = ") + it.value();
    }
    QByteArray text;
    for (auto it = sections.begin(); it != sections.end(); ++it)
        text += "[" + it.key().toUtf8() + "]\n" + it.value().join(QLatin1Char('\n')).toUtf8() + "\n\n";
    return text;
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> table{
        {"OldTcpPortEqualToTheTlsPort",
         {{"system/ssl-enabled", "true"}, {"tcp/port", "443"}},
         true,
         {"'tcp/port' configuration option has been superseded by 'system/port'"},
         {}},
        {"OldTcpPortAgainstTheTlsPort",
         {{"system/ssl-enabled", "true"}, {"tcp/port", "80"}},
         false,
         {"Configuration option 'tcp/port' has been superseded by 'system/port' but now they have conflicting values",
          "Please remove 'tcp/port' from the configuration file"},
         {}},
        {"OldRestPortWithoutTheProxyStillApplies",
         {{"rest-api/port", "8090"}},
         false,
         {"Configuration option 'rest-api/port' has been superseded by 'system/port' but now",
          "Please remove 'rest-api/port'"},
         {}},
        {"OldHttpsFlagReadAsText",
         {{"system/ssl-enabled", "true"}, {"rest-api/enable-https", "1"}},
         false,
         {"'rest-api/enable-https' has been superseded by 'system/ssl-enabled' but now", "Please remove"},
         {}},
        {"OldDashboardKeysThatAgree",
         {{"dashboard/address", "0.0.0.0"}, {"dashboard/http-port", "80"}, {"dashboard/enable-https", "false"}},
         true,
         {"'dashboard/address' configuration option has been superseded by 'system/address'",
          "'dashboard/http-port' configuration option has been superseded by 'system/port'",
          "'dashboard/enable-https' configuration option has been superseded by 'system/ssl-enabled'"},
         {}},
        {"RemovedKeysWarnInOrder",
         {{"rest-api/auth-tokens", "a"}, {"dashboard/enable-http", "true"}, {"dashboard/json-api-enabled", "true"},
          {"dashboard/port", "1"}, {"dashboard/admin_password", "secret"}},
         true,
         {"Configuration option 'rest-api/auth-tokens' has been removed, configure the access tokens using the dashboard",
          "Configuration option 'dashboard/enable-http' has been removed",
          "Configuration option 'dashboard/json-api-enabled' has been removed",
          "Configuration option 'dashboard/port' has been removed",
          "Configuration options 'dashboard/admin_username' and 'dashboard/admin_password' have been removed. You need "
          "to have a Brevia user account to sign in to Brevia dashboard"},
         {}},
        {"CanvasPasswordFalseOnlyWarns",
         {{"system/enforce-canvas-password", "false"}},
         true,
         {"Configuration option 'system/enforce-canvas-password' has been removed"},
         {{"system/enforce-canvas-password", "false"}}},
        {"CanvasPasswordTrueIsSwitchedOff",
         {{"system/enforce-canvas-password", "True"}},
         true,
         {"Configuration option 'system/enforce-canvas-password' has been removed"},
         {{"system/enforce-canvas-password", "false"}}},
        {"PersonalFolderKeyCarriedOver",
         {{"system/enforce-personal-folder-registration", "true"}},
         true,
         {"'system/enforce-personal-folder-registration' configuration option has been superseded by "
          "'system/enforce-vantor-folder-registration'"},
         {{"system/enforce-vantor-folder-registration", "true"}}},
        {"PersonalFolderKeysThatDisagree",
         {{"system/enforce-personal-folder-password", "true"}, {"system/enforce-vantor-folder-password", "false"}},
         false,
         {"Configuration option 'system/enforce-personal-folder-password' has been superseded by "
          "'system/enforce-vantor-folder-password' but now they have conflicting values",
          "Please remove 'system/enforce-personal-folder-password' from the configuration file"},
         {{"system/enforce-vantor-folder-password", "false"}}},
        {"BothStores",
         {{"sql/enabled", "true"}},
         false,
         {"Exactly one of SQL or JSON storage must be enabled. Make sure both are not disabled or enabled at the same time!"},
         {}},
        {"NoStore",
         {{"json-storage/enabled", "false"}, {"sql/enabled", "false"}},
         false,
         {"Exactly one of SQL or JSON storage must be enabled."},
         {}},
        {"TlsWithOnlyTheCertificate",
         {{"system/ssl-enabled", "true"}, {"certificates/certificate-key-file", ""}},
         false,
         {"SSL certificate must be configured to enable SSL or HTTPS"},
         {}},
        {"ProxyWithTlsAndValidFiles",
         {{"reverse-proxy/enabled", "true"}, {"rest-api/enabled", "true"}, {"system/ssl-enabled", "true"}},
         true,
         {},
         {}},
        {"ProxyWithoutRestApi",
         {{"reverse-proxy/enabled", "true"}},
         false,
         {"REST API must be enabled if Dashboard is enabled"},
         {}},
        {"ProxyRedirectWithoutTls",
         {{"reverse-proxy/enabled", "true"}, {"rest-api/enabled", "true"}, {"system/http-redirect-enabled", "true"}},
         false,
         {"Configuration option 'system/http-redirect-enabled' needs 'system/ssl-enabled' to be true"},
         {}},
        {"ProxyRedirectOnThePublicPort",
         {{"reverse-proxy/enabled", "true"}, {"rest-api/enabled", "true"}, {"system/ssl-enabled", "true"},
          {"system/http-redirect-enabled", "true"}, {"system/port", "8443"}, {"system/http-redirect-port", "8443"}},
         false,
         {"Configuration option 'system/http-redirect-enabled' can't be used when 'system/port' is 8443"},
         {}},
    };
    return table;
}

class SettingsVerificationTest : public ::testing::TestWithParam<Case> {};

TEST_P(SettingsVerificationTest, ResultLogAndCorrectionsInMemory)
{
    const Case& c = GetParam();
    QTemporaryDir dir;
    const TestCertificates::Identity identity =
        TestCertificates::server("brevia.test", 365L * 24 * 60 * 60, "DNS:brevia.test");
    const QString cert = dir.filePath(QStringLiteral("server.cert.pem"));
    const QString key = dir.filePath(QStringLiteral("server.key.pem"));
    ASSERT_TRUE(ServerAppTest::writeFile(cert, identity.certPem));
    ASSERT_TRUE(ServerAppTest::writeFile(key, identity.keyPem));

    QMap<QString, QString> values{{"json-storage/enabled", "true"},         {"sql/enabled", "false"},
                                  {"system/ssl-enabled", "false"},          {"rest-api/enabled", "false"},
                                  {"reverse-proxy/enabled", "false"},       {"certificates/certificate-file", cert},
                                  {"certificates/certificate-key-file", key}};
    for (const auto& [k, v] : c.keys)
        values[QString::fromLatin1(k)] = QString::fromLatin1(v);
    const QString config = dir.filePath(QStringLiteral("server.ini"));
    const QByteArray text = iniText(values);
    ASSERT_TRUE(ServerAppTest::writeFile(config, text));

    BreviaServer::BreviaServer server{QFileInfo(config)};
    std::optional<Korrin::Settings> loaded = Korrin::Settings::load(config);
    ASSERT_TRUE(loaded);
    server.settings() = *loaded;
    TestSupport::TraceCapture log;
    EXPECT_EQ(server.verifySettings(), c.result) << log.text().toStdString();

    std::vector<QByteArray> problems;
    for (const auto& [severity, line] : log.entries())
        if (severity >= Ferrow::Trace::Warning)
            problems.push_back(line);
    ASSERT_EQ(problems.size(), c.log.size()) << log.text().toStdString();
    for (size_t i = 0; i < problems.size(); ++i)
        EXPECT_TRUE(problems[i].contains(c.log[i])) << problems[i].constData() << "\nexpected: " << c.log[i];
    for (const auto& [k, v] : c.memory)
        EXPECT_EQ(server.settings().value(QString::fromLatin1(k)).toString(), QString::fromLatin1(v)) << k;

    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text); // the checks never write the file
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsVerificationTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The module of the one error the proxy's own checks log.
TEST(SettingsVerificationModuleTest, ProxyWithoutRestApiIsLoggedUnderTheProxyModule)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("server.ini"));
    ASSERT_TRUE(ServerAppTest::writeFile(config, "[json-storage]\nenabled = true\n[sql]\nenabled = false\n"
                                                 "[system]\nssl-enabled = false\n[rest-api]\nenabled = false\n"));
    BreviaServer::BreviaServer server{QFileInfo(config)};
    server.settings() = *Korrin::Settings::load(config);
    TestSupport::TraceCapture log;
    EXPECT_FALSE(server.verifySettings());
    bool found = false;
    for (const Ferrow::Trace::Message& m : log.messages())
        found = found || (m.module == "ReverseProxy" && m.text.contains("REST API must be enabled"));
    EXPECT_TRUE(found) << log.text().toStdString();
}

} // namespace
