/*
 * Resolves the asked guids against the connection's own id map and collects one pair of parent
 * guid and node guid for each node found.
 */
#include "sync/ServerActionNodeRepeatHostQuery.h"

#include "sync/ServerDocumentConnection.h"

#include "documents/ServerNode.h"
#include "protocol/MessageNodeRepeatHostReply.h"

namespace Korrin {

void ServerActionNodeRepeatHostQuery::performDocumentSync(ServerDocumentConnection& connection)
{
    MessageNodeRepeatHostReply reply;
    for (const QByteArray& guid : m_message.guids) {
        const std::shared_ptr<ServerNode> node = connection.nodeIds().findObjectByGuid(guid);
        if (!node)
            continue;
        const std::shared_ptr<ServerNode> parent = node->parent();
        // A node without a parent is still answered, with an empty parent guid; only an unknown
        // guid gets no pair.
        reply.pairs.push_back({parent ? parent->guid : QByteArray(), node->guid});
    }
    if (!reply.pairs.isEmpty())
        connection.sendMessage(reply);
}

} // namespace Korrin
