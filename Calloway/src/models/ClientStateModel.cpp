// ClientStateModel: following the client's client-state documents, its workspaces, the lists and streams.
#include "Calloway/models/ClientStateModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/TypeRegistry.h"
#include "Calloway/models/ClientListModel.h"
#include "Calloway/models/ClientStateModelJson.h"
#include "Calloway/registry/ConnectionOwner.h"

#include "client/ClientToServerConnection.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "client/Documents.h"
#include "core/DocumentState.h"
#include "ferrow/BinaryData.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "futures/Collect.h"
#include "quillon/documents/ClientState.h"
#include "quillon/documents/VideoInput.h"
#include "quillon/documents/VideoOutputSink2.h"
#include "quillon/documents/Workspace.h"

#include <QJsonArray>

#include <exception>

namespace Calloway {

// The workspace attributes whose changes are sent on; "owner" and "command" are the client's own.
const std::vector<QByteArray> sWorkspaceTrackedAttributes{
    "size",           "location",        "pinned",     "canvas-id", "canvas-size",
    "workspace-name", "view-location",   "view-scale", "info-panel-visible",
    "workspace-state", "workspace-index", "user-email", "server-id"};

namespace {

constexpr const char* kModule = "Calloway";

} // namespace

std::vector<Quillon::Workspace*> ClientStateModel::rootWorkspaces(const Korrin::DocumentConnection& clientState)
{
    std::vector<Quillon::Workspace*> workspaces;
    if (Korrin::Element* root = clientState.documentRoot()) {
        for (Ostrel::Attribute* child : root->attributes()) {
            if (auto* workspace = dynamic_cast<Quillon::Workspace*>(child))
                workspaces.push_back(workspace);
        }
    }
    return workspaces;
}

namespace {

bool isClientState(const Korrin::DocumentInfo& info)
{
    return info.documentType() == Quillon::ClientState::documentType();
}

// Saving being switched off or on leaves the client connected: only an archived or invalidated document
// has gone.
bool isGone(const Korrin::DocumentConnection& clientState)
{
    const auto info = clientState.documentInfo();
    const Korrin::DocumentState state = info ? info->documentState() : Korrin::Invalidated;
    return state == Korrin::Archived || state == Korrin::Invalidated;
}

} // namespace

ClientStateModel::ClientStateModel(ModelHost& backEnd, std::shared_ptr<ConnectionOwner> owner,
                                   const Korrin::User& user, const QString& clientId)
    : m_backEnd(backEnd), m_owner(std::move(owner)), m_user(user), m_clientId(clientId)
{
    m_connection = m_owner ? m_owner->connection() : nullptr;
    m_documents = m_connection ? m_connection->documents() : nullptr;
    if (!m_documents) {
        becomeReady();
        return;
    }
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "ClientStateModel # following client %s",
                            m_clientId.toUtf8().constData());
    const auto candidates = ClientListModel::listClientStateDocuments(*m_documents);
    m_documentListeners.push_back(m_documents->eventAddListener(
        "document-added", &m_listenerNode, Ostrel::Node::SYNCHRONOUS, [this](const Ferrow::BinaryData& payload) {
            Ferrow::BinaryData data = payload;
            onDocumentAdded(data.readString());
        }));
    m_documentListeners.push_back(m_documents->eventAddListener(
        "document-removed", &m_listenerNode, Ostrel::Node::SYNCHRONOUS, [this](const Ferrow::BinaryData& payload) {
            Ferrow::BinaryData data = payload;
            onDocumentRemoved(data.readString());
        }));
    // The id of each subscription beside it: one that fails is no longer being subscribed.
    std::vector<QByteArray> subscribedIds;
    std::vector<Futures::Future<std::shared_ptr<Korrin::DocumentConnection>>> subscriptions;
    for (const auto& [documentId, record] : candidates) {
        if (record.clientId != m_clientId)
            continue;
        if (const auto info = m_documents->findDocumentInfoById(documentId)) {
            m_subscribing.insert(documentId);
            subscribedIds.push_back(documentId);
            subscriptions.push_back(m_connection->subscribeDocument(info, QString(), Korrin::MainPassword, true));
        }
    }
    if (subscriptions.empty()) {
        becomeReady();
        return;
    }
    // The model is not shared yet while it is being built: the continuation finds it through a weak
    // handle and takes its use when it runs.
    gcAddRef();
    Futures::collectAll(std::move(subscriptions))
        .thenTry([this, alive = m_lifetime.weak(), subscribedIds = std::move(subscribedIds)](
                     Futures::Try<std::vector<Futures::Try<std::shared_ptr<Korrin::DocumentConnection>>>>&& results) {
            if (alive.expired())
                return;
            gcRelease();
            for (std::size_t i = 0; i < subscribedIds.size(); ++i) {
                const bool made = results.hasValue() && i < results.value().size() && results.value()[i].hasValue() &&
                                  results.value()[i].value() && results.value()[i].value()->documentInfo();
                if (made)
                    keepClientState(subscribedIds[i], results.value()[i].value());
                else
                    m_subscribing.erase(subscribedIds[i]);
            }
            becomeReady();
        });
}

ClientStateModel::~ClientStateModel()
{
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "ClientStateModel # no longer following client %s",
                            m_clientId.toUtf8().constData());
    m_lifetime.renew();
    for (Quillon::Workspace* workspace : std::set<Quillon::Workspace*>(m_watched))
        unwatchWorkspace(workspace);
    if (m_documents) {
        for (int64_t id : m_documentListeners)
            m_documents->eventRemoveListener(id);
    }
}

QByteArray ClientStateModel::docType() const
{
    return Quillon::ClientState::documentType();
}

bool ClientStateModel::hasBeenArchived() const
{
    return isReady() && m_clientStates.empty();
}

bool ClientStateModel::hasSubscriber(int requestId) const
{
    return m_listSubscribers.count(requestId) > 0 || m_workspaceSubscribers.count(requestId) > 0;
}

std::set<int> ClientStateModel::subscribers() const
{
    std::set<int> ids = m_listSubscribers;
    for (const auto& entry : m_workspaceSubscribers)
        ids.insert(entry.first);
    return ids;
}

std::shared_ptr<Korrin::DocumentConnection> ClientStateModel::getROClientState() const
{
    return m_clientStates.empty() ? nullptr : m_clientStates.begin()->second;
}

std::shared_ptr<Korrin::DocumentConnection> ClientStateModel::getRWClientState() const
{
    std::shared_ptr<Korrin::DocumentConnection> shared;
    for (const auto& [documentId, clientState] : m_clientStates) {
        const auto info = clientState->documentInfo();
        ClientInfo record;
        if (!info || !ClientListModel::docInfoToClientInfo(*info, record))
            continue;
        if (record.userId == int(m_user.id))
            return clientState;
        if (record.userId == 100)
            shared = clientState;
    }
    return shared;
}

std::vector<Quillon::Workspace*> ClientStateModel::getWorkspaces() const
{
    std::vector<Quillon::Workspace*> workspaces;
    for (const auto& entry : m_clientStates) {
        const auto found = rootWorkspaces(*entry.second);
        workspaces.insert(workspaces.end(), found.begin(), found.end());
    }
    ClientStateJson::sortWorkspaces(workspaces);
    return workspaces;
}

void ClientStateModel::whenReady(int requestId, std::function<void(ClientStateModel&)> work)
{
    m_ready.getFuture().thenTry([use = Use(*this), requestId, work = std::move(work)](Futures::Try<Futures::Unit>&& ready) {
        if (!ready.hasValue())
            return;
        try {
            work(*use);
        } catch (const std::exception& e) {
            use->m_backEnd.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR, QString::fromUtf8(e.what()));
        }
    });
}

void ClientStateModel::refuseType(int requestId, std::type_index type)
{
    m_backEnd.sendErrorStatus(
        requestId, GCI_INTERNAL_SERVER_ERROR,
        QStringLiteral("Client state doesn't support operations on element type %1").arg(serverLevelTypeName(type)));
}

void ClientStateModel::onDocumentAdded(const QByteArray& documentId)
{
    const auto info = m_documents ? m_documents->findDocumentInfoById(documentId) : nullptr;
    ClientInfo record;
    if (!info || !isClientState(*info) || !ClientListModel::docInfoToClientInfo(*info, record) ||
        record.clientId != m_clientId)
        return;
    m_subscribing.insert(documentId);
    m_connection->subscribeDocument(info, QString(), Korrin::MainPassword, true)
        .thenTry([use = Use(*this), documentId](Futures::Try<std::shared_ptr<Korrin::DocumentConnection>>&& made) {
            if (!made.hasValue() || !made.value()) {
                use->m_subscribing.erase(documentId);
                return;
            }
            // Before the model is ready the document waits with the others found by then.
            if (use->keepClientState(documentId, made.value()) && use->isReady())
                use->onClientStateAdded(made.value());
        });
}

bool ClientStateModel::keepClientState(const QByteArray& documentId,
                                       const std::shared_ptr<Korrin::DocumentConnection>& clientState)
{
    // A document removed while its subscription was under way is not kept.
    if (!m_subscribing.erase(documentId))
        return false;
    m_clientStates[documentId] = clientState;
    return true;
}

void ClientStateModel::becomeReady()
{
    m_readyDone = true;
    // Every document held by now is followed as if it had just come, also those added while the first ones
    // were being subscribed; one archived or invalidated meanwhile is let go of.
    const auto held = m_clientStates;
    for (const auto& [documentId, clientState] : held) {
        if (isGone(*clientState))
            dropClientState(documentId);
        else
            onClientStateAdded(clientState);
    }
    m_ready.setValue(Futures::Unit{});
}

void ClientStateModel::onDocumentRemoved(const QByteArray& documentId)
{
    m_subscribing.erase(documentId);
    const auto it = m_clientStates.find(documentId);
    if (it == m_clientStates.end())
        return;
    // Before the model is ready nobody has been told of the document: it is only forgotten.
    if (isReady())
        onClientStateRemoved(it->second);
    dropClientState(documentId);
}

void ClientStateModel::onDocumentStateChanged(const QByteArray& documentId)
{
    const auto it = m_clientStates.find(documentId);
    if (it == m_clientStates.end() || !isGone(*it->second))
        return;
    onClientStateRemoved(it->second);
    dropClientState(documentId);
}

void ClientStateModel::dropClientState(const QByteArray& documentId)
{
    const auto it = m_clientStates.find(documentId);
    if (it == m_clientStates.end())
        return;
    const std::shared_ptr<Korrin::DocumentConnection> clientState = it->second;
    m_clientStates.erase(it);
    if (const auto info = clientState->documentInfo())
        info->onStateChanged.removeListeners(m_lifetime.weak());
    for (Quillon::Workspace* workspace : rootWorkspaces(*clientState)) {
        unwatchWorkspace(workspace);
        m_workspaceIndexes.erase(workspace);
    }
    for (auto& entry : m_workspaceSubscribers) {
        if (entry.second.clientState == clientState)
            entry.second.workspace = nullptr;
    }
}

void ClientStateModel::onClientStateAdded(const std::shared_ptr<Korrin::DocumentConnection>& clientState)
{
    const auto info = clientState->documentInfo();
    if (!info)
        return;
    const QByteArray documentId = info->documentId();
    info->onStateChanged.removeListeners(m_lifetime.weak());
    info->onStateChanged.addListener(m_lifetime.weak(),
                                     [this, documentId](Korrin::DocumentState) { onDocumentStateChanged(documentId); });
    for (Quillon::Workspace* workspace : rootWorkspaces(*clientState))
        onWorkspaceAdded(workspace);
    if (Korrin::Element* root = clientState->documentRoot()) {
        root->onAttributeAdded.removeListeners(m_lifetime.weak());
        root->onAttributeAdded.addListener(m_lifetime.weak(), [this](Ostrel::Attribute* child) {
            if (auto* workspace = dynamic_cast<Quillon::Workspace*>(child))
                onWorkspaceAdded(workspace);
        });
    }
}

void ClientStateModel::onClientStateRemoved(const std::shared_ptr<Korrin::DocumentConnection>& clientState)
{
    std::vector<int> ended;
    for (const auto& [requestId, subscription] : m_workspaceSubscribers) {
        // A subscription whose workspace went away has had its last text already.
        if (subscription.clientState == clientState && subscription.workspace)
            ended.push_back(requestId);
    }
    for (int requestId : ended) {
        Quillon::Workspace* workspace = m_workspaceSubscribers[requestId].workspace;
        m_backEnd.sendUniqueJson(requestId, ClientStateJson::deletedWorkspace(workspace->workspaceIndex.value()));
        m_backEnd.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Workspace not found"));
    }
    QJsonArray deleted;
    for (Quillon::Workspace* workspace : rootWorkspaces(*clientState))
        deleted.append(ClientStateJson::deletedWorkspace(workspace->workspaceIndex.value()));
    const bool last = m_clientStates.size() == 1;
    for (int requestId : std::set<int>(m_listSubscribers)) {
        m_backEnd.sendUniqueJson(requestId, deleted);
        if (last)
            m_backEnd.sendErrorStatus(requestId, GCI_NOT_FOUND,
                                      QStringLiteral("Client %1 has gone offline").arg(m_clientId));
    }
}

void ClientStateModel::watchWorkspace(Quillon::Workspace* workspace)
{
    if (!m_watched.insert(workspace).second)
        return;
    for (const QByteArray& name : sWorkspaceTrackedAttributes) {
        Ostrel::Attribute* attribute = workspace->attribute(name);
        if (!attribute) {
            Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Error,
                                    "ClientStateModel::subscribeProperties # Workspace hast no attribute %s",
                                    name.constData());
            continue;
        }
        attribute->addListener(
            &m_listenerNode, [this, workspace](Ostrel::Attribute*, int) { onWorkspaceChanged(workspace); },
            Ostrel::Attribute::ROLE_CHANGE);
    }
    workspace->addListener(
        &m_listenerNode, [this, workspace](Ostrel::Attribute*, int) { onWorkspaceRemoved(workspace); },
        Ostrel::Attribute::ROLE_DELETE);
}

void ClientStateModel::unwatchWorkspace(Quillon::Workspace* workspace)
{
    if (!m_watched.erase(workspace))
        return;
    for (const QByteArray& name : sWorkspaceTrackedAttributes) {
        if (Ostrel::Attribute* attribute = workspace->attribute(name))
            attribute->removeListeners(&m_listenerNode);
    }
    workspace->removeListeners(&m_listenerNode);
}

void ClientStateModel::onWorkspaceAdded(Quillon::Workspace* workspace)
{
    watchWorkspace(workspace);
    if (const auto json = ClientStateJson::serializeWorkspace(*workspace)) {
        for (int requestId : std::set<int>(m_listSubscribers))
            m_backEnd.sendUniqueJson(requestId, QJsonArray{*json});
    }
    m_workspaceIndexes[workspace] = workspace->workspaceIndex.value();
}

void ClientStateModel::onWorkspaceChanged(Quillon::Workspace* workspace)
{
    if (const auto json = ClientStateJson::serializeWorkspace(*workspace)) {
        for (int requestId : std::set<int>(m_listSubscribers))
            m_backEnd.sendUniqueJson(requestId, QJsonArray{*json});
        for (const auto& [requestId, subscription] : m_workspaceSubscribers) {
            if (subscription.workspace == workspace)
                m_backEnd.sendUniqueJson(requestId, *json);
        }
    }
    m_workspaceIndexes[workspace] = workspace->workspaceIndex.value();
}

void ClientStateModel::onWorkspaceRemoved(Quillon::Workspace* workspace)
{
    const auto it = m_workspaceIndexes.find(workspace);
    if (it == m_workspaceIndexes.end()) {
        Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Error, "Unknown Quillon::Workspace node %p",
                                static_cast<void*>(workspace));
        return;
    }
    // The index last seen: the element's own may have been reset while it is being deleted.
    const int index = it->second;
    const QJsonObject deleted = ClientStateJson::deletedWorkspace(index);
    for (int requestId : std::set<int>(m_listSubscribers))
        m_backEnd.sendUniqueJson(requestId, QJsonArray{deleted});
    std::vector<int> ended;
    for (auto& [requestId, subscription] : m_workspaceSubscribers) {
        if (subscription.workspace == workspace) {
            subscription.workspace = nullptr;
            ended.push_back(requestId);
        }
    }
    for (int requestId : ended) {
        m_backEnd.sendUniqueJson(requestId, deleted);
        m_backEnd.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Workspace not found"));
    }
    m_workspaceIndexes.erase(workspace);
    // The element is going: its attributes take their listeners with them and are not touched here.
    m_watched.erase(workspace);
}

void ClientStateModel::getElementList(const Request& request, std::type_index type, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    const int requestId = request.requestId;
    whenReady(requestId, [requestId, type](ClientStateModel& model) {
        QJsonArray list;
        if (type == sWorkspaceType) {
            for (Quillon::Workspace* workspace : model.getWorkspaces()) {
                if (const auto json = ClientStateJson::serializeWorkspace(*workspace))
                    list.append(*json);
            }
        } else if (type == sVideoOutput) {
            if (const auto clientState = model.getROClientState()) {
                for (const auto* output : ClientStateJson::videoOutputs(clientState->documentRoot()))
                    list.append(ClientStateJson::serializeVideoOutput(*output));
            }
        } else if (type == sVideoInput) {
            if (const auto clientState = model.getROClientState()) {
                for (const auto* input : ClientStateJson::videoInputs(clientState->documentRoot()))
                    list.append(ClientStateJson::serializeVideoInput(*input));
            }
        } else {
            model.refuseType(requestId, type);
            return;
        }
        model.m_backEnd.sendJson(requestId, list);
    });
}

void ClientStateModel::subscribeElementList(const Request& request, std::type_index type, const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    const int requestId = request.requestId;
    whenReady(requestId, [requestId, type](ClientStateModel& model) {
        if (type == sVideoOutput || type == sVideoInput) {
            model.m_backEnd.sendErrorStatus(requestId, GCI_NOT_IMPLEMENTED, QStringLiteral("Not implemented"));
            return;
        }
        if (type != sWorkspaceType) {
            model.refuseType(requestId, type);
            return;
        }
        QJsonArray list;
        for (Quillon::Workspace* workspace : model.getWorkspaces()) {
            if (const auto json = ClientStateJson::serializeWorkspace(*workspace))
                list.append(*json);
        }
        model.m_backEnd.sendUniqueJson(requestId, list);
        model.m_listSubscribers.insert(requestId);
    });
}

void ClientStateModel::unsubscribe(int requestId)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_listSubscribers.erase(requestId))
        return;
    m_workspaceSubscribers.erase(requestId);
}

} // namespace Calloway
