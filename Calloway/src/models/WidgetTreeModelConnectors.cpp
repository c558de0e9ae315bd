/*
 * Creates connectors between two widgets and changes existing ones on behalf of a request. Both
 * paths read each end of the line through readConnectorEnd into a ConnectorEnd, and no node is
 * made or written until both ends have passed. Creation fills a new Connector directly and adds it
 * to the canvas's connector container, while a change writes just the members that were given,
 * through a node transaction. The answer is sent later from a continuation on the main thread,
 * which looks up the connector and the model again through weak pointers because either may be
 * gone by then.
 */
#include "Calloway/models/WidgetTreeModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/JsonParseHelpers.h"
#include "Calloway/rest/Request.h"
#include "Calloway/models/WidgetJson.h"

#include "client/DocumentConnection.h"
#include "client/NodeTransaction.h"
#include "ostrel/AttributeLocation2f.h"
#include "ostrel/WeakNodePtrT.h"
#include "quillon/documents/ConnectorContainer.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/CanvasItem.h"
#include "quillon/elements/Connector.h"
#include "quillon/values/ConnectorNames.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

namespace Calloway {

namespace {

using LineTip = Quillon::Connector::LineTip;
using Location = Zephrin::Vector2T<float>;

// The two end names serve both as request keys and as text in refusals, and readConnectorEnd
// compares its end argument with sSrc to choose a message.
const QString sSrc = QStringLiteral("src");
const QString sDst = QStringLiteral("dst");
const QString sId = QStringLiteral("id");
const QString sRelLocation = QStringLiteral("rel_location");
const QString sAutoLocation = QStringLiteral("auto_location");
const QString sTip = QStringLiteral("tip");
const QString sLineWidth = QStringLiteral("line_width");
const QString sLineColor = QStringLiteral("line_color");

// A refusal: the status and the message the request is answered with.
struct Refusal {
    FxErrorCodeEnum code;
    QString message;
};

// The tip under key, the default when the key is absent, or the refusal's text for any other text.
std::variant<LineTip, QString> parseLineTip(const QVariantMap& parameters, const QString& key, LineTip defaultTip)
{
    const auto it = parameters.constFind(key);
    // Only a missing key gives the default. A key that is present with a null value becomes empty
    // text and goes through the lookup like any other text.
    if (it == parameters.constEnd())
        return defaultTip;
    const QString text = it->toString();
    const Ostrel::EnumNames::Lookup tip = Quillon::lineTips().valueOf(text.toUtf8());
    if (tip.found)
        return LineTip(tip.value);
    // The QString alternative of the variant means failure; callers test for it before taking the
    // LineTip.
    return QStringLiteral("Unsupported %1 value: %2").arg(key, text);
}

// A point of the widget's outline in its normalised coordinates: inside the unit square with at least
// one coordinate on an edge (1 within a relative tolerance of 1/100000).
bool validateConnectorRelLocation(const Location& location)
{
    // The lower edge has no tolerance: within the unit square only 0 itself passes the first test.
    // Near 1 the distance is scaled up, so 0.999995 gives about 0.5, which is below v, and passes,
    // while 0.9999 gives about 10 and fails.
    const auto onEdge = [](float v) {
        return v * 100000.0f <= 0.0f || std::fabs(v - 1.0f) * 100000.0f <= std::min(v, 1.0f);
    };
    // Written as a negated conjunction so that NaN, which fails every comparison, is refused. A
    // value slightly above 1 is refused here as well, so the tolerance in onEdge works only from
    // below.
    if (!(location.x >= 0.0f && location.x <= 1.0f && location.y >= 0.0f && location.y <= 1.0f))
        return false;
    // For example (0.5, 0) lies on an edge and is accepted, while (0.5, 0.5) is inside the widget
    // and is not.
    return onEdge(location.x) || onEdge(location.y);
}

// Only located widgets carry connector ends; the canvas root is located but cannot.
bool validateConnectorTargetWidget(const Korrin::Element* element)
{
    // A null element gives false too, since dynamic_cast of a null pointer is null.
    return dynamic_cast<const Quillon::CanvasItem*>(element) && !dynamic_cast<const Quillon::SharedCanvas*>(element);
}

// One end of a connector as a request gives it; an unset member is not to be written.
struct ConnectorEnd {
    // After a successful read for creation all four members are set, which createConnector relies
    // on when it dereferences them. After a read for a change, the unset ones tell
    // writeConnectorEnd to leave the attribute alone.
    std::optional<QString> id;
    std::optional<Location> relLocation;
    std::optional<bool> autoLocation;
    std::optional<LineTip> tip;
};

// Reads one end's object. Creating, every member gets its default and the id is mandatory; changing,
// only the members present are read, with the connector's current location as the default.
std::optional<Refusal> readConnectorEnd(const WidgetTreeModel& model, const QVariantMap& object, const QString& end,
                                        bool creating, const Location& currentLocation, LineTip defaultTip,
                                        ConnectorEnd& read)
{
    // An id that is present is checked in both modes, so a change cannot attach an end to a
    // missing widget or to the canvas root.
    if (object.contains(sId)) {
        const QString id = object.value(sId).toString();
        Korrin::Element* element = model.findElement(id);
        if (!element)
            return Refusal{GCI_BAD_REQUEST, QStringLiteral("Widget with id %1 does not exist").arg(id)};
        if (!validateConnectorTargetWidget(element))
            return Refusal{GCI_BAD_REQUEST, QStringLiteral("Widget with id %1 does not support connectors").arg(id)};
        read.id = id;
    } else if (creating) {
        return Refusal{GCI_BAD_REQUEST, end == sSrc ? QStringLiteral("id of the source widget is mandatory")
                                                    : QStringLiteral("id of the destination widget is mandatory")};
    }
    // On creation the fallback passed in is (0, 0), a corner of the outline, so it satisfies the
    // check below.
    if (creating || object.contains(sRelLocation)) {
        const Location location = parseLocation(object, sRelLocation, currentLocation);
        if (!validateConnectorRelLocation(location))
            return Refusal{GCI_BAD_REQUEST, QStringLiteral("%1 rel_location has invalid value").arg(end)};
        // Members are filled as they are checked, so read may be partly set when a later member is
        // refused; both callers then return without using it.
        read.relLocation = location;
    }
    // The fallback is true in both modes; unlike location and tip, no current value is passed in
    // for it.
    if (creating || object.contains(sAutoLocation))
        read.autoLocation = parseBool(object, sAutoLocation, true);
    if (creating || object.contains(sTip)) {
        const auto tip = parseLineTip(object, sTip, defaultTip);
        if (const auto* refusal = std::get_if<QString>(&tip))
            return Refusal{GCI_BAD_REQUEST, *refusal};
        read.tip = std::get<LineTip>(tip);
    }
    return std::nullopt;
}

// Writes the end's members that were read, in the order id, automatic location, location, tip.
void writeConnectorEnd(Korrin::NodeTransaction& transaction, const ConnectorEnd& end, Ostrel::AttributeT<QString>& id,
                       Ostrel::AttributeT<bool>& autoLocation, Ostrel::AttributeLocation2f& relLocation,
                       Ostrel::AttributeT<LineTip>& tip)
{
    if (end.id)
        transaction.setAttributeValue(id, *end.id);
    if (end.autoLocation)
        transaction.setAttributeValue(autoLocation, *end.autoLocation);
    // The location goes through setAttributeValueImpl, which here takes its value from another
    // attribute, so a temporary one without a parent carries it for the length of the call.
    if (end.relLocation) {
        Ostrel::AttributeLocation2f carrier(nullptr, QByteArray());
        carrier = *end.relLocation;
        transaction.setAttributeValueImpl(relLocation, carrier);
    }
    if (end.tip)
        transaction.setAttributeValue(tip, *end.tip);
}

} // namespace

void WidgetTreeModel::createConnector(const Request& request, const QVariantMap& parameters)
{
    const int requestId = request.requestId;
    const auto refuse = [&](FxErrorCodeEnum code, const QString& message) {
        m_client.sendErrorStatus(requestId, code, message);
    };
    // A missing canvas, container or connection all end as a null connection, so one test below
    // covers the three cases.
    Quillon::SharedCanvas* canvas = sharedCanvas();
    Quillon::ConnectorContainer* container = canvas ? canvas->connectors() : nullptr;
    const std::shared_ptr<Korrin::DocumentConnection> connection =
        container ? container->documentConnection() : nullptr;
    if (!connection)
        return refuse(GCI_INTERNAL_SERVER_ERROR, QStringLiteral("Can't find connectors node"));

    // Both ends are checked whole, the source first, before anything is made.
    ConnectorEnd ends[2];
    // Index 0 is the source and index 1 the destination in all three arrays. By default the line
    // starts plain and ends in a filled triangle.
    const QString names[2] = {sSrc, sDst};
    const LineTip defaultTips[2] = {LineTip::None, LineTip::SolidEquilateralTriangle};
    for (int i = 0; i < 2; ++i) {
        if (!parameters.contains(names[i]))
            return refuse(GCI_BAD_REQUEST, QStringLiteral("%1 parameter is mandatory").arg(names[i]));
        // A value that is not an object turns into an empty map, which is then refused because its
        // id is missing.
        if (const auto refusal = readConnectorEnd(*this, parameters.value(names[i]).toMap(), names[i], true,
                                                  Location(0.0f, 0.0f), defaultTips[i], ends[i]))
            return refuse(refusal->code, refusal->message);
    }
    // The remaining parameters are parsed before the connector is allocated, so leaving the
    // function here would leave no node behind.
    const float lineWidth = parseFloat(parameters, sLineWidth, 1.0f);
    const Ferrow::ColorPMA lineColor = parseColor(parameters, sLineColor, QByteArrayLiteral("#FFFFFF"));

    auto* connector = new Quillon::Connector();
    connector->initName();
    // The optionals can be dereferenced because readConnectorEnd, called with creating set to
    // true, either fills every member or refuses.
    connector->src.setValue(*ends[0].id);
    connector->srcRelLocation = *ends[0].relLocation;
    connector->srcAutoLocation.setValue(*ends[0].autoLocation);
    connector->srcTip.setValue(*ends[0].tip);
    connector->dst.setValue(*ends[1].id);
    connector->dstRelLocation = *ends[1].relLocation;
    connector->dstAutoLocation.setValue(*ends[1].autoLocation);
    connector->dstTip.setValue(*ends[1].tip);
    connector->lineWidth.setValue(lineWidth);
    connector->lineColor.setValue(lineColor);
    // The lambda limits the life of the transaction: it is destroyed on return, before the
    // continuation is attached to the future.
    Futures::Future<Futures::Unit> committed = [&] {
        Korrin::NodeTransaction transaction(*connection);
        // The connector joins the local container first, then its addition under that parent is
        // recorded for the server.
        container->addAttribute(connector);
        transaction.addNode(*connector, *container);
        return transaction.commit();
    }();
    // Both are weak because the answer may come after the model has been destroyed or the
    // connector deleted.
    const std::weak_ptr<Ostrel::Node> alive = sharedPtr();
    const Ostrel::WeakNodePtrT<Quillon::Connector> created(connector);
    // The continuation touches nodes and m_client, so it is moved to the main thread.
    std::move(committed)
        .via(m_client.mainThreadExecutor())
        .thenTry([this, alive, use = use(), requestId, created](Futures::Try<Futures::Unit>&& result) {
            // Null if the connector was deleted in the meantime. Deleting null does nothing, and
            // in the accepted case the null leads to GCI_NOT_FOUND.
            Quillon::Connector* current = *created;
            if (result.hasException()) {
                // The server did not take the connector: it leaves the canvas copy again.
                delete current;
                // Removing the refused connector does not depend on the model, but answering does,
                // since m_client is reached through this.
                if (!alive.expired())
                    m_client.sendErrorStatus(requestId, result.exception());
                return;
            }
            if (alive.expired())
                return;
            if (current)
                notifySubscriberOnElement(requestId, *current);
            else
                m_client.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("The new connector is gone"));
        });
}

// Changes what the parameters name and keeps the rest: a map holding src with just a tip writes
// the source tip and nothing else. Both ends are read before the transaction starts, so a bad
// destination also keeps a valid source change from being written.
void WidgetTreeModel::setConnector(int requestId, Quillon::Connector& connector, const QVariantMap& parameters)
{
    ConnectorEnd ends[2];
    const QString names[2] = {sSrc, sDst};
    // The present values are handed to the parsers as fallbacks.
    const Location current[2] = {connector.srcRelLocation.value(), connector.dstRelLocation.value()};
    const LineTip currentTips[2] = {connector.srcTip.value(), connector.dstTip.value()};
    for (int i = 0; i < 2; ++i) {
        // A skipped end keeps an empty ConnectorEnd, for which writeConnectorEnd writes nothing.
        if (!parameters.contains(names[i]))
            continue;
        if (const auto refusal = readConnectorEnd(*this, parameters.value(names[i]).toMap(), names[i], false,
                                                  current[i], currentTips[i], ends[i])) {
            m_client.sendErrorStatus(requestId, refusal->code, refusal->message);
            return;
        }
    }
    std::optional<Ferrow::ColorPMA> lineColor;
    // parseColor takes its fallback as text, so the current colour is first turned into its text
    // form.
    if (parameters.contains(sLineColor))
        lineColor = parseColor(parameters, sLineColor, colorText(connector.lineColor.value()).toUtf8());
    std::optional<float> lineWidth;
    if (parameters.contains(sLineWidth))
        lineWidth = parseFloat(parameters, sLineWidth, connector.lineWidth.value());

    const std::shared_ptr<Korrin::DocumentConnection> connection = connector.documentConnection();
    Futures::Future<Futures::Unit> committed = [&] {
        // A failed future instead of an early return sends this case through the same error answer
        // as a failed commit.
        if (!connection)
            return Futures::makeFuture<Futures::Unit>(std::runtime_error("Connector is not in a connected document"));
        // One transaction holds all the writes, so both ends, colour and width are committed
        // together.
        Korrin::NodeTransaction transaction(*connection);
        writeConnectorEnd(transaction, ends[0], connector.src, connector.srcAutoLocation, connector.srcRelLocation,
                          connector.srcTip);
        writeConnectorEnd(transaction, ends[1], connector.dst, connector.dstAutoLocation, connector.dstRelLocation,
                          connector.dstTip);
        if (lineColor)
            transaction.setAttributeValue(connector.lineColor, *lineColor);
        if (lineWidth)
            transaction.setAttributeValue(connector.lineWidth, *lineWidth);
        return transaction.commit();
    }();
    const std::weak_ptr<Ostrel::Node> alive = sharedPtr();
    const Ostrel::WeakNodePtrT<Quillon::Connector> changed(&connector);
    std::move(committed)
        .via(m_client.mainThreadExecutor())
        .thenTry([this, alive, use = use(), requestId, changed](Futures::Try<Futures::Unit>&& result) {
            if (alive.expired())
                return;
            // Nothing is deleted on failure, unlike in createConnector, because the connector
            // existed before the request.
            if (result.hasException()) {
                m_client.sendErrorStatus(requestId, result.exception());
                return;
            }
            if (Quillon::Connector* current = *changed)
                notifySubscriberOnElement(requestId, *current);
            else
                m_client.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("The connector is gone"));
        });
}

} // namespace Calloway
