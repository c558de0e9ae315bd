/*
 * Checks what Settings computes rather than merely stores: the external address, the map sent to
 * clients, the SAML callback address, certificate paths, password rules and two file helpers. The
 * tests fill a Settings object in memory, by setter or by raw key name, and compare what the
 * getters then return. Where log output matters, a TraceCapture is created after the setup, so its
 * entries come from the calls being checked. Expected fallback addresses come from localDefault
 * because they depend on the machine's host name.
 */
#include "config/Settings.h"

#include "support/TraceCapture.h"

#include <QFile>
#include <QHostInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using Korrin::PasswordComplexity;
using Korrin::Settings;

namespace {

QUrl localDefault(const char* scheme, int port)
{
    const QString host = QHostInfo::fromName(QHostInfo::localHostName()).hostName();
    return QUrl(QStringLiteral("%1://%2:%3").arg(QLatin1String(scheme), host).arg(port));
}

TEST(SettingsDerivedTest, NothingConfiguredGivesTheLocalHttpsAddressAndTheDefaultClientSettings)
{
    Settings settings;
    const QUrl expected = localDefault("https", 443);
    EXPECT_EQ(settings.externalURL(), expected);
    EXPECT_EQ(settings.externalURL().port(), 443); // written although it is the scheme's own port

    // Comparing whole maps catches a surplus entry as well as a wrong or missing one, so a newly
    // shared key has to be added here too.
    const QMap<QByteArray, QByteArray> config = settings.sharedConfig();
    const QMap<QByteArray, QByteArray> defaults = {
        {"system/enforce-canvas-password", "false"},
        {"system/enforce-vantor-folder-registration", "false"},
        {"system/enforce-vantor-folder-password", "false"},
        {"system/http-redirect-enabled", "true"},
        {"system/http-redirect-port", "80"},
        {"system/ssl-enabled", "true"},
        {"system/external-url", expected.toString().toUtf8()},
        {"authentication/password-enabled", "true"},
        {"authentication/password-sign-up-enabled", "true"},
        {"authentication/saml-enabled", "false"},
        {"authentication/saml-sign-up-enabled", "true"},
        {"authentication/qr-code-enabled", "true"},
        {"widget/auto-pin-after", "0"},
        {"system/server-name", ""},
    };
    EXPECT_EQ(config, defaults);

    // The TLS switch moves scheme and port together, from https on 443 to http on 80, and the same
    // object shows it at the next read.
    settings.setSslAccessEnabled(false);
    EXPECT_EQ(settings.externalURL(), localDefault("http", 80));
}

TEST(SettingsDerivedTest, ClientSettingsCarryTheEffectiveValues)
{
    Settings settings;
    settings.setEnforceCanvasPassword(true);
    settings.setEnforceVantorFolderPassword(true);
    settings.setHttpRedirectPort(8080);
    settings.setExternalURL(QUrl(QStringLiteral("https://brevia.example/")));
    settings.setSamlEnabled(true);
    settings.setQrCodeAuthEnabled(false);
    settings.setServerName(QStringLiteral("Café"));
    // Goes in by key name as text, and the text "2.5" must reach the client map unchanged.
    settings.setValue(QStringLiteral("widget/auto-pin-after"), QStringLiteral("2.5"));
    // Must not show up in the client map. The size check below would see 15 entries instead of 14
    // if it added one.
    settings.setSmtpPassword(QStringLiteral("never-sent"));
    const QMap<QByteArray, QByteArray> config = settings.sharedConfig();
    EXPECT_EQ(config.size(), 14);
    EXPECT_EQ(config.value("system/enforce-canvas-password"), "true");
    EXPECT_EQ(config.value("system/enforce-vantor-folder-password"), "true");
    EXPECT_EQ(config.value("system/http-redirect-port"), "8080");
    EXPECT_EQ(config.value("system/external-url"), "https://brevia.example");
    EXPECT_EQ(config.value("authentication/saml-enabled"), "true");
    EXPECT_EQ(config.value("authentication/qr-code-enabled"), "false");
    // The map holds bytes, so the name is compared in UTF-8, where the accented letter takes two
    // bytes.
    EXPECT_EQ(config.value("system/server-name"), QStringLiteral("Café").toUtf8());
    EXPECT_EQ(config.value("widget/auto-pin-after"), "2.5");
}

TEST(SettingsDerivedTest, ConfiguredExternalAddressIsCleanedUp)
{
    struct Case {
        const char* configured;
        const char* expected;
    };
    // Text without a scheme gets http, host letters become lower case, dot segments are resolved
    // and trailing slashes go. For example, /a/../b/ first becomes /b/ and then /b, while an
    // explicit port such as 8443 stays.
    const Case cases[] = {
        {"brevia.example/base/", "http://brevia.example/base"},
        {"https://brevia.example:8443/", "https://brevia.example:8443"},
        {"https://Brevia.Example/a/../b/", "https://brevia.example/b"},
        {"http://host/a/./b/", "http://host/a/b"},
        {"brevia.example//", "http://brevia.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        Settings settings;
        // Storing the raw text by name bypasses the setter, so the cleaning seen below has to
        // happen in the getter.
        settings.setValue(QStringLiteral("system/external-url"), QString::fromUtf8(c.configured));
        // Cleaning up a usable address is not worth a message, so the capture has to stay empty.
        TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
        EXPECT_EQ(settings.externalURL().toString(), QString::fromUtf8(c.expected));
        EXPECT_TRUE(capture.entries().empty());

        // The setter stores the cleaned form.
        Settings stored;
        stored.setExternalURL(QUrl::fromUserInput(QString::fromUtf8(c.configured)));
        EXPECT_EQ(stored.value(QStringLiteral("system/external-url")).toUrl().toString(),
                  QString::fromUtf8(c.expected));
    }
}

TEST(SettingsDerivedTest, InvalidExternalAddressFallsBackToTheDefaultWithAnErrorAtEveryCall)
{
    // One text has a space inside the host, the other an opening bracket that is never closed;
    // neither forms a valid URL.
    for (const char* configured : {"exa mple.com", "[bad"}) {
        SCOPED_TRACE(configured);
        Settings settings;
        settings.setValue(QStringLiteral("system/external-url"), QString::fromUtf8(configured));
        const QUrl fallback = localDefault("https", 443);
        // The order matters: the error quotes the configured text as it was entered, then the
        // warning names the address used instead. The QByteArray wrapper is needed because two
        // plain char pointers cannot be joined with +.
        const std::vector<TestSupport::TraceCapture::Entry> once = {
            {Ferrow::Trace::Error, QByteArray("The configured external-url '") + configured + "' is not a valid url."},
            {Ferrow::Trace::Warning, "Using external-url '" + fallback.toString().toUtf8() + "'."},
        };
        TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
        EXPECT_EQ(settings.externalURL(), fallback);
        EXPECT_EQ(capture.entries(), once);
        // Clearing between the calls shows that the second read reports the problem again, so the
        // failure is not remembered.
        capture.clear();
        EXPECT_EQ(settings.externalURL(), fallback);
        EXPECT_EQ(capture.entries(), once);
    }
}

TEST(SettingsDerivedTest, AssertionConsumerAddressFollowsTheExternalAddressUnlessConfigured)
{
    struct Case {
        const char* external;
        const char* acs;
        const char* expected;
    };
    // The callback path is appended to the cleaned address, so /base/ gives /base/users and not a
    // double slash. The result is readable text, in which %20 appears as a space. A configured
    // address is returned as it stands, including its final slash.
    const Case cases[] = {
        {"https://brevia.example", "", "https://brevia.example/users/login/saml/callback"},
        {"https://brevia.example/base/", "", "https://brevia.example/base/users/login/saml/callback"},
        {"https://brevia.example:8443/base%20x", "", "https://brevia.example:8443/base x/users/login/saml/callback"},
        {"https://brevia.example", "https://sso.example/acs/", "https://sso.example/acs/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.external);
        Settings settings;
        settings.setValue(QStringLiteral("system/external-url"), QString::fromUtf8(c.external));
        // An empty entry means the key is left unset, which is a different state from storing an
        // empty string.
        if (*c.acs)
            settings.setValue(QStringLiteral("saml/acs-url"), QString::fromUtf8(c.acs));
        EXPECT_EQ(settings.acsUrl(), QString::fromUtf8(c.expected));
    }
}

TEST(SettingsDerivedTest, SelfSignedCertificateNamesUseTheCleanedAsciiHostUnderTheRoot)
{
    struct Case {
        const char* external;
        const char* base;
    };
    // Port and path are dropped, an international host takes its ASCII form (bücher becomes
    // xn--bcher-kva), and an IPv6 address loses its brackets.
    const Case cases[] = {
        {"https://brevia.example:8443/x", "/srv/root/server/certificates/brevia.example"},
        {"https://bücher.example", "/srv/root/server/certificates/xn--bcher-kva.example"},
        {"https://[::1]:8443", "/srv/root/server/certificates/::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.external);
        Settings settings;
        settings.setRoot(QStringLiteral("/srv/root"));
        settings.setValue(QStringLiteral("system/external-url"), QString::fromUtf8(c.external));
        // Comes after the root and the external address are set, because both file names are built
        // from them.
        settings.initSelfSignedCertFilenames();
        EXPECT_EQ(settings.sslCertificateKeyFile(), QString::fromUtf8(c.base) + QStringLiteral(".key.pem"));
        EXPECT_EQ(settings.sslCertificateFile(), QString::fromUtf8(c.base) + QStringLiteral(".cert.pem"));
    }
}

TEST(SettingsDerivedTest, PasswordComplexityGathersTheEightRules)
{
    Settings settings;
    // Unconfigured, the minimum length is 8, the user name is excluded and the other six rules are
    // 0. The extra parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(settings.passwordComplexity(), (PasswordComplexity{8, 0, 0, 0, 0, 0, 0, true}));
    // The seven numbers all differ, so two rules swapped on their way into the struct would fail
    // the comparison.
    settings.setPwdMinLength(12);
    settings.setPwdMinLowercase(1);
    settings.setPwdMinUppercase(2);
    settings.setPwdMinNumeric(3);
    settings.setPwdMinSymbol(4);
    settings.setPwdMaxRepeats(5);
    settings.setPwdMaxSequence(6);
    settings.setPwdExcludeUsername(false);
    EXPECT_EQ(settings.passwordComplexity(), (PasswordComplexity{12, 1, 2, 3, 4, 5, 6, false}));
}

TEST(SettingsDerivedTest, LooksWritableNeitherCreatesNorChangesTheFile)
{
    QTemporaryDir dir;
    const QString absent = dir.filePath(QStringLiteral("absent.ini"));
    EXPECT_FALSE(Settings::looksWritable(absent));
    EXPECT_FALSE(QFile::exists(absent));
    // A directory does not count as a writable file, even though files can be created in it.
    EXPECT_FALSE(Settings::looksWritable(dir.path()));

    const QString present = dir.filePath(QStringLiteral("config.ini"));
    QFile file(present);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[system]\nport=1\n");
    file.close();
    EXPECT_TRUE(Settings::looksWritable(present));
    // Reading the bytes back proves that the check neither truncated nor appended to the file.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("[system]\nport=1\n"));
}

TEST(SettingsDerivedTest, IdentityProviderCertificateIsReadUpToTheFirstNulByte)
{
    QTemporaryDir dir;
    Settings settings;
    // With no file configured, the result is empty text.
    EXPECT_EQ(settings.idpCertPem(), QString());

    const QString path = dir.filePath(QStringLiteral("idp.pem"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The NUL is added as a one-byte array, because inside a plain literal it would end the string
    // and "rest" would never reach the file.
    file.write(QByteArray("-----BEGIN CERTIFICATE-----\nQUJD\n") + QByteArray(1, '\0') + "rest");
    file.close();
    settings.setValue(QStringLiteral("saml/idp-cert-file"), path);
    EXPECT_EQ(settings.idpCertPem(), QStringLiteral("-----BEGIN CERTIFICATE-----\nQUJD\n"));

    const QString absent = dir.filePath(QStringLiteral("absent.pem"));
    settings.setValue(QStringLiteral("saml/idp-cert-file"), absent);
    // Opens the same missing file just to obtain the system's own error text, which varies by
    // platform and so cannot be written into the expectation. This happens before the capture
    // starts.
    QFile probe(absent);
    probe.open(QIODevice::ReadOnly);
    TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
    EXPECT_EQ(settings.idpCertPem(), QString());
    const std::vector<TestSupport::TraceCapture::Entry> expected = {
        {Ferrow::Trace::Error, "[saml] idp-cert-file=" + absent.toUtf8() + " could not be opened ("
                                   + probe.errorString().toUtf8()
                                   + "); SAML will fall back to in-response cert extraction"}};
    EXPECT_EQ(capture.entries(), expected);
}

} // namespace
