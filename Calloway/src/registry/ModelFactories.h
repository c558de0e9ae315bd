#pragma once

#include "futures/Future.h"

#include <QJsonValue>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

struct Request;

namespace Korrin {
class AuthHandler;
class DocumentConnection;
class Documents;
class UserManager;
struct User;
} // namespace Korrin

namespace Calloway {

class CanvasView;
class ConnectionOwner;
class DocumentListModel;
class DocumentModel;

// The concrete REST models are made by the server-level models, the canvas and widget models and the
// account models; the registry reaches them only through these functions, which their installers fill
// with the back end object and the core's services bound. A function left empty makes every request
// that needs its model fail with status 2 "Not implemented".
struct ModelFactories {
    using Owner = std::shared_ptr<ConnectionOwner>;
    using Model = std::shared_ptr<DocumentModel>;
    using ListModel = std::shared_ptr<DocumentListModel>;

    // Models over a subscribed synchronised document.
    std::function<Model(const Owner&, const Korrin::User&, const std::shared_ptr<Korrin::DocumentConnection>&)>
        widgetTreeModel;
    std::function<Model(const Owner&, const Korrin::User&, const std::shared_ptr<Korrin::DocumentConnection>&,
                        const std::shared_ptr<Korrin::AuthHandler>&)>
        serverIndexModel;
    std::function<Model(const Owner&, const Korrin::User&, const QString& clientId)> clientStateModel;

    // List models; the canvas list is built on the caller's folder-tree model, which it keeps alive.
    std::function<ListModel(const Owner&, const Korrin::User&, const Model& serverIndexModel,
                            const std::shared_ptr<Korrin::AuthHandler>&)>
        canvasListModel;
    std::function<ListModel(const Owner&, const Korrin::User&)> clientListModel;
    std::function<ListModel(const Korrin::User&, const std::shared_ptr<Korrin::AuthHandler>&, Korrin::UserManager*)>
        usersModel;
    std::function<ListModel(const Korrin::User&, const std::shared_ptr<Korrin::AuthHandler>&, Korrin::UserManager*)>
        groupsModel;

    // Models that need no in-process connection.
    std::function<Model(const Korrin::User&, const std::shared_ptr<Korrin::AuthHandler>&, Korrin::UserManager*,
                        int groupId)>
        groupMembersModel;
    std::function<Model(const Korrin::User&, const std::shared_ptr<Korrin::AuthHandler>&, int userId)> apiTokensModel;
    std::function<Model(const Korrin::User&)> serverConfigModel;
    // The installer binds the core's audit log, as every maker binds the back end object itself.
    std::function<Model(const Korrin::User&)> auditLogModel;

    // Whether the connection's document list holds a live client-state document of that client.
    std::function<bool(const std::shared_ptr<Korrin::Documents>&, const QString& clientId)> isClientOnline;

    // The read view of a canvas over the sync server's own document; null when the server has no such canvas.
    std::function<std::shared_ptr<CanvasView>(const QString& canvasId)> canvasView;

    // Type tests: a model is used as a canvas model or a folder-tree model only when these say so.
    std::function<bool(const DocumentModel&)> isWidgetTreeModel;
    std::function<bool(const DocumentModel&)> isServerIndexModel;

    // Calls of the canvas model that the document operations make; each is called only on a model that
    // isWidgetTreeModel accepted.
    std::function<std::shared_ptr<Korrin::DocumentConnection>(DocumentModel&)> canvasDocumentConnection;
    std::function<QJsonValue(DocumentModel&)> colorPresets;
    std::function<Futures::Future<QJsonValue>(DocumentModel&, const QVariantMap&)> setColorPresets;
    std::function<Futures::Future<QJsonValue>(DocumentModel&)> resetColorPresetsToServerDefaults;
    std::function<void(DocumentModel& destination, const Request&, const Model& source, const QString& widgetId,
                       const QVariantMap&)>
        cloneWidgetFromSource;
};

} // namespace Calloway
