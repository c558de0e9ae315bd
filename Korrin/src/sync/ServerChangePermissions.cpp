/*
 * Answers whether the subject may make a given change to a node or an attribute; it only judges
 * and changes nothing. Both isAllowed methods first ask gate, which either settles the matter or
 * leaves it to rules chosen by document type. For a server-index document these rules pick an
 * action from the message type and the node type and put it to the permission manager. There the
 * nodes are looked at through seen and isAttached, so that a planned tree, when there is one,
 * takes the place of the current one.
 */
#include "sync/ServerChangePermissions.h"

#include "accounts/ActingUser.h"
#include "accounts/Permission.h"
#include "accounts/PermissionManager.h"
#include "accounts/PermissionNode.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerNode.h"
#include "ferrow/Trace.h"
#include "sync/PlannedPermissionTree.h"

#include <optional>
#include <type_traits>

namespace Korrin {

namespace {

constexpr const char kIndexRoot[] = "server_index";
constexpr const char kFolder[] = "server_index_folder";
constexpr const char kCanvas[] = "canvas_document";

// Asks the manager about a node it can judge; a node that is no permission node cannot be checked and is refused.
template <typename Action, typename Node>
bool ask(const PermissionManager& permissions, const ActingUser& user, Action action, const Node& node)
{
    // Chosen at compile time from the static type of the node, so the cast is compiled only where
    // it is valid.
    if constexpr (std::is_base_of_v<PermissionNode, Node>) {
        return permissions.isAllowed(user, action, static_cast<const PermissionNode&>(node));
    } else {
        Ferrow::Trace::error("ServerDocumentConnection::isAllowed # No permission view of node %s",
                             node.guid.constData());
        return false;
    }
}

// A missing attribute, one that is not simple and one whose value cannot be read as text all give
// nullopt, so callers cannot tell these cases apart.
std::optional<QString> textAttribute(const ServerNode& node, const QByteArray& name)
{
    const std::shared_ptr<ServerAttribute> attribute = node.childAttribute(name);
    ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
    if (!simple)
        return std::nullopt;
    try {
        return simple->value<QString>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The two node types that may host others in the index: the root counts as a folder here, although
// it can be neither moved nor deleted like one.
bool isIndexFolderType(const QByteArray& type)
{
    return type == kFolder || type == kIndexRoot;
}

} // namespace

ServerChangePermissions::ServerChangePermissions(Subject subject)
    : m_subject(std::move(subject))
{
}

// Gives the permission manager the node as the planned tree has it, or the node itself when
// nothing is planned.
const PermissionNode& ServerChangePermissions::seen(const ServerNode& node) const
{
    return m_subject.planned ? m_subject.planned->of(node) : node;
}

// Has to use the same source as seen: mixing the planned tree with the current one could judge a
// node by a place it does not have in the other.
bool ServerChangePermissions::isAttached(const ServerNode& node) const
{
    return m_subject.planned ? m_subject.planned->isAttached(node) : node.isAttached();
}

// The order of the tests matters: view-only comes first and so holds for every document type, and
// the permission manager is looked for only in the three types that need it.
ServerChangePermissions::Gate ServerChangePermissions::gate(const ServerNode& node) const
{
    const QByteArray& type = m_subject.documentType;
    // A view-only subject may still change transient nodes of a "qv-brevia" document: such a node
    // passes here and is allowed by the next test, while a node that is not transient is refused.
    // In "client-state" a view-only subject is refused as well, though the later rules would allow
    // it.
    if (m_subject.viewOnly && !(type == "qv-brevia" && node.isTransient()))
        return Gate::Refuse;
    // Any other document type has no rules per node, so its changes are allowed without asking
    // about a user or a manager.
    if (type != "server-index" && type != "vantor-action" && type != "client-state")
        return Gate::Allow;
    if (!m_subject.serverPresent) {
        Ferrow::Trace::error("ServerDocumentConnection::isAllowed # null server");
        return Gate::Refuse;
    }
    if (!m_subject.permissions || !m_subject.user) {
        // Without a manager or a user nothing can be checked; that is accepted only for a subject
        // marked as storage-less, and refused otherwise.
        if (m_subject.storageLess)
            return Gate::Allow;
        Ferrow::Trace::error("ServerDocumentConnection::isAllowed # No permission manager");
        return Gate::Refuse;
    }
    // Check promises that both the manager and the user are set; nodeInServerIndex and
    // attributeInServerIndex dereference them without a test.
    return Gate::Check;
}

// The new host is the node that is to become the parent; null means that the message names none.
bool ServerChangePermissions::isAllowed(MessageType type, const ServerNode& node,
                                        const std::shared_ptr<ServerNode>& newHost) const
{
    const Gate verdict = gate(node);
    if (verdict != Gate::Check)
        return verdict == Gate::Allow;
    const QByteArray& documentType = m_subject.documentType;
    // Passing the gate is enough for this type: every message type is allowed from here on.
    if (documentType == "client-state")
        return true;
    if (documentType == "vantor-action") {
        switch (type) {
        case MESSAGE_NODE_INTRODUCE_ROOT:
        case MESSAGE_NODE_HOST_CHANGE:
            return false;
        // A node must come with its host at once, because a later host change is refused in this
        // document type.
        case MESSAGE_NODE_INTRODUCE:
            return newHost != nullptr;
        // Deleting depends on the document named by the node's "target" text. Without that text,
        // or without a callback to ask, the answer is no. If the callback returns false the
        // deletion is refused; if it returns nullopt, having no verdict, the deletion is allowed.
        case MESSAGE_NODE_DELETE_BY_GUID: {
            const std::optional<QString> target = textAttribute(node, "target");
            if (!target)
                return false;
            if (!m_subject.targetDocument)
                return false;
            return m_subject.targetDocument(target->toUtf8()).value_or(true);
        }
        default:
            Ferrow::Trace::error("ServerDocumentConnection::isAllowed # Unexpected message type: 0x%x",
                                 static_cast<unsigned>(type));
            return false;
        }
    }
    return nodeInServerIndex(type, node, newHost);
}

// Call it only after gate has returned Check. A missing permission is traced as a warning that
// names the user, while a message that does not fit the index, such as an unexpected node type, is
// traced as an error.
bool ServerChangePermissions::nodeInServerIndex(MessageType type, const ServerNode& node,
                                                const std::shared_ptr<ServerNode>& newHost) const
{
    const PermissionManager& permissions = *m_subject.permissions;
    const ActingUser& user = *m_subject.user;
    const int userId = user.user.id;
    const QByteArray userName = user.user.fullName.toUtf8();
    switch (type) {
    // Refused for every user, whatever their permissions.
    case MESSAGE_NODE_INTRODUCE_ROOT:
        Ferrow::Trace::error("ServerDocumentConnection::isAllowed # User tried to (re)create %s root",
                             m_subject.documentType.constData());
        return false;
    case MESSAGE_NODE_INTRODUCE:
        // A node introduced without a host is accepted whatever its type, since it joins no folder
        // yet. Giving it one later is a host change, which has its own checks.
        if (!newHost)
            return true;
        if (!isIndexFolderType(newHost->type)) {
            Ferrow::Trace::error("ServerDocumentConnection::isAllowed # MESSAGE_NODE_INTRODUCE - unexpected host node type %s",
                                 newHost->type.constData());
            return false;
        }
        if (node.type == kCanvas) {
            // Permission is asked only when the host is attached. A canvas put into a folder that
            // is still detached is accepted at once; put into an attached folder, it needs
            // CreateCanvas on that folder.
            if (!isAttached(*newHost) || ask(permissions, user, FolderAction::CreateCanvas, seen(*newHost)))
                return true;
            Ferrow::Trace::warning("User %d (%s) doesn't have permission to create a canvas in folder %s", userId,
                                   userName.constData(), newHost->guid.constData());
            return false;
        }
        // Only the plain folder type is accepted here: a second node of the index root type falls
        // through to the refusal below.
        if (node.type == kFolder) {
            if (!isAttached(*newHost) || ask(permissions, user, FolderAction::CreateSubfolder, seen(*newHost)))
                return true;
            Ferrow::Trace::warning("User %d (%s) doesn't have permission to create a folder in folder %s", userId,
                                   userName.constData(), newHost->guid.constData());
            return false;
        }
        Ferrow::Trace::error("ServerDocumentConnection::isAllowed # MESSAGE_NODE_INTRODUCE - unexpected nodes type %s",
                             node.type.constData());
        return false;
    case MESSAGE_NODE_HOST_CHANGE:
        // A host change cannot be used to take a node out of the tree; removal has to come as a
        // deletion, which asks for the delete permission.
        if (!newHost) {
            Ferrow::Trace::error("ServerDocumentConnection::isAllowed # User tried to detach node");
            return false;
        }
        if (!isIndexFolderType(newHost->type)) {
            Ferrow::Trace::error(
                "ServerDocumentConnection::isAllowed # MESSAGE_NODE_HOST_CHANGE - unexpected host node type %s",
                newHost->type.constData());
            return false;
        }
        // Moving a canvas takes two permissions: Move on the canvas itself and MoveCanvas on the
        // folder that receives it. With only one of them the move is refused. Unlike an
        // introduction, a move into a detached host is checked too.
        if (node.type == kCanvas) {
            if (!ask(permissions, user, DocumentAction::Move, seen(node))) {
                Ferrow::Trace::warning("User %d (%s) doesn't have permission to move the canvas node %s", userId,
                                       userName.constData(), node.guid.constData());
                return false;
            }
            if (!ask(permissions, user, FolderAction::MoveCanvas, seen(*newHost))) {
                Ferrow::Trace::warning("User %d (%s) doesn't have permission to move the canvas node %s to folder %s",
                                       userId, userName.constData(), node.guid.constData(), newHost->guid.constData());
                return false;
            }
            return true;
        }
        // The same pair of questions for a folder: Move on the folder and MoveFolder on its new
        // host.
        if (node.type == kFolder) {
            if (!ask(permissions, user, FolderAction::Move, seen(node))) {
                Ferrow::Trace::warning("User %d (%s) doesn't have permission to move the folder %s", userId,
                                       userName.constData(), node.guid.constData());
                return false;
            }
            if (!ask(permissions, user, FolderAction::MoveFolder, seen(*newHost))) {
                // The folder names serve the trace alone; one that cannot be read is printed as
                // empty text.
                Ferrow::Trace::warning("User %d (%s) doesn't have permission to move folder %s (%s) to folder %s (%s)",
                                       userId, userName.constData(),
                                       textAttribute(node, "folder-name").value_or(QString()).toUtf8().constData(),
                                       node.guid.constData(),
                                       textAttribute(*newHost, "folder-name").value_or(QString()).toUtf8().constData(),
                                       newHost->guid.constData());
                return false;
            }
            return true;
        }
        Ferrow::Trace::error("ServerDocumentConnection::isAllowed # MESSAGE_NODE_HOST_CHANGE - unexpected nodes type %s",
                             node.type.constData());
        return false;
    // The permission is asked on the node to be deleted, not on the folder it lies in.
    case MESSAGE_NODE_DELETE_BY_GUID:
        if (node.type == kCanvas) {
            if (ask(permissions, user, DocumentAction::Delete, seen(node)))
                return true;
            Ferrow::Trace::warning("User %d (%s) doesn't have permission to delete canvas node %s", userId,
                                   userName.constData(), node.guid.constData());
            return false;
        }
        if (node.type == kFolder) {
            if (ask(permissions, user, FolderAction::Delete, seen(node)))
                return true;
            Ferrow::Trace::warning("User %d (%s) doesn't have permission to delete folder %s", userId,
                                   userName.constData(), node.guid.constData());
            return false;
        }
        // The index root ends here too, being neither a canvas nor a plain folder, so no
        // permission lets a user delete it.
        Ferrow::Trace::error(
            "ServerDocumentConnection::isAllowed # MESSAGE_NODE_DELETE_BY_GUID - unexpected nodes type %s",
            node.type.constData());
        return false;
    default:
        Ferrow::Trace::error("ServerDocumentConnection::isAllowed # Unexpected message type: 0x%x",
                             static_cast<unsigned>(type));
        return false;
    }
}

// A given host takes precedence over the attribute's own parent, which lets an attribute be judged
// before it has one. The attribute itself must not be null: its parent or its name is read from
// it.
bool ServerChangePermissions::isAllowed(MessageType type, const std::shared_ptr<ServerAttribute>& attribute,
                                        const std::shared_ptr<ServerNode>& host) const
{
    const std::shared_ptr<ServerNode> node = host ? host : attribute->parentNode();
    if (!node) {
        Ferrow::Trace::info("ServerDocumentConnection::isAllowed # Attribute host missing");
        return false;
    }
    const Gate verdict = gate(*node);
    if (verdict != Gate::Check)
        return verdict == Gate::Allow;
    const QByteArray& documentType = m_subject.documentType;
    if (documentType == "client-state")
        return true;
    // Attributes can only be introduced, and only while their node is detached. Once the node is
    // attached its attributes are fixed: changes, locks and further introductions are refused.
    if (documentType == "vantor-action")
        return type == MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE && !node->isAttached();
    return attributeInServerIndex(type, *node, attribute->name());
}

// Works as a list of permitted pairs of node type and attribute name, each with the action it
// needs; a pair that is not listed is refused. As with nodeInServerIndex, gate must have returned
// Check before.
bool ServerChangePermissions::attributeInServerIndex(MessageType type, const ServerNode& node,
                                                     const QByteArray& name) const
{
    const PermissionManager& permissions = *m_subject.permissions;
    const ActingUser& user = *m_subject.user;
    const int userId = user.user.id;
    const QByteArray userName = user.user.fullName.toUtf8();
    const bool canvas = node.type == kCanvas;
    switch (type) {
    // Introducing an attribute is judged like changing it, so a value cannot be set by an
    // introduction that a change would not be allowed to make.
    case MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE:
    case MESSAGE_ATTRIBUTE_INTRODUCE_ONLY_ID:
    case MESSAGE_ATTRIBUTE_SIMPLE_CHANGE:
        // A detached folder can be named freely, so a new one can get its name before it joins the
        // tree. Once it is attached, the same message needs Rename on it. The index root follows
        // the same rule.
        if (isIndexFolderType(node.type) && name == "folder-name") {
            if (!isAttached(node) || ask(permissions, user, FolderAction::Rename, seen(node)))
                return true;
            Ferrow::Trace::warning("User %d (%s) doesn't have permission to rename a canvas folder %s", userId,
                                   userName.constData(), node.guid.constData());
            return false;
        }
        // No permission helps here, and the introduction of this attribute is refused just as its
        // change is.
        if (canvas && name == "canvas-id") {
            Ferrow::Trace::error("ServerDocumentConnection::isAllowed # canvas_document/canvas-id can't be modified");
            return false;
        }
        // There is no exception for a detached canvas, as there is for a folder's name:
        // EditContent is asked in either case.
        if (canvas && (name == "preview" || name == "canvas-name" || name == "initial-main-password" ||
                       name == "initial-access-password")) {
            if (ask(permissions, user, DocumentAction::EditContent, seen(node)))
                return true;
            Ferrow::Trace::warning("User %d (%s) doesn't have permission to update canvas", userId,
                                   userName.constData());
            return false;
        }
        // Sharing has its own action: a user who has EditContent but not EditSettings can rename
        // the canvas but not change this attribute.
        if (canvas && name == "link-permission") {
            if (ask(permissions, user, DocumentAction::EditSettings, seen(node)))
                return true;
            Ferrow::Trace::warning("User %d (%s) doesn't have permission to update canvas link sharing settings",
                                   userId, userName.constData());
            return false;
        }
        // Reached by each pair not listed above, for example "preview" on a folder or
        // "folder-name" on a canvas. A new attribute therefore stays refused until it gets a rule
        // here.
        Ferrow::Trace::warning("User %d (%s) doesn't have permission to modify %s/%s", userId, userName.constData(),
                               node.type.constData(), name.constData());
        return false;
    case MESSAGE_ATTRIBUTE_LOCK:
    case MESSAGE_ATTRIBUTE_UNLOCK:
        // The preview is the one attribute that can be locked, and locking or unlocking it takes
        // the same action as changing it.
        if (canvas && name == "preview") {
            if (ask(permissions, user, DocumentAction::EditContent, seen(node)))
                return true;
            Ferrow::Trace::warning("User %d (%s) doesn't have permission to lock canvas_document/preview", userId,
                                   userName.constData());
            return false;
        }
        Ferrow::Trace::info("ServerDocumentConnection::isAllowed # Can't lock %s", name.constData());
        return false;
    case MESSAGE_ASSET_SET:
        // Setting the preview's asset needs what changing the attribute needs, so neither message
        // is a way round the other.
        if (canvas && name == "preview") {
            if (ask(permissions, user, DocumentAction::EditContent, seen(node)))
                return true;
            Ferrow::Trace::warning("User %d (%s) doesn't have permission to update canvas preview", userId,
                                   userName.constData());
            return false;
        }
        // Assets of other attributes are refused without a trace.
        return false;
    default:
        Ferrow::Trace::error("ServerDocumentConnection::isAllowed # Unexpected message type: 0x%x",
                             static_cast<unsigned>(type));
        return false;
    }
}

} // namespace Korrin
