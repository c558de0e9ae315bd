#include "Calloway/models/WidgetJson.h"

#include "Calloway/models/WidgetTreeModelTypes.h"
#include "Calloway/rest/CompactJsonWriter.h"

#include "ferrow/Color.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/documents/VideoOutputAnchor.h"
#include "quillon/elements/Anchor.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Asset.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/CanvasItem.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/IPVideoStream.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/RdpConnection.h"
#include "quillon/elements/ScreenShareStream.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/TableCell.h"
#include "quillon/elements/VideoAsset.h"
#include "quillon/values/CanvasBackgroundNames.h"
#include "quillon/values/ConnectorNames.h"

#include <QByteArray>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Calloway {

namespace {

QString idOf(const Ostrel::Attribute& node)
{
    return QString::fromUtf8(node.name());
}

QJsonObject point(const Zephrin::Vector2T<float>& v)
{
    return QJsonObject{{QStringLiteral("x"), double(v.x)}, {QStringLiteral("y"), double(v.y)}};
}

QJsonObject sizeObject(const Zephrin::SizeT<float>& v)
{
    return QJsonObject{{QStringLiteral("width"), double(v.width)}, {QStringLiteral("height"), double(v.height)}};
}

// The name of an enumeration value, or its number as text.
QString enumName(const Ostrel::EnumNames& names, int32_t value)
{
    const QByteArray name = names.nameOf(value);
    return name.isEmpty() ? QString::number(value) : QString::fromLatin1(name);
}

void serializeAssetHash(const Quillon::AssetFile& file, QJsonObject& object)
{
    object.insert(QStringLiteral("hash"), file.localPath.value().isEmpty() ? QString() : file.publicHashHex());
}

void serializeAssetProperties(const Quillon::Asset& asset, QJsonObject& object)
{
    object.insert(QStringLiteral("title"), asset.title.value());
    object.insert(QStringLiteral("original_filename"), asset.originalFilename.value());
    serializeAssetHash(asset.source, object);
}

void serializeCanvasItemProperties(const Quillon::CanvasItem& item, QJsonObject& object)
{
    object.insert(QStringLiteral("size"), sizeObject(item.size.value()));
    object.insert(QStringLiteral("scale"), double(item.scale.value()));
    object.insert(QStringLiteral("pinned"), item.pinned.value());
    object.insert(QStringLiteral("location"), point(item.location.value()));
    object.insert(QStringLiteral("depth"), double(item.depth.value()));
}

void serializeAnnotations(const Quillon::CanvasItem& item, QJsonObject& object)
{
    QJsonArray annotations;
    for (const Ostrel::Attribute* child : item.attributes()) {
        if (const auto* annotation = dynamic_cast<const Quillon::Annotation*>(child))
            annotations.append(serializeAnnotation(*annotation, true));
    }
    object.insert(QStringLiteral("annotations"), annotations);
}

// A note's text with every carriage return a line feed.
QString noteText(const Quillon::Note& note)
{
    return QString(note.text.value()).replace(QChar(13), QChar(10));
}

void serializeNoteWidgetProperties(const Quillon::Note& note, QJsonObject& object)
{
    object.insert(QStringLiteral("text"), noteText(note));
    object.insert(QStringLiteral("background_color"), colorText(note.backgroundColor.value()));
    object.insert(QStringLiteral("title"), note.title.value());
    object.insert(QStringLiteral("text_color"), colorText(note.textColor.value()));
    object.insert(QStringLiteral("auto_text_color"), note.autoTextColor.value());
}

void serializeBrowserWidgetProperties(const Quillon::Browser& browser, QJsonObject& object)
{
    object.insert(QStringLiteral("url"), browser.source.value());
    object.insert(QStringLiteral("title"), browser.title.value());
    object.insert(QStringLiteral("transparent_mode"), browser.transparentMode.value());
    object.insert(QStringLiteral("main_frame_scroll_offset"), point(browser.mainFrameScrollOffset.value()));
}

QString playbackStateName(Quillon::PlaybackState state)
{
    switch (state) {
    case Quillon::PlaybackState::Stopped:
        return QStringLiteral("STOPPED");
    case Quillon::PlaybackState::Playing:
        return QStringLiteral("PLAYING");
    case Quillon::PlaybackState::Paused:
        return QStringLiteral("PAUSED");
    }
    return QStringLiteral("UNKNOWN");
}

void serializeVideoWidgetProperties(const Quillon::VideoAsset& video, const WidgetJsonContext& context,
                                    QJsonObject& object)
{
    serializeAssetProperties(video, object);
    object.insert(QStringLiteral("muted"), video.muted.value());
    object.insert(QStringLiteral("duration"), double(video.duration.value()));
    const Quillon::PlaybackState state = video.playbackState.value();
    object.insert(QStringLiteral("playback_state"), playbackStateName(state));
    object.insert(QStringLiteral("playback_position"),
                  double(playbackPosition(video.seekPosition.value(), video.seekTimestamp.value(),
                                          state == Quillon::PlaybackState::Playing, context.now)));
}

void serializePdfWidgetProperties(const Quillon::PDFAsset& pdf, QJsonObject& object)
{
    serializeAssetProperties(pdf, object);
    object.insert(QStringLiteral("index"), double(pdf.index.value()));
}

void serializeAnchorProperties(const Quillon::Anchor& anchor, const WidgetJsonContext& context, QJsonObject& object)
{
    object.insert(QStringLiteral("anchor_name"), anchor.anchorName.value());
    object.insert(QStringLiteral("anchor_index"), getAnchorIndex(context.canvas, anchor.anchorId.value()));
}

void serializeVideoInputProperties(const Quillon::VideoStream& stream, QJsonObject& object)
{
    object.insert(QStringLiteral("source"), stream.source.value());
    object.insert(QStringLiteral("host-id"), stream.hostSite.value());
    object.insert(QStringLiteral("title"), stream.title.value());
}

void serializeRdpConnectionProperties(const Quillon::RdpConnection& rdp, QJsonObject& object)
{
    object.insert(QStringLiteral("connection-name"), rdp.connectionName.value());
    object.insert(QStringLiteral("host-id"), rdp.hostSite.value());
    object.insert(QStringLiteral("content-id"), rdp.contentId.value());
    object.insert(QStringLiteral("title"), rdp.title.value());
}

void serializeCanvasBackgroundProperties(const Quillon::CanvasBackground& background, QJsonObject& object)
{
    using Type = Quillon::CanvasBackground::Type;
    switch (background.backgroundType.value()) {
    case Type::Solid:
        object.insert(QStringLiteral("type"), QStringLiteral("solid_color"));
        break;
    case Type::Image:
        object.insert(QStringLiteral("type"), QStringLiteral("image"));
        break;
    case Type::Effect01:
        object.insert(QStringLiteral("type"), QStringLiteral("haze"));
        break;
    }
    object.insert(QStringLiteral("background_color"), colorText(background.backgroundColor.value()));
    QJsonObject image;
    serializeAssetHash(background.backgroundImage, image);
    const QByteArray fit = Quillon::backgroundImageFitTypes().nameOf(int32_t(background.backgroundImageSize.value()));
    if (!fit.isEmpty())
        image.insert(QStringLiteral("fit"), QString::fromLatin1(fit));
    object.insert(QStringLiteral("image"), image);
    object.insert(QStringLiteral("grid"),
                  QJsonObject{{QStringLiteral("visible"), background.gridVisible.value()},
                              {QStringLiteral("color"), colorText(background.gridColor.value())}});
    object.insert(QStringLiteral("haze"),
                  QJsonObject{{QStringLiteral("color1"), colorText(background.effect01Color1.value())},
                              {QStringLiteral("color2"), colorText(background.effect01Color2.value())},
                              {QStringLiteral("speed"), double(background.effect01Speed.value())},
                              {QStringLiteral("scale"), double(background.effect01Scale.value())}});
}

QJsonObject connectorEnd(const QString& id, const Zephrin::Vector2T<float>& location, bool autoLocation,
                         Quillon::LineTip tip)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("rel_location"), point(location)},
                       {QStringLiteral("auto_location"), autoLocation},
                       {QStringLiteral("tip"), enumName(Quillon::lineTips(), int32_t(tip))}};
}

void serializeConnectorProperties(const Quillon::Connector& connector, QJsonObject& object)
{
    object.insert(QStringLiteral("id"), idOf(connector));
    object.insert(QStringLiteral("type"), enumName(Quillon::connectorTypes(), int32_t(connector.connectorType.value())));
    object.insert(QStringLiteral("line_width"), double(connector.lineWidth.value()));
    object.insert(QStringLiteral("line_color"), colorText(connector.lineColor.value()));
    object.insert(QStringLiteral("src"), connectorEnd(connector.src.value(), connector.srcRelLocation.value(),
                                                      connector.srcAutoLocation.value(), connector.srcTip.value()));
    object.insert(QStringLiteral("dst"), connectorEnd(connector.dst.value(), connector.dstRelLocation.value(),
                                                      connector.dstAutoLocation.value(), connector.dstTip.value()));
}

template <class T>
const T* as(const Korrin::Element& element)
{
    return dynamic_cast<const T*>(&element);
}

// The group of the first class the element is (a subclass before its base).
void serializeKindProperties(const Korrin::Element& element, const WidgetJsonContext& context, QJsonObject& object)
{
    if (const auto* note = as<Quillon::Note>(element))
        return serializeNoteWidgetProperties(*note, object);
    if (const auto* image = as<Quillon::ImageAsset>(element))
        return serializeAssetProperties(*image, object);
    if (const auto* browser = as<Quillon::Browser>(element))
        return serializeBrowserWidgetProperties(*browser, object);
    if (const auto* video = as<Quillon::VideoAsset>(element))
        return serializeVideoWidgetProperties(*video, context, object);
    if (const auto* pdf = as<Quillon::PDFAsset>(element))
        return serializePdfWidgetProperties(*pdf, object);
    if (const auto* anchor = as<Quillon::Anchor>(element))
        return serializeAnchorProperties(*anchor, context, object);
    if (const auto* cell = as<Quillon::TableCell>(element)) {
        object.insert(QStringLiteral("column"), cell->cellIndex.value().x);
        object.insert(QStringLiteral("row"), cell->cellIndex.value().y);
        return;
    }
    if (const auto* table = as<Quillon::Table>(element)) {
        object.insert(QStringLiteral("title"), table->title.value());
        const Zephrin::SizeT<int> grid = table->gridSize.value();
        object.insert(QStringLiteral("grid_size"),
                      QJsonObject{{QStringLiteral("columns"), grid.width}, {QStringLiteral("rows"), grid.height}});
        return;
    }
    if (const auto* output = as<Quillon::VideoOutputAnchor>(element)) {
        object.insert(QStringLiteral("title"), output->title.value());
        return;
    }
    if (const auto* ipVideo = as<Quillon::IPVideoStream>(element))
        return serializeVideoInputProperties(*ipVideo, object);
    if (const auto* rdp = as<Quillon::RdpConnection>(element))
        return serializeRdpConnectionProperties(*rdp, object);
    if (const auto* asset = as<Quillon::Asset>(element))
        return serializeAssetProperties(*asset, object);
    if (const auto* input = as<Quillon::ScreenShareStream>(element))
        return serializeVideoInputProperties(*input, object);
    if (const auto* background = as<Quillon::CanvasBackground>(element))
        return serializeCanvasBackgroundProperties(*background, object);
    if (const auto* connector = as<Quillon::Connector>(element))
        return serializeConnectorProperties(*connector, object);
}

QString parentId(const Ostrel::Attribute& node)
{
    return node.host() ? idOf(*node.host()) : QString();
}

} // namespace

void writeNoteWidget(CompactJsonWriter& json, const Quillon::Note& note, const QString& hostId)
{
    NoteWidgetValues values;
    values.autoTextColor = note.autoTextColor.value();
    values.backgroundColor = note.backgroundColor.value();
    values.depth = note.depth.value();
    values.id = idOf(note);
    values.location = note.location.value();
    values.pinned = note.pinned.value();
    values.scale = note.scale.value();
    values.size = note.size.value();
    values.text = note.text.value();
    values.textColor = note.textColor.value();
    values.title = note.title.value();
    values.widgetType = widgetTypeStr(typeid(note));
    writeNoteWidget(json, values, hostId);
}

void writeNoteWidget(CompactJsonWriter& json, const NoteWidgetValues& note, const QString& hostId)
{
    // The keys in the object's order; each key's text carries the punctuation before it.
    json.field("{\"auto_text_color\":", note.autoTextColor);
    json.field(",\"background_color\":", colorText(note.backgroundColor));
    json.field(",\"depth\":", double(note.depth));
    json.field(",\"id\":", note.id);
    json.field(",\"location\":{\"x\":", double(note.location.x));
    json.field(",\"y\":", double(note.location.y));
    json.field("},\"parent_id\":", hostId);
    json.field(",\"pinned\":", note.pinned);
    json.field(",\"scale\":", double(note.scale));
    json.field(",\"size\":{\"height\":", double(note.size.height));
    json.field(",\"width\":", double(note.size.width));
    json.field("},\"state\":\"normal\",\"text\":", QString(note.text).replace(QChar(13), QChar(10)));
    json.field(",\"text_color\":", colorText(note.textColor));
    json.field(",\"title\":", note.title);
    json.field(",\"widget_type\":", note.widgetType);
    json.literal("}");
}

namespace {

// A channel as its byte, rounded and clamped; NaN gives 0.
int channelByte(float channel)
{
    if (std::isnan(channel))
        return 0;
    return int(std::clamp(std::lround(channel * 255.0f), 0L, 255L));
}

} // namespace

QString colorText(const Ferrow::ColorPMA& color)
{
    // "#rrggbbaa" in lower-case hex, written digit by digit: this runs for every colour of every widget.
    static constexpr char kDigits[] = "0123456789abcdef";
    const Ferrow::Color straight = color.toStraight();
    const int bytes[4] = {channelByte(straight.r), channelByte(straight.g), channelByte(straight.b),
                          channelByte(straight.a)};
    QChar text[9];
    text[0] = QLatin1Char('#');
    for (int i = 0; i < 4; ++i) {
        text[1 + 2 * i] = QLatin1Char(kDigits[bytes[i] >> 4]);
        text[2 + 2 * i] = QLatin1Char(kDigits[bytes[i] & 15]);
    }
    return QString(text, 9);
}

QString widgetTypeStr(std::type_index type)
{
    return widgetTypeName(type, TypeNameStyle::WithoutQuillon);
}

QJsonObject serializeDeletedWidget(std::type_index type, const QString& id)
{
    return QJsonObject{{QStringLiteral("widget_type"), widgetTypeStr(type)},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("state"), QStringLiteral("deleted")}};
}

std::vector<Glenmar::BezierNode> decodeAnnotationPoints(const QString& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& bytes = decoded.decoded;
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || bytes.size() % int(sizeof(Glenmar::BezierNode)) != 0)
        return {};
    std::vector<Glenmar::BezierNode> points(size_t(bytes.size()) / sizeof(Glenmar::BezierNode));
    if (!points.empty())
        std::memcpy(static_cast<void*>(points.data()), bytes.constData(), size_t(bytes.size()));
    return points;
}

QString serializeAnnotationPoints(const std::vector<Glenmar::BezierNode>& points)
{
    static_assert(sizeof(Glenmar::BezierNode) == 36, "a point record is nine floats");
    const QByteArray bytes(reinterpret_cast<const char*>(points.data()), int(points.size() * sizeof(Glenmar::BezierNode)));
    return QString::fromLatin1(bytes.toBase64());
}

QString serializeAnnotationPoint(const Glenmar::BezierNode& point)
{
    return serializeAnnotationPoints({point});
}

QJsonObject serializeAnnotation(const Quillon::Annotation& annotation, bool withPoints)
{
    QJsonObject object{{QStringLiteral("id"), idOf(annotation)}};
    if (annotation.annotationPage.value() > 0)
        object.insert(QStringLiteral("page"), annotation.annotationPage.value());
    object.insert(QStringLiteral("line_color"), colorText(annotation.lineColor.value()));
    object.insert(QStringLiteral("depth"), double(annotation.depth.value()));
    if (withPoints)
        object.insert(QStringLiteral("points"), serializeAnnotationPoints(annotation.points.values()));
    return object;
}

QJsonObject serializeCanvasElement(const Korrin::Element& element, bool includeAnnotations,
                                   const WidgetJsonContext& context)
{
    return serializeCanvasElement(element, includeAnnotations, context, parentId(element));
}

QJsonObject serializeCanvasElement(const Korrin::Element& element, bool includeAnnotations,
                                   const WidgetJsonContext& context, const QString& hostId)
{
    QJsonObject object{{QStringLiteral("widget_type"), widgetTypeStr(typeid(element))},
                       {QStringLiteral("state"), QStringLiteral("normal")}};
    if (const auto* item = as<Quillon::CanvasItem>(element)) {
        object.insert(QStringLiteral("id"), idOf(*item));
        object.insert(QStringLiteral("parent_id"), hostId);
        serializeCanvasItemProperties(*item, object);
        if (includeAnnotations)
            serializeAnnotations(*item, object);
    }
    serializeKindProperties(element, context, object);
    return object;
}

void writeCanvasElement(CompactJsonWriter& json, const Korrin::Element& element, bool includeAnnotations,
                        const WidgetJsonContext& context)
{
    writeCanvasElement(json, element, includeAnnotations, context, parentId(element));
}

void writeCanvasElement(CompactJsonWriter& json, const Korrin::Element& element, bool includeAnnotations,
                        const WidgetJsonContext& context, const QString& hostId)
{
    // Notes are most of a large canvas; a subclass of one may write more.
    if (!includeAnnotations && typeid(element) == typeid(Quillon::Note))
        writeNoteWidget(json, static_cast<const Quillon::Note&>(element), hostId);
    else
        json.object(serializeCanvasElement(element, includeAnnotations, context, hostId));
}

QJsonValue colorPresets(const Quillon::SharedCanvas& canvas)
{
    const auto list = [](const Ostrel::AttributeVectorContainer<Ferrow::ColorPMA>& presets) {
        QJsonArray colors;
        for (const Ferrow::ColorPMA& color : presets.values())
            colors.append(colorText(color));
        return colors;
    };
    return QJsonObject{{QStringLiteral("annotation"), list(canvas.annotationColorPresets)},
                       {QStringLiteral("note_background"), list(canvas.noteBackgroundColorPresets)},
                       {QStringLiteral("note_text"), list(canvas.noteTextColorPresets)},
                       {QStringLiteral("connector"), list(canvas.connectorColorPresets)}};
}

int32_t getAnchorIndex(const Quillon::SharedCanvas* canvas, int64_t anchorId)
{
    if (!canvas)
        return -1;
    const auto& ids = canvas->anchorIds.values();
    const auto it = std::find(ids.begin(), ids.end(), anchorId);
    return it == ids.end() ? -1 : int32_t(it - ids.begin());
}

float playbackPosition(float seekPosition, Ferrow::TimeStamp seekTimestamp, bool playing, Ferrow::TimeStamp now)
{
    if (!playing)
        return seekPosition;
    const int64_t elapsed = now.raw() - seekTimestamp.raw();
    const int64_t unit = Ferrow::TimeStamp::kUnitsPerSecond;
    const int64_t milliseconds = (elapsed % unit) * 1000 / unit + (elapsed / unit) * 1000;
    return seekPosition + float(milliseconds) / 1000.0f;
}

} // namespace Calloway
