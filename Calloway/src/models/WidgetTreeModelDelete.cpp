#include "Calloway/models/WidgetTreeModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/Request.h"
#include "Calloway/rest/TypeRegistry.h"
#include "Calloway/models/WidgetJson.h"

#include "client/DocumentConnection.h"
#include "client/NodeTransaction.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/Anchor.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/CanvasItem.h"
#include "quillon/elements/Connector.h"

#include "ferrow/ThreadAffinity.h"

#include <algorithm>

namespace Calloway {

std::shared_ptr<void> WidgetTreeModel::use()
{
    gcAddRef();
    const std::weak_ptr<Ostrel::Node> alive = sharedPtr();
    return std::shared_ptr<void>(nullptr, [this, alive](void*) {
        if (!alive.expired())
            gcRelease();
    });
}

void WidgetTreeModel::deleteInTransaction(int requestId, const Korrin::Element& element)
{
    Futures::Future<Futures::Unit> committed = [&] {
        Korrin::NodeTransaction transaction(*m_documentConnection);
        transaction.deleteNode(element);
        return transaction.commit();
    }();
    const std::weak_ptr<Ostrel::Node> alive = sharedPtr();
    std::move(committed)
        .via(m_client.mainThreadExecutor())
        .thenTry([this, alive, use = use(), requestId](Futures::Try<Futures::Unit>&& result) {
            if (alive.expired())
                return;
            if (result.hasException())
                m_client.sendErrorStatus(requestId, result.exception());
            else
                m_client.sendOkStatus(requestId);
        });
}

void WidgetTreeModel::deleteElement(const Request& request, std::type_index elementType, const QString& elementId,
                                    const QVariantMap&)
{
    FERROW_ASSERT_MAIN_THREAD();
    const int requestId = request.requestId;
    if (m_documentConnection->isViewOnly()) {
        m_client.sendErrorStatus(requestId, GCI_FORBIDDEN, QStringLiteral("View-only users cannot delete elements"));
        return;
    }
    Korrin::Element* element = findElement(elementId);
    if (!element) {
        m_client.sendErrorStatus(requestId, GCI_NOT_FOUND,
                                 QStringLiteral("There's no node with ID %1 in the document").arg(elementId));
        return;
    }
    if (elementType == sAnnotationType) {
        if (!dynamic_cast<const Quillon::Annotation*>(element)) {
            m_client.sendErrorStatus(requestId, GCI_NOT_FOUND,
                                     QStringLiteral("Node with ID %1 is not an Annotation").arg(elementId));
            return;
        }
        deleteInTransaction(requestId, *element);
        return;
    }
    if (elementType == sConnectorType) {
        if (!dynamic_cast<const Quillon::Connector*>(element)) {
            m_client.sendErrorStatus(requestId, GCI_NOT_FOUND,
                                     QStringLiteral("Node with ID %1 is not a Connector").arg(elementId));
            return;
        }
        deleteInTransaction(requestId, *element);
        return;
    }
    if (!dynamic_cast<const Quillon::CanvasItem*>(element)) {
        m_client.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Node with ID %1 is not a widget").arg(elementId));
        return;
    }
    const std::type_index ownType(typeid(*element));
    if (elementType != sAnyWidgetType && elementType != ownType) {
        m_client.sendErrorStatus(requestId, GCI_NOT_FOUND,
                                 QStringLiteral("Widget %1 type is %2 not %3")
                                     .arg(elementId, widgetTypeStr(ownType), widgetTypeStr(elementType)));
        return;
    }
    if (const auto* anchor = dynamic_cast<const Quillon::Anchor*>(element)) {
        if (auto* canvas = dynamic_cast<Quillon::SharedCanvas*>(anchor->host())) {
            const auto& ids = canvas->anchorIds.values();
            const auto found = std::find(ids.begin(), ids.end(), anchor->anchorId.value());
            if (found != ids.end())
                canvas->anchorIds.eraseAt(int(found - ids.begin()));
        }
    }
    // The client copy reports the deletion to the server; the caller is answered without waiting for it.
    element->removeHost();
    delete element;
    m_client.sendOkStatus(requestId);
}

} // namespace Calloway
