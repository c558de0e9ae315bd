#pragma once

#include <QByteArray>
#include <QString>

namespace Korrin {

class ServerDocumentConnection;
class ServerNode;
class ServerTransactionState;

// The rules of a client's own state document: who may change which attributes (its creator, a
// workspace's owner, anyone for the public ones), the workspace command text, and which changes the
// creator's connection must approve first.
class ClientStateChangeHandler
{
public:
    // The parsed "canvas id:server id:user e-mail" of a workspace's "command".
    struct Command
    {
        QByteArray canvasId;
        QString serverId;
        QString userEmail;
    };

    // Marks a change of a video output sink's "source" or "suspended" by another connection than the
    // creator's for forwarding to the creator.
    static void validate(ServerDocumentConnection& connection, ServerTransactionState& state, const ServerNode& node,
                         const QByteArray& attributeName);

    static bool isPublicAttribute(const ServerNode& node, const QByteArray& attributeName);
    static bool isOwnerOnlyAttribute(const ServerNode& node, const QByteArray& attributeName);
    static bool isCommandAttribute(const ServerNode& node, const QByteArray& attributeName);

    // The acting user must own the workspace (its "owner"), or be its creator when the owner is 0.
    static void validateOwner(const ServerNode& node, ServerDocumentConnection& connection,
                              const ServerTransactionState& state);
    // The connection must be the one that created the document.
    static void validateCreator(ServerDocumentConnection& connection, const ServerTransactionState& state);
    static bool checkCreator(ServerDocumentConnection& connection, const ServerTransactionState& state);

    static void validateCommand(const QString& text);
    static bool parseCommand(const QString& text, Command& command);
    static QString formatCommand(const Command& command);
};

} // namespace Korrin
