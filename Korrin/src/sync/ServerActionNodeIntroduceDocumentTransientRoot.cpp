/*
 * Binds a client's wire id to the document's transient root, creating that root for the first
 * client that asks; later ones share it.
 */
#include "sync/ServerActionNodeIntroduceDocumentTransientRoot.h"

#include "sync/ServerDocumentConnection.h"
#include "sync/ServerToClientConnection.h"

#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"

namespace Korrin {

void ServerActionNodeIntroduceDocumentTransientRoot::performDocumentSync(ServerDocumentConnection& connection)
{
    if (m_message.guid.isEmpty()) {
        connection.clientConnection()->stopAfterError(
            QStringLiteral("Trying to introduce a transient root with empty guid"));
        return;
    }
    ServerDocument& document = *connection.document();
    document.runOnBehalfOf(&connection, [&] {
        if (!document.transientRootNode())
            document.createTransientRoot();
        const std::shared_ptr<ServerNode>& root = document.transientRootNode();
        // The guid registered is the message's, while id and node are the root's: clients that
        // send different guids still reach the same node.
        connection.nodeIds().addItemByReadId(m_message.wireId, m_message.guid, root->id(), root);
    });
}

} // namespace Korrin
