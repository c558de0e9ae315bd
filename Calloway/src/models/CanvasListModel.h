#pragma once

#include "Calloway/registry/DocumentListModel.h"

#include <memory>

namespace Brevia {
class ServerIndexRootFolder;
}

namespace Korrin {
class AuthHandler;
}

namespace Calloway {

class ModelHost;
class ConnectionOwner;
class DocumentModel;

// The REST model of the canvases a caller can reach, read from the caller's copy of the server index:
// the canvas list and one canvas's record, permissions and preview, with their change streams. Kept
// alive with the caller's folder-tree model, whose index it reads. Main thread only.
class CanvasListModel : public DocumentListModel {
public:
    class D;

    CanvasListModel(ModelHost& client, std::shared_ptr<ConnectionOwner> connectionOwner, const Korrin::User& user,
                    std::shared_ptr<DocumentModel> serverIndexModel,
                    std::shared_ptr<Brevia::ServerIndexRootFolder> rootFolder, Korrin::AuthHandler* authHandler);
    ~CanvasListModel() override;
    CanvasListModel(const CanvasListModel&) = delete;
    CanvasListModel& operator=(const CanvasListModel&) = delete;

    // Not while this facade or its private object has a use outstanding.
    bool isGcAllowed() const override;

    void setActingUser(const Korrin::User& user) override;
    const Korrin::User& actingUser() const override;
    bool hasSubscribers() const override;
    bool hasSubscriber(int requestId) const override;
    bool hasUploadingAssets() const override;
    std::set<int> subscribers() const override;

    void getDocumentList(const Request& request, const QVariantMap& parameters) override;
    void subscribeDocumentList(const Request& request, const QVariantMap& parameters) override;
    void unsubscribe(int requestId) override;
    void getDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;
    void subscribeDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;
    void createDocument(const Request& request, const QVariantMap& parameters) override;
    void setDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;
    void deleteDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;

private:
    std::unique_ptr<D> d;
};

} // namespace Calloway
