/*
 * Checks the stored keys of Settings from one table: name, getter, setter, default, a sample value
 * and its spelling in a file. keyTable builds the rows through row, and three table-driven tests
 * run them through setters, save and load, hand-written INI text and the deprecated SQL section.
 * The fixture supplies a temporary directory, loadText to turn INI text into Settings, and line to
 * compose that text. Further tests cover defaults that depend on other keys, list separators, SMTP
 * security names, file paths and copying. A new key mostly needs just a new row.
 */
#include "config/Settings.h"

#include "support/TraceCapture.h"

#include "ferrow/CacheManager.h"
#include "ferrow/PlatformUtils.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

using Korrin::Settings;

namespace {

// Every getter's result as text, so one table can hold keys of every type.
QString text(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
QString text(int v) { return QString::number(v); }
QString text(quint64 v) { return QString::number(v); }
// QString::number prints up to six significant digits without trailing zeros, so a default of ten
// seconds appears as "10" and 0.125 stays "0.125".
QString text(double v) { return QString::number(v); }
// Widened explicitly, so that float getters are formatted by the same rule as double ones.
QString text(float v) { return QString::number(double(v)); }
QString text(const QString& v) { return v; }
// Brackets tell an empty list, "[]", from an empty string, and the bar shows item boundaries that
// a comma inside an item would blur.
QString text(const QStringList& v) { return QLatin1Char('[') + v.join(QLatin1Char('|')) + QLatin1Char(']'); }
QString text(const QUrl& v) { return v.toString(); }
QString text(Settings::SMTPSecurity v) { return Settings::smtpSecurityToString(v); }

// One table row. The getter and setter are wrapped so that members with different value types fit
// into one vector, with results compared as text.
struct KeyCase {
    QString key;
    std::function<QString(const Settings&)> get;
    std::function<void(Settings&)> set; // stores a value that is not the default
    QString defaultText;                // the getter on an empty configuration
    QString setText;                    // the getter after set, also after save and load
    QString fileText;                   // a file line value that reads as setText
    std::optional<std::pair<QString, QString>> bad; // a file text that does not convert, and its reading
};

// Builds a KeyCase from member pointers or callables. The text overload is chosen at compile time
// from the getter's return type, so a getter whose type has no matching overload does not compile.
template <typename Getter, typename Setter, typename Value>
KeyCase row(const char* key, Getter get, Setter set, Value value, QString defaultText, QString fileText = {},
            std::optional<std::pair<QString, QString>> bad = std::nullopt)
{
    KeyCase c;
    c.key = QString::fromLatin1(key);
    c.get = [get](const Settings& s) { return text(std::invoke(get, s)); };
    // The value is copied into the closure, since the row outlives this call and may be applied to
    // several Settings objects.
    c.set = [set, value](Settings& s) { std::invoke(set, s, value); };
    c.defaultText = std::move(defaultText);
    // Runs the setter and getter once on a scratch object to learn the expected text, so a setter
    // that reshapes its value needs no second spelling in the table. What this cannot reveal is a
    // pair that agrees on a wrong value; the file text tests cover part of that.
    Settings probe;
    std::invoke(set, probe, value);
    c.setText = text(std::invoke(get, std::as_const(probe)));
    // Null means the argument was left out or given as {}, and then the file holds the same text
    // as the getter prints. An empty but non-null text would be used as it is.
    c.fileText = fileText.isNull() ? c.setText : fileText;
    c.bad = std::move(bad);
    return c;
}

// For keys without a setter: the value goes in by name.
auto byName(const char* key)
{
    // Has the shape of a setter, so row can invoke it like a member pointer. The closure keeps the
    // pointer and not the characters, so the key must outlive it; string literals do.
    return [key](Settings& s, const QString& v) { s.setValue(QString::fromLatin1(key), v); };
}

// Pairs a file text that does not convert with what the getter then returns, which is not
// necessarily the default.
std::pair<QString, QString> bad(const char* fileText, const char* reading)
{
    return {QString::fromLatin1(fileText), QString::fromLatin1(reading)};
}

// Builds the rows anew at each call. A few defaults depend on the machine and are worked out
// first, so the table holds on any user account or processor.
std::vector<KeyCase> keyTable()
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    const QString cacheRoot = Ferrow::CacheManager::instance()->cacheRoot();
    const QString dataDir = Ferrow::PlatformUtils::getModuleUserDataPath("qv-brevia-server/json-storage", false);
    // The default thread count is the processor's ideal count but at least 4: two cores give 4,
    // sixteen give 16.
    const QString threads = QString::number(std::max(QThread::idealThreadCount(), 4));
    using S = Settings;
    const auto ss = [](const char* t) { return QString::fromUtf8(t); };
    // Columns are key, getter, setter, sample value, default, file text and bad text. Bad numbers
    // differ by key: "https" as system/port reads as 0 and not as the default 443, whereas "huge"
    // as the pixel budget and "0" as the largest asset size fall back to their defaults. For
    // switches, empty text, "0" and "false" in any letter case are false, and other text such as
    // "no" is true. Several 64-bit samples exceed 32 bits, for example 1 << 33, which is
    // 8589934592.
    return {
        row("system/root", &S::root, &S::setRoot, ss("/srv/brevia"), ss("/etc/Quorvex/brevia")),
        row("system/asset-directory", &S::assetDir, &S::setAssetDir, ss("/srv/assets"), home + "/assets"),
        row("system/mipmap-cache-directory", &S::mipmapCacheDir, &S::setMipmapCacheDir, ss("/srv/mip"),
            cacheRoot + "/server-mipmaps.0", {}, bad("", qPrintable(cacheRoot + "/server-mipmaps.0"))),
        // Above 32 bits, so a narrowing on the way would show.
        row("system/mipmap-cache-size", &S::mipmapCacheSizeMB, &S::setMipmapCacheSizeMB, quint64(5000000000ULL),
            ss("102400"), {}, bad("lots", "0")),
        row("system/max-asset-size", &S::maxAssetSize, &S::setMaxAssetSize, quint64(1) << 42, ss("1099511627776"), {},
            bad("0", "1099511627776")),
        row("system/image-pixel-budget", &S::imagePixelBudget, &S::setImagePixelBudget, quint64(1) << 33,
            ss("268435456"), {}, bad("huge", "268435456")),
        row("system/enforce-canvas-password", &S::enforceCanvasPassword, &S::setEnforceCanvasPassword, true,
            ss("false"), {}, bad("no", "true")),
        row("system/enforce-vantor-folder-registration", &S::enforceVantorFolderRegistration,
            &S::setEnforceVantorFolderRegistration, true, ss("false"), ss("TRUE")),
        row("system/enforce-vantor-folder-password", &S::enforceVantorFolderPassword,
            &S::setEnforceVantorFolderPassword, true, ss("false"), ss("1")),
        row("system/connection-password", &S::connectionPassword, &S::setConnectionPassword, ss("s3cret"), ss("")),
        row("system/ssl-enabled", &S::isSslAccessEnabled, &S::setSslAccessEnabled, false, ss("true"), ss("FaLsE"),
            bad("", "false")),
        row("system/address", &S::reverseProxyAddress, &S::setReverseProxyAddress, ss("127.0.0.2"), ss("0.0.0.0")),
        row("system/port", &S::reverseProxyPort, &S::setReverseProxyPort, 8443, ss("443"), {}, bad("https", "0")),
        row("system/http-redirect-enabled", &S::isHttpRedirectEnabled, &S::setHttpRedirectEnabled, false,
            ss("true"), ss("0")),
        row("system/http-redirect-port", &S::httpRedirectPort, &S::setHttpRedirectPort, 8080, ss("80"), {},
            bad("8080x", "0")),
        row("system/background-threads", &S::bgThreadCount, &S::setBgThreadCount, 13, threads),
        // A value that would be a section header and a second key if it were written unquoted.
        row("system/server-name", &S::serverName, &S::setServerName, ss("Studio \"A\"; x=1\n[sql]\nport=1"), ss(""),
            ss("\"Studio \\\"A\\\"; x=1\\n[sql]\\nport=1\"")),
        row("tcp/address", &S::tcpAddress, &S::setTcpAddress, ss("127.0.0.1"), ss("0.0.0.0")),
        row("tcp/port", &S::tcpPort, &S::setTcpPort, 4242, ss("80"), {}, bad("", "0")),
        row("certificates/certificate-file", &S::sslCertificateFile, byName("certificates/certificate-file"),
            ss("/srv/c.pem"), ss("")),
        row("certificates/certificate-key-file", &S::sslCertificateKeyFile, byName("certificates/certificate-key-file"),
            ss("/srv/k.pem"), ss("")),
        row("certificates/certificate-chain-file", &S::sslCertificateChainFile,
            byName("certificates/certificate-chain-file"), ss("/srv/chain.pem"), ss("")),
        row("json-storage/enabled", &S::isJsonStorageEnabled, &S::setJsonStorageEnabled, true, ss("false")),
        row("json-storage/root-dir", &S::jsonStorageRootDir, &S::setJsonStorageRootDir, ss("/srv/json"), dataDir),
        row("sql/enabled", &S::isSqlEnabled, &S::setSqlEnabled, false, ss("true"), ss("false"), bad("no", "true")),
        row("sql/postgresql-path", &S::postgreSQLPath, &S::setPostgreSQLPath, ss("/usr/lib/postgresql/15"), ss("")),
        row("sql/databaseschema", &S::sqlSchemaName, &S::setSqlSchemaName, ss("other"), ss("qv_brevia")),
        row("sql/strict-schema-verification", &S::isStrictSchemaVerificationEnabled, &S::setStrictSchemaVerification,
            true, ss("false")),
        row("sql/username", &S::sqlUserName, &S::setSqlUserName, ss("brevia"), ss("")),
        row("sql/password", &S::sqlPassword, &S::setSqlPassword, ss("p=w;d,\"x\""), ss(""),
            ss("\"p=w;d,\\\"x\\\"\"")),
        row("sql/hostname", &S::sqlHost, &S::setSqlHost, ss("db.example"), ss("localhost")),
        row("sql/port", &S::sqlPort, &S::setSqlPort, 5433, ss("0"), {}, bad("five", "0")),
        row("sql/databasename", &S::sqlDatabaseName, &S::setSqlDatabaseName, ss("brevia"), ss("")),
        row("sql/document-types", &S::sqlDocumentTypes, &S::setSqlDocumentTypes,
            QStringList{ss("canvas"), ss("client-state")}, ss("[]"), ss("canvas,,client-state"),
            bad(",", "[]")),
        row("rest-api/enabled", &S::isRestApiEnabled, &S::setRestApiEnabled, false, ss("true")),
        row("rest-api/address", &S::restApiAddress, &S::setRestApiAddress, ss("127.0.0.1"), ss("0.0.0.0")),
        row("rest-api/port", &S::restapiPort, &S::setRestapiPort, 18090, ss("8090")),
        row("rest-api/keepalive", &S::restapiKeepaliveTimeout, &S::setRestapiKeepaliveTimeout, 30, ss("15")),
        row("reverse-proxy/enabled", &S::isReverseProxyEnabled, &S::setReverseProxyEnabled, false, ss("true")),
        row("reverse-proxy/dashboard-url", &S::dashboardURL, &S::setDashboardURL,
            QUrl(ss("https://dash.example:9000/x")), ss("http://127.0.0.1:5805")),
        row("smtp/host", &S::smtpHost, &S::setSmtpHost, ss("mail.example"), ss("")),
        row("smtp/port", &S::smtpPort, &S::setSmtpPort, 587, ss("25")),
        row("smtp/username", &S::smtpUsername, &S::setSmtpUsername, ss("mailer"), ss("")),
        row("smtp/password", &S::smtpPassword, &S::setSmtpPassword, ss(" spaced "), ss(""), ss("\" spaced \"")),
        row("smtp/security", &S::smtpSecurity, &S::setSmtpSecurity, Settings::starttls, ss("none"), ss("STARTTLS"),
            bad("ssl", "none")),
        row("smtp/allow-self-signed-certificate", &S::smtpAllowSelfSignedCertificates,
            &S::setSmtpAllowSelfSignedCertificates, true, ss("false")),
        row("mail/sender-address", &S::mailSenderAddress, &S::setMailSenderAddress, ss("noreply@example.com"), ss("")),
        row("mail/sender-name", &S::mailSenderName, &S::setMailSenderName, ss("Brevia"), ss("")),
        row("mail/reply-to-address", &S::mailReplyToAddress, &S::setMailReplyToAddress, ss("help@example.com"),
            ss("")),
        row("mail/reply-to-name", &S::mailReplyToName, &S::setMailReplyToName, ss("Help"), ss("")),
        row("authentication/password-enabled", &S::isPasswordAuthEnabled, &S::setPasswordAuthEnabled, false,
            ss("true")),
        row("authentication/password-sign-up-enabled", &S::isPasswordSignUpEnabled, &S::setPasswordSignUpEnabled,
            false, ss("true")),
        row("authentication/saml-enabled", &S::isSamlEnabled, &S::setSamlEnabled, true, ss("false")),
        row("authentication/saml-sign-up-enabled", &S::isSamlSignUpEnabled, &S::setSamlSignUpEnabled, false,
            ss("true")),
        row("authentication/qr-code-enabled", &S::isQrCodeAuthEnabled, &S::setQrCodeAuthEnabled, false, ss("true")),
        row("authentication/sign-up-allow-list", &S::whiteListDomains, &S::setWhiteListDomains,
            QStringList{ss("example.com"), ss("corp.example")}, ss("[*]"), ss("\" example.com ,,\tcorp.example \""),
            bad("", "[]")),
        row("authentication/require-admin-approval", &S::isAdminApprovalRequired, &S::setRequireAdminApproval, true,
            ss("false")),
        row("authentication/password-history-count", &S::passwordHistoryCount, &S::setPasswordHistoryCount, 5,
            ss("0")),
        row("authentication/max-password-age", &S::maxPasswordAge, &S::setMaxPasswordAge, 90, ss("0"), {},
            bad("ninety", "0")),
        row("password-security/min-length", &S::pwdMinLength, &S::setPwdMinLength, 12, ss("8"), {}, bad("", "0")),
        row("password-security/min-lowercase", &S::pwdMinLowercase, &S::setPwdMinLowercase, 1, ss("0")),
        row("password-security/min-uppercase", &S::pwdMinUppercase, &S::setPwdMinUppercase, 2, ss("0")),
        row("password-security/min-numeric", &S::pwdMinNumeric, &S::setPwdMinNumeric, 3, ss("0")),
        row("password-security/min-symbol", &S::pwdMinSymbol, &S::setPwdMinSymbol, 4, ss("0")),
        row("password-security/max-repeats", &S::pwdMaxRepeats, &S::setPwdMaxRepeats, 5, ss("0")),
        row("password-security/max-sequence", &S::pwdMaxSequence, &S::setPwdMaxSequence, 6, ss("0")),
        row("password-security/exclude-username", &S::pwdExcludeUsername, &S::setPwdExcludeUsername, false,
            ss("true")),
        row("password-security/hash-time-cost", &S::passwordHashTimeCost, &S::setPasswordHashTimeCost, 10, ss("12")),
        row("saml/sp-entity-id", &S::spEntityId, &S::setSpEntityId, ss("sp"), ss("brevia")),
        row("saml/idp-target-url", &S::idpTargetUrl, &S::setIdpTargetUrl, ss("https://idp.example/sso"), ss("")),
        row("saml/idp-entity-id", &S::idpEntityId, &S::setIdpEntityId, ss("idp"), ss("")),
        row("saml/idp-cert-fingerprint", &S::idpCertFinderprint, &S::setIdpCertFingerprint, ss("AB:CD"), ss("")),
        row("saml/idp-cert-file", &S::idpCertFile, byName("saml/idp-cert-file"), ss("/srv/idp.pem"), ss("")),
        row("saml/name-id-format", &S::samlNameIDFormat, &S::setSamlNameIDFormat, ss("urn:x"),
            ss("urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress")),
        row("errors/heart-beat-interval-seconds", &S::heartBeatIntervalInSeconds, &S::setHeartBeatInterval, 2.5,
            ss("10"), {}, bad("often", "0")),
        row("errors/heart-beat-timeout-seconds", &S::heartBeatTimeoutInSeconds, &S::setHeartBeatTimeout, 0.125,
            ss("20")),
        row("errors/hand-shake-timeout-seconds", &S::handShakeTimeoutInSeconds, &S::setHandShakeTimeout, 0.25,
            ss("30"), {}, bad("soon", "30")),
        row("errors/connection-queue-limit", &S::connectionQueueLimit, &S::setConnectionQueueLimit,
            quint64(5) << 32, ss("67108864"), {}, bad("0", "67108864")),
        row("pdf/raster-resolution", &S::pdfResolution, &S::setPdfResolution, 1024, ss("2048")),
        row("video-streaming/out-gop-size", &S::videoStreamEncoderGopSize, &S::setVideoStreamEncoderGopSize, 30,
            ss("1")),
        row("document-types/definitions-directories", &S::documentTypeDirectories, &S::setDocumentTypeDirectory,
            ss("/a;;/b"), ss("[quadrelle:server]"),
            ss("\"/a;;/b\""), bad("", "[]")), // ';' outside quotes starts a comment
        row("backup/root", &S::backupRoot, &S::setBackupRoot, ss("/srv/backups"),
            ss("/var/lib/qv-brevia-server/backups")),
        row("widget/auto-pin-after", &S::autoPinWidgetAfter, byName("widget/auto-pin-after"), ss("2.5"), ss("0"), {},
            bad("soon", "0")),
    };
}

// Supplies each test with its own directory, because GoogleTest creates a new fixture object per
// test.
class SettingsKeysTest : public ::testing::Test {
protected:
    // Replaces config.ini with the given text and loads it. An empty result means that writing or
    // loading failed, so callers assert on it before they dereference it. A second call in the
    // same test overwrites the first file.
    std::optional<Settings> loadText(const QByteArray& content)
    {
        const QString path = dir.filePath(QStringLiteral("config.ini"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            return std::nullopt;
        // Closing flushes the buffered bytes; Settings::load opens the file by path and could
        // otherwise find it incomplete.
        file.close();
        return Settings::load(path);
    }
    // Turns a key into a section and one entry, so "sql/port" with "5433" becomes [sql] and
    // port=5433. A given section replaces the part before the slash, which is how the deprecated
    // names are written. The file text is inserted as it stands, so any quoting has to be in it
    // already.
    static QByteArray line(const QString& key, const QString& fileText, const char* section = nullptr)
    {
        // The first slash divides section from name, so the key has to contain one.
        const int slash = key.indexOf(QLatin1Char('/'));
        const QString name = section ? QString::fromLatin1(section) : key.left(slash);
        return ('[' + name + "]\n" + key.mid(slash + 1) + '=' + fileText + '\n').toUtf8();
    }

    // Deletes the directory and its files when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(SettingsKeysTest, EveryKeyReadsItsDefaultAndKeepsWhatItsSetterStoresThroughSaveAndLoad)
{
    int index = 0;
    for (const KeyCase& c : keyTable()) {
        SCOPED_TRACE(c.key.toStdString());
        // One file per key: QSettings caches a file by path, size and modification time.
        const QString path = dir.filePath(QStringLiteral("saved-%1.ini").arg(++index));
        Settings settings;
        // Read before the setter runs, on an object that has no file behind it.
        EXPECT_EQ(c.get(settings), c.defaultText);
        c.set(settings);
        // A sample equal to the default would let a setter that does nothing pass the checks that
        // follow.
        ASSERT_NE(c.setText, c.defaultText);
        EXPECT_EQ(c.get(settings), c.setText);
        ASSERT_TRUE(settings.save(path));
        const std::optional<Settings> loaded = Settings::load(path);
        ASSERT_TRUE(loaded);
        // Reading through a second object proves that the value went through the file. The server
        // name is the hard case: its quotes, semicolon and line breaks must come back as one value
        // and not as a new section.
        EXPECT_EQ(c.get(*loaded), c.setText);
        // The written key is the only one, and Qt's own INI reader sees the same text.
        QSettings qt(path, QSettings::IniFormat);
        // An exact match also shows that reading defaults does not write them into the store.
        EXPECT_EQ(qt.allKeys(), QStringList{c.key});
        // An unquoted comma would make QSettings return a string list, and a list of several items
        // converts to empty text, so this also checks the quoting of list values.
        EXPECT_EQ(qt.value(c.key).toString(), loaded->value(c.key).toString());
    }
}

TEST_F(SettingsKeysTest, EveryKeyReadsItsFileTextAndUnconvertibleTextGivesTheConversionsResult)
{
    for (const KeyCase& c : keyTable()) {
        SCOPED_TRACE(c.key.toStdString());
        std::optional<Settings> settings = loadText(line(c.key, c.fileText));
        ASSERT_TRUE(settings);
        // Covers spellings that save may never produce, such as "TRUE", "1" and "STARTTLS". In the
        // allow list, " example.com ,,\tcorp.example " reads as two items, with blanks trimmed and
        // the empty item dropped.
        EXPECT_EQ(c.get(*settings), c.setText);
        if (c.bad) {
            // Overwrites the same config.ini, so the earlier good value cannot leak into this
            // reading.
            settings = loadText(line(c.key, c.bad->first));
            ASSERT_TRUE(settings);
            EXPECT_EQ(c.get(*settings), c.bad->second);
        }
    }
}

TEST_F(SettingsKeysTest, SqlKeysAreReadUnderTheirDeprecatedNameWithAWarningAtEveryRead)
{
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    int sqlKeys = 0;
    for (const KeyCase& c : keyTable()) {
        if (!c.key.startsWith(QLatin1String("sql/")))
            continue;
        SCOPED_TRACE(c.key.toStdString());
        ++sqlKeys;
        // Drops the four characters of "sql/", leaving the bare name that the old section uses.
        const QString name = c.key.mid(4);
        const QByteArray expected = "Server configuration file " + path.toUtf8() + " uses deprecated key name '"
            + "brevia-haven-sql/" + name.toUtf8() + "'. Please use the new name '" + c.key.toUtf8() + "' instead";

        std::optional<Settings> settings = loadText(line(c.key, c.fileText, "brevia-haven-sql"));
        ASSERT_TRUE(settings);
        // Starts after loading, so the warnings counted below come from the reads and not from the
        // load.
        TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
        EXPECT_EQ(c.get(*settings), c.setText);
        // The repeated read is intended: two reads must give two identical warnings, which rules
        // out a warn-once flag.
        EXPECT_EQ(c.get(*settings), c.setText);
        const std::vector<TestSupport::TraceCapture::Entry> warned = {{Ferrow::Trace::Warning, expected},
                                                        {Ferrow::Trace::Warning, expected}};
        EXPECT_EQ(capture.entries(), warned);

        // The new name wins and nothing is logged.
        settings = loadText(line(c.key, c.fileText) + line(c.key, c.defaultText, "brevia-haven-sql"));
        ASSERT_TRUE(settings);
        capture.clear();
        EXPECT_EQ(c.get(*settings), c.setText);
        EXPECT_TRUE(capture.entries().empty());
    }
    // Guards the loop against passing without doing anything, and has to change when an sql row is
    // added or removed.
    EXPECT_EQ(sqlKeys, 10);
}

TEST_F(SettingsKeysTest, OtherSectionsHaveNoDeprecatedName)
{
    // Neither entry may be picked up: the first repeats "sql/" inside the old section, and the
    // second uses an old-style section name for a group that has no such alias.
    std::optional<Settings> settings = loadText("[brevia-haven-sql]\nsql/port=1\n[brevia-haven-rest-api]\nport=1\n");
    ASSERT_TRUE(settings);
    TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
    EXPECT_EQ(settings->restapiPort(), 8090);
    // The caller's own fallback of 7 comes back, so the key is absent for a raw lookup too, not
    // just for the typed getter.
    EXPECT_EQ(settings->value(QStringLiteral("rest-api/port"), 7).toInt(), 7);
    EXPECT_TRUE(capture.entries().empty());
}

// The defaults of the public port and the redirect follow the TLS switch, and the older switch
// "ssl/enabled" is the default of "system/ssl-enabled".
TEST_F(SettingsKeysTest, PortAndRedirectDefaultsFollowTheTlsSwitches)
{
    // An INI text and the three values expected from it: TLS state, public port and HTTP redirect.
    struct Case {
        const char* file;
        bool tls;
        int port;
        bool redirect;
    };
    // Unless set, the port is 443 with TLS and 80 without. The redirect defaults to on if TLS is
    // on and the public port differs from the redirect port, itself 80 by default. So TLS on port
    // 80 turns it off, port 8443 leaves it on, and 8443 for both turns it off again. The last row
    // shows that an explicit redirect setting wins even without TLS.
    const Case cases[] = {
        {"", true, 443, true},
        {"[ssl]\nenabled=false\n", false, 80, false},
        {"[ssl]\nenabled=false\n[system]\nssl-enabled=true\n", true, 443, true},
        {"[ssl]\nenabled=true\n[system]\nssl-enabled=false\n", false, 80, false},
        {"[system]\nssl-enabled=true\nport=80\n", true, 80, false},
        {"[system]\nssl-enabled=true\nport=8443\n", true, 8443, true},
        {"[system]\nport=8443\nhttp-redirect-port=8443\n", true, 8443, false},
        {"[system]\nssl-enabled=false\nhttp-redirect-enabled=true\n", false, 80, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::optional<Settings> settings = loadText(c.file);
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->isSslAccessEnabled(), c.tls);
        EXPECT_EQ(settings->reverseProxyPort(), c.port);
        EXPECT_EQ(settings->isHttpRedirectEnabled(), c.redirect);
    }

    // No getter caches: a setter changes the derived defaults at the next read.
    Settings settings;
    settings.setSslAccessEnabled(false);
    EXPECT_EQ(settings.reverseProxyPort(), 80);
    EXPECT_FALSE(settings.isHttpRedirectEnabled());
    // Switching back restores 443 and the redirect, so the earlier reads left no derived value
    // stored.
    settings.setSslAccessEnabled(true);
    EXPECT_EQ(settings.reverseProxyPort(), 443);
    EXPECT_TRUE(settings.isHttpRedirectEnabled());
}

TEST_F(SettingsKeysTest, ListSettersStoreTheirSeparatedForm)
{
    Settings settings;
    settings.setSqlDocumentTypes({QStringLiteral("canvas"), QStringLiteral("client-state")});
    EXPECT_EQ(settings.value(QStringLiteral("sql/document-types")).toString(), QStringLiteral("canvas,client-state"));
    // Blanks are removed inside an item as well as around it, so "a b.example" is stored as
    // "ab.example".
    settings.setWhiteListDomains({QStringLiteral(" example.com "), QStringLiteral("a b.example")});
    EXPECT_EQ(settings.value(QStringLiteral("authentication/sign-up-allow-list")).toString(),
              QStringLiteral("example.com,ab.example"));
    // This setter takes one string with semicolons between the directories, unlike the two list
    // setters above, and the getter does the splitting.
    settings.setDocumentTypeDirectory(QStringLiteral("/a;/b"));
    EXPECT_EQ(settings.documentTypeDirectories(), (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
}

TEST(SmtpSecurityTest, NamesConvertBothWaysAndAnUnknownNameIsAnError)
{
    struct Case {
        const char* text;
        Settings::SMTPSecurity value;
        bool error;
    };
    // Letter case is ignored, and empty text quietly means none. "SSL" is not a known name, so it
    // also yields none but is reported as an error.
    const Case cases[] = {{"none", Settings::none, false},   {"starttls", Settings::starttls, false},
                          {"StartTLS", Settings::starttls, false}, {"TLS", Settings::tls, false},
                          {"", Settings::none, false},       {"SSL", Settings::none, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TestSupport::TraceCapture capture(TestSupport::TraceCapture::Everything);
        EXPECT_EQ(Settings::smtpSecurityFromString(QString::fromLatin1(c.text)), c.value);
        std::vector<TestSupport::TraceCapture::Entry> expected;
        // The message is fixed text that names SSL, so a second failing row would need its own
        // expected message.
        if (c.error)
            expected.emplace_back(Ferrow::Trace::Error, "Error parsing SMTP security \"smtp/security=SSL\"");
        EXPECT_EQ(capture.entries(), expected);
    }
    EXPECT_EQ(Settings::smtpSecurityToString(Settings::none), QStringLiteral("none"));
    EXPECT_EQ(Settings::smtpSecurityToString(Settings::starttls), QStringLiteral("starttls"));
    EXPECT_EQ(Settings::smtpSecurityToString(Settings::tls), QStringLiteral("tls"));
    // A number outside the three named values gives empty text and not one of the valid names.
    EXPECT_EQ(Settings::smtpSecurityToString(static_cast<Settings::SMTPSecurity>(7)), QString());
}

TEST_F(SettingsKeysTest, LoadRemembersTheAbsolutePathAndRefusesWhatItCannotParse)
{
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    // Puts config.ini in place for the relative load below; the loaded object itself is not
    // needed.
    ASSERT_TRUE(loadText("[rest-api]\nkeepalive=30\n"));
    const QString previous = QDir::currentPath();
    // The current directory belongs to the whole process, so it is restored right after the load
    // and before the assertion, which could leave the test early.
    QDir::setCurrent(dir.path());
    const std::optional<Settings> relative = Settings::load(QStringLiteral("config.ini"));
    QDir::setCurrent(previous);
    ASSERT_TRUE(relative);
    // The stored path is absolute, so it still points to the file after the working directory has
    // changed back.
    EXPECT_EQ(relative->filePath(), path);
    // An object that was never loaded has no path.
    EXPECT_EQ(Settings().filePath(), QString());

    // The section header lacks its closing bracket, and the load fails as a whole instead of
    // returning the entries it could read.
    EXPECT_FALSE(loadText("[system\nport=1\n"));
    EXPECT_FALSE(Settings::load(dir.filePath(QStringLiteral("absent.ini"))));
}

TEST_F(SettingsKeysTest, SaveWritesEveryKeyAndKeepsTheFilePathAndUntouchedKeys)
{
    // The comment line between the sections also checks that the parser skips it without losing
    // the keys that follow.
    std::optional<Settings> settings = loadText("[system]\nport=8443\n; comment\n[rest-api]\nkeepalive=15\n");
    ASSERT_TRUE(settings);
    settings->setRestapiKeepaliveTimeout(30);
    // This key has no row in the table, so it shows that values stored under arbitrary names are
    // saved too.
    settings->setValue(QStringLiteral("webrtc/enabled"), true);
    const QString other = dir.filePath(QStringLiteral("other.ini"));
    ASSERT_TRUE(settings->save(other));
    // Saving to another path exports a copy; the object stays tied to the file it was loaded from.
    EXPECT_EQ(settings->filePath(), dir.filePath(QStringLiteral("config.ini")));
    // Qt's own reader examines the result, so a mistake shared by save and load could not hide. It
    // has to find the changed timeout, the untouched port and the added key together.
    QSettings qt(other, QSettings::IniFormat);
    EXPECT_EQ(qt.value(QStringLiteral("rest-api/keepalive")).toInt(), 30);
    EXPECT_EQ(qt.value(QStringLiteral("system/port")).toInt(), 8443);
    // Compared as text because the boolean has to be written as the word true, not as 1.
    EXPECT_EQ(qt.value(QStringLiteral("webrtc/enabled")).toString(), QStringLiteral("true"));
}

TEST(SettingsCopyTest, CopiesAreIndependent)
{
    Settings a;
    a.setServerName(QStringLiteral("one"));
    Settings b = a;
    // Writing to the copy after it was made is what would reveal storage shared between the two
    // objects.
    b.setServerName(QStringLiteral("two"));
    EXPECT_EQ(a.serverName(), QStringLiteral("one"));
    EXPECT_EQ(b.serverName(), QStringLiteral("two"));
}

} // namespace
