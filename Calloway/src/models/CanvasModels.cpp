/*
 * Connects the model registry to the canvas models by filling its table of factory functions. Some
 * entries create a model or a view; the others take a model the registry already holds, cast it to
 * the widget tree model and forward the call. The creating functions keep a reference to the host,
 * so the host must outlive the table.
 */
#include "Calloway/models/CanvasModels.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/RestapiError.h"
#include "Calloway/models/CanvasListModel.h"
#include "Calloway/models/ServerCanvasView.h"
#include "Calloway/models/ServerIndexModel.h"
#include "Calloway/models/WidgetJson.h"
#include "Calloway/models/WidgetTreeModel.h"
#include "Calloway/registry/DocumentModel.h"
#include "Calloway/registry/ModelFactories.h"

#include "documents/DocumentChannelServer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "folders/ServerIndexRootFolder.h"
#include "server/KorrinServer.h"
#include "quillon/documents/SharedCanvas.h"

namespace Calloway {

namespace {

// The folder tree that the caller's folder-tree model keeps over its server-index replica.
std::shared_ptr<Brevia::ServerIndexRootFolder> rootFolderOf(const DocumentModel& serverIndexModel)
{
    // A model of another kind and a model without a root folder end in the same error, so the
    // callers never receive a null folder.
    const auto* model = dynamic_cast<const ServerIndexModel*>(&serverIndexModel);
    auto root = model ? model->rootFolder() : nullptr;
    if (!root)
        throw RestapiError(QStringLiteral("There's no active server-index on the server"), GCI_INTERNAL_SERVER_ERROR);
    return root;
}

} // namespace

void installCanvasModels(ModelHost& calloway)
{
    ModelFactories& factories = calloway.modelFactories();
    factories.canvasListModel = [&calloway](const ModelFactories::Owner& owner, const Korrin::User& user,
                                            const ModelFactories::Model& serverIndexModel,
                                            const std::shared_ptr<Korrin::AuthHandler>& authHandler)
        -> ModelFactories::ListModel {
        // rootFolderOf runs while the arguments are evaluated, so without a server index its
        // exception leaves the factory before any list model exists. The authentication handler is
        // passed as a raw pointer, which by itself does not keep the handler alive.
        return std::make_shared<CanvasListModel>(calloway, owner, user, serverIndexModel,
                                                 rootFolderOf(*serverIndexModel), authHandler.get());
    };
    factories.widgetTreeModel = [&calloway](const ModelFactories::Owner& owner, const Korrin::User& user,
                                            const std::shared_ptr<Korrin::DocumentConnection>& connection)
        -> ModelFactories::Model { return std::make_shared<WidgetTreeModel>(calloway, owner, user, connection); };
    factories.canvasView = [&calloway](const QString& canvasId) -> std::shared_ptr<CanvasView> {
        const auto channel = calloway.server().documentChannelServer();
        // Each step may yield null and the next one passes it on, so a missing channel, a missing
        // document store and an unknown id all end in the null return below.
        const auto documents = channel ? channel->documents() : nullptr;
        const auto document = documents ? documents->findDocumentById(canvasId.toUtf8()) : nullptr;
        // A document of another type is treated like a missing one: the caller gets null, not an
        // error.
        if (!document || document->documentType() != Quillon::SharedCanvas::documentType())
            return nullptr;
        return std::make_shared<ServerCanvasView>(calloway, document, Quillon::SharedCanvas::elementFactory());
    };
    // The one checked cast among the entries that work on an existing model. The functions below
    // cast with static_cast, so they may be called only with a model for which this returns true.
    factories.isWidgetTreeModel = [](const DocumentModel& model) {
        return dynamic_cast<const WidgetTreeModel*>(&model) != nullptr;
    };
    factories.canvasDocumentConnection = [](DocumentModel& model) {
        return static_cast<WidgetTreeModel&>(model).documentConnection();
    };
    factories.cloneWidgetFromSource = [](DocumentModel& destination, const Request& request,
                                         const ModelFactories::Model& source, const QString& widgetId,
                                         const QVariantMap& parameters) {
        // Both the destination and the source must be widget tree models, since neither cast is
        // checked; the source must also be non-null, as it is dereferenced.
        static_cast<WidgetTreeModel&>(destination)
            .cloneWidgetFromSource(request, static_cast<const WidgetTreeModel&>(*source), widgetId, parameters);
    };
    factories.colorPresets = [](DocumentModel& model) -> QJsonValue {
        // A document without a canvas root has no presets to report.
        const Quillon::SharedCanvas* canvas = static_cast<WidgetTreeModel&>(model).sharedCanvas();
        // The call resolves to the free function that turns a canvas into JSON, not to the factory
        // entry of the same name. The empty object is wrapped in a QJsonValue so that both arms
        // give the lambda's return type.
        return canvas ? colorPresets(*canvas) : QJsonValue(QJsonObject());
    };
    factories.setColorPresets = [](DocumentModel& model, const QVariantMap& body) {
        return static_cast<WidgetTreeModel&>(model).setColorPresets(body);
    };
    factories.resetColorPresetsToServerDefaults = [](DocumentModel& model) {
        return static_cast<WidgetTreeModel&>(model).resetColorPresetsToServerDefaults();
    };
}

} // namespace Calloway
