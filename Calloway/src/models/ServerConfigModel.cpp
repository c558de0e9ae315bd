#include "Calloway/models/ServerConfigModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/TypeRegistry.h"
#include "Calloway/models/ServerLevelModels.h"

#include "config/Settings.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "server/KorrinServer.h"

#include <QJsonArray>

namespace Calloway {

namespace {

QJsonArray presets(const Korrin::Settings& settings, const char* key)
{
    QJsonArray list;
    const QStringList pieces =
        settings.value(QString::fromLatin1(key)).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& piece : pieces)
        list.append(piece);
    return list;
}

QJsonObject samlObject(const Korrin::Settings& settings)
{
    return QJsonObject{{"enabled", settings.isSamlEnabled()},
                       {"sign_up_enabled", settings.isSamlSignUpEnabled()},
                       {"idp_target_url", settings.idpTargetUrl()},
                       {"idp_cert_finger_print", settings.idpCertFinderprint()},
                       {"sp_entity_id", settings.spEntityId()},
                       {"idp_entity_id", settings.idpEntityId()},
                       {"acs_url", settings.acsUrl()},
                       {"name_id_format", settings.samlNameIDFormat()}};
}

QJsonObject passwordObject(const Korrin::Settings& settings)
{
    return QJsonObject{{"enabled", settings.isPasswordAuthEnabled()},
                       {"sign_up_enabled", settings.isPasswordSignUpEnabled()},
                       {"min_length", settings.pwdMinLength()},
                       {"min_lowercase", settings.pwdMinLowercase()},
                       {"min_uppercase", settings.pwdMinUppercase()},
                       {"min_numeric", settings.pwdMinNumeric()},
                       {"min_symbol", settings.pwdMinSymbol()},
                       {"max_repeats", settings.pwdMaxRepeats()},
                       {"max_sequence", settings.pwdMaxSequence()},
                       {"exclude_username", settings.pwdExcludeUsername()}};
}

} // namespace

ServerConfigModel::ServerConfigModel(ModelHost& backEnd, const Korrin::User& user) : m_backEnd(backEnd), m_user(user) {}

ServerConfigModel::~ServerConfigModel() = default;

QJsonObject ServerConfigModel::adminForm(const Korrin::Settings& settings)
{
    const QString path = settings.filePath();
    const bool writable = path.isEmpty() || Korrin::Settings::looksWritable(path);
    QJsonObject password = passwordObject(settings);
    password.insert(QStringLiteral("password_history_count"), settings.passwordHistoryCount());
    password.insert(QStringLiteral("max_password_age"), settings.maxPasswordAge());
    const QJsonObject authentication{{"saml", samlObject(settings)},
                                     {"domain_allow_list", QJsonArray::fromStringList(settings.whiteListDomains())},
                                     {"require_admin_approval", settings.isAdminApprovalRequired()},
                                     {"qr_code", QJsonObject{{"enabled", settings.isQrCodeAuthEnabled()}}},
                                     {"password", password}};
    const QJsonObject email{
        {"smtp_host", settings.smtpHost()},
        {"smtp_port", settings.smtpPort()},
        {"smtp_username", settings.smtpUsername()},
        {"smtp_security", Korrin::Settings::smtpSecurityToString(settings.smtpSecurity())},
        {"smtp_allow_self_signed_certificates", settings.smtpAllowSelfSignedCertificates()},
        {"mail_reply_to_name", settings.mailReplyToName()},
        {"mail_reply_to_address", settings.mailReplyToAddress()},
        {"mail_sender_address", settings.mailSenderAddress()},
        {"mail_sender_name", settings.mailSenderName()}};
    const QJsonObject canvas{
        {"default_pen_color_presets", presets(settings, "canvas/default-pen-color-presets")},
        {"default_note_background_color_presets", presets(settings, "canvas/default-note-background-color-presets")}};
    return QJsonObject{{"access", writable ? "rw" : "ro"},
                       {"external_url", settings.externalURL().toString()},
                       {"server_name", settings.serverName()},
                       {"authentication", authentication},
                       {"email", email},
                       {"canvas", canvas}};
}

QJsonObject ServerConfigModel::guestForm(const Korrin::Settings& settings)
{
    const QJsonObject authentication{{"saml", samlObject(settings)},
                                     {"password", passwordObject(settings)},
                                     {"qr_code", QJsonObject{{"enabled", settings.isQrCodeAuthEnabled()}}}};
    return QJsonObject{{"external_url", settings.externalURL().toString()},
                       {"server_name", settings.serverName()},
                       {"authentication", authentication}};
}

void ServerConfigModel::refuse(int requestId, const QString& message)
{
    m_backEnd.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR, message);
}

void ServerConfigModel::getElementList(const Request& request, std::type_index type, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (type != sServerConfigSettingType) {
        refuse(request.requestId, QStringLiteral("ServerConfigModel doesn't support operations on element type %1")
                                      .arg(serverLevelTypeName(type)));
        return;
    }
    const Korrin::Settings& settings = m_backEnd.server().settings();
    m_backEnd.sendJson(request.requestId, m_user.admin ? adminForm(settings) : guestForm(settings));
}

void ServerConfigModel::subscribeElementList(const Request& request, std::type_index type, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    refuse(request.requestId, QStringLiteral("ServerConfigModel doesn't support subscribeElementList method. "
                                             "WidgetType: %1")
                                  .arg(serverLevelTypeName(type)));
}

void ServerConfigModel::unsubscribe(int requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error,
                            "ServerConfigModel doesn't support unsubscribe method. requestId: %d", requestId);
}

void ServerConfigModel::getElement(const Request& request, std::type_index type, const QString& id, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    refuse(request.requestId, QStringLiteral("ServerConfigModel doesn't support getElement method. WidgetType: %1 "
                                             "WidgetId: %2")
                                  .arg(serverLevelTypeName(type), id));
}

void ServerConfigModel::subscribeElement(const Request& request, std::type_index type, const QString& id,
                                         const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    refuse(request.requestId, QStringLiteral("ServerConfigModel doesn't support subscribeElement method. "
                                             "WidgetType: %1, WidgetId: %2")
                                  .arg(serverLevelTypeName(type), id));
}

void ServerConfigModel::getAsset(const Request& request, std::type_index type, const QString& id)
{
    FERROW_ASSERT_MAIN_THREAD();
    refuse(request.requestId, QStringLiteral("ServerConfigModel doesn't support getAsset method.  WidgetType: %1 "
                                             "WidgetId: %2")
                                  .arg(serverLevelTypeName(type), id));
}

void ServerConfigModel::createElement(const Request& request, std::type_index type, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    refuse(request.requestId, QStringLiteral("ServerConfigModel doesn't support createElement method. WidgetType: %1")
                                  .arg(serverLevelTypeName(type)));
}

void ServerConfigModel::deleteElement(const Request& request, std::type_index type, const QString& id,
                                      const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    refuse(request.requestId, QStringLiteral("ServerConfigModel doesn't support deleteElement method. "
                                             "WidgetType: %1, WidgetId: %2")
                                  .arg(serverLevelTypeName(type), id));
}

} // namespace Calloway
