// The administrator's changes of ServerConfigModel: settings, TLS certificate reload and test e-mail.
#include "Calloway/models/ServerConfigModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/JsonParseHelpers.h"
#include "Calloway/rest/TypeRegistry.h"
#include "Calloway/models/ServerLevelModels.h"

#include "accounts/EmailSender.h"
#include "config/Settings.h"
#include "documents/DocumentStorage.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "interop/gantry.h"
#include "server/KorrinServer.h"

#include <QUrl>

#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>

namespace Calloway {

namespace {

[[noreturn]] void reject(const QString& text)
{
    throw std::invalid_argument(text.toStdString());
}

bool isBool(const QVariant& value)
{
    return value.type() == QVariant::Bool;
}

bool isString(const QVariant& value)
{
    return value.type() == QVariant::String;
}

bool isObject(const QVariant& value)
{
    return value.type() == QVariant::Map;
}

// A JSON number or a text holding an integer.
std::optional<int> toInteger(const QVariant& value)
{
    if (!isNumeric(value.type()) && !isString(value))
        return std::nullopt;
    bool ok = false;
    const qlonglong number = isString(value) ? value.toString().toLongLong(&ok) : value.toLongLong(&ok);
    if (!ok || number > std::numeric_limits<int>::max() || number < std::numeric_limits<int>::min())
        return std::nullopt;
    return int(number);
}

// Calls apply with the member's value when the map holds the key.
void with(const QVariantMap& map, const char* key, const std::function<void(const QVariant&)>& apply)
{
    const auto it = map.find(QLatin1String(key));
    if (it != map.end())
        apply(*it);
}

void boolean(const QVariantMap& map, const char* key, const QString& refusal, void (Korrin::Settings::*set)(bool),
             Korrin::Settings& settings)
{
    with(map, key, [&](const QVariant& value) {
        if (!isBool(value))
            reject(refusal);
        (settings.*set)(value.toBool());
    });
}

void text(const QVariantMap& map, const char* key, const QString& refusal,
          void (Korrin::Settings::*set)(const QString&), Korrin::Settings& settings)
{
    with(map, key, [&](const QVariant& value) {
        if (!isString(value))
            reject(refusal);
        (settings.*set)(value.toString());
    });
}

void passwordRule(const QVariantMap& map, const char* key, void (Korrin::Settings::*set)(int),
                  Korrin::Settings& settings)
{
    with(map, key, [&](const QVariant& value) {
        const auto number = toInteger(value);
        if (!number)
            reject(QStringLiteral("%1 is not integer").arg(QLatin1String(key)));
        if (*number < 0)
            reject(QStringLiteral("%1 is not unsigned integer").arg(QLatin1String(key)));
        (settings.*set)(*number);
    });
}

void count(const QVariantMap& map, const char* key, void (Korrin::Settings::*set)(int), Korrin::Settings& settings)
{
    with(map, key, [&](const QVariant& value) {
        const auto number = toInteger(value);
        if (!number || *number < 0)
            reject(QStringLiteral("%1 is not unsigned integer").arg(QLatin1String(key)));
        (settings.*set)(*number);
    });
}

void validateAuthentication(const QVariantMap& authentication, Korrin::Settings& s)
{
    using S = Korrin::Settings;
    with(authentication, "saml", [&](const QVariant& value) {
        if (!isObject(value))
            reject(QStringLiteral("saml JSON is not an object"));
        const QVariantMap saml = value.toMap();
        boolean(saml, "enabled", QStringLiteral("saml enabled is not a boolean"), &S::setSamlEnabled, s);
        boolean(saml, "sign_up_enabled", QStringLiteral("saml sign_up_enabled is not a boolean"),
                &S::setSamlSignUpEnabled, s);
        text(saml, "idp_target_url", QStringLiteral("saml idp_target_url is not a string"), &S::setIdpTargetUrl, s);
        text(saml, "idp_cert_finger_print", QStringLiteral("saml idp_cert_finger_print is not a string"),
             &S::setIdpCertFingerprint, s);
        text(saml, "sp_entity_id", QStringLiteral("saml sp_entity_id is not a string"), &S::setSpEntityId, s);
        text(saml, "idp_entity_id", QStringLiteral("saml idp_entity_id is not a string"), &S::setIdpEntityId, s);
        with(saml, "acs_url", [&](const QVariant& acs) {
            if (acs.toString() != s.acsUrl())
                reject(QStringLiteral("saml acs_url is read only"));
        });
        text(saml, "name_id_format", QStringLiteral("saml name_id_format is not a string"), &S::setSamlNameIDFormat,
             s);
    });
    with(authentication, "password", [&](const QVariant& value) {
        if (!isObject(value))
            reject(QStringLiteral("password JSON is not an object"));
        const QVariantMap password = value.toMap();
        boolean(password, "enabled", QStringLiteral("password enabled is not a boolean"), &S::setPasswordAuthEnabled,
                s);
        boolean(password, "sign_up_enabled", QStringLiteral("password sign_up_enabled is not a boolean"),
                &S::setPasswordSignUpEnabled, s);
        passwordRule(password, "min_length", &S::setPwdMinLength, s);
        passwordRule(password, "min_lowercase", &S::setPwdMinLowercase, s);
        passwordRule(password, "min_uppercase", &S::setPwdMinUppercase, s);
        passwordRule(password, "min_numeric", &S::setPwdMinNumeric, s);
        passwordRule(password, "min_symbol", &S::setPwdMinSymbol, s);
        passwordRule(password, "max_repeats", &S::setPwdMaxRepeats, s);
        passwordRule(password, "max_sequence", &S::setPwdMaxSequence, s);
        with(password, "exclude_username", [&](const QVariant& flag) { s.setPwdExcludeUsername(flag.toBool()); });
        count(password, "password_history_count", &S::setPasswordHistoryCount, s);
        count(password, "max_password_age", &S::setMaxPasswordAge, s);
    });
    with(authentication, "domain_allow_list", [&](const QVariant& value) {
        if (value.type() != QVariant::List)
            reject(QStringLiteral("domain_allow_list JSON is not an array"));
        QStringList domains;
        for (const QVariant& member : value.toList()) {
            if (!isString(member))
                reject(QStringLiteral("domain_allow_list member is not a string"));
            domains << member.toString();
        }
        s.setWhiteListDomains(domains);
    });
    boolean(authentication, "require_admin_approval", QStringLiteral("require_admin_approval is not a boolean"),
            &S::setRequireAdminApproval, s);
    with(authentication, "qr_code", [&](const QVariant& value) {
        if (!isObject(value))
            reject(QStringLiteral("qr_code is not an object"));
        boolean(value.toMap(), "enabled", QStringLiteral("qr_code enabled is not a boolean"),
                &S::setQrCodeAuthEnabled, s);
    });
}

void validateEmail(const QVariantMap& email, Korrin::Settings& s)
{
    using S = Korrin::Settings;
    text(email, "smtp_host", QStringLiteral("email smtp_host is not a string"), &S::setSmtpHost, s);
    with(email, "smtp_port", [&](const QVariant& value) {
        const auto port = toInteger(value);
        if (!port)
            reject(QStringLiteral("email smtp_port is not an integer"));
        s.setSmtpPort(*port);
    });
    text(email, "smtp_username", QStringLiteral("email smtp_username is not a string"), &S::setSmtpUsername, s);
    text(email, "smtp_password", QStringLiteral("email smtp_password is not a string"), &S::setSmtpPassword, s);
    with(email, "smtp_security", [&](const QVariant& value) {
        if (!isString(value))
            reject(QStringLiteral("email smtp_security is not a string"));
        // An unknown security would silently turn encryption off.
        const QString security = value.toString().toLower();
        if (!security.isEmpty() && security != QLatin1String("none") && security != QLatin1String("starttls") &&
            security != QLatin1String("tls"))
            reject(QStringLiteral("email smtp_security %1 is not one of none, starttls, tls").arg(value.toString()));
        s.setSmtpSecurity(Korrin::Settings::smtpSecurityFromString(security));
    });
    boolean(email, "smtp_allow_self_signed_certificates",
            QStringLiteral("email smtp_allow_self_signed_certificates is not a boolean"),
            &S::setSmtpAllowSelfSignedCertificates, s);
    text(email, "mail_reply_to_name", QStringLiteral("email mail_reply_to_name is not a string"),
         &S::setMailReplyToName, s);
    text(email, "mail_reply_to_address", QStringLiteral("email mail_reply_to_address is not a string"),
         &S::setMailReplyToAddress, s);
    text(email, "mail_sender_address", QStringLiteral("email mail_sender_address is not a string"),
         &S::setMailSenderAddress, s);
    text(email, "mail_sender_name", QStringLiteral("email mail_sender_name is not a string"), &S::setMailSenderName,
         s);
}

void validateCanvas(const QVariantMap& canvas, Korrin::Settings& s)
{
    for (const char* key : {"default_pen_color_presets", "default_note_background_color_presets"}) {
        with(canvas, key, [&](const QVariant& value) {
            if (value.type() != QVariant::List)
                reject(QStringLiteral("canvas %1 is not an array").arg(QLatin1String(key)));
            QStringList members;
            for (const QVariant& member : value.toList())
                members << member.toString();
            const QString setting = QString::fromLatin1(key) == QLatin1String("default_pen_color_presets")
                                        ? QStringLiteral("canvas/default-pen-color-presets")
                                        : QStringLiteral("canvas/default-note-background-color-presets");
            s.setValue(setting, members.join(QLatin1Char(',')));
        });
    }
}

// A section's refusal is written to the error trace as well.
void section(const QVariantMap& parameters, const char* key, const QString& notAnObject,
             const std::function<void(const QVariantMap&)>& validate)
{
    try {
        with(parameters, key, [&](const QVariant& value) {
            if (!isObject(value))
                reject(notAnObject);
            validate(value.toMap());
        });
    } catch (const std::invalid_argument& e) {
        Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "%s", e.what());
        throw;
    }
}

} // namespace

void ServerConfigModel::validateChange(const QVariantMap& parameters, Korrin::Settings& settings)
{
    with(parameters, "external_url", [&](const QVariant& value) {
        if (!isString(value))
            reject(QStringLiteral("external_url is not a string"));
        const QUrl url = QUrl::fromUserInput(value.toString());
        if (!url.isValid()) {
            Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "external_url is not a valid url");
            reject(QStringLiteral("external_url is not a valid url"));
        }
        settings.setExternalURL(url);
    });
    with(parameters, "server_name", [&](const QVariant& value) {
        if (!isString(value))
            reject(QStringLiteral("server_name is not a string"));
        settings.setServerName(value.toString());
    });
    section(parameters, "authentication", QStringLiteral("authentication JSON field is not an object"),
            [&](const QVariantMap& map) { validateAuthentication(map, settings); });
    section(parameters, "email", QStringLiteral("email JSON field is not an object"),
            [&](const QVariantMap& map) { validateEmail(map, settings); });
    section(parameters, "canvas", QStringLiteral("canvas JSON field is not an object"),
            [&](const QVariantMap& map) { validateCanvas(map, settings); });
}

void ServerConfigModel::setElement(const Request& request, std::type_index type, const QString&,
                                   const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    const int requestId = request.requestId;
    if (type != sServerConfigSettingType) {
        refuse(requestId, QStringLiteral("ServerConfigModel doesn't support operations on element type %1")
                              .arg(serverLevelTypeName(type)));
        return;
    }
    if (!m_user.admin) {
        m_backEnd.sendErrorStatus(requestId, GCI_FORBIDDEN,
                                  QStringLiteral("This endpoint is available only for an admin user"));
        return;
    }
    const QString action = parameters.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("update_server_settings")) {
        updateSettings(request, parameters);
    } else if (action == QLatin1String("update_tls_config")) {
        if (ReloadReverseProxyTLSConfig() != 0)
            m_backEnd.sendOkStatus(requestId);
        else
            m_backEnd.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("Failed to reload TLS config"));
    } else if (action == QLatin1String("send_test_email")) {
        sendTestEmail(request);
    } else if (action == QLatin1String("write_documents")) {
        writeDocuments(request);
    } else {
        refuse(requestId, QStringLiteral("Unknown action"));
    }
}

void ServerConfigModel::updateSettings(const Request& request, const QVariantMap& parameters)
{
    Korrin::KorrinServer& server = m_backEnd.server();
    Korrin::Settings working = server.settings();
    try {
        validateChange(parameters, working);
    } catch (const std::invalid_argument& e) {
        m_backEnd.sendErrorStatus(request.requestId, GCI_BAD_REQUEST, QString::fromUtf8(e.what()));
        return;
    }
    const Korrin::KorrinServer::UpdateResult result = server.updateSettings(working);
    if (!result.success) {
        m_backEnd.sendErrorStatus(request.requestId, GCI_BAD_REQUEST, result.error);
        return;
    }
    QJsonObject form = adminForm(server.settings());
    // The canvas defaults are saved but read by the server only when it starts.
    if (result.restartRequired)
        form.insert(QStringLiteral("restart_required"), true);
    m_backEnd.sendJson(request.requestId, form);
}

void ServerConfigModel::sendTestEmail(const Request& request)
{
    Korrin::EmailSender* sender = m_backEnd.server().emailSender();
    auto sent = sender ? sender->sendTestEmail(m_user)
                       : Futures::makeFuture<Futures::Unit>(
                             std::runtime_error("Failed to send email. Email settings are not configured."));
    std::move(sent).thenTry([use = ModelUse<ServerConfigModel>(*this),
                             requestId = request.requestId](Futures::Try<Futures::Unit>&& done) {
        if (done.hasValue())
            use->m_backEnd.sendOkStatus(requestId);
        else
            use->m_backEnd.sendErrorStatus(requestId, done.exception());
    });
}

void ServerConfigModel::writeDocuments(const Request& request)
{
    const std::shared_ptr<Korrin::DocumentStorage> storage = m_backEnd.server().storage();
    if (!storage) {
        m_backEnd.sendOkStatus(request.requestId);
        return;
    }
    storage->flushWrites()
        .via(m_backEnd.mainThreadExecutor())
        .thenTry([use = ModelUse<ServerConfigModel>(*this), requestId = request.requestId](Futures::Try<int>&& done) {
            if (done.hasException())
                use->m_backEnd.sendErrorStatus(requestId, done.exception());
            else if (done.value() > 0)
                use->m_backEnd.sendErrorStatus(
                    requestId, GCI_SERVICE_UNAVAILABLE,
                    QStringLiteral("The store could not write %1 of its documents or changes").arg(done.value()));
            else
                use->m_backEnd.sendOkStatus(requestId);
        });
}

} // namespace Calloway
