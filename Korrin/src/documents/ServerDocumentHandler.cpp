/*
 * Turns the bundles of the document stream into actions, performs them, and sends the client its
 * document list and later changes to it. An action calls back into one of the process methods, and
 * every answer leaves through sendMessage, which reuses a single bundle and writer. The set
 * m_hidden ties the list methods together: it holds ids of documents withheld from this client, so
 * recheckPermissions can tell which entries have to appear or vanish when permissions change. The
 * server, the registry and the node sync are looked up on each use and may be absent.
 */
#include "documents/ServerDocumentHandler.h"

#include "documents/DocumentChannelConnection.h"
#include "documents/DocumentChannelNodeSync.h"
#include "documents/DocumentChannelServer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"

#include "accounts/ActingUser.h"
#include "accounts/PermissionManager.h"
#include "core/DocumentStateNames.h"
#include "core/DocumentStateNames.h"
#include "ferrow/ThreadAffinity.h"
#include "protocol/ActionFactoryT.h"
#include "protocol/MessageDocumentChangeState.h"
#include "protocol/MessageDocumentInfoUpdate.h"
#include "protocol/MessageReader.h"

#include "ferrow/Trace.h"

#include <exception>
#include <stdexcept>

namespace Korrin {

namespace {

// Filled on first use and kept until the program ends, so the reference each handler stores in
// m_actions stays valid. The language makes the initialisation of a local static run once, even
// with several threads.
const ServerDocumentActionFactory& documentActionFactory()
{
    static const ServerDocumentActionFactory factory = [] {
        ServerDocumentActionFactory f;
        registerServerDocumentActions(f);
        return f;
    }();
    return factory;
}

} // namespace

// Construction takes two steps because init needs shared_from_this and weak_from_this, which work
// only once a shared_ptr owns the object. A handler made without create is neither registered nor
// told of permission changes.
std::shared_ptr<ServerDocumentHandler> ServerDocumentHandler::create(
    DocumentChannelConnection& connection, const std::shared_ptr<DocumentChannelNodeSync>& nodeSync)
{
    auto handler = std::make_shared<ServerDocumentHandler>(connection, nodeSync);
    handler->init();
    return handler;
}

// The writer is bound to m_sendBundle, which therefore has to be declared before it in the class.
// The connection is held by reference and used again in the destructor, so it must outlive the
// handler.
ServerDocumentHandler::ServerDocumentHandler(DocumentChannelConnection& connection,
                                             const std::shared_ptr<DocumentChannelNodeSync>& nodeSync)
    : m_connection(connection)
    , m_actions(documentActionFactory())
    , m_writer(m_sendBundle, connection.messageStatistics(), connection.protocolVersion())
    , m_nodeSync(nodeSync)
{
    m_connection.setDocumentStreamReceiver(this);
}

ServerDocumentHandler::~ServerDocumentHandler()
{
    // The connection was given a plain pointer to this handler; clearing it keeps later data from
    // reaching a destroyed object.
    m_connection.setDocumentStreamReceiver(nullptr);
}

void ServerDocumentHandler::init()
{
    if (const auto server = m_connection.server()) {
        if (const auto documents = server->documents())
            documents->addHandler(shared_from_this());
    }
    std::weak_ptr<ServerDocumentHandler> weakSelf = weak_from_this();
    m_connection.permissionsChanged().addListener(weakSelf, [weakSelf](std::shared_ptr<ServerNode> node) {
        const auto self = weakSelf.lock();
        const auto document = node ? node->document() : nullptr;
        // Only a change on a node of the "server-index" document leads to a recheck; nodes without
        // a document and those of other documents are ignored.
        if (self && document && document->documentType() == "server-index")
            self->recheckPermissions();
    });
}

// Works in two phases: decode the whole bundle, then perform. If the third of three messages has
// an unknown type, the connection is told to stop with an error, and the first two actions are
// still performed.
void ServerDocumentHandler::receiveData(int stream, const QByteArray& bundle)
{
    FERROW_ASSERT_MAIN_THREAD();
    std::vector<std::shared_ptr<ServerDocumentAction>> actions;
    try {
        if (stream != kDocumentStream)
            throw std::invalid_argument("ServerDocumentHandler::receiveData # Wrong stream index");
        const Brisko::BundleCore core(bundle);
        MessageReader reader(core, m_connection.messageStatistics(), m_writer.protocolVersion());
        int previous = 0;
        // index and previous serve the error text alone: they say which message failed and which
        // type came before it.
        for (int index = 0; !reader.atEnd(); ++index) {
            const MessageType type = reader.readMessageType();
            std::shared_ptr<ServerDocumentAction> action = m_actions.create(type);
            if (!action)
                throwMissingFactory("ActionFactory", type, reader.offset(), previous, index);
            action->readFrom(reader);
            // Queued only after its message was read completely, so an action whose reading threw
            // is never performed.
            actions.push_back(std::move(action));
            previous = static_cast<int>(type);
        }
    } catch (const std::exception& e) {
        Ferrow::Trace::error("ServerDocumentHandler::receiveData # Caught early exception %s", e.what());
        m_connection.stopAfterError(QStringLiteral("Early error in server documenthandler: %1").arg(QString::fromUtf8(e.what())));
    }
    // The actions decoded before a failure still run, each even when an earlier one failed.
    for (const auto& action : actions) {
        try {
            action->perform(*this);
        } catch (const std::exception& e) {
            Ferrow::Trace::error("ServerDocumentHandler::receiveData # Caught exception %s", e.what());
            m_connection.stopAfterError(QStringLiteral("Error in server documenthandler: %1").arg(QString::fromUtf8(e.what())));
        }
    }
}

void ServerDocumentHandler::sendMessage(const MessageObject& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The writer adds to this same bundle, so it has to be empty before the message is written.
    m_sendBundle.clear();
    message.write(m_writer);
    m_connection.sendOnDocumentStream(m_sendBundle.bytes());
    // The channel sends seldom: the bytes go with the transport, and an idle client keeps no room for them.
    m_sendBundle = Brisko::BundleCore();
}

MessageDocumentInfoList::Info ServerDocumentHandler::documentInfo(const ServerDocument& document)
{
    MessageDocumentInfoList::Info info;
    info.name = document.name();
    info.version = document.version();
    info.typeName = document.documentType();
    info.documentId = document.id();
    info.stateName = toStateString(document.documentState());
    // Clients learn only whether each password is set, not anything of its content.
    info.hasMainPassword = document.passwords().main.isSet();
    info.hasAccessPassword = document.passwords().access.isSet();
    info.created = document.createdTimestamp();
    info.size = document.size();
    info.modified = document.modifiedTimestamp();
    return info;
}

// Without a permission manager every action is allowed. Otherwise the answer depends on the
// connection's acting user and on the document's type, id and name, so renaming a document can
// change it.
bool ServerDocumentHandler::isAllowed(const DocumentChannelServer& server, DocumentAction action,
                                      const ServerDocument& document) const
{
    const PermissionManager* permissions = server.permissionManager();
    return !permissions || permissions->isAllowed(m_connection.actingUser(), action, document.documentType(),
                                                  document.id(), document.name().toUtf8());
}

bool ServerDocumentHandler::mayViewSettings(const DocumentChannelServer& server, const ServerDocument& document) const
{
    return isAllowed(server, DocumentAction::ViewSettings, document);
}

void ServerDocumentHandler::sendDocumentList()
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto server = m_connection.server();
    const auto documents = server ? server->documents() : nullptr;
    if (!documents)
        return;
    MessageDocumentInfoList list;
    // Marks the list as the full set, in contrast to distributeDocumentInfo, which sends a single
    // entry with the flag false.
    list.completeList = true;
    const auto all = documents->documents();
    for (const auto& document : all) {
        if (!document->isActive())
            continue;
        if (!mayViewSettings(*server, *document)) {
            // Remembered so that recheckPermissions can send the entry later, once the user may
            // see it.
            m_hidden.insert(document->id());
            continue;
        }
        list.documents.append(documentInfo(*document));
    }
    sendMessage(list);
}

void ServerDocumentHandler::distributeDocumentInfo(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto server = m_connection.server();
    if (!server || !document)
        return;
    if (!mayViewSettings(*server, *document)) {
        m_hidden.insert(document->id());
        return;
    }
    MessageDocumentInfoList list;
    list.completeList = false;
    list.documents.append(documentInfo(*document));
    sendMessage(list);
}

// Sends only size and modification time. Unlike distributeDocumentInfo, a refusal here leaves
// m_hidden as it is.
void ServerDocumentHandler::distributeDocumentInfoUpdate(const ServerDocument& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto server = m_connection.server();
    if (!server || !mayViewSettings(*server, document))
        return;
    MessageDocumentInfoUpdate update;
    update.documentId = document.id();
    update.size = document.size();
    update.modified = document.modifiedTimestamp();
    sendMessage(update);
}

void ServerDocumentHandler::sendDocumentStateChange(const QByteArray& documentId, const QByteArray& stateName)
{
    MessageDocumentChangeState message;
    message.documentId = documentId;
    message.stateName = stateName;
    sendMessage(message);
}

void ServerDocumentHandler::documentStateUpdated(const std::shared_ptr<ServerDocument>& document)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Only clients that may see the document in their list hear of its state.
    const auto server = m_connection.server();
    if (document && server && mayViewSettings(*server, *document))
        sendDocumentStateChange(document->id(), toStateString(document->documentState()));
}

void ServerDocumentHandler::documentDeleted(const QByteArray& documentId)
{
    FERROW_ASSERT_MAIN_THREAD();
    // Forgets the id without sending anything; otherwise the set would keep ids of documents that
    // no longer exist.
    m_hidden.remove(documentId);
}

// Checks two permissions separately for each active document. Losing ViewContent ends a
// subscription; ViewSettings decides about the list entry. For the entry, only a difference
// between the permission and m_hidden sends something: visible but hidden sends the info, not
// visible and not yet hidden sends a state change, and the other two cases stay silent. Repeating
// the call without a change in permissions therefore sends no list messages.
void ServerDocumentHandler::recheckPermissions()
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto server = m_connection.server();
    const auto documents = server ? server->documents() : nullptr;
    // With no permission manager nothing can be refused, so there is nothing to compare.
    if (!documents || !server->permissionManager())
        return;
    const ActingUser& actor = m_connection.actingUser();
    const auto all = documents->documents();
    for (const auto& document : all) {
        if (!document->isActive())
            continue;
        const auto item = m_connection.documentMap().findByDocumentId(document->id());
        if (item && item->wireId != 0 && !isAllowed(*server, DocumentAction::ViewContent, *document)) {
            if (const auto nodeSync = m_nodeSync.lock()) {
                Ferrow::Trace::info("User %s (%d) no longer has permission to view %s \"%s\" %s, unsubscribing",
                                    actor.user.fullName.toUtf8().constData(), actor.user.id,
                                    document->documentType().constData(), document->name().toUtf8().constData(),
                                    document->id().constData());
                nodeSync->unsubscribeDocument(item->wireId);
            }
        }
        const bool hidden = m_hidden.contains(document->id());
        if (mayViewSettings(*server, *document)) {
            if (hidden) {
                m_hidden.remove(document->id());
                distributeDocumentInfo(document);
            }
        } else if (!hidden) {
            // The client is told Archived although the document stays active on the server. This
            // calls sendDocumentStateChange directly, because documentStateUpdated would send
            // nothing to a user who may not view the settings.
            sendDocumentStateChange(document->id(), toStateString(Archived));
            m_hidden.insert(document->id());
        }
    }
}

// Null when the node sync is gone, so callers have to check the result.
std::shared_ptr<ServerDocumentSubscriber> ServerDocumentHandler::findConnectionByWireId(uint32_t wireId) const
{
    const auto nodeSync = m_nodeSync.lock();
    return nodeSync ? nodeSync->findDocumentConnection(wireId) : nullptr;
}

void ServerDocumentHandler::processDocumentUnsubscribe(const MessageDocumentUnsubscribe& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto nodeSync = m_nodeSync.lock();
    // The exception ends in receiveData, which logs it and stops the connection with an error.
    if (!nodeSync)
        throw std::invalid_argument("ServerDocumentHandler::processDocumentUnsubscribe # Sync handler is gone");
    nodeSync->unsubscribeDocument(message.documentWireId);
}

void ServerDocumentHandler::processDocumentRequestListAll(const MessageDocumentRequestListAll&)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto server = m_connection.server();
    // The request goes through the registry, which gets this handler as the receiver; without a
    // registry the client gets no answer.
    if (const auto documents = server ? server->documents() : nullptr)
        documents->sendDocumentList(shared_from_this());
}

} // namespace Korrin
