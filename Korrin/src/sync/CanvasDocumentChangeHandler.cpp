/*
 * Acts on the canvas document behind a canvas node when one of the node's attributes changes, in
 * two phases. validate checks the change against the connection and the transaction state and
 * throws to refuse it. For a canvas still being created it writes the value to the new document at
 * once and returns a handler marked m_applied, whose later run does nothing. For an existing
 * canvas a rename is only recorded in the handler, and performInTransaction carries it out. A link
 * permission takes neither path: it leaves a listener in the transaction state that tells the
 * permission manager and the audit log.
 */
#include "sync/CanvasDocumentChangeHandler.h"

#include "sync/AttributeChangeSupport.h"
#include "sync/PermissionOverridesChange.h"
#include "sync/PlannedPermissionTree.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerToClientConnection.h"
#include "sync/ServerTransactionState.h"

#include "accounts/AuditLog.h"
#include "accounts/PermissionManager.h"
#include "core/KorrinErrors.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "sync/SyncServerHost.h"
#include "documents/DocumentStorage.h"

#include "brisko/ValueTypeId.h"

#include <stdexcept>

namespace Korrin {

namespace {

// Counts UTF-8 bytes, not characters: 250 two-byte letters make exactly 500 and still pass, one
// more is refused.
constexpr int kMaxCanvasNameBytes = 500;

// Null when the node has no "canvas-id", the server is gone or it has no documents. validateName
// takes null as an error only for a node that has a parent.
std::shared_ptr<ServerDocument> documentOf(ServerDocumentConnection& connection, const ServerNode& node)
{
    const std::optional<QString> canvasId = node.stringAttribute("canvas-id");
    const std::shared_ptr<SyncServerHost> server = connection.clientConnection()->server();
    if (!canvasId || !server || !server->documents())
        return nullptr;
    return server->documents()->findDocumentById(canvasId->toUtf8());
}

// The handler comes back with m_applied still false. The flag is private to the class, so the
// calling member functions set it themselves.
std::unique_ptr<CanvasDocumentChangeHandler> applied()
{
    return std::make_unique<CanvasDocumentChangeHandler>();
}

} // namespace

// A null result is not a refusal: it leaves the attribute to be changed as usual. Refusals are
// thrown, so a caller must be ready for exceptions from each branch that checks something.
std::unique_ptr<ChangeHandler> CanvasDocumentChangeHandler::validate(ServerDocumentConnection& connection,
                                                                     ServerTransactionState& state,
                                                                     const std::shared_ptr<ServerNode>& node,
                                                                     const QByteArray& name, const QByteArray& value,
                                                                     uint32_t readId)
{
    if (!node->isCanvasDocument())
        return nullptr;
    const Brisko::TypeRegistry& registry = connection.document()->typeRegistry();
    if (name == "canvas-name")
        return validateName(connection, state, node, AttributeChangeSupport::deserializeString(registry, value), readId);
    if (name == "initial-main-password" || name == "initial-access-password") {
        const ServerTransactionState::NewCanvas& canvas = state.findNewCanvas(node);
        const QString password = AttributeChangeSupport::deserializeString(registry, value);
        const std::shared_ptr<SyncServerHost> server = connection.clientConnection()->server();
        // An empty password passes even where protected canvases are not allowed. A server that is
        // already gone counts as not allowing them.
        if (!password.isEmpty() && !(server && server->passwordProtectedCanvasesAllowed()))
            throw std::invalid_argument("Password-protected canvases are not allowed");
        // The password goes straight to the new document. The handler returned takes the change
        // over and creates no attribute, so the node of the index gets none from here.
        ServerDocumentPasswords& passwords = canvas.document->passwords();
        (name == "initial-main-password" ? passwords.main : passwords.access).setPassword(password);
        auto handler = applied();
        handler->m_applied = true;
        return handler;
    }
    if (name == "new-resolution") {
        const ServerTransactionState::NewCanvas& canvas = state.findNewCanvas(node);
        // The value changes both place and name: "new-resolution" on the index node becomes "size"
        // on the root node of the canvas's own document. The bytes are passed on as received,
        // under the type Size2f.
        canvas.document->rootNode()->addChildAttribute(
            ServerAttributeSimple::create(canvas.document.get(), "size", value, Brisko::ValueTypeId::Size2f),
            false);
        auto handler = applied();
        handler->m_applied = true;
        return handler;
    }
    if (name == "link-permission") {
        // Null on purpose: the attribute itself is still stored as usual, and the call only checks
        // the text and adds the listener.
        validateLinkPermission(connection, state, node, AttributeChangeSupport::deserializeString(registry, value));
        return nullptr;
    }
    if (name == "permission-overrides")
        return PermissionOverridesChange::validate(connection, state, node, CanvasOrFolder::Canvas, value, readId);
    return nullptr;
}

std::unique_ptr<ChangeHandler> CanvasDocumentChangeHandler::validateName(ServerDocumentConnection& connection,
                                                                         ServerTransactionState& state,
                                                                         const std::shared_ptr<ServerNode>& node,
                                                                         const QString& name, uint32_t readId)
{
    auto handler = std::make_unique<CanvasDocumentChangeHandler>();
    handler->m_document = documentOf(connection, *node);
    PermissionManager* permissions = connection.permissionManager();
    // The Rename right is looked up in the transaction's permission tree, not on the node alone.
    // Without a document or a permission manager there is nothing to ask and the check is skipped.
    // A user without the right still passes when isLeavingTrash answers true for the node.
    if (handler->m_document && permissions &&
        !permissions->isAllowed(connection.clientConnection()->actingUser(), DocumentAction::Rename,
                                 state.permissionTree().of(*node)) &&
        !AttributeChangeSupport::isLeavingTrash(connection, state, node))
        throw PermissionDeniedError("Permission denied");
    // Comes after the permission check, so a user without the right gets the permission error
    // whatever the length of the name.
    if (name.toUtf8().size() > kMaxCanvasNameBytes)
        throw std::invalid_argument("Canvas name is too long");
    // The parent tells the two cases apart: a node that has one is treated as an existing canvas,
    // a node without one as a canvas this transaction is creating.
    if (node->parent()) {
        state.trackCanvasRename(node, nullptr, name);
        handler->m_newName = name;
        if (!handler->m_document)
            throw NotFoundError("Canvas not found");
        // The password is the one the transaction state holds for this document id, and it is
        // checked as the main password; the access password is not asked for here.
        const QString password = state.password(handler->m_document->id());
        if (!handler->m_document->passwords().checkPassword(password, MainPassword))
            throw PermissionDeniedError("Invalid canvas password");
    } else {
        // A new canvas is named during validation, attribute included. m_applied then keeps
        // performInTransaction from creating the attribute a second time.
        state.findNewCanvas(node).document->setName(name);
        AttributeChangeSupport::createAttribute(connection, node, "canvas-name", readId);
        handler->m_applied = true;
    }
    // performInTransaction acts only on this name. Handlers made by applied() leave it empty.
    handler->m_attributeName = "canvas-name";
    handler->m_readId = readId;
    return handler;
}

void CanvasDocumentChangeHandler::validateLinkPermission(ServerDocumentConnection& connection,
                                                         ServerTransactionState& state,
                                                         const std::shared_ptr<ServerNode>& node, const QString& value)
{
    // The match is exact and case-sensitive: "View" is taken, "view" throws.
    Permission permission;
    if (value == QLatin1String("None"))
        permission = Permission::None;
    else if (value == QLatin1String("View"))
        permission = Permission::View;
    else if (value == QLatin1String("Edit"))
        permission = Permission::Edit;
    else
        throw std::invalid_argument("Invalid value for link-permission");
    const std::optional<QString> canvasId = node->stringAttribute("canvas-id");
    if (!canvasId)
        throw std::runtime_error("Failed to find canvas-id when setting link-permission");
    const std::weak_ptr<ServerDocumentConnection> weakConnection = connection.shared_from_this();
    // The listener may run when the connection is gone, so it holds it weakly and then does
    // nothing. The node is held by a shared pointer and the id is copied, because the locals of
    // this call no longer exist by then.
    state.addCommittedListener([weakConnection, node, permission, id = *canvasId] {
        const std::shared_ptr<ServerDocumentConnection> link = weakConnection.lock();
        if (!link)
            return;
        if (PermissionManager* permissions = link->permissionManager())
            permissions->permissionsChanged.raise(node);
        const std::shared_ptr<SyncServerHost> server = link->clientConnection()->server();
        // A server that has ended gives a null log, and the entry is skipped without an error.
        if (AuditLog* audit = server ? server->auditLog() : nullptr)
            audit->logSetCanvasLinkPermission(link->clientConnection()->actingUser(), id, permission);
    });
}

// Does the rename that validateName prepared. It does nothing for a handler already applied or one
// without a document.
void CanvasDocumentChangeHandler::performInTransaction(ServerDocumentConnection& connection,
                                                       const std::shared_ptr<ServerNode>& node)
{
    if (m_applied || m_attributeName != "canvas-name" || !m_document)
        return;
    // A commit tried on its muted document leaves the canvas, its store and the log to its applying.
    if (connection.document()->isMuted()) {
        AttributeChangeSupport::createAttribute(connection, node, "canvas-name", m_readId);
        return;
    }
    // Read before setName replaces it, since the audit entry needs both names.
    const QString oldName = m_document->name();
    m_document->setName(m_newName);
    const std::shared_ptr<SyncServerHost> server = connection.clientConnection()->server();
    if (server && server->documents())
        server->documents()->distributeDocumentInfo(m_document);
    if (const std::shared_ptr<DocumentStorage> storage = m_document->documentStorage())
        storage->saveDocumentName(m_document);
    AttributeChangeSupport::createAttribute(connection, node, "canvas-name", m_readId);
    if (AuditLog* audit = server ? server->auditLog() : nullptr)
        audit->logRenameResource(connection.clientConnection()->actingUser(), CanvasOrFolder::Canvas,
                                 QString::fromUtf8(m_document->id()), oldName, m_newName);
}

} // namespace Korrin
