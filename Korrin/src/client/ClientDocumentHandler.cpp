#include "client/ClientDocumentHandler.h"

#include "client/ClientDocumentActions_p.h"
#include "client/ClientObjectMap.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "client/Documents.h"
#include "core/StateNames.h"
#include "protocol/MessageDocumentRequestListAll.h"
#include "protocol/MessageReader.h"

#include "ferrow/Trace.h"
#include "tolvik/TransportManager.h"

#include <stdexcept>

namespace Korrin {

ClientDocumentHandler::ClientDocumentHandler(ClientToServerConnectionInternal& connection,
                                             std::shared_ptr<Tolvik::TransportManager> transport)
    : m_connection(connection)
    , m_transport(std::move(transport))
    , m_documents(connection.documents())
    , m_writer(m_bundle, &connection.statistics(), connection.protocolVersion())
    , m_tracker("ClientDocumentHandler")
{
    registerClientDocumentActions(m_factory);
    m_transport->setReceiver(STREAM_DOCUMENT, this);
}

ClientDocumentHandler::~ClientDocumentHandler()
{
    if (m_transport->receiver(STREAM_DOCUMENT) == this)
        m_transport->setReceiver(STREAM_DOCUMENT, nullptr);
}

void ClientDocumentHandler::receiveData(int stream, const QByteArray& bundle)
{
    if (stream != STREAM_DOCUMENT) {
        Ferrow::Trace::fatal("ClientDocumentHandler::receiveData # Wrong stream index %d", stream);
        return;
    }
    const Brisko::BundleCore core(bundle);
    MessageReader reader(core, &m_connection.statistics(), m_connection.protocolVersion());
    try {
        // The previous type of the first message is 0.
        m_factory.addActionsToList(m_received, reader, 0);
    } catch (const std::exception& e) {
        // What was decoded before the failure is still performed.
        Ferrow::Trace::error("ClientDocumentHandler::receiveData # %u # Caught early exception %s",
                             m_connection.connectionId(), e.what());
        m_connection.stopAfterError(QStringLiteral("Early problem in document handler: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ClientDocumentHandler::processIncomingMessages()
{
    std::vector<std::shared_ptr<ClientDocumentAction>> actions;
    actions.swap(m_received);
    for (const std::shared_ptr<ClientDocumentAction>& action : actions) {
        try {
            action->perform(*this);
        } catch (const std::exception& e) {
            Ferrow::Trace::error("ClientDocumentHandler::receiveData # %u # Caught exception %s",
                                 m_connection.connectionId(), e.what());
            m_connection.stopAfterError(QStringLiteral("Problem in document handler: %1").arg(QString::fromUtf8(e.what())));
        }
    }
}

void ClientDocumentHandler::sendMessage(const MessageObject& message)
{
    m_bundle.clear();
    message.write(m_writer);
    m_transport->send(STREAM_DOCUMENT, m_bundle.bytes());
}

Futures::Future<std::shared_ptr<Documents>> ClientDocumentHandler::requestListOfAllDocumentsFromServer()
{
    if (!m_listPromise) {
        sendMessage(MessageDocumentRequestListAll());
        m_listPromise = std::make_shared<Futures::SharedPromise<std::shared_ptr<Documents>>>();
    }
    return m_listPromise->getFuture();
}

void ClientDocumentHandler::processDocumentInfo(const MessageDocumentInfoList& message)
{
    for (const MessageDocumentInfoList::Info& record : message.documents) {
        std::shared_ptr<DocumentInfo> info = m_documents->findDocumentInfoById(record.documentId);
        const bool isNew = !info;
        if (isNew) {
            info = m_connection.objectMap().findDocumentInfoById(record.documentId);
            if (!info)
                info = std::make_shared<DocumentInfo>(shared_from_this());
        }
        info->setDocumentName(record.name);
        info->setDocumentVersion(record.version);
        info->setDocumentType(record.typeName);
        info->setDocumentId(record.documentId);
        bool ok = false;
        const DocumentState state = toDocumentState(record.stateName, ok);
        // The fields set so far stay; the entry is not added and the rest of the message is not read.
        if (!ok)
            throw std::invalid_argument("ClientDocumentHandler::processDocumentInfo # parsing failed");
        info->setDocumentState(state);
        info->setPasswordStates(record.hasMainPassword, record.hasAccessPassword);
        info->setSize(record.size);
        info->setCreatedTimestamp(record.created);
        info->setModifiedTimestamp(record.modified);
        if (isNew)
            m_documents->addDocumentInfo(info);
    }
    if (!message.completeList)
        return;
    if (!m_listPromise) {
        Ferrow::Trace::error("ClientDocumentHandler::processDocumentInfo # NULL promise(!)");
        return;
    }
    m_documents->eventSend("documents-received");
    if (!m_listPromise->isFulfilled())
        m_listPromise->setValue(m_documents);
}

void ClientDocumentHandler::processDocumentInfoUpdate(const MessageDocumentInfoUpdate& message)
{
    if (const std::shared_ptr<DocumentInfo> info = m_documents->findDocumentInfoById(message.documentId)) {
        info->setSize(message.size);
        info->setModifiedTimestamp(message.modified);
    }
}

void ClientDocumentHandler::processDocumentChangeState(const MessageDocumentChangeState& message)
{
    bool ok = false;
    const DocumentState state = toDocumentState(message.stateName, ok);
    if (!ok) {
        Ferrow::Trace::error("ClientDocumentHandler::processDocumentChangeState # Bad state %s",
                             message.stateName.constData());
        return;
    }
    if (const std::shared_ptr<DocumentInfo> info = m_documents->findDocumentInfoById(message.documentId))
        info->setDocumentState(state);
}

void ClientDocumentHandler::processDocumentNewResponse(const MessageDocumentNewResponse& message)
{
    const auto it = m_pendingCreates.find(static_cast<int32_t>(message.documentWireId));
    if (it == m_pendingCreates.end()) {
        Ferrow::Trace::error("Received unexpected MessageDocumentNewResponse from the server");
        return;
    }
    const NewResponseCallback callback = std::move(it->second);
    m_pendingCreates.erase(it);
    callback(message);
}

void ClientDocumentHandler::processDocumentSubscribeResponse(const MessageDocumentSubscribeResponse& message)
{
    // A successful answer without a waiting subscription is ignored.
    if (message.result != MessageDocumentSubscribeResponse::Subscribed)
        Ferrow::Trace::error("ClientDocumentHandler::processDocumentSubscribeResponse # No subscription for %s",
                             message.documentId.constData());
}

void ClientDocumentHandler::processPromisedResponse(const MessageDocumentChangeResponse&)
{
    // Answers that match no waiting request are dropped.
}

void ClientDocumentHandler::processDocumentJSONResponse(const MessageDocumentJSONResponse&)
{
    // Answers that match no waiting request are dropped.
}

void ClientDocumentHandler::processDocumentJSONImportResponse(const MessageDocumentJSONImportResponse&)
{
    // Answers that match no waiting request are dropped.
}

void ClientDocumentHandler::setDocuments(const std::shared_ptr<Documents>& documents)
{
    m_documents = documents;
    for (const std::shared_ptr<DocumentInfo>& info : m_documents->documents())
        info->setDocumentHandler(shared_from_this());
}

void ClientDocumentHandler::invalidateAllDocuments()
{
    for (const std::shared_ptr<DocumentInfo>& info : m_documents->documents())
        info->setDocumentState(Invalidated);
}

void ClientDocumentHandler::connectionStateChanged(ConnectionState state)
{
    if (state != ConnectionFailedPermanent)
        return;
    MessageDocumentNewResponse lost;
    lost.result = 2;
    lost.errorText = QStringLiteral("Connection lost");
    auto pending = std::move(m_pendingCreates);
    m_pendingCreates.clear();
    for (auto& [wireId, callback] : pending) {
        lost.documentWireId = static_cast<uint32_t>(wireId);
        callback(lost);
    }
}

std::vector<std::shared_ptr<DocumentConnectionInternal>> ClientDocumentHandler::documentConnections() const
{
    std::vector<std::shared_ptr<DocumentConnectionInternal>> replicas;
    for (const auto& weak : m_replicas) {
        if (auto replica = weak.lock())
            replicas.push_back(std::move(replica));
    }
    return replicas;
}

void ClientDocumentHandler::addConnection(const std::shared_ptr<DocumentConnectionInternal>& replica)
{
    m_replicas.push_back(replica);
}

void ClientDocumentHandler::dropConnection(DocumentConnectionInternal* replica)
{
    std::erase_if(m_replicas, [replica](const std::weak_ptr<DocumentConnectionInternal>& weak) {
        const auto locked = weak.lock();
        return !locked || locked.get() == replica;
    });
}

} // namespace Korrin
