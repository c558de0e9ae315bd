/*
 * Applies a change request to one element of the canvas. setElement finds the element, matches it
 * against the requested type and hands annotations, connectors and backgrounds to their own
 * setters, while widgets go on to setWidgetImpl. There the body is checked first, then parent,
 * common values and type-specific values are changed in that order between beginTransaction and
 * endTransaction, and the reply follows. The later steps cast the widget by the type they are
 * given and do not test it again, so they rely on the match made in setElement.
 */
#include "Calloway/models/WidgetTreeModel.h"

#include "Calloway/models/ModelHost.h"
#include "Calloway/rest/JsonParseHelpers.h"
#include "Calloway/rest/Request.h"
#include "Calloway/rest/TypeRegistry.h"
#include "Calloway/models/WidgetJson.h"
#include "Calloway/models/WidgetTreeModelTypes.h"

#include "client/DocumentConnection.h"
#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/Anchor.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/CanvasItem.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/VideoAsset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace Calloway {

namespace {

const QString sParentId = QStringLiteral("parent_id");

// A number for a message: the shortest text that reads back to the same double.
QString numberText(float value)
{
    char buffer[32] = {};
    // Seventeen significant digits are enough for every finite double, so the loop needs no more.
    // 0.5 is done at precision 1 and gives "0.5", while the float nearest to 0.1 is widened to a
    // double first and comes out as "0.10000000149011612".
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, double(value));
        if (std::strtod(buffer, nullptr) == double(value))
            break;
    }
    return QString::fromLatin1(buffer);
}

// The text of a key whose value is a string; other values leave the attribute as it is.
void setText(Korrin::Element& element, const char* attribute, const QVariantMap& body, const QString& key)
{
    const auto it = body.find(key);
    if (it == body.end() || it->type() != QVariant::String)
        return;
    // The attribute is looked up by its name at run time. An element that has none of that name is
    // left as it is, without an error.
    if (Ostrel::Attribute* target = element.attribute(attribute))
        target->set(it->toString());
}

// The depth that puts the widget above all its located siblings.
float raisedDepth(const Quillon::CanvasItem& item)
{
    const Ostrel::Node* parent = item.host();
    if (!parent)
        return 2.0f;
    // Starting at 1 makes 2 the lowest result, the same as for a widget without a parent. Depths
    // of 1, 3 and 4.5 give 5.5. The scan does not leave out the widget itself, so raising one that
    // is already on top lifts it by another 1.
    float highest = 1.0f;
    for (const Ostrel::Attribute* child : parent->attributes()) {
        if (const auto* sibling = dynamic_cast<const Quillon::CanvasItem*>(child))
            highest = std::max(highest, sibling->depth.value());
    }
    return 1.0f + highest;
}

} // namespace

// Each path out of here that refuses the request sends its own error status, and the setters it
// hands over to answer for themselves. Must run on the main thread.
void WidgetTreeModel::setElement(const Request& request, std::type_index elementType, const QString& elementId,
                                 const QVariantMap& parameters)
{
    FERROW_ASSERT_MAIN_THREAD();
    const int requestId = request.requestId;
    Korrin::Element* element = findElement(elementId);
    if (!element) {
        m_client.sendErrorStatus(requestId, GCI_NOT_FOUND,
                                 QStringLiteral("There is no node with ID %1 in the document").arg(elementId));
        return;
    }
    // No type test is needed before this call, as setAnnotation makes its own and refuses other
    // elements.
    if (elementType == sAnnotationType) {
        setAnnotation(requestId, *element, parameters);
        return;
    }
    if (elementType == sCanvasBackgroundType || elementType == sConnectorType) {
        // This test is what permits the static_casts below. Being a dynamic_cast, it also accepts
        // derived classes, unlike the widget comparison further down, which wants the exact type.
        const bool matches = elementType == sConnectorType ? dynamic_cast<Quillon::Connector*>(element) != nullptr
                                                           : dynamic_cast<Quillon::CanvasBackground*>(element) != nullptr;
        if (!matches) {
            m_client.sendErrorStatus(requestId, GCI_NOT_FOUND,
                                     QStringLiteral("Node with ID %1 is not a %2")
                                         .arg(elementId, elementType == sConnectorType
                                                             ? QStringLiteral("Quillon::Connector")
                                                             : QStringLiteral("Quillon::CanvasBackground")));
            return;
        }
        if (elementType == sConnectorType)
            setConnector(requestId, static_cast<Quillon::Connector&>(*element), parameters);
        else
            setCanvasBackground(requestId, static_cast<Quillon::CanvasBackground&>(*element), parameters);
        return;
    }
    auto* item = dynamic_cast<Quillon::CanvasItem*>(element);
    if (!item) {
        m_client.sendErrorStatus(requestId, GCI_NOT_FOUND, QStringLiteral("Node with ID %1 is not a widget").arg(elementId));
        return;
    }
    const std::type_index ownType(typeid(*item));
    // sAnyWidgetType accepts whatever widget was found; any other type must equal the widget's
    // own.
    if (elementType != sAnyWidgetType && elementType != ownType) {
        m_client.sendErrorStatus(requestId, GCI_NOT_FOUND,
                                 QStringLiteral("Widget %1 type is %2 not %3")
                                     .arg(elementId, widgetTypeStr(ownType), widgetTypeStr(elementType)));
        return;
    }
    // The requested type is passed on, not ownType. Under sAnyWidgetType the comparisons with
    // concrete types further down do not match, so just the common keys are applied.
    setWidgetImpl(requestId, *item, elementType, parameters);
}

// Returns the text of the refusal, or nothing when the change may go ahead. newParent is written
// only when the body names a parent, and code has a meaning only together with a refusal: it also
// holds GCI_NOT_FOUND after a check that passed.
std::optional<QString> WidgetTreeModel::checkWidgetChange(Quillon::CanvasItem& item, std::type_index type,
                                                          const QVariantMap& body, Quillon::CanvasItem*& newParent,
                                                          int& code) const
{
    const QString id = QString::fromUtf8(item.name());
    code = GCI_NOT_FOUND;
    if (body.contains(sParentId)) {
        const QString parentId = body.value(sParentId).toString();
        // An empty parent_id stands for the document root, so a widget can be moved to the top
        // without knowing the root's ID.
        Korrin::Element* parent = parentId.isEmpty() ? m_documentConnection->documentRoot() : findElement(parentId);
        if (!parent)
            return QStringLiteral("There is no node with ID %1 in the document").arg(parentId);
        newParent = dynamic_cast<Quillon::CanvasItem*>(parent);
        if (!newParent)
            return QStringLiteral("Node with ID %1 is not a widget").arg(parentId);
        // A widget under itself or under one of its own descendants would make the tree a cycle.
        if (newParent == &item || newParent->hasAncestor(&item)) {
            code = GCI_BAD_REQUEST;
            return QStringLiteral("Widget %1 cannot be placed inside itself").arg(id);
        }
    }
    return checkWidgetValues(item, type, body, code);
}

// Checks just the values that must refuse the whole request. Others that cannot be used, such as a
// location that does not parse, are left to setWidgetValues, which logs and skips them.
std::optional<QString> WidgetTreeModel::checkWidgetValues(const Quillon::CanvasItem& item, std::type_index type,
                                                          const QVariantMap& body, int& code)
{
    // NaN marks a depth that could not be read. It passes here and is skipped later with a trace.
    // A depth of exactly 1 is accepted, while 0.5 is refused with "Depth must be >= 1, got 0.5".
    const float depth = parseFloat(body, QStringLiteral("depth"), NAN);
    if (body.contains(QStringLiteral("depth")) && !std::isnan(depth) && depth < 1.0f) {
        code = GCI_BAD_REQUEST;
        return QStringLiteral("Depth must be >= %1, got %2").arg(numberText(1.0f), numberText(depth));
    }
    // The conflict needs both keys in the same body, with auto_text_color true. A text_color alone
    // is accepted even if the note now picks its colour automatically, since setting it turns that
    // off.
    if (type == sNoteWidgetType && body.contains(QStringLiteral("text_color")) &&
        parseBoolToOpt(body, QStringLiteral("auto_text_color")) == std::optional<bool>(true)) {
        code = GCI_CONFLICT;
        return QStringLiteral("Can't set color when text color selection is automatic");
    }
    if (type == sPdfWidgetType && body.contains(QStringLiteral("index"))) {
        const auto& pdf = static_cast<const Quillon::PDFAsset&>(item);
        // The current index is the fallback, so the test below looks at the value that
        // setTypeProperties would store.
        const float index = parseFloat(body, QStringLiteral("index"), pdf.index.value());
        if (index < 0) {
            code = GCI_BAD_REQUEST;
            return QStringLiteral("PDF index must be >= 0, got %1").arg(numberText(index));
        }
    }
    return std::nullopt;
}

// Runs the permission test, the checks, the changes and the reply in that order. Nothing is
// written to the widget before checkWidgetChange has passed.
void WidgetTreeModel::setWidgetImpl(int requestId, Quillon::CanvasItem& item, std::type_index type,
                                    const QVariantMap& body)
{
    const QByteArray id = item.name();
    if (m_documentConnection->isViewOnly()) {
        m_client.sendErrorStatus(requestId, GCI_FORBIDDEN, QStringLiteral("View-only users cannot modify widgets"));
        return;
    }
    // The whole request is checked before anything changes, so that a refused one changes nothing.
    Quillon::CanvasItem* newParent = nullptr;
    int code = GCI_OK;
    if (const auto refusal = checkWidgetChange(item, type, body, newParent, code)) {
        m_client.sendErrorStatus(requestId, FxErrorCodeEnum(code), *refusal);
        return;
    }

    // Opened before the reparenting so that the move and the new values belong to the same
    // transaction. An id of 0 means there is none to end here.
    const uint64_t transaction = m_documentConnection->beginTransaction();
    // Naming the present parent is not a move: the widget is then neither taken out nor added
    // again.
    if (newParent && newParent != item.host()) {
        if (!body.contains(QStringLiteral("location")))
            Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error,
                                    "Reparenting widget %s without location — coordinates will be interpreted relative "
                                    "to new parent",
                                    id.constData());
        // The widget leaves its old parent before it joins the new one. Its location is not
        // converted, so the same numbers are then read in the new parent's coordinates.
        item.removeHost();
        newParent->addAttribute(&item);
    }
    // Must come after the reparenting: auto_raise compares the widget with the children of its
    // host, which by now is the new parent.
    setWidgetValues(item, type, body);
    setTypeProperties(item, type, body);
    if (transaction != 0)
        m_documentConnection->endTransaction(transaction);
    notifySubscriberOnElement(requestId, item);
}

// Each key stands alone: a value that cannot be used is skipped and the others still apply. The
// type must be the widget's own or sAnyWidgetType, because the note part casts by it.
void WidgetTreeModel::setWidgetValues(Quillon::CanvasItem& item, std::type_index type, const QVariantMap& body)
{
    const QByteArray id = item.name();
    if (body.contains(QStringLiteral("location"))) {
        // NaN as the default for both coordinates shows when either is unreadable, and the
        // location is then left whole rather than half changed.
        const auto location = parseLocation(body, QStringLiteral("location"), {NAN, NAN});
        if (std::isnan(location.x) || std::isnan(location.y))
            Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error,
                                    "Ignoring invalid Location change request for node ID %s", id.constData());
        else
            item.location.set(location, Ostrel::Attribute::EXPLICIT);
    }
    if (body.contains(QStringLiteral("size"))) {
        auto size = parseSize(body, QStringLiteral("size"), {NAN, NAN});
        if (std::isnan(size.width) || std::isnan(size.height)) {
            Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "Ignoring invalid Size change request for node ID %s",
                                    id.constData());
        } else if (size.width <= 0 || size.height <= 0) {
            Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error,
                                    "Ignoring invalid size (zero/negative dimension) for widget");
        } else {
            const auto current = item.size.value();
            // Images and videos keep their present proportions. The test for positive dimensions
            // also avoids a division by zero for a widget that has no size yet; such a widget
            // takes the requested size as it is.
            if ((type == sImageWidgetType || type == sVideoWidgetType) && current.width > 0 && current.height > 0) {
                const float ratio = current.width / current.height;
                // The result is the largest size of the old proportions that fits in the requested
                // box. For a widget of 400 x 200 the ratio is 2: a request for 300 x 300 becomes
                // 300 x 150, and one for 600 x 100 becomes 200 x 100.
                if (size.width / size.height <= ratio)
                    size.height = size.width / ratio;
                else
                    size.width = ratio * size.height;
            }
            item.size.set(Zephrin::Vector2T<float>(size.width, size.height), Ostrel::Attribute::EXPLICIT);
        }
    }
    // A readable depth below 1 has already been refused by checkWidgetValues, so NaN is the one
    // case left to skip.
    if (body.contains(QStringLiteral("depth"))) {
        const float depth = parseFloat(body, QStringLiteral("depth"), NAN);
        if (std::isnan(depth))
            Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "Ignoring invalid Depth change request for node ID %s",
                                    id.constData());
        else
            item.depth.setValue(depth);
    }
    // Comes after depth and so wins when the body holds both keys.
    if (parseBool(body, QStringLiteral("auto_raise"), false))
        item.depth.setValue(raisedDepth(item));
    if (body.contains(QStringLiteral("scale"))) {
        const float scale = parseFloat(body, QStringLiteral("scale"), NAN);
        if (std::isnan(scale))
            Ferrow::Trace::traceMsg("Calloway", Ferrow::Trace::Error, "Ignoring invalid Scale change request for node ID %s",
                                    id.constData());
        else
            item.scale.setValue(scale);
    }
    // Only a boolean pins or unpins: "pinned": "true" must not unpin the widget.
    if (const auto pinned = parseBoolToOpt(body, QStringLiteral("pinned")))
        item.pinned.setValue(*pinned);
    if (type != sNoteWidgetType)
        return;
    auto& note = static_cast<Quillon::Note&>(item);
    setText(note, "text", body, QStringLiteral("text"));
    setText(note, "title", body, QStringLiteral("title"));
    if (body.contains(QStringLiteral("background_color")))
        note.backgroundColor.setValue(parseColor(body, QStringLiteral("background_color"),
                                                 colorText(note.backgroundColor.value()).toUtf8()));
    if (body.contains(QStringLiteral("text_color"))) {
        // A chosen colour and the automatic one exclude each other, so setting text_color also
        // switches the automatic choice off. When text_color is present, auto_text_color is not
        // read here.
        note.textColor.setValue(
            parseColor(body, QStringLiteral("text_color"), colorText(note.textColor.value()).toUtf8()));
        note.autoTextColor.setValue(false);
    } else if (const auto automatic = parseBoolToOpt(body, QStringLiteral("auto_text_color"))) {
        note.autoTextColor.setValue(*automatic);
    }
}

// Handles the keys that belong to one type or a few. A type without a branch here, sAnyWidgetType
// among them, leaves the widget unchanged.
void WidgetTreeModel::setTypeProperties(Quillon::CanvasItem& item, std::type_index type, const QVariantMap& body)
{
    // A note's own keys are set with the common ones (setWidgetValues).
    if (type == sBrowserWidgetType) {
        auto& browser = static_cast<Quillon::Browser&>(item);
        setText(browser, "source", body, QStringLiteral("url"));
        if (body.contains(QStringLiteral("transparent_mode")))
            browser.transparentMode.setValue(
                parseBool(body, QStringLiteral("transparent_mode"), browser.transparentMode.value()));
        if (body.contains(QStringLiteral("main_frame_scroll_offset")))
            browser.mainFrameScrollOffset.setValue(parseLocation(body, QStringLiteral("main_frame_scroll_offset"),
                                                                 browser.mainFrameScrollOffset.value()));
    } else if (type == sImageWidgetType || type == sPdfWidgetType || type == sVideoWidgetType) {
        // The three asset types share these texts. The index is read for PDFs only, and the
        // playback keys for videos only.
        setText(item, "title", body, QStringLiteral("title"));
        setText(item, "original-filename", body, QStringLiteral("original_filename"));
        if (type == sPdfWidgetType && body.contains(QStringLiteral("index"))) {
            auto& pdf = static_cast<Quillon::PDFAsset&>(item);
            pdf.index.setValue(parseFloat(body, QStringLiteral("index"), pdf.index.value()));
        }
        if (type == sVideoWidgetType)
            setVideoProperties(static_cast<Quillon::VideoAsset&>(item), body);
    } else if (type == sAnchorWidgetType) {
        auto& anchor = static_cast<Quillon::Anchor&>(item);
        setText(anchor, "anchor-name", body, QStringLiteral("anchor_name"));
        if (body.contains(QStringLiteral("anchor_index"))) {
            // The fraction is dropped, so 2.9 means place 2. The fallback of -1 fails the test
            // below, which leaves the order of the anchors alone when the value cannot be read.
            const float index = std::trunc(parseFloat(body, QStringLiteral("anchor_index"), -1.0f));
            if (index >= 0)
                setAnchorIndex(anchor.anchorId.value(), uint32_t(index));
        }
    } else if (type == sVideoInputWidgetType || type == sTableType) {
        setText(item, "title", body, QStringLiteral("title"));
    } else if (type == sIpVideoWidgetType) {
        setText(item, "title", body, QStringLiteral("title"));
        setText(item, "source", body, QStringLiteral("source"));
    } else if (type == sRdpWidgetType) {
        setText(item, "title", body, QStringLiteral("title"));
        // This body key is written with a hyphen, like the attribute, whereas original_filename
        // and anchor_name use an underscore in the body.
        setText(item, "connection-name", body, QStringLiteral("connection-name"));
    }
}

// A playback position is a pair: seekPosition and the server time at which it held. Whoever writes
// one must write the other, or the position worked out from them is wrong.
void WidgetTreeModel::setVideoProperties(Quillon::VideoAsset& video, const QVariantMap& body)
{
    // Read once, so that the computed position and the stored timestamp refer to the same moment.
    const Ferrow::TimeStamp now = m_client.currentServerTime();
    if (body.contains(QStringLiteral("playback_state"))) {
        const auto current = video.playbackState.value();
        const auto state = parsePlaybackState(body, QStringLiteral("playback_state"), current);
        // Pausing a playing video without naming a position must fix the place it has reached, so
        // that is computed from the old pair before the pair is overwritten. The lower bound of 0
        // keeps a negative result from being stored. With a playback_position in the body this is
        // skipped, as the block below sets the pair.
        if (state == Quillon::PlaybackState::Paused && current == Quillon::PlaybackState::Playing &&
            !body.contains(QStringLiteral("playback_position"))) {
            const float position = std::max(
                0.0f, playbackPosition(video.seekPosition.value(), video.seekTimestamp.value(), true, now));
            video.seekPosition.setValue(position);
            video.seekTimestamp.setValue(now);
        }
        video.playbackState.setValue(state);
    }
    // Applies whether the video is playing or paused, and takes the current server time as the
    // moment of the new position.
    if (body.contains(QStringLiteral("playback_position"))) {
        video.seekPosition.setValue(parseFloat(body, QStringLiteral("playback_position"), video.seekPosition.value()));
        video.seekTimestamp.setValue(now);
    }
    if (body.contains(QStringLiteral("muted")))
        video.muted.setValue(parseBool(body, QStringLiteral("muted"), video.muted.value()));
}

// Moves one anchor within the canvas's ordered list of anchor ids; an anchor's index is its place
// there. An index beyond the end is ignored rather than clamped.
void WidgetTreeModel::setAnchorIndex(int64_t anchorId, uint32_t index)
{
    Quillon::SharedCanvas* canvas = sharedCanvas();
    if (!canvas)
        return;
    std::vector<long> ids = canvas->anchorIds.values();
    if (index >= ids.size())
        return;
    // An id that is not in the list, or is already at the wanted place, ends here without a write
    // to the canvas.
    const auto found = std::find(ids.begin(), ids.end(), long(anchorId));
    if (found == ids.end() || size_t(found - ids.begin()) == index)
        return;
    // The id is copied before the erase, which makes the iterator invalid. Moving 7 to index 2 in
    // {7, 8, 9, 4} first leaves {8, 9, 4} and then gives {8, 9, 7, 4}. The index was below the old
    // size, so it is at most the new size and the insert stays in range; index 3 would put 7 at
    // the end.
    const long moved = *found;
    ids.erase(found);
    ids.insert(ids.begin() + index, moved);
    // The edits were made on a local list, so the canvas gets the new order in one replacement and
    // does not pass through a state where the anchor is missing.
    canvas->anchorIds.replaceAll(std::move(ids));
}

} // namespace Calloway
