/*
 * Gives typed access to the server's configuration, held in m_ini under "section/key" names.
 * Getters read through value() or a typed wrapper around it and supply a default for an absent
 * entry; setters go through setValue(), and save() writes the result out. Some defaults build on
 * other settings: the proxy port and the HTTP redirect on the SSL switch, the external URL on
 * switch and port, and the SAML callback and certificate names on the external URL. The server id
 * lives in a file of its own under root() and is cached in m_serverId, which setRoot() clears.
 */
#include "config/Settings.h"

#include "config/AtomicFileWriter.h"
#include "config/ServerIdFile.h"
#include "config/SslConfigurationLoader.h"

#include "ferrow/CacheManager.h"
#include "ferrow/FileUtils.h"
#include "ferrow/PlatformUtils.h"
#include "ferrow/Trace.h"

#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace Korrin {

namespace {

// A new configuration file may hold passwords: readable by its owner and group only.
constexpr mode_t kNewConfigFileMode = 0640;

} // namespace

// Parses into a local object and returns it only when parseFile() succeeds, so a caller gets no
// half-read configuration. The path is made absolute at once, so a later change of the working
// directory does not alter what the messages show. save() does not use it and writes to the path
// it is given.
std::optional<Settings> Settings::load(const QString& path)
{
    Settings settings;
    if (!settings.m_ini.parseFile(path))
        return std::nullopt;
    settings.m_filePath = QFileInfo(path).absoluteFilePath();
    return settings;
}

// The mode constant counts only when path does not exist yet: an existing file keeps its own mode,
// owner and group. If the owner cannot be kept, the write is refused, the old file stays and this
// returns false.
bool Settings::save(const QString& path) const
{
    if (const auto failure = AtomicFileWriter::write(path, m_ini.write(), kNewConfigFileMode)) {
        Ferrow::Trace::error("Settings::save # Could not write %s: %s", qPrintable(path), qPrintable(*failure));
        return false;
    }
    return true;
}

// Looks in three places in turn: the key itself, for "sql/" keys the older section name, then
// defaultValue. With both "sql/port" = 5433 and "brevia-haven-sql/port" = 5432 present, 5433 is
// returned without a warning. Only an invalid QVariant counts as absent, so a valid but empty text
// is returned as it is.
QVariant Settings::value(const QString& key, const QVariant& defaultValue) const
{
    const QVariant stored = m_ini.value(key);
    if (stored.isValid())
        return stored;
    const QLatin1String sqlPrefix("sql/");
    if (key.startsWith(sqlPrefix)) {
        // mid() drops the four characters of "sql/", so "sql/hostname" is looked up as
        // "brevia-haven-sql/hostname".
        const QString deprecated = QStringLiteral("brevia-haven-sql/") + key.mid(sqlPrefix.size());
        const QVariant old = m_ini.value(deprecated);
        if (old.isValid()) {
            // The lookup does not move the entry to its new name, so the warning is repeated at
            // each lookup that ends here.
            Ferrow::Trace::warning(
                "Server configuration file %s uses deprecated key name '%s'. Please use the new name '%s' instead",
                qPrintable(m_filePath), qPrintable(deprecated), qPrintable(key));
            return old;
        }
    }
    return defaultValue;
}
// Stores under the key as given. Setting a "sql/" key leaves an older "brevia-haven-sql/" entry in
// place but hides it, since value() asks for the new name first.
void Settings::setValue(const QString& key, const QVariant& value)
{
    m_ini.setValue(key, value);
}

// If the stored variant holds a text, QVariant::toBool() reads an empty text, "0" and "false" in
// any case as false and everything else as true, so "off" counts as true.
bool Settings::boolValue(const char* key, bool defaultValue) const
{
    return value(QString::fromLatin1(key), defaultValue).toBool();
}

// The default stands in for an absent key only. A stored text that is no number converts to 0, so
// "abc" under "tcp/port" gives 0 and not 80.
int Settings::intValue(const char* key, int defaultValue) const
{
    return value(QString::fromLatin1(key), defaultValue).toInt();
}

// A stored empty text stays empty and does not turn into defaultValue; a caller that wants the
// default then has to test for it, as mipmapCacheDir() does.
QString Settings::textValue(const char* key, const QString& defaultValue) const
{
    return value(QString::fromLatin1(key), defaultValue).toString();
}

// Compares without regard to case, so "StartTLS" gives starttls. A text it does not know, such as
// "ssl", is logged and read as none.
Settings::SMTPSecurity Settings::smtpSecurityFromString(const QString& text)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("starttls"))
        return starttls;
    if (lower == QLatin1String("tls"))
        return tls;
    // Empty is accepted silently because smtpSecurity() passes an empty text when the key is
    // absent.
    if (lower != QLatin1String("none") && !lower.isEmpty())
        Ferrow::Trace::error("Error parsing SMTP security \"smtp/security=%s\"", qPrintable(text));
    return none;
}

QString Settings::smtpSecurityToString(SMTPSecurity value)
{
    switch (value) {
    case none:
        return QStringLiteral("none");
    case starttls:
        return QStringLiteral("starttls");
    case tls:
        return QStringLiteral("tls");
    }
    // Reached only by a value that no case names; the empty text then reads back as none. With no
    // default case, the compiler can warn about an enumerator that is not handled.
    return {};
}

// system

QString Settings::root() const { return textValue("system/root", QStringLiteral("/etc/Quorvex/brevia")); }
// Certificate names stored by initSelfSignedCertFilenames() are full paths, so they keep pointing
// below the old root until that method runs again.
void Settings::setRoot(const QString& path)
{
    setValue(QStringLiteral("system/root"), path);
    m_serverId.clear(); // the next serverId() reads the id file under the new root
}

// The default lies in the home directory of the user the server runs as, so it changes with the
// account.
QString Settings::assetDir() const
{
    return textValue("system/asset-directory",
                     QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + QStringLiteral("/assets"));
}
void Settings::setAssetDir(const QString& path) { setValue(QStringLiteral("system/asset-directory"), path); }

QString Settings::mipmapCacheDir() const
{
    // A present but empty text also falls back to the cache root.
    const QString stored = textValue("system/mipmap-cache-directory");
    if (!stored.isEmpty())
        return stored;
    return QStringLiteral("%1/server-mipmaps.0").arg(Ferrow::CacheManager::instance()->cacheRoot());
}
void Settings::setMipmapCacheDir(const QString& path)
{
    setValue(QStringLiteral("system/mipmap-cache-directory"), path);
}

// The default of 102400 MB is 100 GB. A stored 0 is returned as 0, because this getter does not go
// through positiveCount().
quint64 Settings::mipmapCacheSizeMB() const
{
    return value(QStringLiteral("system/mipmap-cache-size"), quint64(102400)).toULongLong();
}
void Settings::setMipmapCacheSizeMB(quint64 size) { setValue(QStringLiteral("system/mipmap-cache-size"), size); }

namespace {

// A positive 64-bit count, else the default: a limit of 0 would refuse everything.
quint64 positiveCount(const QVariant& value, quint64 defaultValue)
{
    // toULongLong() sets ok to false for the invalid variant that value() returns for an absent
    // key, and for a text that is no whole number, such as "10GB". Both therefore give the
    // default, just as 0 does.
    bool ok = false;
    const quint64 count = value.toULongLong(&ok);
    return ok && count > 0 ? count : defaultValue;
}

} // namespace

// The default is 2^40 bytes, which is 1 TiB. The shift is done on a quint64, as an int has too few
// bits for it. After setMaxAssetSize(0) this returns the default again, so 0 cannot be used to
// mean "no limit".
quint64 Settings::maxAssetSize() const
{
    return positiveCount(value(QStringLiteral("system/max-asset-size")), quint64(1) << 40);
}
void Settings::setMaxAssetSize(quint64 bytes) { setValue(QStringLiteral("system/max-asset-size"), bytes); }

quint64 Settings::imagePixelBudget() const
{
    // The default is 2^28 = 268,435,456 pixels, the area of an image of 16384 by 16384.
    return positiveCount(value(QStringLiteral("system/image-pixel-budget")), quint64(1) << 28);
}
void Settings::setImagePixelBudget(quint64 pixels) { setValue(QStringLiteral("system/image-pixel-budget"), pixels); }

bool Settings::enforceCanvasPassword() const { return boolValue("system/enforce-canvas-password", false); }
void Settings::setEnforceCanvasPassword(bool on) { setValue(QStringLiteral("system/enforce-canvas-password"), on); }

bool Settings::enforceVantorFolderRegistration() const
{
    return boolValue("system/enforce-vantor-folder-registration", false);
}
void Settings::setEnforceVantorFolderRegistration(bool on)
{
    setValue(QStringLiteral("system/enforce-vantor-folder-registration"), on);
}

bool Settings::enforceVantorFolderPassword() const { return boolValue("system/enforce-vantor-folder-password", false); }
void Settings::setEnforceVantorFolderPassword(bool on)
{
    setValue(QStringLiteral("system/enforce-vantor-folder-password"), on);
}

QString Settings::connectionPassword() const { return textValue("system/connection-password"); }
void Settings::setConnectionPassword(const QString& password)
{
    setValue(QStringLiteral("system/connection-password"), password);
}

// The older switch "ssl/enabled" is the default of the newer one.
bool Settings::isSslAccessEnabled() const { return boolValue("system/ssl-enabled", boolValue("ssl/enabled", true)); }
// Writes only the newer key, which from then on outweighs "ssl/enabled" in isSslAccessEnabled().
void Settings::setSslAccessEnabled(bool on) { setValue(QStringLiteral("system/ssl-enabled"), on); }

QString Settings::reverseProxyAddress() const { return textValue("system/address", QStringLiteral("0.0.0.0")); }
void Settings::setReverseProxyAddress(const QString& address) { setValue(QStringLiteral("system/address"), address); }

// Without an entry the port follows the SSL switch: 443 when it is on, 80 when it is off. A stored
// port is used whatever the switch says.
int Settings::reverseProxyPort() const { return intValue("system/port", isSslAccessEnabled() ? 443 : 80); }
void Settings::setReverseProxyPort(int port) { setValue(QStringLiteral("system/port"), port); }

// Without an entry, the redirect is on only if SSL is on and the two ports differ. With the
// defaults, 443 and 80, it is on; with "system/port" set to 80 it is off, since the redirect would
// need the port the proxy already has. A stored entry decides alone, without this comparison.
bool Settings::isHttpRedirectEnabled() const
{
    return boolValue("system/http-redirect-enabled", isSslAccessEnabled() && reverseProxyPort() != httpRedirectPort());
}
void Settings::setHttpRedirectEnabled(bool on) { setValue(QStringLiteral("system/http-redirect-enabled"), on); }

int Settings::httpRedirectPort() const { return intValue("system/http-redirect-port", 80); }
void Settings::setHttpRedirectPort(int port) { setValue(QStringLiteral("system/http-redirect-port"), port); }

// The default is the number of threads the machine suits, but at least 4: 2 cores give 4, 16 cores
// give 16. The lower bound does not apply to a stored value, which may be smaller.
int Settings::bgThreadCount() const
{
    return intValue("system/background-threads", std::max(QThread::idealThreadCount(), 4));
}
void Settings::setBgThreadCount(int count) { setValue(QStringLiteral("system/background-threads"), count); }

QString Settings::serverName() const { return textValue("system/server-name"); }
void Settings::setServerName(const QString& name) { setValue(QStringLiteral("system/server-name"), name); }

// tcp

QString Settings::tcpAddress() const { return textValue("tcp/address", QStringLiteral("0.0.0.0")); }
void Settings::setTcpAddress(const QString& address) { setValue(QStringLiteral("tcp/address"), address); }

int Settings::tcpPort() const { return intValue("tcp/port", 80); }
void Settings::setTcpPort(int port) { setValue(QStringLiteral("tcp/port"), port); }

// certificates: written only by initSelfSignedCertFilenames

QString Settings::sslCertificateFile() const { return textValue("certificates/certificate-file"); }
QString Settings::sslCertificateKeyFile() const { return textValue("certificates/certificate-key-file"); }
// initSelfSignedCertFilenames() does not set this entry, so it is empty unless the configuration
// itself names a chain file.
QString Settings::sslCertificateChainFile() const { return textValue("certificates/certificate-chain-file"); }

// json-storage

bool Settings::isJsonStorageEnabled() const { return boolValue("json-storage/enabled", false); }
void Settings::setJsonStorageEnabled(bool on) { setValue(QStringLiteral("json-storage/enabled"), on); }

QString Settings::jsonStorageRootDir() const
{
    // Tests for the entry first, so the platform path is asked for only when it is needed; passed
    // as a default argument, it would be worked out on every call. A stored empty text is returned
    // as empty.
    const QVariant stored = value(QStringLiteral("json-storage/root-dir"));
    if (stored.isValid())
        return stored.toString();
    return Ferrow::PlatformUtils::getModuleUserDataPath(QStringLiteral("qv-brevia-server/json-storage"), true);
}
void Settings::setJsonStorageRootDir(const QString& path) { setValue(QStringLiteral("json-storage/root-dir"), path); }

// sql: each key is also found under its older name "brevia-haven-sql/..." (see value)

bool Settings::isSqlEnabled() const { return boolValue("sql/enabled", true); }
void Settings::setSqlEnabled(bool on) { setValue(QStringLiteral("sql/enabled"), on); }

QString Settings::postgreSQLPath() const { return textValue("sql/postgresql-path"); }
void Settings::setPostgreSQLPath(const QString& path) { setValue(QStringLiteral("sql/postgresql-path"), path); }

QString Settings::sqlSchemaName() const { return textValue("sql/databaseschema", QStringLiteral("qv_brevia")); }
void Settings::setSqlSchemaName(const QString& name) { setValue(QStringLiteral("sql/databaseschema"), name); }

bool Settings::isStrictSchemaVerificationEnabled() const { return boolValue("sql/strict-schema-verification", false); }
void Settings::setStrictSchemaVerification(bool on) { setValue(QStringLiteral("sql/strict-schema-verification"), on); }

QString Settings::sqlUserName() const { return textValue("sql/username"); }
void Settings::setSqlUserName(const QString& name) { setValue(QStringLiteral("sql/username"), name); }

QString Settings::sqlPassword() const { return textValue("sql/password"); }
void Settings::setSqlPassword(const QString& password) { setValue(QStringLiteral("sql/password"), password); }

QString Settings::sqlHost() const { return textValue("sql/hostname", QStringLiteral("localhost")); }
void Settings::setSqlHost(const QString& host) { setValue(QStringLiteral("sql/hostname"), host); }

int Settings::sqlPort() const { return intValue("sql/port", 0); }
void Settings::setSqlPort(int port) { setValue(QStringLiteral("sql/port"), port); }

QString Settings::sqlDatabaseName() const { return textValue("sql/databasename"); }
void Settings::setSqlDatabaseName(const QString& name) { setValue(QStringLiteral("sql/databasename"), name); }

// Skipping empty parts makes an absent entry an empty list instead of a list with one empty name.
// The parts are not trimmed: "a, b" gives "a" and " b".
QStringList Settings::sqlDocumentTypes() const
{
    return textValue("sql/document-types").split(QLatin1Char(','), Qt::SkipEmptyParts, Qt::CaseSensitive);
}
// The comma is the separator, so a type name must not contain one: it would come back from
// sqlDocumentTypes() as two names.
void Settings::setSqlDocumentTypes(const QStringList& types)
{
    setValue(QStringLiteral("sql/document-types"), types.join(QLatin1Char(',')));
}

// rest-api

bool Settings::isRestApiEnabled() const { return boolValue("rest-api/enabled", true); }
void Settings::setRestApiEnabled(bool on) { setValue(QStringLiteral("rest-api/enabled"), on); }

QString Settings::restApiAddress() const { return textValue("rest-api/address", QStringLiteral("0.0.0.0")); }
void Settings::setRestApiAddress(const QString& address) { setValue(QStringLiteral("rest-api/address"), address); }

int Settings::restapiPort() const { return intValue("rest-api/port", 8090); }
void Settings::setRestapiPort(int port) { setValue(QStringLiteral("rest-api/port"), port); }

int Settings::restapiKeepaliveTimeout() const { return intValue("rest-api/keepalive", 15); }
void Settings::setRestapiKeepaliveTimeout(int seconds) { setValue(QStringLiteral("rest-api/keepalive"), seconds); }

// reverse-proxy

bool Settings::isReverseProxyEnabled() const { return boolValue("reverse-proxy/enabled", true); }
void Settings::setReverseProxyEnabled(bool on) { setValue(QStringLiteral("reverse-proxy/enabled"), on); }

// A stored text is converted by QVariant and returned as it is; unlike externalURL(), this getter
// neither sanitizes the address nor falls back when it is not valid.
QUrl Settings::dashboardURL() const
{
    return value(QStringLiteral("reverse-proxy/dashboard-url"), QUrl(QStringLiteral("http://127.0.0.1:5805"))).toUrl();
}
void Settings::setDashboardURL(const QUrl& url) { setValue(QStringLiteral("reverse-proxy/dashboard-url"), url); }

// smtp and mail

QString Settings::smtpHost() const { return textValue("smtp/host"); }
void Settings::setSmtpHost(const QString& host) { setValue(QStringLiteral("smtp/host"), host); }

int Settings::smtpPort() const { return intValue("smtp/port", 25); }
void Settings::setSmtpPort(int port) { setValue(QStringLiteral("smtp/port"), port); }

QString Settings::smtpUsername() const { return textValue("smtp/username"); }
void Settings::setSmtpUsername(const QString& name) { setValue(QStringLiteral("smtp/username"), name); }

QString Settings::smtpPassword() const { return textValue("smtp/password"); }
void Settings::setSmtpPassword(const QString& password) { setValue(QStringLiteral("smtp/password"), password); }

// The text is parsed anew on every call, so an unknown value is logged each time.
Settings::SMTPSecurity Settings::smtpSecurity() const { return smtpSecurityFromString(textValue("smtp/security")); }
void Settings::setSmtpSecurity(SMTPSecurity security)
{
    setValue(QStringLiteral("smtp/security"), smtpSecurityToString(security));
}

bool Settings::smtpAllowSelfSignedCertificates() const
{
    return boolValue("smtp/allow-self-signed-certificate", false);
}
void Settings::setSmtpAllowSelfSignedCertificates(bool on)
{
    setValue(QStringLiteral("smtp/allow-self-signed-certificate"), on);
}

QString Settings::mailSenderAddress() const { return textValue("mail/sender-address"); }
void Settings::setMailSenderAddress(const QString& address)
{
    setValue(QStringLiteral("mail/sender-address"), address);
}

QString Settings::mailSenderName() const { return textValue("mail/sender-name"); }
void Settings::setMailSenderName(const QString& name) { setValue(QStringLiteral("mail/sender-name"), name); }

QString Settings::mailReplyToAddress() const { return textValue("mail/reply-to-address"); }
void Settings::setMailReplyToAddress(const QString& address)
{
    setValue(QStringLiteral("mail/reply-to-address"), address);
}

QString Settings::mailReplyToName() const { return textValue("mail/reply-to-name"); }
void Settings::setMailReplyToName(const QString& name) { setValue(QStringLiteral("mail/reply-to-name"), name); }

// authentication

bool Settings::isPasswordAuthEnabled() const { return boolValue("authentication/password-enabled", true); }
void Settings::setPasswordAuthEnabled(bool on) { setValue(QStringLiteral("authentication/password-enabled"), on); }

bool Settings::isPasswordSignUpEnabled() const { return boolValue("authentication/password-sign-up-enabled", true); }
void Settings::setPasswordSignUpEnabled(bool on)
{
    setValue(QStringLiteral("authentication/password-sign-up-enabled"), on);
}

bool Settings::isSamlEnabled() const { return boolValue("authentication/saml-enabled", false); }
void Settings::setSamlEnabled(bool on) { setValue(QStringLiteral("authentication/saml-enabled"), on); }

bool Settings::isSamlSignUpEnabled() const { return boolValue("authentication/saml-sign-up-enabled", true); }
void Settings::setSamlSignUpEnabled(bool on) { setValue(QStringLiteral("authentication/saml-sign-up-enabled"), on); }

bool Settings::isQrCodeAuthEnabled() const { return boolValue("authentication/qr-code-enabled", true); }
void Settings::setQrCodeAuthEnabled(bool on) { setValue(QStringLiteral("authentication/qr-code-enabled"), on); }

// Splits at any run of commas and white space, so "a.org, b.org" gives two entries. An absent key
// gives the single entry "*", while a stored empty text gives an empty list.
QStringList Settings::whiteListDomains() const
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    return textValue("authentication/sign-up-allow-list", QStringLiteral("*")).split(separators, Qt::SkipEmptyParts);
}
void Settings::setWhiteListDomains(const QStringList& domains)
{
    // simplified() first turns tabs and line feeds into blanks, so that removing the blanks clears
    // all white space: "a.org " and "b.org" are stored as "a.org,b.org". A blank inside an entry
    // is lost too, so "a b" becomes "ab".
    setValue(QStringLiteral("authentication/sign-up-allow-list"),
             domains.join(QLatin1Char(',')).simplified().remove(QLatin1Char(' ')));
}

bool Settings::isAdminApprovalRequired() const { return boolValue("authentication/require-admin-approval", false); }
void Settings::setRequireAdminApproval(bool on)
{
    setValue(QStringLiteral("authentication/require-admin-approval"), on);
}

int Settings::passwordHistoryCount() const { return intValue("authentication/password-history-count", 0); }
void Settings::setPasswordHistoryCount(int count)
{
    setValue(QStringLiteral("authentication/password-history-count"), count);
}

int Settings::maxPasswordAge() const { return intValue("authentication/max-password-age", 0); }
void Settings::setMaxPasswordAge(int age) { setValue(QStringLiteral("authentication/max-password-age"), age); }

// password-security

int Settings::pwdMinLength() const { return intValue("password-security/min-length", 8); }
void Settings::setPwdMinLength(int value) { setValue(QStringLiteral("password-security/min-length"), value); }

int Settings::pwdMinLowercase() const { return intValue("password-security/min-lowercase", 0); }
void Settings::setPwdMinLowercase(int value) { setValue(QStringLiteral("password-security/min-lowercase"), value); }

int Settings::pwdMinUppercase() const { return intValue("password-security/min-uppercase", 0); }
void Settings::setPwdMinUppercase(int value) { setValue(QStringLiteral("password-security/min-uppercase"), value); }

int Settings::pwdMinNumeric() const { return intValue("password-security/min-numeric", 0); }
void Settings::setPwdMinNumeric(int value) { setValue(QStringLiteral("password-security/min-numeric"), value); }

int Settings::pwdMinSymbol() const { return intValue("password-security/min-symbol", 0); }
void Settings::setPwdMinSymbol(int value) { setValue(QStringLiteral("password-security/min-symbol"), value); }

int Settings::pwdMaxRepeats() const { return intValue("password-security/max-repeats", 0); }
void Settings::setPwdMaxRepeats(int value) { setValue(QStringLiteral("password-security/max-repeats"), value); }

int Settings::pwdMaxSequence() const { return intValue("password-security/max-sequence", 0); }
void Settings::setPwdMaxSequence(int value) { setValue(QStringLiteral("password-security/max-sequence"), value); }

bool Settings::pwdExcludeUsername() const { return boolValue("password-security/exclude-username", true); }
void Settings::setPwdExcludeUsername(bool on) { setValue(QStringLiteral("password-security/exclude-username"), on); }

// Not part of the record that passwordComplexity() returns, so whoever hashes passwords has to
// read it separately.
int Settings::passwordHashTimeCost() const { return intValue("password-security/hash-time-cost", 12); }
void Settings::setPasswordHashTimeCost(int cost) { setValue(QStringLiteral("password-security/hash-time-cost"), cost); }

// saml

QString Settings::spEntityId() const { return textValue("saml/sp-entity-id", QStringLiteral("brevia")); }
void Settings::setSpEntityId(const QString& id) { setValue(QStringLiteral("saml/sp-entity-id"), id); }

QString Settings::idpTargetUrl() const { return textValue("saml/idp-target-url"); }
void Settings::setIdpTargetUrl(const QString& url) { setValue(QStringLiteral("saml/idp-target-url"), url); }

QString Settings::idpEntityId() const { return textValue("saml/idp-entity-id"); }
void Settings::setIdpEntityId(const QString& id) { setValue(QStringLiteral("saml/idp-entity-id"), id); }

QString Settings::idpCertFinderprint() const { return textValue("saml/idp-cert-fingerprint"); }
void Settings::setIdpCertFingerprint(const QString& fingerprint)
{
    setValue(QStringLiteral("saml/idp-cert-fingerprint"), fingerprint);
}

// Names a file, while idpCertPem() returns its content.
QString Settings::idpCertFile() const { return textValue("saml/idp-cert-file"); }

QString Settings::samlNameIDFormat() const
{
    return textValue("saml/name-id-format", QStringLiteral("urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress"));
}
void Settings::setSamlNameIDFormat(const QString& format) { setValue(QStringLiteral("saml/name-id-format"), format); }

// errors, pdf, video-streaming, document-types, backup, widget

double Settings::heartBeatIntervalInSeconds() const
{
    // A stored value is passed on unchecked, even when it is 0 or negative; only
    // handShakeTimeoutInSeconds() guards against that.
    return value(QStringLiteral("errors/heart-beat-interval-seconds"), 10.0).toDouble();
}
void Settings::setHeartBeatInterval(double seconds)
{
    setValue(QStringLiteral("errors/heart-beat-interval-seconds"), seconds);
}

double Settings::heartBeatTimeoutInSeconds() const
{
    return value(QStringLiteral("errors/heart-beat-timeout-seconds"), 20.0).toDouble();
}
void Settings::setHeartBeatTimeout(double seconds)
{
    setValue(QStringLiteral("errors/heart-beat-timeout-seconds"), seconds);
}

// An absent entry, a text that is no number, 0 and a negative number all give 30 seconds, so the
// result is always greater than 0.
double Settings::handShakeTimeoutInSeconds() const
{
    bool ok = false;
    const double seconds = value(QStringLiteral("errors/hand-shake-timeout-seconds")).toDouble(&ok);
    return ok && seconds > 0 ? seconds : 30.0;
}
void Settings::setHandShakeTimeout(double seconds)
{
    setValue(QStringLiteral("errors/hand-shake-timeout-seconds"), seconds);
}

// The default is 64 * 2^20 = 67,108,864 bytes, or 64 MiB. A stored 0 gives this default as well.
quint64 Settings::connectionQueueLimit() const
{
    return positiveCount(value(QStringLiteral("errors/connection-queue-limit")), quint64(64) << 20);
}
void Settings::setConnectionQueueLimit(quint64 bytes)
{
    setValue(QStringLiteral("errors/connection-queue-limit"), bytes);
}

int Settings::pdfResolution() const { return intValue("pdf/raster-resolution", 2048); }
void Settings::setPdfResolution(int resolution) { setValue(QStringLiteral("pdf/raster-resolution"), resolution); }

int Settings::videoStreamEncoderGopSize() const { return intValue("video-streaming/out-gop-size", 1); }
void Settings::setVideoStreamEncoderGopSize(int size)
{
    setValue(QStringLiteral("video-streaming/out-gop-size"), size);
}

// Entries are separated by semicolons, so a colon may stand inside one: the default
// "quadrelle:server" is a single entry.
QStringList Settings::documentTypeDirectories() const
{
    return textValue("document-types/definitions-directories", QStringLiteral("quadrelle:server"))
        .split(QLatin1Char(';'), Qt::SkipEmptyParts);
}
// Takes the whole list as one text with semicolons and replaces what was there; it does not add a
// directory.
void Settings::setDocumentTypeDirectory(const QString& directories)
{
    setValue(QStringLiteral("document-types/definitions-directories"), directories);
}

QString Settings::backupRoot() const
{
    return textValue("backup/root", QStringLiteral("/var/lib/qv-brevia-server/backups"));
}
void Settings::setBackupRoot(const QString& path) { setValue(QStringLiteral("backup/root"), path); }

float Settings::autoPinWidgetAfter() const { return value(QStringLiteral("widget/auto-pin-after"), 0.0f).toFloat(); }

// The external address and what is derived from it

QUrl Settings::sanitizeUrl(const QUrl& url)
{
    QString text = url.toString(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash);
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return QUrl(text, QUrl::TolerantMode);
}

QUrl Settings::defaultExternalURL() const
{
    const QString scheme = isSslAccessEnabled() ? QStringLiteral("https:") : QStringLiteral("http:");
    const QString host = QHostInfo::fromName(QHostInfo::localHostName()).hostName();
    return QUrl(QStringLiteral("%1//%2:%3").arg(scheme, host).arg(reverseProxyPort()));
}

QUrl Settings::externalURL() const
{
    const QString configured = value(QStringLiteral("system/external-url")).toString();
    if (configured.isEmpty())
        return defaultExternalURL();
    const QUrl url = sanitizeUrl(QUrl::fromUserInput(configured));
    if (url.isValid())
        return url;
    // Kept in a variable so that the warning shows the very address returned and the host name is
    // resolved only once.
    const QUrl fallback = defaultExternalURL();
    Ferrow::Trace::error("The configured external-url '%s' is not a valid url.", qPrintable(configured));
    Ferrow::Trace::warning("Using external-url '%s'.", qPrintable(fallback.toString()));
    return fallback;
}
// Setting an empty URL stores an empty text, which makes externalURL() return the default again.
void Settings::setExternalURL(const QUrl& url) { setValue(QStringLiteral("system/external-url"), sanitizeUrl(url)); }

QString Settings::acsUrl() const
{
    const QString configured = value(QStringLiteral("saml/acs-url")).toString();
    if (!configured.isEmpty())
        return configured;
    QUrl url = externalURL();
    // The path is read decoded and set in DecodedMode, so a percent sign that belongs to it is
    // encoded again and not taken for the start of an escape.
    url.setPath(url.path(QUrl::FullyDecoded) + QStringLiteral("/users/login/saml/callback"), QUrl::DecodedMode);
    return url.toString();
}

// Sets names only and creates no file. It replaces what the configuration held under both keys and
// uses root() and externalURL() as they are now, so it has to run after setRoot() and
// setExternalURL().
void Settings::initSelfSignedCertFilenames()
{
    // FullyEncoded gives an international host name in its ASCII form, so the file name is built
    // from plain characters.
    const QString host = externalURL().host(QUrl::FullyEncoded);
    const QString base = root() + QStringLiteral("/server/certificates/")
        + Ferrow::FileUtils::cleanFilename(host, QStringLiteral("-"), 256);
    setValue(QStringLiteral("certificates/certificate-key-file"), base + QStringLiteral(".key.pem"));
    setValue(QStringLiteral("certificates/certificate-file"), base + QStringLiteral(".cert.pem"));
}

QSslConfiguration Settings::sslConfiguration() const
{
    // The names are read at each call and the result is not kept here, so changed names count from
    // the next call on.
    return SslConfigurationLoader::load(sslCertificateFile(), sslCertificateKeyFile(), sslCertificateChainFile());
}

// Returns an empty text both when no file is configured and when the file cannot be opened; only
// the second case is logged. The file is read again on every call, so a replaced certificate is
// picked up without a reload of the settings.
QString Settings::idpCertPem() const
{
    const QString fileName = idpCertFile();
    if (fileName.isEmpty())
        return {};
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        Ferrow::Trace::error(
            "[saml] idp-cert-file=%s could not be opened (%s); SAML will fall back to in-response cert extraction",
            qPrintable(fileName), qPrintable(file.errorString()));
        return {};
    }
    QByteArray content = file.readAll();
    // The text ends at the first NUL byte, if there is one, as a C string would.
    const int nul = content.indexOf('\0');
    if (nul >= 0)
        content.truncate(nul);
    return QString::fromUtf8(content);
}

// Server identity and what clients see

QString Settings::serverId()
{
    // Not const, because the first call fills the cache and may create the id file. The cache also
    // keeps the id the same when that file cannot be written, as readOrCreate() would then make a
    // new one at every call.
    if (m_serverId.isEmpty())
        initServerId();
    return m_serverId;
}
// Reads without looking at the cache, so a direct call replaces an id already held with the one
// below the present root().
void Settings::initServerId() { m_serverId = ServerIdFile::readOrCreate(root()); }

// Values come from the getters, so defaults and derived settings appear even when the file has no
// such entry. The password entries are switches, not the passwords themselves; a key added here is
// given to whoever receives the map. externalURL() may resolve the host name, so the call can
// block.
QMap<QByteArray, QByteArray> Settings::sharedConfig() const
{
    const auto flag = [](bool on) { return on ? QByteArray("true") : QByteArray("false"); };
    QMap<QByteArray, QByteArray> config;
    config.insert("system/enforce-canvas-password", flag(enforceCanvasPassword()));
    config.insert("system/enforce-vantor-folder-registration", flag(enforceVantorFolderRegistration()));
    config.insert("system/enforce-vantor-folder-password", flag(enforceVantorFolderPassword()));
    config.insert("system/http-redirect-enabled", flag(isHttpRedirectEnabled()));
    config.insert("system/http-redirect-port", QByteArray::number(httpRedirectPort()));
    config.insert("system/ssl-enabled", flag(isSslAccessEnabled()));
    config.insert("system/external-url", externalURL().toString().toUtf8());
    config.insert("authentication/password-enabled", flag(isPasswordAuthEnabled()));
    config.insert("authentication/password-sign-up-enabled", flag(isPasswordSignUpEnabled()));
    config.insert("authentication/saml-enabled", flag(isSamlEnabled()));
    config.insert("authentication/saml-sign-up-enabled", flag(isSamlSignUpEnabled()));
    config.insert("authentication/qr-code-enabled", flag(isQrCodeAuthEnabled()));
    config.insert("widget/auto-pin-after", QVariant(autoPinWidgetAfter()).toString().toUtf8());
    config.insert("system/server-name", serverName().toUtf8());
    return config;
}

PasswordComplexity Settings::passwordComplexity() const
{
    // The values are matched to the fields by position, and seven of them are ints, so a changed
    // order in PasswordComplexity would still compile and mix up the rules. The getters' defaults
    // equal the record's own initial values, such as 8 for the length; change both together.
    return PasswordComplexity{pwdMinLength(),  pwdMinLowercase(), pwdMinUppercase(),   pwdMinNumeric(),
                              pwdMinSymbol(),  pwdMaxRepeats(),   pwdMaxSequence(),    pwdExcludeUsername()};
}

// Finds out by opening the file for writing. It looks at the file alone, while save() also has to
// create a temporary file in the same directory, so true here does not promise that a save will
// succeed.
bool Settings::looksWritable(const QString& path)
{
    QFile file(path);
    // Append keeps the content, which WriteOnly alone would truncate, and ExistingOnly makes a
    // missing file fail instead of being created, so the test leaves no trace.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
        return false;
    const bool writable = file.exists() && file.isWritable();
    file.close();
    return writable;
}

} // namespace Korrin
