/*
 * Copies a widget from a source canvas model into the canvas this model is connected to. The
 * source element is turned into its JSON map, the entries tied to its old place are taken out, and
 * the map goes to createWidgetImpl together with the element's type, so a clone is built from
 * parameters and not by copying the object. The checks come first, and a failed one sends a single
 * error status and returns before anything is created.
 */
#include "Calloway/models/WidgetTreeModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/Request.h"
#include "Calloway/models/WidgetJson.h"

#include "client/DocumentConnection.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/TimeStamp.h"
#include "quillon/elements/Anchor.h"
#include "quillon/elements/Asset.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasItem.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/VideoAsset.h"

#include <set>

namespace Calloway {

namespace {

// The match is on the exact type: an instance of a class derived from a listed one is refused
// unless that class is listed too.
bool isCloneable(std::type_index type)
{
    static const std::set<std::type_index> types{
        typeid(Quillon::Note),     typeid(Quillon::ImageAsset), typeid(Quillon::Browser), typeid(Quillon::VideoAsset),
        typeid(Quillon::PDFAsset), typeid(Quillon::Anchor),     typeid(Quillon::Table)};
    return types.count(type) > 0;
}

} // namespace

void WidgetTreeModel::cloneWidgetFromSource(const Request& request, const WidgetTreeModel& source,
                                            const QString& sourceWidgetId, const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    const int requestId = request.requestId;
    if (m_documentConnection->isViewOnly()) {
        m_client.sendErrorStatus(requestId, GCI_FORBIDDEN, QStringLiteral("View-only users cannot create elements"));
        return;
    }
    // The lookup goes to the source model, while the connection, the client and the root used
    // below belong to this one.
    const Korrin::Element* element = source.findElement(sourceWidgetId);
    if (!element) {
        m_client.sendErrorStatus(requestId, GCI_NOT_FOUND,
                                 QStringLiteral("Widget %1 not found in source canvas").arg(sourceWidgetId));
        return;
    }
    if (!dynamic_cast<const Quillon::CanvasItem*>(element)) {
        m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST, QStringLiteral("Source element is not a canvas widget"));
        return;
    }
    // Since elements are polymorphic, typeid gives the most derived class, and the same value
    // later tells createWidgetImpl what to build.
    const std::type_index type(typeid(*element));
    if (!isCloneable(type)) {
        m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST,
                                 QStringLiteral("Widget type %1 cannot be cloned").arg(widgetTypeStr(type)));
        return;
    }
    const WidgetJsonContext context{source.sharedCanvas(), Ferrow::TimeStamp::currentTime()};
    QVariantMap copy = serializeCanvasElement(*element, false, context).toVariantMap();
    // These entries describe the original: the type travels separately as type, and the parent is
    // the destination root.
    for (const char* key : {"id", "parent_id", "state", "widget_type"})
        copy.remove(QString::fromLatin1(key));
    // makeNote answers a text colour given along with automatic colouring with GCI_CONFLICT, so
    // the serialized colour has to go.
    if (copy.value(QStringLiteral("auto_text_color")) == QVariant(true))
        copy.remove(QStringLiteral("text_color"));
    const QString location = QStringLiteral("location");
    // Location is the one entry taken from the request; other parameters have no effect on the
    // copy.
    if (parameters.contains(location))
        copy.insert(location, parameters.value(location));
    if (const auto* asset = dynamic_cast<const Quillon::Asset*>(element)) {
        // The copy takes the stored file of the source's asset, never a path from the request.
        const QString path = asset->source.localPath.value();
        if (path.isEmpty()) {
            m_client.sendErrorStatus(requestId, GCI_BAD_REQUEST,
                                     QStringLiteral("Source asset file is not available locally for cloning"));
            return;
        }
        copy.insert(QStringLiteral("source"), path);
    }
    auto* root = dynamic_cast<Quillon::CanvasItem*>(m_documentConnection->documentRoot());
    if (!root) {
        m_client.sendErrorStatus(requestId, GCI_INTERNAL_SERVER_ERROR,
                                 QStringLiteral("Destination canvas root is not a valid widget parent"));
        return;
    }
    replyWithElement(requestId, createWidgetImpl(type, copy, *root));
}

} // namespace Calloway
