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

std::optional<QString> WidgetTreeModel::checkWidgetDeletion(const Korrin::Element& element, std::type_index elementType,
                                                            const QString& elementId, int& code)
{
    code = GCI_NOT_FOUND;
    if (elementType == sAnnotationType) {
        if (!dynamic_cast<const Quillon::Annotation*>(&element))
            return QStringLiteral("Node with ID %1 is not an Annotation").arg(elementId);
        return std::nullopt;
    }
    if (elementType == sConnectorType) {
        if (!dynamic_cast<const Quillon::Connector*>(&element))
            return QStringLiteral("Node with ID %1 is not a Connector").arg(elementId);
        return std::nullopt;
    }
    if (!dynamic_cast<const Quillon::CanvasItem*>(&element))
        return QStringLiteral("Node with ID %1 is not a widget").arg(elementId);
    const std::type_index ownType(typeid(element));
    if (elementType != sAnyWidgetType && elementType != ownType)
        return QStringLiteral("Widget %1 type is %2 not %3")
            .arg(elementId, widgetTypeStr(ownType), widgetTypeStr(elementType));
    return std::nullopt;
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
    int code = GCI_OK;
    if (const auto refusal = checkWidgetDeletion(*element, elementType, elementId, code)) {
        m_client.sendErrorStatus(requestId, FxErrorCodeEnum(code), *refusal);
        return;
    }
    if (elementType == sAnnotationType || elementType == sConnectorType) {
        deleteInTransaction(requestId, *element);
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
