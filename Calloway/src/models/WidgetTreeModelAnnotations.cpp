/*
 * Changes the points, line colour and page of an annotation and answers the request with the node
 * as it then stands. setAnnotation checks the element and the body and turns the accepted keys
 * into optionals, which updateAnnotation writes through one node transaction. The reply depends on
 * the commit: a continuation on the main thread sends either the error or the serialized
 * annotation. The model and the annotation may both go in the meantime, so the continuation holds
 * them weakly.
 */
#include "Calloway/models/WidgetTreeModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/JsonParseHelpers.h"
#include "Calloway/models/PointsField.h"
#include "Calloway/models/WidgetJson.h"

#include "client/DocumentConnection.h"
#include "client/NodeTransaction.h"
#include "ferrow/Trace.h"
#include "quillon/elements/Annotation.h"
#include "ostrel/WeakNodePtrT.h"
#include "quillon/elements/PDFAsset.h"

#include <QJsonValue>

namespace Calloway {

// An empty optional leaves its attribute alone. The filled ones share one transaction, so the
// returned future stands for them as a group.
Futures::Future<Futures::Unit> WidgetTreeModel::updateAnnotation(Quillon::Annotation& annotation,
                                                                 const std::optional<QString>& points,
                                                                 const std::optional<Ferrow::ColorPMA>& lineColor,
                                                                 const std::optional<int>& page)
{
    Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Debug, "Updating Annotation node");
    Korrin::NodeTransaction transaction(*m_documentConnection);
    if (points) {
        const std::vector<Glenmar::BezierNode> nodes = decodeAnnotationPoints(*points);
        // The nodes go in as raw bytes, so the memory layout of BezierNode matters here. The
        // length is in bytes but the call below takes the count of nodes: three nodes give 3 *
        // sizeof(BezierNode) bytes and a count of 3.
        const QByteArray bytes(reinterpret_cast<const char*>(nodes.data()),
                               int(nodes.size() * sizeof(Glenmar::BezierNode)));
        transaction.setVectorAttributeValueImpl(annotation.points, bytes, uint32_t(nodes.size()));
    }
    if (lineColor)
        transaction.setAttributeValue(annotation.lineColor, *lineColor);
    if (page)
        transaction.setAttributeValue(annotation.annotationPage, *page);
    return transaction.commit();
}

void WidgetTreeModel::setAnnotation(int requestId, Korrin::Element& element, const QVariantMap& body)
{
    const QString id = QString::fromUtf8(element.name());
    auto* annotation = dynamic_cast<Quillon::Annotation*>(&element);
    if (!annotation) {
        m_client.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Node with ID %1 is not an Annotation").arg(id));
        return;
    }
    const QString pointsKey = QStringLiteral("points");
    const QString colorKey = QStringLiteral("line_color");
    const QString pageKey = QStringLiteral("page");
    if (!body.contains(pointsKey) && !body.contains(colorKey) && !body.contains(pageKey)) {
        m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST,
                                 QStringLiteral("PATCH body must contain at least one of: points, line_color, page"));
        return;
    }
    std::optional<QString> points;
    if (body.contains(pointsKey)) {
        const PointsField field = parsePointsField(QJsonValue::fromVariant(body.value(pointsKey)));
        if (!field.hasPoints()) {
            m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST, field.message());
            return;
        }
        points = field.text();
    }
    std::optional<Ferrow::ColorPMA> lineColor;
    // A line_color that is not a string leaves the optional empty, and the colour then stays as it
    // is.
    if (body.value(colorKey).type() == QVariant::String)
        lineColor = parseColorToOpt(body, colorKey);
    std::optional<int> page;
    if (body.contains(pageKey)) {
        const auto* host = annotation->host();
        // The exact type is compared, so a class derived from PDFAsset would be refused too. An
        // annotation without a host passes.
        if (host && typeid(*host) != typeid(Quillon::PDFAsset)) {
            m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST,
                                     QStringLiteral("page is only valid when the parent is a PDF widget"));
            return;
        }
        page = body.value(pageKey).toInt();
    }
    // The commit can finish after this method has returned. The lambda must test alive before it
    // touches m_client, since this is a plain pointer, and must reach the annotation through
    // changed, because the node may have been removed by then.
    const std::weak_ptr<Ostrel::Node> alive = sharedPtr();
    const Ostrel::WeakNodePtrT<Quillon::Annotation> changed(annotation);
    updateAnnotation(*annotation, points, lineColor, page)
        .via(m_client.mainThreadExecutor())
        .thenTry([this, alive, use = use(), requestId, changed](Futures::Try<Futures::Unit>&& result) {
            if (alive.expired())
                return;
            if (result.hasException()) {
                m_client.sendErrorStatus(requestId, result.exception());
                return;
            }
            Quillon::Annotation* current = *changed;
            if (!current) {
                m_client.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("The annotation is gone"));
                return;
            }
            QJsonObject object = serializeAnnotation(*current, true);
            object.insert(QStringLiteral("widget_type"), QStringLiteral("Annotation"));
            if (current->host())
                object.insert(QStringLiteral("parent_id"), QString::fromUtf8(current->host()->name()));
            m_client.sendJson(requestId, object);
        });
}

} // namespace Calloway
