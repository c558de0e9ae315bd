#pragma once

#include "protocol/MessageType.h"

#include <QByteArray>

#include <functional>
#include <optional>
#include <memory>

namespace Korrin {

class PermissionManager;
class PermissionNode;
class PlannedPermissionTree;
class ServerAttribute;
class ServerNode;
struct ActingUser;

// Whether a client may make one incoming change of a node or an attribute of its document: the view-only
// flag, the document type's rules and, in the server index and the identification-card documents, the
// user's folder and canvas permissions. Every refusal is logged with its reason. A check that cannot be made
// (no server, no permission manager outside the storage-less mode, a node the manager cannot judge) refuses.
// Qt main thread only; changes nothing.
class ServerChangePermissions
{
public:
    // Whether a document with the id exists, and whether the user may edit its content (vantor-action deletes).
    using DocumentContentCheck = std::function<std::optional<bool>(const QByteArray& documentId)>;

    struct Subject
    {
        QByteArray documentType;
        bool viewOnly = false;
        bool serverPresent = true;
        // Null in the storage-less mode, where every change the document type allows passes.
        const PermissionManager* permissions = nullptr;
        bool storageLess = false;
        const ActingUser* user = nullptr;
        // Empty optional: no such document.
        DocumentContentCheck targetDocument;
        // In a commit, the tree its earlier actions leave; null: the document's tree.
        const PlannedPermissionTree* planned = nullptr;
    };

    explicit ServerChangePermissions(Subject subject);

    // Node changes: introduce root (20), introduce (23), host change (24), delete by GUID (26).
    bool isAllowed(MessageType type, const ServerNode& node, const std::shared_ptr<ServerNode>& newHost) const;
    // Attribute changes: 100, 101, 103, 104, 105 and the asset set 800; host may be empty (the attribute's own).
    bool isAllowed(MessageType type, const std::shared_ptr<ServerAttribute>& attribute,
                   const std::shared_ptr<ServerNode>& host) const;

private:
    enum class Gate { Allow, Refuse, Check };
    Gate gate(const ServerNode& node) const;
    // The node as the checks see it, and whether it is attached there.
    const PermissionNode& seen(const ServerNode& node) const;
    bool isAttached(const ServerNode& node) const;
    bool nodeInServerIndex(MessageType type, const ServerNode& node, const std::shared_ptr<ServerNode>& newHost) const;
    bool attributeInServerIndex(MessageType type, const ServerNode& node, const QByteArray& name) const;

    Subject m_subject;
};

} // namespace Korrin
