// The settings checks that init makes before the core may start: superseded keys carried over or
// refused, removed keys warned about, and the combinations the server cannot run with.
#include "server-app/BreviaServer.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"

namespace BreviaServer {

namespace {

// Callers take constData() of the returned array inside the logging call itself: the temporary
// lives until that full expression ends, so the pointer must not be kept beyond it.
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

void logConflict(const QString& oldKey, const QString& newKey)
{
    Ferrow::Trace::error("BreviaServer::verifySettings # Configuration option '%s' has been superseded by '%s' but now "
                         "they have conflicting values",
                         utf8(oldKey).constData(), utf8(newKey).constData());
    Ferrow::Trace::error("BreviaServer::verifySettings # Please remove '%s' from the configuration file",
                         utf8(oldKey).constData());
}

void logSuperseded(const QString& oldKey, const QString& newKey)
{
    Ferrow::Trace::warning("BreviaServer::verifySettings # '%s' configuration option has been superseded by '%s'",
                           utf8(oldKey).constData(), utf8(newKey).constData());
}

void warnRemoved(const char* text)
{
    Ferrow::Trace::warning("BreviaServer::verifySettings # %s", text);
}

// A stored flag reads as true unless it is empty, "0" or "false" in any letter case.
bool readsAsTrue(const QVariant& value)
{
    // Trimming comes first, so " False " reads as false and a value of only blanks counts as
    // empty. Any other text is true, including "no" and "off".
    const QString text = value.toString().trimmed();
    return !text.isEmpty() && text != QLatin1String("0") && text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

} // namespace

// Only reads and logs, never writes. The caller supplies newValue, and newKey serves just for the
// log text. An absent old key passes silently, an equal one passes with a warning, and a differing
// one fails.
bool BreviaServer::verifyDeprecatedSetting(const QString& oldKey, const QString& newKey, const QVariant& newValue) const
{
    const QVariant stored = settings().value(oldKey);
    if (!stored.isValid())
        return true;
    // Both sides are compared as text, so a stored "8443" equals the number 8443. The comparison
    // is exact: a boolean newValue becomes "true" or "false", and a stored "1" or "True" differs
    // from it.
    if (stored.toString() == newValue.toString()) {
        logSuperseded(oldKey, newKey);
        return true;
    }
    logConflict(oldKey, newKey);
    return false;
}

// Unlike verifyDeprecatedSetting, this looks the new key up itself and carries the old value over
// when the new key is absent. The old key stays in the settings.
bool BreviaServer::fixDeprecatedSetting(const QString& oldKey, const QString& newKey)
{
    FERROW_ASSERT_THREAD(this);
    const QVariant oldValue = settings().value(oldKey);
    if (!oldValue.isValid())
        return true;
    const QVariant newValue = settings().value(newKey);
    // The validity test must stay: an absent new key converts to an empty text, which would make
    // every non-empty old value a conflict instead of one to carry over.
    if (newValue.isValid() && newValue.toString() != oldValue.toString()) {
        logConflict(oldKey, newKey);
        return false;
    }
    logSuperseded(oldKey, newKey);
    if (!newValue.isValid())
        settings().setValue(newKey, oldValue);
    return true;
}

// Stops at the first failing check, so one run reports one blocking problem, though warnings may
// precede it. Values already carried over or reset by then remain in the settings.
bool BreviaServer::verifySettings()
{
    FERROW_ASSERT_THREAD(this);
    const Korrin::Settings& s = settings();
    // The rows of both tables below hold references to these three variants, so they have to be
    // declared before the tables and outlive them.
    const QVariant address = s.reverseProxyAddress();
    const QVariant port = s.reverseProxyPort();
    const QVariant tls = s.isSslAccessEnabled();
    // Several old keys share one new key, and each must match it. With system/port at 443, a
    // stored ssl/port of 443 passes but a tcp/port of 80 fails the start.
    const struct {
        const char* oldKey;
        const char* newKey;
        const QVariant& newValue;
    } listeners[] = {
        {"tcp/address", "system/address", address},       {"tcp/port", "system/port", port},
        {"ssl/address", "system/address", address},       {"ssl/port", "system/port", port},
        {"rest-api/address", "system/address", address},  {"rest-api/port", "system/port", port},
        {"rest-api/enable-https", "system/ssl-enabled", tls},
    };
    for (const auto& entry : listeners)
        if (!verifyDeprecatedSetting(QLatin1String(entry.oldKey), QLatin1String(entry.newKey), entry.newValue))
            return false;
    // Tests that a value is stored, not that it is true: 'dashboard/enable-http' set to false
    // still gives the warning.
    const auto present = [&s](const char* key) { return s.value(QLatin1String(key)).isValid(); };
    if (present("rest-api/auth-tokens"))
        warnRemoved("Configuration option 'rest-api/auth-tokens' has been removed, configure the access tokens "
                    "using the dashboard");
    const struct {
        const char* oldKey;
        const char* newKey;
        const QVariant& newValue;
    } dashboard[] = {
        {"dashboard/address", "system/address", address},
        {"dashboard/http-port", "system/port", port},
        {"dashboard/enable-https", "system/ssl-enabled", tls},
        {"dashboard/https-port", "system/port", port},
    };
    for (const auto& entry : dashboard)
        if (!verifyDeprecatedSetting(QLatin1String(entry.oldKey), QLatin1String(entry.newKey), entry.newValue))
            return false;
    if (present("dashboard/enable-http"))
        warnRemoved("Configuration option 'dashboard/enable-http' has been removed");
    if (present("dashboard/json-api-enabled"))
        warnRemoved("Configuration option 'dashboard/json-api-enabled' has been removed");
    if (present("dashboard/port"))
        warnRemoved("Configuration option 'dashboard/port' has been removed");
    if (present("dashboard/admin_username") || present("dashboard/admin_password"))
        warnRemoved("Configuration options 'dashboard/admin_username' and 'dashboard/admin_password' have been "
                    "removed. You need to have a Brevia user account to sign in to Brevia dashboard");
    // This removed key needs more than a warning: a stored value that reads as true is also
    // switched off through the settings' setter.
    if (present("system/enforce-canvas-password")) {
        warnRemoved("Configuration option 'system/enforce-canvas-password' has been removed");
        if (readsAsTrue(s.value(QStringLiteral("system/enforce-canvas-password"))))
            settings().setEnforceCanvasPassword(false);
    }
    if (!fixDeprecatedSetting(QStringLiteral("system/enforce-personal-folder-registration"),
                              QStringLiteral("system/enforce-vantor-folder-registration")))
        return false;
    if (!fixDeprecatedSetting(QStringLiteral("system/enforce-personal-folder-password"),
                              QStringLiteral("system/enforce-vantor-folder-password")))
        return false;
    // Equality catches both bad cases in one test: both storages on, and both off.
    if (s.isJsonStorageEnabled() == s.isSqlEnabled()) {
        Ferrow::Trace::error("BreviaServer::verifySettings # Exactly one of SQL or JSON storage must be enabled. Make "
                             "sure both are not disabled or enabled at the same time!");
        return false;
    }
    // The REST API and redirect checks below concern only a server behind the reverse proxy.
    // Without it, just the certificate files matter, and those only with SSL on.
    if (!s.isReverseProxyEnabled())
        return s.isSslAccessEnabled() ? verifyCertFiles() : true;
    if (s.isSslAccessEnabled() && !verifyCertFiles())
        return false;
    if (!s.isRestApiEnabled()) {
        Ferrow::Trace::traceMsg("ReverseProxy", Ferrow::Trace::Error, "REST API must be enabled if Dashboard is enabled");
        return false;
    }
    if (!s.isSslAccessEnabled() && s.isHttpRedirectEnabled()) {
        Ferrow::Trace::error("BreviaServer::verifySettings # Configuration option 'system/http-redirect-enabled' needs "
                             "'system/ssl-enabled' to be true");
        return false;
    }
    // The redirect needs a port of its own: 443 with a redirect on 80 passes, 80 with 80 fails.
    // Equal ports do no harm while the redirect is off.
    if (s.reverseProxyPort() == s.httpRedirectPort() && s.isHttpRedirectEnabled()) {
        Ferrow::Trace::error("BreviaServer::verifySettings # Configuration option 'system/http-redirect-enabled' can't "
                             "be used when 'system/port' is %d",
                             s.reverseProxyPort());
        return false;
    }
    return true;
}

// Logs the configured paths only; the files themselves are not opened here.
void BreviaServer::logConfiguredCertificateSettings() const
{
    // Returns an array by value in both cases, so constData() stays valid for the logging call
    // that uses it.
    const auto orNotSet = [](const QString& path) {
        return path.isEmpty() ? QByteArray("(not set)") : path.toUtf8();
    };
    Ferrow::Trace::info("BreviaServer::init # SSL certificate configuration read from %s",
                        m_configFile.absoluteFilePath().toUtf8().constData());
    Ferrow::Trace::info("BreviaServer::init #   certificate-file:       %s",
                        orNotSet(settings().sslCertificateFile()).constData());
    Ferrow::Trace::info("BreviaServer::init #   certificate-key-file:   %s",
                        orNotSet(settings().sslCertificateKeyFile()).constData());
    Ferrow::Trace::info("BreviaServer::init #   certificate-chain-file: %s",
                        orNotSet(settings().sslCertificateChainFile()).constData());
}

} // namespace BreviaServer
