#pragma once

#include "Calloway/rest/ResourcePermissions.h"
#include "Calloway/models/CanvasListModel.h"
#include "Calloway/models/CanvasListModelAction.h"
#include "Calloway/models/CanvasRecord.h"
#include "Calloway/models/TreeTextCache.h"

#include "folders/Folder.h"
#include "ostrel/WeakNodePtrT.h"
#include "accounts/Permission.h"
#include "accounts/ResourcePermissions.h"
#include "accounts/User.h"
#include "futures/Future.h"
#include "ostrel/Node.h"
#include "ostrel/Reference.h"

#include <QByteArray>
#include <QJsonObject>

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

namespace Quillon {
class CanvasDocument;
class ServerIndex;
} // namespace Quillon

namespace Calloway {

struct CanvasSubscriptionInfo {
    QByteArray canvasId; // UTF-8
    int subscriberId = 0;
};

struct PermissionsSubscriptionInfo {
    QByteArray canvasId;
    int subscriberId = 0;
};

struct CanvasTreeSubscriptionInfo {
    int subscriberId = 0;
};

struct byCanvas {};
struct bySubscriber {};

// Subscribers of one canvas: by canvas id (several per canvas) and by request id (one place each).
template <class Info>
using CanvasSubscriberSet = boost::multi_index_container<
    Info, boost::multi_index::indexed_by<
              boost::multi_index::ordered_non_unique<boost::multi_index::tag<byCanvas>,
                                                     boost::multi_index::member<Info, QByteArray, &Info::canvasId>>,
              boost::multi_index::ordered_unique<boost::multi_index::tag<bySubscriber>,
                                                 boost::multi_index::member<Info, int, &Info::subscriberId>>>>;

using CanvasTreeSubscriberSet = boost::multi_index_container<
    CanvasTreeSubscriptionInfo,
    boost::multi_index::indexed_by<boost::multi_index::ordered_unique<
        boost::multi_index::tag<bySubscriber>,
        boost::multi_index::member<CanvasTreeSubscriptionInfo, int, &CanvasTreeSubscriptionInfo::subscriberId>>>>;

// The canvas list's state and work; the facade forwards every operation here.
class CanvasListModel::D : public DocumentListModel, public Ostrel::Node {
public:
    D(ModelHost& client, std::shared_ptr<ConnectionOwner> connectionOwner, const Korrin::User& user,
      std::shared_ptr<DocumentModel> serverIndexModel, std::shared_ptr<Brevia::ServerIndexRootFolder> rootFolder,
      Korrin::AuthHandler* authHandler);
    ~D() override;

    void setActingUser(const Korrin::User& user) override { actingUser_ = user; }
    const Korrin::User& actingUser() const override { return actingUser_; }
    bool hasSubscribers() const override;
    bool hasSubscriber(int requestId) const override;
    bool hasUploadingAssets() const override { return false; }
    std::set<int> subscribers() const override;

    void getDocumentList(const Request& request, const QVariantMap& parameters) override;
    void subscribeDocumentList(const Request& request, const QVariantMap& parameters) override;
    void unsubscribe(int requestId) override;
    void getDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;
    void subscribeDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;
    void createDocument(const Request& request, const QVariantMap& parameters) override;
    void setDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;
    void deleteDocument(const Request& request, const QString& documentId, const QVariantMap& parameters) override;

    // Every canvas of the index, by name, then by folder id.
    CanvasList getCanvasList() const;
    // That list as one text: the kept one while the index did not change, else built from the canvases'
    // kept texts.
    QByteArray canvasListText();
    void notifySubscriberOnDoc(int requestId, const Quillon::CanvasDocument* entry);
    void sendCanvasInfo(int requestId, const Quillon::CanvasDocument* entry);
    void sendEntryInfoByTitle(int requestId, const std::shared_ptr<Brevia::Folder>& folder, const QString& title);
    void notifySubscriberOnPermissions(int requestId, const Korrin::ResourcePermissions& permissions,
                                       Korrin::Permission link, int inheritedThreshold);

    Futures::Future<QJsonObject> getCanvas(const QString& canvasId);
    Futures::Future<QJsonObject> getPreview(const QString& canvasId);
    Futures::Future<QJsonObject> getPermissions(const QString& canvasId);
    // Parses the permission change of a request and applies it; answers the request.
    void setPermissions(const Request& request, const QString& canvasId, const QVariantMap& parameters);
    void setPermissions(const Request& request, const QString& canvasId, const ResourcePermissions& change);
    // Switches demo mode, or restores or saves a demo canvas's state; answers the request.
    void setDemoStatus(int requestId, Quillon::CanvasDocument* entry, const QString& mode, CanvasAction action);

private:
    bool hasListSubscriber(int id) const;
    bool hasDocSubscriber(int id) const;
    bool hasPermissionsSubscriber(int id) const;
    bool noSubscribers() const;
    void subscribeListIfNecessary();
    void unsubscribeListIfNecessary();
    void subscribeList();
    void unsubscribeList();
    void notifySubscribersOnDoc(const Quillon::CanvasDocument* entry);
    void notifySubscribersOnDocErase(const Quillon::CanvasDocument* entry);
    // The entry's record, or RestapiError 3 "Canvas %1 was not found".
    QJsonObject lookUpCanvas(const QString& canvasId) const;
    Quillon::ServerIndex* index() const;
    // The folder operation of a checked canvas change, answered when it is done.
    void runChange(int requestId, CanvasAction action, Brevia::Folder::ConflictResolutionStrategy strategy,
                   const std::shared_ptr<Brevia::Folder>& current, const std::shared_ptr<Brevia::Folder>& target,
                   const Brevia::Folder::Entry& entry, const Ostrel::WeakNodePtrT<Quillon::CanvasDocument>& weakEntry,
                   bool nameChanged, const QString& name);
    // Answers the canvas's current permission object.
    void sendPermissions(int requestId, const QString& canvasId);
    // A use of the model for a pending continuation: given back when the last copy goes, unless the
    // model is gone by then.
    std::shared_ptr<void> use();

    ModelHost& client;
    Korrin::AuthHandler* authHandler;
    std::shared_ptr<Brevia::ServerIndexRootFolder> rootFolder;
    std::shared_ptr<ConnectionOwner> connectionOwner;
    Korrin::User actingUser_;
    std::shared_ptr<DocumentModel> serverIndexModel;
    CanvasSubscriberSet<CanvasSubscriptionInfo> canvasSubscriptions;
    CanvasTreeSubscriberSet canvasTreeSubscriptions;
    CanvasSubscriberSet<PermissionsSubscriptionInfo> permissionsSubscriptions;
    // The owner of the listeners on the server index; they go with it.
    Ostrel::Reference listenerReference;
    // The canvases' and the list's texts kept between changes of the index.
    TreeTextCache texts;
};

} // namespace Calloway
