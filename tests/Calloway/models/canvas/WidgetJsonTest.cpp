/*
 * Turns canvas elements into JSON and compares the result with golden objects, field by field or
 * as whole objects. Two ways to produce the JSON are covered: one builds a QJsonObject, the other
 * writes text directly, and the second must match Qt's compact text of the first byte for byte.
 * Elements are made in memory, and a context passes in the canvas and the time that some fields
 * depend on. The remaining tests cover the special keys of single widget kinds, playback
 * positions, deleted widgets and colour presets.
 */
#include "Calloway/models/WidgetJson.h"

#include "Calloway/rest/CompactJsonWriter.h"

#include "quillon/documents/SharedCanvas.h"
#include "quillon/elements/Anchor.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Bookmark.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/IPVideoStream.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/TableCell.h"
#include "quillon/elements/VideoAsset.h"
#include "support/QtPrintTo.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Calloway::serializeCanvasElement;

// Comparing parsed objects makes key order and white space in the literals irrelevant, but an
// additional or absent key still fails. A literal that doesn't parse becomes an empty object.
QJsonObject golden(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// A context with no canvas and a default time, for elements whose JSON needs neither.
const Calloway::WidgetJsonContext kNoCanvas{};

TEST(WidgetJson, ANoteWithoutParentCarriesEveryKeyOfItsTable)
{
    Quillon::Note note;
    note.setName("n1");
    // The carriage return is replaced by a newline rather than dropped, so "a\r\nb" is expected as
    // "a\n\nb" with two newlines.
    note.text.setValue("a\r\nb");
    note.title.setValue("T");
    note.autoTextColor.setValue(false);
    note.textColor.setValue(Ferrow::ColorPMA(0, 0, 0, 1));
    // The channels are premultiplied by alpha and the JSON holds them divided back: red 0.5 / 0.5
    // = 1 gives ff, and alpha 0.5 gives 80, so "#ff000080".
    note.backgroundColor.setValue(Ferrow::ColorPMA(0.5f, 0.0f, 0.0f, 0.5f));
    note.size = Zephrin::SizeT<float>(200, 100);
    note.location = Zephrin::Vector2T<float>(10, 20);
    note.depth.setValue(3);
    const QJsonObject noteJson = serializeCanvasElement(note, false, kNoCanvas);
    EXPECT_EQ(noteJson, golden(R"({
        "widget_type": "Note", "state": "normal", "id": "n1", "parent_id": "",
        "size": {"width": 200, "height": 100}, "scale": 1, "pinned": false,
        "location": {"x": 10, "y": 20}, "depth": 3,
        "text": "a\n\nb", "background_color": "#ff000080", "title": "T",
        "text_color": "#000000ff", "auto_text_color": false})"))
        << QJsonDocument(noteJson).toJson(QJsonDocument::Compact).constData();
}

// Writes the element after text that is already in the buffer. The leading bracket shows that the
// writer appends and leaves earlier output alone; it is cut off again before the comparison.
QByteArray written(const Korrin::Element& element, bool includeAnnotations)
{
    QByteArray text("[");
    Calloway::CompactJsonWriter json(text);
    Calloway::writeCanvasElement(json, element, includeAnnotations, kNoCanvas);
    EXPECT_TRUE(text.startsWith('['));
    return text.mid(1);
}

// The reference for written(). QJsonObject keeps its keys sorted, so the direct writer has to emit
// its keys in that same order to match.
QByteArray qtText(const Korrin::Element& element, bool includeAnnotations)
{
    return QJsonDocument(serializeCanvasElement(element, includeAnnotations, kNoCanvas)).toJson(QJsonDocument::Compact);
}

// The values are picked for where number and string formatting tend to differ: control characters,
// quotes and backslashes, a surrogate pair followed by a lone surrogate, a name that isn't valid
// UTF-8, NaN, infinities, negative zero and very large or small floats. 16777217 has no exact
// float and is stored as 16777216. No expected text is spelled out, since Qt's own output decides.
TEST(WidgetJson, AWrittenNoteIsQtsCompactTextOfItsObject)
{
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        QByteArray name;
        QString text;
        QString title;
        Zephrin::Vector2T<float> location;
        Zephrin::SizeT<float> size;
        float scale;
        float depth;
        bool pinned;
        Ferrow::ColorPMA textColor;
    };
    const Case cases[] = {
        {"n1", QStringLiteral("a\r\nb"), QStringLiteral("T"), {10, 20}, {200, 100}, 1.0f, 3, false, {0, 0, 0, 1}},
        {"{6f1e-guid}", QStringLiteral("\"quoted\" \\ \t\u0001\u001f caf\u00e9 \u20ac"), QString(), {0.1f, -1e-7f},
         {3.4e38f, 1e20f}, 16777217.0f, -0.0f, true, {0.25f, 0.5f, 0.125f, 0.5f}},
        {"n\xc3\xa9\"\\", QString(QChar(0xd83d)) + QChar(0xde00) + QChar(0xd800), QStringLiteral("\u2028</"), {nan, inf},
         {-inf, 1e10f}, 0.3f, 123456.78f, false, {nan, 1, 1, 1}},
        {"\xff\xfe", QString(), QStringLiteral("\r"), {-0.0f, -16777216.0f}, {0, 0}, 0, 0, true, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.constData());
        Quillon::Note note;
        note.setName(c.name);
        note.text.setValue(c.text);
        note.title.setValue(c.title);
        note.location = c.location;
        note.size = c.size;
        note.scale.setValue(c.scale);
        note.depth.setValue(c.depth);
        note.pinned.setValue(c.pinned);
        note.textColor.setValue(c.textColor);
        // Reuses the pinned flag, so both booleans are written as true and as false over the cases
        // without another column.
        note.autoTextColor.setValue(c.pinned);
        EXPECT_EQ(written(note, false), qtText(note, false));
    }
    // With a parent, and under a parent whose id needs escapes.
    Quillon::SharedCanvas root;
    root.setName("root \"\xe2\x82\xac\"");
    auto* note = new Quillon::Note();
    note->setName("child");
    root.addAttribute(note);
    EXPECT_EQ(written(*note, false), qtText(*note, false));
    // The note has no annotations here, so this covers the request for annotations when there are
    // none to list.
    EXPECT_EQ(written(*note, true), qtText(*note, true));
}

TEST(WidgetJson, AWrittenWidgetOfAnotherKindIsQtsCompactTextOfItsObject)
{
    Quillon::SharedCanvas root;
    root.setName("root");
    auto* image = new Quillon::ImageAsset();
    image->setName("i1");
    image->title.setValue("Ph\u00f6to \"1\"");
    root.addAttribute(image);
    auto* annotation = new Quillon::Annotation();
    annotation->setName("a1");
    image->addAttribute(annotation);
    // With true the annotation is nested inside the image, so the writer also has to match Qt on
    // an array of objects.
    for (bool annotations : {false, true})
        EXPECT_EQ(written(*image, annotations), qtText(*image, annotations));
    Quillon::Connector connector;
    connector.setName("c1");
    EXPECT_EQ(written(connector, false), qtText(connector, false));
}

TEST(WidgetJson, AnImageOutsideTheAssetStoreHasAnEmptyHashAndItsAnnotationsWhenAsked)
{
    Quillon::SharedCanvas root;
    root.setName("root");
    auto* image = new Quillon::ImageAsset();
    image->setName("i1");
    image->title.setValue("Photo");
    image->originalFilename.setValue("photo.png");
    root.addAttribute(image);
    auto* annotation = new Quillon::Annotation();
    annotation->setName("a1");
    annotation->annotationPage.setValue(3);
    annotation->lineColor.setValue(Ferrow::ColorPMA(0, 0, 0, 0));
    // Each node is three triples of floats, 36 bytes, so two nodes give the 72 bytes expected
    // below. The middle triple starts at byte 12, which is where the golden bytes are read.
    annotation->points.replaceAll({Glenmar::BezierNode({0, 0, 0}, {1, 2, 0.5f}, {0, 0, 0}),
                                  Glenmar::BezierNode({0, 0, 0}, {3, 4, 0.5f}, {0, 0, 0})});
    image->addAttribute(annotation);

    const QJsonObject plain = serializeCanvasElement(*image, false, kNoCanvas);
    EXPECT_EQ(plain["widget_type"], "Image");
    EXPECT_EQ(plain["parent_id"], "root");
    EXPECT_EQ(plain["hash"], "");
    EXPECT_EQ(plain["original_filename"], "photo.png");
    // The key is left out altogether when annotations aren't asked for, although the image has
    // one.
    EXPECT_FALSE(plain.contains("annotations"));

    const QJsonArray annotations = serializeCanvasElement(*image, true, kNoCanvas)["annotations"].toArray();
    ASSERT_EQ(annotations.size(), 1);
    const QJsonObject one = annotations.at(0).toObject();
    EXPECT_EQ(one["page"], 3);
    EXPECT_EQ(one["line_color"], "#00000000"); // alpha 0: the stored channels unchanged
    EXPECT_EQ(QByteArray::fromBase64(one["points"].toString().toLatin1()).size(), 72);
    // Golden bytes of the first point's node: 1.0f, 2.0f, 0.5f little-endian.
    EXPECT_EQ(QByteArray::fromBase64(one["points"].toString().toLatin1()).mid(12, 12).toHex(),
              QByteArray("0000803f000000400000003f"));

    // A page of 0 drops the key instead of writing 0, while the 3 above was written. With false as
    // second argument the points are left out as well.
    annotation->annotationPage.setValue(0);
    EXPECT_FALSE(Calloway::serializeAnnotation(*annotation, false).contains("page"));
    EXPECT_FALSE(Calloway::serializeAnnotation(*annotation, false).contains("points"));
}

TEST(WidgetJson, ConnectorsAndTheBackgroundCarryNoLocation)
{
    Quillon::Connector connector;
    connector.setName("c1");
    connector.src.setValue("n1");
    // Enum values made from plain numbers are expected as decimal text, 2 as "2" and the connector
    // type 1 as "1", while SolidEquilateralTriangle has a word of its own.
    connector.srcTip.setValue(Quillon::LineTip(2));
    connector.dstTip.setValue(Quillon::LineTip::SolidEquilateralTriangle);
    connector.connectorType.setValue(Quillon::ConnectorType(1));
    EXPECT_EQ(serializeCanvasElement(connector, true, kNoCanvas), golden(R"({
        "widget_type": "Connector", "state": "normal", "id": "c1", "type": "1", "line_width": 3,
        "line_color": "#ffffffff",
        "src": {"id": "n1", "rel_location": {"x": 0, "y": 0}, "auto_location": false, "tip": "2"},
        "dst": {"id": "", "rel_location": {"x": 0, "y": 0}, "auto_location": false,
                "tip": "solid-equilateral-triangle"}})"));

    Quillon::CanvasBackground background;
    // Neither the type 3 nor the fit 4 has a key in the expected object. As whole objects are
    // compared, writing either one would fail here.
    background.backgroundType.setValue(Quillon::CanvasBackground::Type(3));
    background.backgroundImageSize.setValue(Quillon::CanvasBackground::FitType(4));
    EXPECT_EQ(serializeCanvasElement(background, true, kNoCanvas), golden(R"({
        "widget_type": "CanvasBackground", "state": "normal", "background_color": "#25242dff",
        "image": {"hash": ""}, "grid": {"visible": true, "color": "#525160ff"},
        "haze": {"color1": "#000000ff", "color2": "#165ad0ff", "speed": 0.5, "scale": 8}})"));
}

TEST(WidgetJson, KindGroupsOfTablesStreamsAnchorsAndOthers)
{
    Quillon::SharedCanvas root;
    // The anchor's index is its id's position in this list. 9 occurs at positions 1 and 2 and the
    // first one counts, giving 1; 7 isn't in the list and gives -1.
    root.anchorIds.replaceAll({5, 9, 9});
    auto* anchor = new Quillon::Anchor();
    anchor->anchorId.setValue(9);
    root.addAttribute(anchor);
    EXPECT_EQ(serializeCanvasElement(*anchor, false, {&root, {}})["anchor_index"], 1);
    anchor->anchorId.setValue(7);
    EXPECT_EQ(serializeCanvasElement(*anchor, false, {&root, {}})["anchor_index"], -1);

    Quillon::TableCell cell;
    // The first component is the column and the second the row; two different numbers reveal a
    // swap.
    cell.cellIndex.setValue(Zephrin::Vector2T<int>(2, 3));
    EXPECT_EQ(serializeCanvasElement(cell, false, kNoCanvas)["column"], 2);
    EXPECT_EQ(serializeCanvasElement(cell, false, kNoCanvas)["row"], 3);
    Quillon::Table table;
    EXPECT_EQ(serializeCanvasElement(table, false, kNoCanvas)["grid_size"], golden(R"({"columns": 1, "rows": 1})"));
    Quillon::IPVideoStream stream;
    stream.hostSite.setValue("h");
    EXPECT_EQ(serializeCanvasElement(stream, false, kNoCanvas)["widget_type"], "IpVideo");
    // This key is spelled with a hyphen, unlike the underscores of the other keys, and clients see
    // it exactly so.
    EXPECT_EQ(serializeCanvasElement(stream, false, kNoCanvas)["host-id"], "h");
    Quillon::Browser browser;
    browser.source.setValue("https://example.org/");
    EXPECT_EQ(serializeCanvasElement(browser, false, kNoCanvas)["url"], "https://example.org/");

    // A kind without a table of its own keys gets just its type and state, not even an id.
    Quillon::Bookmark bookmark;
    EXPECT_EQ(serializeCanvasElement(bookmark, true, kNoCanvas),
              golden(R"({"widget_type": "Bookmark", "state": "normal"})"));
    // Takes the type and the id rather than an element, so the message can be made when the widget
    // itself is gone.
    EXPECT_EQ(Calloway::serializeDeletedWidget(typeid(Quillon::Note), "n1"),
              golden(R"({"widget_type": "Note", "id": "n1", "state": "deleted"})"));
}

TEST(WidgetJson, AVideoPositionMovesOnOnlyWhilePlaying)
{
    // Fixed times make the result exact: 100 - 97.5 = 2.5 seconds since the seek, added to
    // position 10, gives 12.5. When not playing, the elapsed time is ignored and 10 stays.
    const Ferrow::TimeStamp now = Ferrow::TimeStamp::fromSecondsI(100);
    const Ferrow::TimeStamp seek = Ferrow::TimeStamp::fromSeconds(97.5);
    EXPECT_FLOAT_EQ(Calloway::playbackPosition(10, seek, true, now), 12.5f);
    EXPECT_FLOAT_EQ(Calloway::playbackPosition(10, seek, false, now), 10.0f);

    Quillon::VideoAsset video;
    // A number that matches no known state is written as "UNKNOWN" instead of failing.
    video.playbackState.setValue(Quillon::PlaybackState(7));
    EXPECT_EQ(serializeCanvasElement(video, false, {nullptr, now})["playback_state"], "UNKNOWN");
    video.playbackState.setValue(Quillon::PlaybackState::Playing);
    video.seekPosition.setValue(10);
    video.seekTimestamp.setValue(seek);
    // The time comes from the context and not from the clock, which is what allows an exact
    // comparison.
    EXPECT_EQ(serializeCanvasElement(video, false, {nullptr, now})["playback_position"], 12.5);
}

TEST(WidgetJson, ColourPresetsListEveryKindAlways)
{
    Quillon::SharedCanvas root;
    // 0.5 divided by alpha 0.5 gives ff for red and green, hence "#ffff0080". Text and connector
    // presets are not set at all and still have to appear as empty arrays.
    root.annotationColorPresets.replaceAll({Ferrow::ColorPMA(0.5f, 0.5f, 0, 0.5f)});
    root.noteBackgroundColorPresets.replaceAll({});
    const QJsonObject presets = Calloway::colorPresets(root).toObject();
    EXPECT_EQ(presets, golden(R"({
        "annotation": ["#ffff0080"], "note_background": [], "note_text": [], "connector": []})"))
        << QJsonDocument(presets).toJson(QJsonDocument::Compact).constData();
}

} // namespace
