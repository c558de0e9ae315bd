#pragma once

#include "ferrow/ColorPMA.h"
#include "ferrow/TimeStamp.h"
#include "glenmar/BezierNode.h"
#include "zephrin/SizeT.h"
#include "zephrin/Vector2T.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <typeindex>
#include <vector>

namespace Korrin {
class Element;
}

namespace Quillon {
class Annotation;
class Note;
class SharedCanvas;
} // namespace Quillon

namespace Calloway {

class CompactJsonWriter;

// What a widget's JSON form reads beyond the element itself: the canvas root (anchor order) and the
// time at which a playing video's position is taken.
struct WidgetJsonContext {
    const Quillon::SharedCanvas* canvas = nullptr;
    Ferrow::TimeStamp now;
};

// The one JSON object of a widget: the keys of every widget, those of a located widget and those of its
// kind; "annotations" only when asked for.
QJsonObject serializeCanvasElement(const Korrin::Element& element, bool includeAnnotations,
                                   const WidgetJsonContext& context);
// The same object with hostId for its host's id, for an element kept outside the tree it stands for.
QJsonObject serializeCanvasElement(const Korrin::Element& element, bool includeAnnotations,
                                   const WidgetJsonContext& context, const QString& hostId);
// serializeCanvasElement's object as text, byte for byte as Qt's compact form writes it; a plain note
// without annotations is written key by key, without building the object.
void writeCanvasElement(CompactJsonWriter& json, const Korrin::Element& element, bool includeAnnotations,
                        const WidgetJsonContext& context);
// The same text with hostId for its host's id.
void writeCanvasElement(CompactJsonWriter& json, const Korrin::Element& element, bool includeAnnotations,
                        const WidgetJsonContext& context, const QString& hostId);
// The values a plain note's widget text is written from, as the note holds them.
struct NoteWidgetValues {
    bool autoTextColor = true;
    Ferrow::ColorPMA backgroundColor;
    float depth = 0.0f;
    QString id;
    Zephrin::Vector2T<float> location;
    bool pinned = false;
    float scale = 1.0f;
    Zephrin::SizeT<float> size;
    QString text;
    Ferrow::ColorPMA textColor;
    QString title;
    QString widgetType;
};

// writeCanvasElement's text of a plain note without annotations, with hostId for its host's id.
void writeNoteWidget(CompactJsonWriter& json, const Quillon::Note& note, const QString& hostId);
// The same text from the note's values.
void writeNoteWidget(CompactJsonWriter& json, const NoteWidgetValues& note, const QString& hostId);
// The object that tells subscribers a widget is gone.
QJsonObject serializeDeletedWidget(std::type_index type, const QString& id);
// The type string of an exact class; a class without its own string gets its name without "Quillon::".
QString widgetTypeStr(std::type_index type);

QJsonObject serializeAnnotation(const Quillon::Annotation& annotation, bool withPoints);
// Base64 of the points' 36-byte records, in list order.
QString serializeAnnotationPoints(const std::vector<Glenmar::BezierNode>& points);
QString serializeAnnotationPoint(const Glenmar::BezierNode& point);
// The points of a Base64 text of whole 36-byte records, copied unchanged; none when the decoded bytes
// are not whole records or the text is not strict Base64.
std::vector<Glenmar::BezierNode> decodeAnnotationPoints(const QString& text);

// The straight colour's text: red, green and blue divided by a non-zero alpha.
QString colorText(const Ferrow::ColorPMA& color);
// The canvas's four preset lists as colour texts.
QJsonValue colorPresets(const Quillon::SharedCanvas& canvas);
// The anchor's position in the canvas's anchor order; -1 when it is not there or there is no canvas.
int32_t getAnchorIndex(const Quillon::SharedCanvas* canvas, int64_t anchorId);
// A playing video's position at now: the seek position plus the whole milliseconds since the seek.
float playbackPosition(float seekPosition, Ferrow::TimeStamp seekTimestamp, bool playing, Ferrow::TimeStamp now);

} // namespace Calloway
