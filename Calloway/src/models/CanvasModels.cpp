#include "Calloway/models/CanvasModels.h"

#include "Calloway/gateway/RestapiError.h"
#include "Calloway/models/CanvasListModel.h"
#include "Calloway/models/WidgetJson.h"
#include "Calloway/models/WidgetTreeModel.h"
#include "Calloway/registry/ConnectionOwner.h"
#include "Calloway/registry/DocumentModel.h"
#include "Calloway/registry/ModelFactories.h"

#include "client/ClientDocumentHandler.h"
#include "client/ClientToServerConnection.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/DocumentConnection.h"
#include "folders/ServerIndexRootFolder.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/serverindex/ServerIndex.h"

namespace Calloway {

namespace {

// The folder tree over the caller's server-index replica that the folder-tree model serves.
std::shared_ptr<Brevia::ServerIndexRootFolder> rootFolderOf(const ConnectionOwner& owner,
                                                            const DocumentModel& serverIndexModel)
{
    const auto connection = owner.connection();
    const auto core = connection ? connection->core() : nullptr;
    const auto handler = core ? core->documentHandler() : nullptr;
    const auto document = handler ? handler->findConnectionById(serverIndexModel.docId().toUtf8()) : nullptr;
    auto* index = document ? dynamic_cast<Quillon::ServerIndex*>(document->documentRoot()) : nullptr;
    if (!index)
        throw RestapiError(QStringLiteral("There's no active server-index on the server"), GCI_INTERNAL_SERVER_ERROR);
    return Brevia::ServerIndexRootFolder::create(index);
}

} // namespace

void installCanvasModels(ModelFactories& factories, Calloway& calloway)
{
    factories.canvasListModel = [&calloway](const ModelFactories::Owner& owner, const Korrin::User& user,
                                            const ModelFactories::Model& serverIndexModel,
                                            const std::shared_ptr<Korrin::AuthHandler>& authHandler)
        -> ModelFactories::ListModel {
        return std::make_shared<CanvasListModel>(calloway, owner, user, serverIndexModel,
                                                 rootFolderOf(*owner, *serverIndexModel), authHandler.get());
    };
    factories.widgetTreeModel = [&calloway](const ModelFactories::Owner& owner, const Korrin::User& user,
                                            const std::shared_ptr<Korrin::DocumentConnection>& connection)
        -> ModelFactories::Model { return std::make_shared<WidgetTreeModel>(calloway, owner, user, connection); };
    factories.isWidgetTreeModel = [](const DocumentModel& model) {
        return dynamic_cast<const WidgetTreeModel*>(&model) != nullptr;
    };
    factories.canvasDocumentConnection = [](DocumentModel& model) {
        return static_cast<WidgetTreeModel&>(model).documentConnection();
    };
    factories.colorPresets = [](DocumentModel& model) -> QJsonValue {
        // A document without a canvas root has no presets to report.
        const Quillon::SharedCanvas* canvas = static_cast<WidgetTreeModel&>(model).sharedCanvas();
        return canvas ? colorPresets(*canvas) : QJsonValue(QJsonObject());
    };
}

} // namespace Calloway
