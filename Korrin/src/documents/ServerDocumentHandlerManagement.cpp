/*
 * Creates, renames, deletes, saves, loads and changes the state of documents on behalf of a
 * client, and lets it verify a password. Creation makes its own checks and sends its own response
 * type. The other requests give handleDocumentRequest the document id, the password, the action to
 * be permitted and a lambda that works on the document found. Such a lambda refuses by throwing a
 * std::runtime_error that carries the reason. The handlers assert the main thread, where the
 * registry and the connection's wire id map are used.
 */
#include "documents/ServerDocumentHandler.h"

#include "documents/DocumentChannelConnection.h"
#include "documents/DocumentChannelNodeSync.h"
#include "documents/DocumentChannelServer.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"

#include "accounts/AuditLog.h"
#include "core/DocumentStateNames.h"
#include "core/DocumentStateNames.h"
#include "ferrow/ThreadAffinity.h"
#include "protocol/MessageDocumentNewResponse.h"
#include "config/Settings.h"
#include "documents/DocumentStorage.h"
#include "documents/json/JSONStorageDocument.h"

#include "ferrow/TimeStamp.h"

#include <QRegularExpression>

#include <stdexcept>

namespace Korrin {

namespace {

// A document request that needs the server's store fails with a reply when there is none.
std::shared_ptr<DocumentStorage> requireStorage(const DocumentChannelConnection& connection)
{
    // A server that is gone and a server without a store end in the same exception, so a caller
    // that gets a result has a non-null pointer.
    const auto server = connection.server();
    auto storage = server ? server->documentStorage() : nullptr;
    if (!storage)
        throw std::runtime_error("Server has no document storage");
    return storage;
}

} // namespace

// The stores build paths and rows from document ids.
bool ServerDocumentHandler::isDocumentId(const QByteArray& id)
{
    // Built on the first call and reused afterwards. Hex digits must be lower case: an id that
    // begins with "A1B2" is refused, and so is an empty one.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    // Latin-1 turns each byte into one character, so a byte outside ASCII reaches the pattern as
    // it is and fails the match.
    return pattern.match(QString::fromLatin1(id)).hasMatch();
}

// The checks come first and change nothing. After them the document is built completely, bound to
// the wire id, registered and finally linked to node sync. A failed registration is the one late
// refusal, and it has to undo the binding.
void ServerDocumentHandler::processDocumentNew(const MessageDocumentNew& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto server = m_connection.server();
    const auto documents = server ? server->documents() : nullptr;
    if (!documents)
        return;
    MessageDocumentNewResponse reply;
    reply.documentWireId = message.documentWireId;
    // The reply starts out as a failure, so a refusal only has to add its text. The last step
    // alone replaces this with kCreated.
    reply.result = 2;
    const auto refuse = [&](const QString& text) {
        reply.errorText = text;
        sendMessage(reply);
    };
    const QByteArray& type = message.info.typeName;
    // Must precede the binding below. Otherwise a wire id in use would be bound to the new
    // document, and the cleanup after a failed registration would erase an entry that this request
    // did not make.
    if (m_connection.documentMap().containsWireId(message.documentWireId))
        return refuse(QStringLiteral("Document wire id %1 already exists").arg(message.documentWireId));
    if (!isDocumentId(message.info.documentId))
        return refuse(QStringLiteral("Invalid document id \"%1\"").arg(QString::fromUtf8(message.info.documentId)));
    if (!documents->types().documentType(type))
        return refuse(QStringLiteral("Document type \"%1\" is not known").arg(QString::fromUtf8(type)));
    if (type == "server-index")
        return refuse(QStringLiteral("Document type \"%1\" is prohibited to create").arg(QString::fromUtf8(type)));
    if (type == "qv-brevia")
        return refuse(QStringLiteral("Canvases must be created using server-index CanvasDocument"));
    // Concerns only personal-folder documents on a server with this setting. Other types may
    // arrive with an empty password.
    if (message.password.isEmpty() && type == "personal-folder" && server->settings().enforceVantorFolderPassword())
        return refuse(QStringLiteral("The server configuration forbids creating documents without a password"));

    const bool clientState = type == "client-state";
    const auto document = ServerDocument::create(server->typeRegistry(), server->documentHost());
    document->setName(message.info.name);
    reply.documentName = message.info.name;
    document->setDocumentType(type);
    document->setId(message.info.documentId);
    document->setVersion(JSONStorageDocument::currentJSONVersion(type));
    document->passwords().main.setPassword(message.password);
    const Ferrow::TimeStamp now = Ferrow::TimeStamp::currentTime();
    document->setCreatedTimestamp(now);
    document->setModifiedTimestamp(now);
    // The state is set before registration, so the registry receives a client state with autosave
    // already disabled.
    if (clientState)
        document->setDocumentState(DisabledAutosave);
    // Bound before addDocument, so the wire id can be resolved while the registry takes the
    // document in. The failure branch depends on this order and removes the entry again.
    m_connection.documentMap().setDocumentWireId(message.documentWireId, document->id(), document);
    if (!documents->addDocument(document, false)) {
        // A refused document leaves neither a wire id nor a lost client state behind.
        m_connection.documentMap().eraseByWireId(message.documentWireId);
        return refuse(QStringLiteral("Could not add document to the collection"));
    }
    if (clientState) {
        // The old client state goes only once the new one is registered.
        if (const auto previous = m_connection.clientStateDocument(); previous && previous != document)
            documents->deleteDocument(previous);
        // Set after the lookup above, which needs the connection to name the previous client state
        // still.
        m_connection.setClientStateDocument(document);
    }
    // Without a sync handler the document is still created and reported, only without node sync.
    // The false is the view-only argument: the creator gets a writable link.
    if (const auto nodeSync = m_nodeSync.lock()) {
        if (nodeSync->findOrCreateDocumentSyncHandler(message.documentWireId, false))
            nodeSync->enableNodeSync(message.documentWireId);
    }
    reply.result = MessageDocumentNewResponse::kCreated;
    sendMessage(reply);
}

// Checks the state name in two steps. The name is translated first because it decides which
// permission is needed; a name that is not accepted is refused in the lambda, once there is a
// request to answer.
void ServerDocumentHandler::processDocumentChangeState(const MessageDocumentChangeState& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    bool known = false;
    const DocumentState state = toDocumentState(message.stateName, known);
    const QByteArray stateName = message.stateName;
    const DocumentStateChangeFlags flags = message.flags;
    // Archiving takes the document out of use and so needs the Delete permission. Other states,
    // and names that are not known, are judged as a change of settings.
    const DocumentAction action = known && state == Archived ? DocumentAction::Delete : DocumentAction::EditSettings;
    handleDocumentRequest(message.documentId, message.requestId, message.password, message.passwordType, action,
                          [this, known, state, stateName, flags](const std::shared_ptr<ServerDocument>& document) {
                              // Invalidated is a known name, but a client may not ask for it.
                              if (!known || state == Invalidated)
                                  throw std::runtime_error("Invalid state '" + stateName.toStdString() + "'");
                              if (document->documentType() == "server-index")
                                  throw std::runtime_error("It's prohibited to change state of server-index document");
                              document->changeDocumentState(state, flags);
                              const auto server = m_connection.server();
                              // Read back after the change, because the log entry depends on the
                              // state the document really has and not just on the one requested.
                              const DocumentState now = document->documentState();
                              // Logs canvases only, and only if both the requested and the
                              // resulting state are one of the two autosave states. A request for
                              // DisabledAutosave that took effect logs true, one for
                              // ActiveAutosave logs false, and archiving logs nothing here.
                              if (server && server->auditLog() && document->documentType() == "qv-brevia" &&
                                  (now == ActiveAutosave || now == DisabledAutosave) &&
                                  (state == ActiveAutosave || state == DisabledAutosave))
                                  server->auditLog()->logChangeCanvasDemoState(m_connection.actingUser(),
                                                                               QString::fromUtf8(document->id()),
                                                                               state == DisabledAutosave);
                              if (const auto documents = server ? server->documents() : nullptr)
                                  documents->distributeDocumentInfo(document);
                          });
}

void ServerDocumentHandler::processDocumentDelete(const MessageDocumentDelete& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    handleDocumentRequest(message.documentId, message.requestId, message.password, message.passwordType,
                          DocumentAction::Delete, [this](const std::shared_ptr<ServerDocument>& document) {
                              const QByteArray& type = document->documentType();
                              // Refused whatever permission the user holds: neither the index nor
                              // a canvas can be deleted through this request.
                              if (type == "server-index" || type == "qv-brevia")
                                  throw std::runtime_error("This document can't be deleted");
                              const auto server = m_connection.server();
                              // With the server or registry gone there is nothing to delete from,
                              // and the lambda ends without an exception.
                              if (const auto documents = server ? server->documents() : nullptr)
                                  documents->deleteDocument(document);
                          });
}

// Checked against the main password in every case, unlike the neighbouring requests, which pass on
// the password type from the message.
void ServerDocumentHandler::processDocumentChangeName(const MessageDocumentChangeName& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    const QString name = message.name;
    handleDocumentRequest(message.documentId, message.requestId, message.password, MainPassword,
                          DocumentAction::Rename, [this, name](const std::shared_ptr<ServerDocument>& document) {
                              if (document->documentType() == "qv-brevia")
                                  throw std::runtime_error("Can't rename canvases with this API");
                              if (name.isEmpty())
                                  throw std::runtime_error("Empty name is not allowed");
                              // An unchanged name counts as success and skips both the
                              // distribution and the write to storage.
                              if (name == document->name())
                                  return;
                              document->setName(name);
                              const auto server = m_connection.server();
                              if (!server)
                                  return;
                              if (const auto documents = server->documents())
                                  documents->distributeDocumentInfo(document);
                              // Writes the name alone, not the whole document. A missing store is
                              // tolerated here: the new name then holds only in memory.
                              if (const auto storage = server->documentStorage())
                                  storage->saveDocumentName(document);
                          });
}

void ServerDocumentHandler::processDocumentSaveToStorage(const MessageDocumentSaveToStorage& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    handleDocumentRequest(message.documentId, message.requestId, message.password, message.passwordType,
                          DocumentAction::EditContent, [this](const std::shared_ptr<ServerDocument>& document) {
                              // Saving is the whole purpose of this request, so a missing store is
                              // an error here and not skipped as it is for a rename.
                              document->saveToStorage(requireStorage(m_connection));
                          });
}

// Needs the EditContent permission although it only reads from the store, because loading changes
// the content of the live document.
void ServerDocumentHandler::processDocumentLoadFromStorage(const MessageDocumentLoadFromStorage& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    handleDocumentRequest(message.documentId, message.requestId, message.password, message.passwordType,
                          DocumentAction::EditContent, [this](const std::shared_ptr<ServerDocument>& document) {
                              // In any other state the request passes without loading and without
                              // an exception. The store is then not looked up either, so its
                              // absence goes unreported.
                              if (document->documentState() == DisabledAutosave)
                                  document->loadFromStorage(requireStorage(m_connection));
                          });
}

void ServerDocumentHandler::processDocumentVerifyPassword(const MessageDocumentVerifyPassword& message)
{
    FERROW_ASSERT_MAIN_THREAD();
    // The lambda is empty because the answer depends only on the checks that handleDocumentRequest
    // makes before it would run any work.
    handleDocumentRequest(message.documentId, message.requestId, message.password, message.passwordType,
                          DocumentAction::ViewContent, [](const std::shared_ptr<ServerDocument>&) {});
}

} // namespace Korrin
