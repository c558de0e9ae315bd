// ClientStateModel: reading and streaming one element, the workspace actions and the video output source.
#include "Calloway/models/ClientStateModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/TypeRegistry.h"
#include "Calloway/rest/JsonParseHelpers.h"
#include "Calloway/models/ClientListModel.h"
#include "Calloway/models/ClientStateModelJson.h"

#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "client/NodeTransaction.h"
#include "core/KorrinErrors.h"
#include "quillon/documents/VideoInput.h"
#include "quillon/documents/VideoOutputSink2.h"
#include "quillon/documents/Workspace.h"
#include "sync/ClientStateChangeHandler.h"

#include "ferrow/ThreadAffinity.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Calloway {

namespace {

// Takes a whole decimal number within the int range, sign allowed: "12" gives 12 and "-1" gives
// -1, while "12a" and "3000000000" give none. A negative id is thus a number to look up like any
// other.
std::optional<int> signedId(const QString& id)
{
    bool ok = false;
    const int value = id.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

// The match is exact and case-sensitive, so "Open_Canvas" gives None, on which changeElement
// refuses the request.
ClientStateModel::Action ClientStateModel::parseAction(const QVariantMap& parameters)
{
    const QString action = parseString(parameters, QStringLiteral("action"), QString());
    if (action == QLatin1String("set_workspace"))
        return Action::SetWorkspace;
    if (action == QLatin1String("open_canvas"))
        return Action::OpenCanvas;
    return Action::None;
}

Quillon::Workspace* ClientStateModel::findWorkspace(const QString& id) const
{
    const auto index = signedId(id);
    if (!index)
        return nullptr;
    // The id is matched against the workspace's own index, not its position in the list. If two
    // workspaces share an index, the order of getWorkspaces() makes the one with the smaller
    // location x win.
    for (Quillon::Workspace* workspace : getWorkspaces()) {
        if (workspace->workspaceIndex.value() == *index)
            return workspace;
    }
    return nullptr;
}

Quillon::Workspace* ClientStateModel::workspaceOrRefuse(int requestId, const QString& id)
{
    // findWorkspace returns null both for an id that is not a number and for one that no workspace
    // has, so the number is tested first to give each case its own status. A caller that gets null
    // just returns, as the request is answered by then.
    if (!signedId(id)) {
        m_backEnd.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("Workspace id is not integer"));
        return nullptr;
    }
    Quillon::Workspace* workspace = findWorkspace(id);
    if (!workspace)
        m_backEnd.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Workspace not found"));
    return workspace;
}

void ClientStateModel::getElement(const Request& request, std::type_index type, const QString& id, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    const int requestId = request.requestId;
    // The work may run after this call has returned, so it holds copies instead of a reference to
    // the request, and it reaches the model through its parameter.
    whenReady(requestId, [requestId, type, id](ClientStateModel& model) { model.readElement(requestId, type, id); });
}

void ClientStateModel::readElement(int requestId, std::type_index type, const QString& id)
{
    if (type == sWorkspaceType) {
        Quillon::Workspace* workspace = workspaceOrRefuse(requestId, id);
        if (!workspace)
            return;
        const auto json = ClientStateJson::serializeWorkspace(*workspace);
        if (!json) {
            m_backEnd.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR, QStringLiteral("Invalid workspace object"));
            return;
        }
        m_backEnd.sendJson(requestId, *json);
    } else if (type == sVideoOutput) {
        const auto index = signedId(id);
        if (!index) {
            m_backEnd.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("Output id is not integer"));
            return;
        }
        const auto clientState = getROClientState();
        for (const auto* output : ClientStateJson::videoOutputs(clientState ? clientState->documentRoot() : nullptr)) {
            if (output->index.value() == *index) {
                m_backEnd.sendJson(requestId, ClientStateJson::serializeVideoOutput(*output));
                return;
            }
        }
        m_backEnd.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("VideoOutput not found"));
    } else if (type == sVideoInput) {
        bool ok = false;
        // An input's id is its position in the list sorted by source, so ids can shift when inputs
        // come or go. With sources "a" and "c", id 1 is "c"; once "b" is added, id 1 is "b".
        const uint position = id.toUInt(&ok);
        const auto clientState = getROClientState();
        const auto inputs = ClientStateJson::videoInputs(clientState ? clientState->documentRoot() : nullptr);
        // A failed conversion leaves position at 0, so without the test of ok a text such as "abc"
        // would read the first input. With two inputs, ids 0 and 1 pass and 2 is refused before it
        // is used as an index.
        if (!ok || position >= inputs.size()) {
            m_backEnd.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("Input id is not integer"));
            return;
        }
        m_backEnd.sendJson(requestId, ClientStateJson::serializeVideoInput(*inputs[position]));
    } else {
        refuseType(requestId, type);
    }
}

void ClientStateModel::subscribeElement(const Request& request, std::type_index type, const QString& id,
                                        const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    const int requestId = request.requestId;
    whenReady(requestId, [requestId, type, id](ClientStateModel& model) {
        if (type == sWorkspaceType)
            model.streamWorkspace(requestId, id);
        else if (type == sVideoOutput || type == sVideoInput)
            model.m_backEnd.sendErrorStatus(requestId, GCI_NOT_IMPLEMENTED, QStringLiteral("Not implemented"));
        else
            model.refuseType(requestId, type);
    });
}

void ClientStateModel::streamWorkspace(int requestId, const QString& id)
{
    Quillon::Workspace* workspace = workspaceOrRefuse(requestId, id);
    if (!workspace)
        return;
    // The present state goes out before the request is registered below. A workspace that has no
    // valid JSON form at this moment sends nothing here but is still subscribed.
    if (const auto json = ClientStateJson::serializeWorkspace(*workspace))
        m_backEnd.sendUniqueJson(requestId, *json);
    // Every workspace of a held document is listened to once already; this only makes sure of it.
    watchWorkspace(workspace);
    m_workspaceIndexes.emplace(workspace, workspace->workspaceIndex.value());
    // The subscription shares ownership of the document but holds the workspace by a raw pointer,
    // so the entry must not outlive the workspace.
    m_workspaceSubscribers.emplace(requestId, WorkspaceSubscription{workspace->documentConnection(), workspace});
}

// Assets, creation and deletion are refused whatever the type, and at once: the answer depends on
// no document, so these three do not go through whenReady.
void ClientStateModel::getAsset(const Request& request, std::type_index, const QString&)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_backEnd.sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR,
                              QStringLiteral("Client state doesn't support assets"));
}

void ClientStateModel::createElement(const Request& request, std::type_index, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_backEnd.sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR,
                              QStringLiteral("Client state doesn't support creation of new elements"));
}

void ClientStateModel::deleteElement(const Request& request, std::type_index, const QString&, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_backEnd.sendErrorStatus(request.requestId, GCI_INTERNAL_SERVER_ERROR,
                              QStringLiteral("Client state doesn't support deletion of elements"));
}

void ClientStateModel::setElement(const Request& request, std::type_index type, const QString& id,
                                  const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    const int requestId = request.requestId;
    whenReady(requestId, [requestId, type, id, parameters](ClientStateModel& model) {
        model.changeElement(requestId, type, id, parameters);
    });
}

// Settles the refusals before any change is prepared, in the order type, action, workspace, write
// permission. An unknown action on an unknown workspace is therefore answered as an unknown
// action.
void ClientStateModel::changeElement(int requestId, std::type_index type, const QString& id,
                                     const QVariantMap& parameters)
{
    if (type == sVideoOutput) {
        setVideoOutput(requestId, id, parameters);
        return;
    }
    if (type != sWorkspaceType) {
        refuseType(requestId, type);
        return;
    }
    const Action action = parseAction(parameters);
    if (action == Action::None) {
        m_backEnd.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                                  QStringLiteral("Unknown action %1")
                                      .arg(parseString(parameters, QStringLiteral("action"), QString())));
        return;
    }
    Quillon::Workspace* workspace = workspaceOrRefuse(requestId, id);
    if (!workspace)
        return;
    const auto clientState = workspace->documentConnection();
    const auto info = clientState ? clientState->documentInfo() : nullptr;
    ClientInfo record;
    // The order of these tests matters, as record is read only after docInfoToClientInfo has
    // filled it. A workspace without a document or info is refused here too, and setWorkspace and
    // openCanvas rely on that: they dereference documentConnection() without a test of their own.
    if (!info || !ClientListModel::docInfoToClientInfo(*info, record) || record.readOnly) {
        m_backEnd.sendErrorStatus(requestId, GCI_FORBIDDEN, QStringLiteral("Client is read-only"));
        return;
    }
    if (action == Action::SetWorkspace)
        setWorkspace(requestId, workspace, parameters);
    else
        openCanvas(requestId, workspace, parameters);
}

// Works out the wished values and which of them differ from the present ones before it opens a
// transaction, so a refused view_rectangle changes nothing, not even a valid name sent with it.
// The changes go out in one commit, and the reply is the workspace as it stands afterwards.
void ClientStateModel::setWorkspace(int requestId, Quillon::Workspace* workspace, const QVariantMap& parameters)
{
    const std::optional<bool> pinned = parseBoolToOpt(parameters, QStringLiteral("pinned"));
    const bool pinnedChanges = pinned && *pinned != workspace->pinned.value();
    std::optional<QString> name;
    if (parameters.contains(QStringLiteral("workspace_name")))
        name = parameters.value(QStringLiteral("workspace_name")).toString();
    const bool nameChanges = name && *name != workspace->workspaceName.value();
    std::optional<ClientStateJson::ViewPlacement> view;
    // viewPlacement returns none when there is no usable rectangle, which leaves the view as it
    // is, and throws when the rectangle gives no view. Caught here, the latter becomes a bad
    // request; left to whenReady it would end with status 1.
    try {
        view = ClientStateJson::viewPlacement(*workspace, parameters);
    } catch (const std::invalid_argument& e) {
        m_backEnd.sendErrorStatus(requestId, GCI_BAD_REQUEST, QString::fromUtf8(e.what()));
        return;
    }
    constexpr float epsilon = std::numeric_limits<float>::epsilon();
    const Zephrin::Vector2T<float> location = workspace->viewLocation.value();
    // The scale must match exactly, the location to within about 1.2e-7. That tolerance counts
    // only for small values: beyond 2, neighbouring floats lie further apart, so there it amounts
    // to equality. A present location that is not a number fails the comparison and is
    // overwritten.
    const bool viewChanges = view && !(view->scale == workspace->viewScale.value() &&
                                       std::fabs(view->x - location.x) <= epsilon &&
                                       std::fabs(view->y - location.y) <= epsilon);
    const std::optional<bool> panel = parseBoolToOpt(parameters, QStringLiteral("info_panel_visible"));
    const bool panelChanges = panel && *panel != workspace->infoPanelVisible.value();

    // Serves both the commit and the case with nothing to commit. It holds the workspace weakly,
    // because the workspace can go before the commit ends, and it serializes the values found then
    // instead of echoing the parameters.
    auto answer = [use = Use(*this), requestId, weak = std::weak_ptr<Ostrel::Node>(workspace->sharedPtr())](
                      Futures::Try<Futures::Unit>&& done) {
        if (!done.hasValue()) {
            use->m_backEnd.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                                           QString::fromStdString(done.exception().what()));
            return;
        }
        const auto node = weak.lock();
        const auto* current = dynamic_cast<const Quillon::Workspace*>(node.get());
        if (!current) {
            use->m_backEnd.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Workspace has gone"));
            return;
        }
        const auto json = ClientStateJson::serializeWorkspace(*current);
        if (!json) {
            use->m_backEnd.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                                           QStringLiteral("Invalid workspace object"));
            return;
        }
        use->m_backEnd.sendJson(requestId, *json);
    };
    // With nothing to change, the answer runs directly on a successful result and no transaction
    // is made, so repeating a request still returns the workspace.
    if (!pinnedChanges && !nameChanges && !viewChanges && !panelChanges) {
        answer(Futures::Try<Futures::Unit>(Futures::Unit{}));
        return;
    }
    const auto clientState = workspace->documentConnection();
    Korrin::NodeTransaction transaction(*clientState);
    if (pinnedChanges)
        transaction.setAttributeValue(workspace->pinned, *pinned);
    if (nameChanges)
        transaction.setAttributeValue(workspace->workspaceName, *name);
    // Scale and location are written together even if only one differs, since the location was
    // computed with this scale and would show another part of the canvas under the old one.
    if (viewChanges) {
        transaction.setAttributeValue(workspace->viewScale, view->scale);
        // A location travels as one value under its own name, not as its components.
        Ostrel::AttributeLocation2f location(nullptr, QByteArray());
        location = Zephrin::Vector2T<float>(view->x, view->y);
        transaction.setAttributeValueImpl(workspace->viewLocation, location);
    }
    if (panelChanges)
        transaction.setAttributeValue(workspace->infoPanelVisible, *panel);
    transaction.commit().thenTry(std::move(answer));
}

// Does not open the canvas itself: it writes a formatted command into the workspace's command
// attribute. The OK status means that this write was committed, not that the canvas is open.
void ClientStateModel::openCanvas(int requestId, Quillon::Workspace* workspace, const QVariantMap& parameters)
{
    if (!parameters.contains(QStringLiteral("canvas_id"))) {
        m_backEnd.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("canvas_id is mandatory"));
        return;
    }
    Korrin::ClientStateChangeHandler::Command command;
    command.canvasId = parameters.value(QStringLiteral("canvas_id")).toString().toUtf8();
    command.userEmail = parseString(parameters, QStringLiteral("user_email"), QString());
    command.serverId = parseString(parameters, QStringLiteral("server_id"), QString());
    Korrin::NodeTransaction transaction(*workspace->documentConnection());
    transaction.setAttributeValue(workspace->command, Korrin::ClientStateChangeHandler::formatCommand(command));
    transaction.commit().thenTry([use = Use(*this), requestId](Futures::Try<Futures::Unit>&& done) {
        if (done.hasValue())
            use->m_backEnd.sendOkStatus(requestId);
        else
            use->m_backEnd.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                                           QString::fromStdString(done.exception().what()));
    });
}

// Writes to the document that getRWClientState() picks, while readElement uses getROClientState();
// with several held documents these can be different ones.
void ClientStateModel::setVideoOutput(int requestId, const QString& id, const QVariantMap& parameters)
{
    const auto index = signedId(id);
    if (!index) {
        m_backEnd.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("Output id is not integer"));
        return;
    }
    const auto clientState = getRWClientState();
    if (!clientState) {
        m_backEnd.sendErrorStatus(requestId, GCI_BAD_REQUEST,
                                  QStringLiteral("Can't find client-state connection for the acting user"));
        return;
    }
    Quillon::VideoOutputSink2* output = nullptr;
    for (auto* candidate : ClientStateJson::videoOutputs(clientState->documentRoot())) {
        if (candidate->index.value() == *index) {
            output = candidate;
            break;
        }
    }
    if (!output) {
        m_backEnd.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("VideoOutput not found"));
        return;
    }
    std::optional<QString> source;
    if (parameters.contains(QStringLiteral("source")))
        source = parameters.value(QStringLiteral("source")).toString();
    std::optional<bool> suspended;
    if (parameters.contains(QStringLiteral("suspended")))
        suspended = parameters.value(QStringLiteral("suspended")).toBool();
    // Without the key the source stays as it is, an empty source is written without this test, and
    // a non-empty one needs an open workspace. Workspaces of every held document count, not just
    // those of the output's own document.
    if (source && !source->isEmpty()) {
        bool open = false;
        for (const Quillon::Workspace* workspace : getWorkspaces())
            open = open || workspace->workspaceState.value() == QLatin1String("open");
        if (!open) {
            m_backEnd.sendErrorStatus(
                requestId, GCI_BAD_REQUEST,
                QStringLiteral("Cannot assign source '%1' to video output: no canvas is currently open").arg(*source));
            return;
        }
    }
    // Unlike setWorkspace, this does not compare with the present values: what was given is
    // written, and with neither key given the transaction is still committed, so the reply comes
    // by the same path.
    Korrin::NodeTransaction transaction(*clientState);
    if (source)
        transaction.setAttributeValue(output->source, *source);
    if (suspended)
        transaction.setAttributeValue(output->suspended, *suspended);
    // The locals are gone when the commit ends, so the lambda carries its own copy of the source
    // for the error texts and a weak pointer to the output.
    transaction.commit().thenTry([use = Use(*this), requestId, weak = std::weak_ptr<Ostrel::Node>(output->sharedPtr()),
                                  given = source.value_or(QString())](Futures::Try<Futures::Unit>&& done) {
        if (done.hasValue()) {
            // The output's document may have gone while the commit was on its way.
            const auto node = weak.lock();
            if (const auto* current = dynamic_cast<const Quillon::VideoOutputSink2*>(node.get()))
                use->m_backEnd.sendJson(requestId, ClientStateJson::serializeVideoOutput(*current));
            else
                use->m_backEnd.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("VideoOutput not found"));
            return;
        }
        // Two kinds of failure are singled out so that the reply can name the widget asked for;
        // the rest go to the sendErrorStatus overload that takes the exception itself.
        if (done.exception().is_compatible_with<Korrin::NotFoundError>())
            use->m_backEnd.sendErrorStatus(requestId, GCI_NOT_FOUND,
                                           QStringLiteral("Widget '%1' not found on the active canvas").arg(given));
        else if (done.exception().is_compatible_with<Korrin::PermissionDeniedError>())
            use->m_backEnd.sendErrorStatus(
                requestId, GCI_FORBIDDEN,
                QStringLiteral("Permission denied: cannot assign widget '%1' to video output").arg(given));
        else
            use->m_backEnd.sendErrorStatus(requestId, done.exception());
    });
}

} // namespace Calloway
