/*
 * Subscribes to the document again and brings the local nodes in line with the answer.
 * refetchDocument sends at once or leaves a request in m_refetch, which finishRefetch or the
 * RefetchAfterTransaction destructor picks up later. While the answer is being received,
 * noteIntroduced collects the guids it names, and finishRefetch then deletes nodes that were not
 * named.
 */
#include "client/DocumentConnectionInternal.h"

#include "client/ClientDocumentHandler.h"
#include "client/ClientObjectMap.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "client/Element.h"
#include "client/NodeMonitor.h"
#include "ferrow/ThreadAffinity.h"

#include "ferrow/Trace.h"

#include <vector>

namespace Korrin {

// Only stores the pair. sendRefetch passes it on with each new subscription.
void DocumentConnectionInternal::setSubscriptionPassword(const QString& password, DocumentPasswordType type)
{
    FERROW_ASSERT_MAIN_THREAD();
    m_subscriptionPassword = password;
    m_subscriptionPasswordType = type;
}

void DocumentConnectionInternal::refetchDocument()
{
    FERROW_ASSERT_MAIN_THREAD();
    // One refetch at a time; a failure while one is in flight asks for another after it.
    if (m_refetch.sent || isCreatingTransaction()) {
        // A flag, not a count: three calls during one refetch lead to a single further one.
        m_refetch.requested = true;
        return;
    }
    sendRefetch();
}

void DocumentConnectionInternal::sendRefetch()
{
    m_refetch.requested = false;
    const auto connection = liveConnection();
    const std::shared_ptr<ClientDocumentHandler> handler = connection ? connection->documentHandler() : nullptr;
    if (!handler || !m_documentInfo) {
        Ferrow::Trace::warning("DocumentConnectionInternal::refetchDocument # No connection to refetch the document");
        return;
    }
    Ferrow::Trace::warning("DocumentConnectionInternal::refetchDocument # Refetching document %s",
                           m_documentInfo->documentId().constData());
    if (m_documentWireId == 0)
        m_documentWireId = connection->objectMap().wireIdOf(m_documentInfo->id());
    // Set before the handler is called, so a refetchDocument() made from within that call waits.
    m_refetch.sent = true;
    // Separates ids allocated before the request from later ones, for the test in finishRefetch.
    m_refetch.writeIdMark = m_objectMap.nextWriteId;
    handler->resubscribeDocument(*this, m_subscriptionPassword, m_subscriptionPasswordType);
}

DocumentConnectionInternal::RefetchAfterTransaction::~RefetchAfterTransaction()
{
    // Does nothing while a transaction is still open, so this object has to be destroyed after the
    // transaction has ended.
    if (replica.m_refetch.requested && !replica.m_refetch.sent && !replica.isCreatingTransaction())
        replica.sendRefetch();
}

void DocumentConnectionInternal::refetchRefused(const QString& text)
{
    FERROW_ASSERT_MAIN_THREAD();
    Ferrow::Trace::error("DocumentConnectionInternal::refetchRefused # %s", text.toUtf8().constData());
    // Clears the whole state, so a waiting request is dropped too. If sent stayed true, later
    // refetches would only be queued.
    m_refetch = Refetch();
    addErrorMessage(text, Ferrow::Trace::Error);
}

void DocumentConnectionInternal::noteIntroduced(const QByteArray& guid)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_refetch.receiving)
        m_refetch.named.insert(guid);
}

void DocumentConnectionInternal::finishRefetch()
{
    m_refetch.receiving = false;
    m_refetch.sent = false;
    // A node the answer did not name is gone on the server, unless it is this client's own work the
    // server could not have known yet (a write id allocated after the request, and no read id).
    std::vector<QByteArray> gone;
    // Collects guids first, because deleting here would change the map during the loop.
    for (const auto& [localId, holder] : m_objectMap.nodes.byLocalId()) {
        Element* element = holder && holder->object ? holder->object->element() : nullptr;
        if (!element || isInternalRootNode(element) || (m_myTransientNode && element->hasAncestor(m_myTransientNode)))
            continue;
        const QByteArray& guid = holder->object->guid();
        if (m_refetch.named.contains(guid))
            continue;
        // With a mark of 40 and no read id, write id 39 counts as known to the server and the node
        // goes, while 40 or 0 keeps it.
        const bool serverKnew = holder->readId != 0 || (holder->writeId != 0 && holder->writeId < m_refetch.writeIdMark);
        if (serverKnew)
            gone.push_back(guid);
    }
    m_refetch.named.clear();
    // By guid again: deleting a node takes its descendants' monitors along.
    for (const QByteArray& guid : gone) {
        if (const std::shared_ptr<NodeMonitor> monitor = m_objectMap.nodes.findObjectByGuid(guid)) {
            monitor->deleteNode(0);
            eraseAllLinks(monitor);
        }
    }
    // If a transaction is open, the flag stays set for RefetchAfterTransaction.
    if (m_refetch.requested && !isCreatingTransaction())
        sendRefetch();
}

} // namespace Korrin
