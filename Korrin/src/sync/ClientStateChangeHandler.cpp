/*
 * Decides who may change the attributes of a client's state document and reads and writes the
 * workspace command text. The methods are static and keep nothing between calls; what they need
 * comes from the node, the connection and the transaction state. The owner check falls back on the
 * creator check when no user owns the workspace. Both throw to refuse, while validate lets a
 * foreign change go on and only marks the transaction for forwarding.
 */
#include "sync/ClientStateChangeHandler.h"

#include "sync/AttributeChangeSupport.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerToClientConnection.h"
#include "sync/ServerTransactionState.h"

#include "core/KorrinErrors.h"
#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "ferrow/Trace.h"

#include <QStringList>

#include <stdexcept>

namespace Korrin {

namespace {

// validateOwner lets every acting user change a workspace whose owner is one of these two ids.
constexpr int kInternalUserId = 2;
constexpr int kGuestUserId = 100;

} // namespace

void ClientStateChangeHandler::validate(ServerDocumentConnection& connection, ServerTransactionState& state,
                                        const ServerNode& node, const QByteArray& attributeName)
{
    if (connection.document()->documentType() != "client-state" || node.type != "client_state_video_output_sink")
        return;
    if (attributeName != "source" && attributeName != "suspended")
        return;
    // The mark is set but not cleared here, so a later change by the creator in the same
    // transaction does not undo it.
    if (!checkCreator(connection, state))
        state.setForward(true);
}

bool ClientStateChangeHandler::isPublicAttribute(const ServerNode& node, const QByteArray& attributeName)
{
    return node.type == "client_state_video_output_sink" && (attributeName == "source" || attributeName == "suspended");
}

bool ClientStateChangeHandler::isOwnerOnlyAttribute(const ServerNode& node, const QByteArray& attributeName)
{
    static const QByteArray names[] = {"command",    "pinned",     "workspace-name",
                                       "view-location", "view-scale", "info-panel-visible"};
    if (node.type != "brevia_workspace")
        return false;
    for (const QByteArray& name : names) {
        if (name == attributeName)
            return true;
    }
    return false;
}

bool ClientStateChangeHandler::isCommandAttribute(const ServerNode& node, const QByteArray& attributeName)
{
    return node.type == "brevia_workspace" && attributeName == "command";
}

void ClientStateChangeHandler::validateOwner(const ServerNode& node, ServerDocumentConnection& connection,
                                             const ServerTransactionState& state)
{
    // The owner as the commit's earlier actions leave it.
    std::optional<int> owner = node.intAttribute("owner");
    // A planned owner wins over the stored one. With 0 stored and 7 planned, user 7 passes and the
    // creator check is not reached.
    if (const std::optional<ServerTransactionState::PlannedValue> planned = state.plannedValue(node, "owner"))
        owner = AttributeChangeSupport::deserializeInt(connection.document()->typeRegistry(), planned->typeId,
                                                       planned->bytes);
    // A node not yet attached may still lack an owner and passes unchecked. On an attached
    // workspace the attribute must exist, so its absence is a logic error, not a denial.
    if (!owner) {
        if (node.isAttached())
            throw std::logic_error("Workspace has no owner attribute");
        return;
    }
    // Owner 0 names no user, so the connection that created the document decides instead.
    if (*owner == 0) {
        validateCreator(connection, state);
        return;
    }
    if (*owner == kInternalUserId || *owner == kGuestUserId)
        return;
    const User& user = connection.clientConnection()->actingUser().user;
    if (*owner != user.id)
        throw PermissionDeniedError("Permission denied");
    // The same user id can occur on two servers, so the server ids must match too. They are
    // compared only when both are known; an empty one on either side skips the comparison.
    const QString serverId = node.stringAttribute("server-id").value_or(QString());
    if (!serverId.isEmpty() && !user.serverId.isEmpty() && serverId != user.serverId)
        throw PermissionDeniedError("Permission denied");
}

void ClientStateChangeHandler::validateCreator(ServerDocumentConnection& connection,
                                               const ServerTransactionState& state)
{
    if (!checkCreator(connection, state))
        throw PermissionDeniedError("Permission denied");
}

bool ClientStateChangeHandler::checkCreator(ServerDocumentConnection& connection,
                                            const ServerTransactionState& state)
{
    // While the transaction is still creating the document there may be no root on it yet, so the
    // root planned in the state is used.
    std::shared_ptr<ServerNode> root = connection.document()->rootNode();
    if (!root)
        root = state.newRoot();
    if (!root)
        throw std::invalid_argument("Document has no root node");
    const QVariant creator = root->metadata(QStringLiteral("creator_connection_id"));
    // An unknown creator throws instead of returning false, so validate can fail here as well as
    // mark.
    if (!creator.isValid())
        throw std::invalid_argument("Document has unknown creator");
    return creator.toUInt() == connection.connectionId();
}

void ClientStateChangeHandler::validateCommand(const QString& text)
{
    Command command;
    // Empty text is accepted before parsing; parseCommand alone would refuse it, because splitting
    // it gives one part.
    if (!text.isEmpty() && !parseCommand(text, command))
        throw std::invalid_argument("Invalid command format");
}

bool ClientStateChangeHandler::parseCommand(const QString& text, Command& command)
{
    // Empty parts must be kept: "c1::" then gives three parts, canvas "c1" with no server and no
    // e-mail. "c1:s1" gives two and is refused, as is a text with a third colon.
    const QStringList parts = text.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() != 3) {
        Ferrow::Trace::error("Workspace::parseCommand # Invalid command format");
        return false;
    }
    if (parts[0].isEmpty()) {
        Ferrow::Trace::error("Workspace::parseCommand # Canvas id is empty");
        return false;
    }
    // Written only after the checks, so a failed parse leaves the caller's command as it was.
    command.canvasId = parts[0].toUtf8();
    command.serverId = parts[1];
    command.userEmail = parts[2];
    return true;
}

QString ClientStateChangeHandler::formatCommand(const Command& command)
{
    // One arg call fills the three places in a single pass, so a "%2" inside the canvas id is not
    // replaced. The result parses back to the same fields as long as none contains a colon.
    return QStringLiteral("%1:%2:%3").arg(QString::fromUtf8(command.canvasId), command.serverId, command.userEmail);
}

} // namespace Korrin
