#pragma once

#include "Calloway/registry/DocumentModel.h"

#include "accounts/User.h"
#include "ostrel/Node.h"

#include <memory>
#include <typeindex>

namespace Korrin {
class DocumentConnection;
class Element;
} // namespace Korrin

namespace Quillon {
class SharedCanvas;
}

namespace Calloway {

class Calloway;
class ConnectionOwner;

// The REST model of one canvas's widgets, read from the caller's subscribed copy of the canvas: one
// widget, the widgets of a kind, a node's annotations and an asset widget's file. Main thread only.
class WidgetTreeModel : public DocumentModel, public Ostrel::Node {
public:
    WidgetTreeModel(Calloway& client, std::shared_ptr<ConnectionOwner> connectionOwner, const Korrin::User& user,
                    std::shared_ptr<Korrin::DocumentConnection> documentConnection);
    ~WidgetTreeModel() override;

    void setActingUser(const Korrin::User& user) override { m_actingUser = user; }
    const Korrin::User& actingUser() const override { return m_actingUser; }
    QString docId() const override;
    QByteArray docType() const override;
    bool hasUploadingAssets() const override;
    bool hasBeenArchived() const override;
    bool hasSubscribers() const override { return false; }
    bool hasSubscriber(int) const override { return false; }
    std::set<int> subscribers() const override { return {}; }

    void getElementList(const Request& request, std::type_index elementType, const QVariantMap& parameters) override;
    void subscribeElementList(const Request& request, std::type_index elementType,
                              const QVariantMap& parameters) override;
    void unsubscribe(int) override {}
    void getElement(const Request& request, std::type_index elementType, const QString& elementId,
                    const QVariantMap& parameters) override;
    void subscribeElement(const Request& request, std::type_index elementType, const QString& elementId,
                          const QVariantMap& parameters) override;
    void getAsset(const Request& request, std::type_index elementType, const QString& elementId) override;
    void createElement(const Request& request, std::type_index elementType, const QVariantMap& parameters) override;
    void setElement(const Request& request, std::type_index elementType, const QString& elementId,
                    const QVariantMap& parameters) override;
    void deleteElement(const Request& request, std::type_index elementType, const QString& elementId,
                       const QVariantMap& parameters) override;

    // The canvas's subscribed document.
    const std::shared_ptr<Korrin::DocumentConnection>& documentConnection() const { return m_documentConnection; }
    Korrin::Element* findElement(const QString& id) const;
    Quillon::SharedCanvas* sharedCanvas() const;

private:
    // The widget's JSON, sent; false (and status 3) when no element has that id and type.
    bool sendElement(int requestId, std::type_index elementType, const QString& elementId);
    void notImplemented(int requestId);

    Calloway& m_client;
    std::shared_ptr<Korrin::DocumentConnection> m_documentConnection;
    std::shared_ptr<ConnectionOwner> m_connectionOwner;
    Korrin::User m_actingUser;
};

} // namespace Calloway
