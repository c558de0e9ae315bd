/*
 * Gives a client a transient node of its own: builds it from the message, registers it under the
 * client's wire id and hands it to the connection.
 */
#include "sync/ServerActionNodeIntroduceClientTransientNode.h"

#include "sync/ServerNodeActionSupport_p.h"

#include "documents/ServerDocument.h"

namespace Korrin {

void ServerActionNodeIntroduceClientTransientNode::performDocumentSync(ServerDocumentConnection& connection)
{
    if (m_message.guid.isEmpty()) {
        connection.clientConnection()->stopAfterError(
            QStringLiteral("Trying to introduce a transient node with empty guid"));
        return;
    }
    connection.document()->runOnBehalfOf(&connection, [&] {
        const std::shared_ptr<ServerNode> node =
            NodeActionSupport::newNode(connection, m_message.guid, m_message.typeName, m_message.name);
        // Flagged before the node is registered and handed over, so neither step gets it as an
        // ordinary node.
        node->setIsTransientNode(true);
        connection.nodeIds().addItemByReadId(m_message.wireId, node->guid, node->id(), node);
        connection.setClientTransientNode(node);
    });
}

} // namespace Korrin
