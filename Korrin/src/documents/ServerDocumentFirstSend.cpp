// A new subscriber's first sending of the tree: at once, after the load, or in a later pass of the event loop
// when many join together.
#include "documents/ServerDocument.h"

#include "documents/ServerDocumentSubscriber.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "tolvik/PassBudget.h"

namespace Korrin {

void ServerDocument::sendDocumentToNewSubscriber(ServerDocumentSubscriber* connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    Ferrow::Trace::info("Preparing to send document id %s (%s) to connection %u (address = %s)", m_id.constData(),
                        m_type.constData(), connection->connectionId(), connection->peerAddress().constData());
    addConnection(connection);
    ensureLoading();
    if (m_loading) {
        connection->setWaitingForDocument(true);
        return;
    }
    if (m_root) {
        sendOrQueueDocument(connection);
        return;
    }
    Ferrow::Trace::error("ServerDocument::sendDocumentToNewSubscriber # Null root node for %s (%s, id = %u)",
                         m_id.constData(), connection->peerAddress().constData(), connection->connectionId());
}

// Until it has the tree, a queued subscriber is like one waiting for the load: it hears none of the changes,
// and the tree it gets later has them all. Each queued subscriber is one piece of the thread's deferred work,
// in turn with the links' reads.
void ServerDocument::sendOrQueueDocument(ServerDocumentSubscriber* connection)
{
    if (m_queuedSends.empty() && !Tolvik::PassBudget::waiting() && !Tolvik::PassBudget::spent()) {
        connection->sendSubscribedDocument(shared_from_this());
        return;
    }
    connection->setWaitingForDocument(true);
    m_queuedSends.push_back(connection);
    const std::weak_ptr<ServerDocument> weak = weak_from_this();
    Tolvik::PassBudget::later([weak] {
        if (const std::shared_ptr<ServerDocument> self = weak.lock())
            self->sendNextQueuedDocument();
    });
}

// One job per queued subscriber; one that left meanwhile took itself off the queue, so a job may find the
// queue shorter than the jobs are many, and then does nothing.
void ServerDocument::sendNextQueuedDocument()
{
    if (m_queuedSends.empty())
        return;
    ServerDocumentSubscriber* connection = m_queuedSends.front();
    m_queuedSends.pop_front();
    connection->sendSubscribedDocument(shared_from_this());
}

} // namespace Korrin
