// The note: its starting values, the automatic text colour over a table of backgrounds, and the two
// text-colour attributes that only servers of 3.2.0 or newer get, through real clients of a real server.
#include "CanvasServerFixture.h"
#include "DefinitionFiles.h"
#include "ElementTypes.h"

#include "quillon/elements/Browser.h"
#include "quillon/elements/Note.h"

#include "accounts/Hsluv.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using namespace Quillon;
using Ostrel::Attribute;
using Ferrow::ColorPMA;

namespace {

const ColorPMA kBlack(0.0f, 0.0f, 0.0f, 1.0f);
const ColorPMA kWhite(1.0f, 1.0f, 1.0f, 1.0f);

// An opaque grey of the given HSLuv lightness.
ColorPMA greyOfLightness(double lightness)
{
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    hsluv2rgb(0.0, 0.0, lightness, &r, &g, &b);
    return ColorPMA(float(r), float(g), float(b), 1.0f);
}

struct BackgroundCase
{
    const char* name;
    ColorPMA background;
    ColorPMA text;
};

class TextColour : public ::testing::TestWithParam<BackgroundCase>
{
};

TEST_P(TextColour, FollowsTheBackgroundsLightnessWhileAutomatic)
{
    const BackgroundCase& c = GetParam();
    EXPECT_EQ(Note::textColorFor(c.background), c.text) << c.name;
    Note note;
    // From a colour that no case uses and the other text colour, so that the listener has to act.
    note.backgroundColor.setValue(ColorPMA(0.3f, 0.6f, 0.9f, 0.7f), Attribute::EXPLICIT);
    note.textColor.setValue(c.text == kBlack ? kWhite : kBlack, Attribute::EXPLICIT);
    note.backgroundColor.setValue(c.background, Attribute::EXPLICIT);
    EXPECT_EQ(note.textColor.value(), c.text) << c.name;
    EXPECT_EQ(note.textColor.currentLayer(), Attribute::EXPLICIT);
}

INSTANTIATE_TEST_SUITE_P(Backgrounds, TextColour,
                         ::testing::Values(BackgroundCase{"white", kWhite, kBlack},
                                           BackgroundCase{"black", kBlack, kWhite},
                                           BackgroundCase{"red", ColorPMA(1.0f, 0.0f, 0.0f, 1.0f), kWhite},
                                           BackgroundCase{"yellow", ColorPMA(1.0f, 1.0f, 0.0f, 1.0f), kBlack},
                                           BackgroundCase{"premultiplied grey", ColorPMA(0.5f, 0.5f, 0.5f, 0.5f), kBlack},
                                           BackgroundCase{"transparent", ColorPMA(0.0f, 0.0f, 0.0f, 0.0f), kWhite},
                                           BackgroundCase{"just below 60", greyOfLightness(59.5), kWhite},
                                           BackgroundCase{"just above 60", greyOfLightness(60.5), kBlack}),
                         [](const ::testing::TestParamInfo<BackgroundCase>& info) { return std::to_string(info.index); });

TEST(NoteValues, StartsRedOnTheUserLayerWithBlackTextAt300By300)
{
    Note note;
    EXPECT_EQ(note.size.value(), Zephrin::SizeT<float>(300.0f, 300.0f));
    EXPECT_FALSE(note.size.isValueDefinedOnLayer(Attribute::EXPLICIT));
    EXPECT_EQ(note.backgroundColor.value(), ColorPMA(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(note.backgroundColor.currentLayer(), Attribute::EXPLICIT);
    EXPECT_EQ(note.backgroundColor.value(Attribute::DEFAULT), ColorPMA(1.0f, 0.0f, 0.0f, 1.0f));
    // The listeners came after the red background: the default black text stays until a change.
    EXPECT_EQ(note.textColor.value(), kBlack);
    EXPECT_EQ(note.textColor.currentLayer(), Attribute::DEFAULT);
    EXPECT_TRUE(note.autoTextColor.value());
    EXPECT_EQ(note.flags(), 0);
    EXPECT_EQ(note.uiTitle(), QStringLiteral("Note"));
    note.title.setValue(QStringLiteral("Plan"), Attribute::EXPLICIT);
    EXPECT_EQ(note.uiTitle(), QStringLiteral("Plan"));
    // Built detached: the two text-colour attributes are not on the node.
    EXPECT_EQ(note.attribute("text-color"), nullptr);
    EXPECT_EQ(note.attribute("auto-text-color"), nullptr);
}

TEST(NoteValues, TurningTheAutomaticColourOffKeepsTheTextColourAndOnRecomputesIt)
{
    Note note;
    note.autoTextColor.setValue(false, Attribute::EXPLICIT);
    note.backgroundColor.setValue(kWhite, Attribute::EXPLICIT);
    EXPECT_EQ(note.textColor.value(), kBlack);
    EXPECT_EQ(note.textColor.currentLayer(), Attribute::DEFAULT);
    note.backgroundColor.setValue(kBlack, Attribute::EXPLICIT);
    EXPECT_EQ(note.textColor.value(), kBlack);
    note.autoTextColor.setValue(true, Attribute::EXPLICIT);
    EXPECT_EQ(note.textColor.value(), kWhite);
}

TEST(NoteValues, CopyingTheBackgroundRecomputesTheTextBeforeTheSourcesTextColourReplacesIt)
{
    Note source;
    source.backgroundColor.setValue(kWhite, Attribute::EXPLICIT);
    Note target;
    ASSERT_TRUE(target.copyValues(source));
    EXPECT_EQ(target.backgroundColor.value(), kWhite);
    EXPECT_EQ(target.textColor.value(), kBlack);
    source.autoTextColor.setValue(false, Attribute::EXPLICIT);
    source.textColor.setValue(ColorPMA(0.0f, 0.0f, 0.5f, 1.0f), Attribute::EXPLICIT);
    ASSERT_TRUE(target.copyValues(source));
    EXPECT_EQ(target.textColor.value(), ColorPMA(0.0f, 0.0f, 0.5f, 1.0f));
    EXPECT_FALSE(target.autoTextColor.value());

    Browser browser;
    browser.size = Zephrin::SizeT<float>(10.0f, 10.0f);
    EXPECT_FALSE(target.copyValues(browser));
    EXPECT_EQ(target.size.value(), Zephrin::SizeT<float>(300.0f, 300.0f));
}

struct VersionCase
{
    const char* version;
    bool hasTextColour;
};

class NoteOnServer : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P(NoteOnServer, AttachesTheTextColourAttributesOnlyForServersThatKnowThem)
{
    const VersionCase& c = GetParam();
    CanvasTest::CanvasServer server{Ferrow::VersionString(c.version)};
    ASSERT_TRUE(server.started());
    CanvasTest::CanvasClient a{server};
    CanvasTest::CanvasClient b{server};
    CanvasTest::registerElementTypes(*a.factory);
    CanvasTest::registerElementTypes(*b.factory);
    ASSERT_TRUE(a.subscribe());
    ASSERT_TRUE(b.subscribe());

    auto* note = new Note();
    note->initName();
    note->backgroundColor.setValue(kWhite, Attribute::EXPLICIT);
    ASSERT_TRUE(a.commit([&] { a.root()->addAttribute(note); }));
    Note* there = nullptr;
    ASSERT_TRUE(b.pump([&] {
        there = dynamic_cast<Note*>(b.document().findElementByGuid(note->guid()));
        return there && there->backgroundColor.value() == kWhite;
    }));

    for (Note* replica : {note, there}) {
        const Attribute* textColor = replica->attribute("text-color");
        const Attribute* autoTextColor = replica->attribute("auto-text-color");
        EXPECT_EQ(textColor != nullptr, c.hasTextColour);
        EXPECT_EQ(autoTextColor != nullptr, c.hasTextColour);
        if (c.hasTextColour) {
            const auto& children = replica->attributes();
            EXPECT_LT(std::find(children.begin(), children.end(), textColor),
                      std::find(children.begin(), children.end(), autoTextColor));
        }
        const QList<QByteArray> absent = c.hasTextColour ? QList<QByteArray>{} : QList<QByteArray>{"text-color", "auto-text-color"};
        EXPECT_EQ(CanvasTest::DefinitionFiles::differences(*replica, "brevia_note", absent), QStringList());
    }
    // Either way the note keeps its colour logic to itself.
    EXPECT_EQ(there->textColor.value(), kBlack);
}

INSTANTIATE_TEST_SUITE_P(Versions, NoteOnServer,
                         ::testing::Values(VersionCase{"3.1.9", false}, VersionCase{"3.2.0", true},
                                           VersionCase{"26.4.0", true}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return std::to_string(info.index); });

// Every simple value of the canvas's notes on the server, by note and attribute name.
std::map<QByteArray, QByteArray> serverValues(CanvasTest::CanvasServer& server)
{
    std::map<QByteArray, QByteArray> values;
    const std::shared_ptr<Korrin::ServerDocument> canvas = server.server().documents()->findDocumentById(server.canvasId());
    if (!canvas || !canvas->rootNode())
        return values;
    for (const auto& [name, node] : canvas->rootNode()->children()) {
        for (const auto& [attributeName, attribute] : node->attributes()) {
            if (const Korrin::ServerAttributeSimple* simple = attribute->asSimpleAttribute())
                values[name + "." + attributeName] = simple->serializedValue();
        }
    }
    return values;
}

// Every note of the canvas on the server: its attributes' names in the order the node keeps them, with values.
std::map<QByteArray, std::vector<std::pair<QByteArray, QByteArray>>> serverAttributeOrder(CanvasTest::CanvasServer& server)
{
    std::map<QByteArray, std::vector<std::pair<QByteArray, QByteArray>>> notes;
    const std::shared_ptr<Korrin::ServerDocument> canvas = server.server().documents()->findDocumentById(server.canvasId());
    if (!canvas || !canvas->rootNode())
        return notes;
    for (const auto& [name, node] : canvas->rootNode()->children()) {
        auto& fields = notes[name];
        for (const auto& [attributeName, attribute] : node->attributes()) {
            const Korrin::ServerAttributeSimple* simple = attribute->asSimpleAttribute();
            fields.emplace_back(attributeName, simple ? simple->serializedValue() : QByteArray());
        }
    }
    return notes;
}

// Whether every note of the canvas shares one type text, and each note named by its GUID that GUID's text.
bool notesShareTheirTexts(CanvasTest::CanvasServer& server)
{
    const std::shared_ptr<Korrin::ServerDocument> canvas = server.server().documents()->findDocumentById(server.canvasId());
    const Korrin::ServerNode* first = nullptr;
    for (const auto& [name, node] : canvas->rootNode()->children()) {
        if (node->type != "brevia_note")
            continue;
        if (!first)
            first = node.get();
        if (!node->type.isSharedWith(first->type) || (node->name == node->guid && !node->name.isSharedWith(node->guid)))
            return false;
    }
    return first != nullptr;
}

// Notes a client writes, then changes, keep each attribute in its place on the server: after a restart from the
// store every note holds the same attributes in the same order with the same bytes, a client that subscribes
// then gets every note's values, and the notes share their type text and (named by their GUID) its text.
TEST(NoteOnStore, EachNotesAttributesKeepTheirOrderAndBytesAcrossARestartAndReachTheNextSubscriber)
{
    const ColorPMA kChangedBackground(0.2f, 0.4f, 0.6f, 1.0f);
    CanvasTest::CanvasServer server;
    ASSERT_TRUE(server.started());
    std::map<QByteArray, QString> titles;
    {
        CanvasTest::CanvasClient a{server};
        CanvasTest::registerElementTypes(*a.factory);
        ASSERT_TRUE(a.subscribe());
        std::vector<Note*> notes;
        ASSERT_TRUE(a.commit([&] {
            for (int i = 0; i < 30; ++i) {
                auto* note = new Note();
                note->initName();
                note->title.setValue(QStringLiteral("note %1").arg(i), Attribute::EXPLICIT);
                note->depth.setValue(float(i), Attribute::EXPLICIT);
                note->text.setValue(QStringLiteral("a text long enough to be held apart %1").arg(i), Attribute::EXPLICIT);
                note->backgroundColor.setValue(kWhite, Attribute::EXPLICIT);
                a.root()->addAttribute(note);
                notes.push_back(note);
            }
        }));
        ASSERT_TRUE(a.commit([&] {
            for (size_t i = 0; i < notes.size(); i += 4) {
                notes[i]->title.setValue(QStringLiteral("changed %1").arg(i), Attribute::EXPLICIT);
                notes[i]->backgroundColor.setValue(kChangedBackground, Attribute::EXPLICIT);
            }
        }));
        for (Note* note : notes)
            titles[note->name()] = note->title.value();
    }
    const auto written = serverAttributeOrder(server);
    ASSERT_EQ(written.size(), titles.size());
    for (const auto& [name, fields] : written)
        ASSERT_GE(fields.size(), 4u) << name.constData();
    EXPECT_TRUE(notesShareTheirTexts(server));

    ASSERT_TRUE(server.restart());
    CanvasTest::CanvasClient b{server};
    CanvasTest::registerElementTypes(*b.factory);
    ASSERT_TRUE(b.subscribe());
    EXPECT_EQ(serverAttributeOrder(server), written);
    EXPECT_TRUE(notesShareTheirTexts(server));
    for (const auto& [name, title] : titles) {
        SCOPED_TRACE(name.constData());
        const auto* note = dynamic_cast<const Note*>(b.root()->attribute(name));
        ASSERT_TRUE(note);
        EXPECT_EQ(note->title.value(), title);
        EXPECT_EQ(note->backgroundColor.value() == kChangedBackground, title.startsWith(QStringLiteral("changed")));
    }
}

// The server keeps a value of up to eight bytes inside its attribute and a longer one apart. Notes with
// titles of every length from none to twelve characters, and one whose title grows and shrinks across that
// bound, reach the server with their values, come back byte for byte after a restart from the store, and
// reach a client that subscribes then with the same titles.
TEST(NoteOnStore, ValuesOfEverySizeSurviveARestartAndReachTheNextSubscriber)
{
    CanvasTest::CanvasServer server;
    ASSERT_TRUE(server.started());
    std::map<QByteArray, QString> titles;
    {
        CanvasTest::CanvasClient a{server};
        CanvasTest::registerElementTypes(*a.factory);
        ASSERT_TRUE(a.subscribe());
        Note* changing = nullptr;
        ASSERT_TRUE(a.commit([&] {
            for (int length = 0; length <= 12; ++length) {
                auto* note = new Note();
                note->initName();
                note->title.setValue(QString(length, QChar(u'a' + length)), Attribute::EXPLICIT);
                note->depth.setValue(float(length), Attribute::EXPLICIT);
                a.root()->addAttribute(note);
                titles[note->name()] = note->title.value();
                changing = note;
            }
        }));
        for (const QString& title : {QStringLiteral("grown past the bound"), QStringLiteral("ab"), QString(),
                                     QStringLiteral("long once more")}) {
            ASSERT_TRUE(a.commit([&] { changing->title.setValue(title, Attribute::EXPLICIT); }));
            titles[changing->name()] = title;
        }
    }
    const std::map<QByteArray, QByteArray> written = serverValues(server);
    ASSERT_GE(written.size(), titles.size() * 2);
    int inside = 0;
    int apart = 0;
    for (const auto& [name, bytes] : written)
        ++(bytes.size() <= 8 ? inside : apart);
    EXPECT_GT(inside, 0);
    EXPECT_GT(apart, 0);

    ASSERT_TRUE(server.restart());
    CanvasTest::CanvasClient b{server};
    CanvasTest::registerElementTypes(*b.factory);
    ASSERT_TRUE(b.subscribe());
    EXPECT_EQ(serverValues(server), written);
    for (const auto& [name, title] : titles) {
        SCOPED_TRACE(name.constData());
        const auto* note = dynamic_cast<const Note*>(b.root()->attribute(name));
        ASSERT_TRUE(note);
        EXPECT_EQ(note->title.value(), title);
    }
}

} // namespace
