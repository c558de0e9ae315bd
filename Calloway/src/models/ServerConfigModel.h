#pragma once

#include "Calloway/rest/Request.h"
#include "Calloway/registry/DocumentModel.h"

#include "accounts/User.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <set>
#include <typeindex>

namespace Korrin {
class Settings;
}

namespace Calloway {

class ModelHost;

// The REST model of the server's own configuration: the administrator's and the guest's form of the
// live settings, and the administrator's changes, the TLS certificate reload and the test e-mail.
// Main thread only.
class ServerConfigModel : public DocumentModel, public std::enable_shared_from_this<ServerConfigModel> {
public:
    ServerConfigModel(ModelHost& backEnd, const Korrin::User& user);
    ~ServerConfigModel() override;
    ServerConfigModel(const ServerConfigModel&) = delete;
    ServerConfigModel& operator=(const ServerConfigModel&) = delete;

    void setActingUser(const Korrin::User& user) override { m_user = user; }
    const Korrin::User& actingUser() const override { return m_user; }
    QString docId() const override { return QStringLiteral("ServerConfigModel"); }
    QByteArray docType() const override { return QByteArrayLiteral("server-config"); }
    bool hasUploadingAssets() const override { return false; }
    bool hasBeenArchived() const override { return false; }
    bool hasSubscribers() const override { return false; }
    bool hasSubscriber(int) const override { return false; }
    std::set<int> subscribers() const override { return {}; }

    void getElementList(const Request& request, std::type_index type, const QVariantMap& parameters) override;
    void subscribeElementList(const Request& request, std::type_index type, const QVariantMap& parameters) override;
    void unsubscribe(int requestId) override;
    void getElement(const Request& request, std::type_index type, const QString& id,
                    const QVariantMap& parameters) override;
    void subscribeElement(const Request& request, std::type_index type, const QString& id,
                          const QVariantMap& parameters) override;
    void getAsset(const Request& request, std::type_index type, const QString& id) override;
    void createElement(const Request& request, std::type_index type, const QVariantMap& parameters) override;
    void setElement(const Request& request, std::type_index type, const QString& id,
                    const QVariantMap& parameters) override;
    void deleteElement(const Request& request, std::type_index type, const QString& id,
                       const QVariantMap& parameters) override;

    // The two forms of the settings; the SMTP password is in neither.
    static QJsonObject adminForm(const Korrin::Settings& settings);
    static QJsonObject guestForm(const Korrin::Settings& settings);
    // Writes the parameters of a change into the settings; std::invalid_argument with the refusal's text.
    static void validateChange(const QVariantMap& parameters, Korrin::Settings& settings);

private:
    void refuse(int requestId, const QString& message);
    void updateSettings(const Request& request, const QVariantMap& parameters);
    void sendTestEmail(const Request& request);
    // Has the document store write everything it holds now (a backup asks for it first); answered once
    // written, or with status 8 when writes failed.
    void writeDocuments(const Request& request);

    ModelHost& m_backEnd;
    Korrin::User m_user;
};

} // namespace Calloway
