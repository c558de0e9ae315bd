#pragma once

#include "config/PasswordComplexity.h"

#include "ferrow/IniFile.h"

#include <QByteArray>
#include <QMap>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <optional>

namespace Korrin {

// The server configuration: one INI file held in memory, keys written "section/key". Each getter holds
// its key's default and reads the content afresh; setters change memory only, `save` writes the file.
// A value type without a lock: one thread uses an object at a time, and copies are independent.
class Settings {
public:
    enum SMTPSecurity : int { none = 0, starttls = 1, tls = 2 };

    Settings() = default;

    // The file's keys with the absolute path remembered; nothing when it cannot be read or parsed.
    static std::optional<Settings> load(const QString& path);
    // Replaces the file atomically, keeping an existing file's mode and owner (a new file gets 0640).
    bool save(const QString& path) const;
    QString filePath() const { return m_filePath; }

    // The stored value of key, else that of its deprecated "brevia-haven-sql/" name (with a warning),
    // else defaultValue.
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void setValue(const QString& key, const QVariant& value);

    static SMTPSecurity smtpSecurityFromString(const QString& text);
    static QString smtpSecurityToString(SMTPSecurity value);

    // system
    QString root() const;
    void setRoot(const QString& path);
    QString assetDir() const;
    void setAssetDir(const QString& path);
    QString mipmapCacheDir() const;
    void setMipmapCacheDir(const QString& path);
    quint64 mipmapCacheSizeMB() const;
    void setMipmapCacheSizeMB(quint64 megabytes);
    // Assets above this many bytes are refused; 0 or a text that is no number reads as the default 2^40.
    quint64 maxAssetSize() const;
    void setMaxAssetSize(quint64 bytes);
    // Images whose header states more pixels are refused undecoded; 0 or no number reads as 2^28.
    quint64 imagePixelBudget() const;
    void setImagePixelBudget(quint64 pixels);
    bool enforceCanvasPassword() const;
    void setEnforceCanvasPassword(bool on);
    bool enforceVantorFolderRegistration() const;
    void setEnforceVantorFolderRegistration(bool on);
    bool enforceVantorFolderPassword() const;
    void setEnforceVantorFolderPassword(bool on);
    QString connectionPassword() const;
    void setConnectionPassword(const QString& password);
    bool isSslAccessEnabled() const;
    void setSslAccessEnabled(bool on);
    QString reverseProxyAddress() const;
    void setReverseProxyAddress(const QString& address);
    int reverseProxyPort() const;
    void setReverseProxyPort(int port);
    bool isHttpRedirectEnabled() const;
    void setHttpRedirectEnabled(bool on);
    int httpRedirectPort() const;
    void setHttpRedirectPort(int port);
    int bgThreadCount() const;
    void setBgThreadCount(int count);
    QString serverName() const;
    void setServerName(const QString& name);

    // tcp
    QString tcpAddress() const;
    void setTcpAddress(const QString& address);
    int tcpPort() const;
    void setTcpPort(int port);

    // certificates
    QString sslCertificateFile() const;
    QString sslCertificateKeyFile() const;
    QString sslCertificateChainFile() const;

    // json-storage
    bool isJsonStorageEnabled() const;
    void setJsonStorageEnabled(bool on);
    QString jsonStorageRootDir() const;
    void setJsonStorageRootDir(const QString& path);

    // sql
    bool isSqlEnabled() const;
    void setSqlEnabled(bool on);
    QString postgreSQLPath() const;
    void setPostgreSQLPath(const QString& path);
    QString sqlSchemaName() const;
    void setSqlSchemaName(const QString& name);
    bool isStrictSchemaVerificationEnabled() const;
    void setStrictSchemaVerification(bool on);
    QString sqlUserName() const;
    void setSqlUserName(const QString& name);
    QString sqlPassword() const;
    void setSqlPassword(const QString& password);
    QString sqlHost() const;
    void setSqlHost(const QString& host);
    int sqlPort() const;
    void setSqlPort(int port);
    QString sqlDatabaseName() const;
    void setSqlDatabaseName(const QString& name);
    QStringList sqlDocumentTypes() const;
    void setSqlDocumentTypes(const QStringList& types);

    // rest-api
    bool isRestApiEnabled() const;
    void setRestApiEnabled(bool on);
    QString restApiAddress() const;
    void setRestApiAddress(const QString& address);
    int restapiPort() const;
    void setRestapiPort(int port);
    int restapiKeepaliveTimeout() const;
    void setRestapiKeepaliveTimeout(int seconds);

    // reverse-proxy
    bool isReverseProxyEnabled() const;
    void setReverseProxyEnabled(bool on);
    QUrl dashboardURL() const;
    void setDashboardURL(const QUrl& url);

    // smtp and mail
    QString smtpHost() const;
    void setSmtpHost(const QString& host);
    int smtpPort() const;
    void setSmtpPort(int port);
    QString smtpUsername() const;
    void setSmtpUsername(const QString& name);
    QString smtpPassword() const;
    void setSmtpPassword(const QString& password);
    SMTPSecurity smtpSecurity() const;
    void setSmtpSecurity(SMTPSecurity security);
    bool smtpAllowSelfSignedCertificates() const;
    void setSmtpAllowSelfSignedCertificates(bool on);
    QString mailSenderAddress() const;
    void setMailSenderAddress(const QString& address);
    QString mailSenderName() const;
    void setMailSenderName(const QString& name);
    QString mailReplyToAddress() const;
    void setMailReplyToAddress(const QString& address);
    QString mailReplyToName() const;
    void setMailReplyToName(const QString& name);

    // authentication
    bool isPasswordAuthEnabled() const;
    void setPasswordAuthEnabled(bool on);
    bool isPasswordSignUpEnabled() const;
    void setPasswordSignUpEnabled(bool on);
    bool isSamlEnabled() const;
    void setSamlEnabled(bool on);
    bool isSamlSignUpEnabled() const;
    void setSamlSignUpEnabled(bool on);
    bool isQrCodeAuthEnabled() const;
    void setQrCodeAuthEnabled(bool on);
    QStringList whiteListDomains() const;
    void setWhiteListDomains(const QStringList& domains);
    bool isAdminApprovalRequired() const;
    void setRequireAdminApproval(bool on);
    int passwordHistoryCount() const;
    void setPasswordHistoryCount(int count);
    int maxPasswordAge() const;
    void setMaxPasswordAge(int age);

    // password-security
    int pwdMinLength() const;
    void setPwdMinLength(int value);
    int pwdMinLowercase() const;
    void setPwdMinLowercase(int value);
    int pwdMinUppercase() const;
    void setPwdMinUppercase(int value);
    int pwdMinNumeric() const;
    void setPwdMinNumeric(int value);
    int pwdMinSymbol() const;
    void setPwdMinSymbol(int value);
    int pwdMaxRepeats() const;
    void setPwdMaxRepeats(int value);
    int pwdMaxSequence() const;
    void setPwdMaxSequence(int value);
    bool pwdExcludeUsername() const;
    void setPwdExcludeUsername(bool on);
    int passwordHashTimeCost() const;
    void setPasswordHashTimeCost(int cost);

    // saml
    QString spEntityId() const;
    void setSpEntityId(const QString& id);
    QString idpTargetUrl() const;
    void setIdpTargetUrl(const QString& url);
    QString idpEntityId() const;
    void setIdpEntityId(const QString& id);
    QString idpCertFinderprint() const;
    void setIdpCertFingerprint(const QString& fingerprint);
    QString idpCertFile() const;
    QString samlNameIDFormat() const;
    void setSamlNameIDFormat(const QString& format);

    // errors, pdf, video-streaming, document-types, backup, widget
    double heartBeatIntervalInSeconds() const;
    void setHeartBeatInterval(double seconds);
    double heartBeatTimeoutInSeconds() const;
    void setHeartBeatTimeout(double seconds);
    // A link that has not logged in this long after it opened is closed; 0 or no number reads as 30.
    double handShakeTimeoutInSeconds() const;
    void setHandShakeTimeout(double seconds);
    // A logged-in connection with more than this many bytes queued for its client is closed; 0 or no
    // number reads as 64 MiB.
    quint64 connectionQueueLimit() const;
    void setConnectionQueueLimit(quint64 bytes);
    int pdfResolution() const;
    void setPdfResolution(int resolution);
    int videoStreamEncoderGopSize() const;
    void setVideoStreamEncoderGopSize(int size);
    QStringList documentTypeDirectories() const;
    void setDocumentTypeDirectory(const QString& directories);
    QString backupRoot() const;
    void setBackupRoot(const QString& path);
    float autoPinWidgetAfter() const;

    // The address users reach the server at, and what is derived from it.
    QUrl externalURL() const;
    QUrl defaultExternalURL() const;
    static QUrl sanitizeUrl(const QUrl& url);
    void setExternalURL(const QUrl& url);
    QString acsUrl() const;
    // Points the certificate and key file keys at a self-signed pair under the system root (memory only).
    void initSelfSignedCertFilenames();

    // The TLS configuration from the certificate, key and chain files; null after any failure.
    QSslConfiguration sslConfiguration() const;
    QString idpCertPem() const;

    // The server's permanent identity, read from or created in root() + "/server/id" on first use.
    QString serverId();
    void initServerId();

    // The settings every client receives in the handshake.
    QMap<QByteArray, QByteArray> sharedConfig() const;
    PasswordComplexity passwordComplexity() const;
    // Whether the file exists and can be opened for writing; neither creates nor changes it.
    static bool looksWritable(const QString& path);

private:
    bool boolValue(const char* key, bool defaultValue) const;
    int intValue(const char* key, int defaultValue) const;
    QString textValue(const char* key, const QString& defaultValue = QString()) const;

    Ferrow::IniFile m_ini;
    QString m_filePath;
    QString m_serverId;
};

} // namespace Korrin
