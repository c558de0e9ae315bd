// A note an older client stored with "text-color" ahead of "background-color" gets a text colour over the public
// port. Every fresh reader reads the colour and the automatic flag that were set, before and after the program
// stopped on SIGTERM and started again. The JSON store keeps a node's order of values across a restart; the
// PostgreSQL store gives a loaded note its values in its table's column order, the background first.
#include "RestProgramFixture.h"

#include "support/QtPrintTo.h"
#include "support/WaitFor.h"

#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "ferrow/ColorPMA.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeT.h"

#include <QJsonArray>

#include <algorithm>
#include <iterator>

namespace {

using ProgramTest::Store;

class RestartKeepsNoteTextColour : public ProgramTest::AdminRestProgramFixture {
protected:
    // Adds a note of that name to the stored canvas as an older client stored one, with white text on a dark
    // background (or, without colours, only its text), through a server of the core library on the same store
    // while the program is stopped.
    void addOlderClientNote(const QByteArray& canvasId, const QByteArray& name, bool colours = true)
    {
        auto server = libraryServer();
        ASSERT_TRUE(server->start());
        const std::shared_ptr<Korrin::ServerDocument> canvas = server->documents()->findDocumentById(canvasId);
        ASSERT_TRUE(canvas);
        canvas->ensureLoading();
        ASSERT_TRUE(TestSupport::waitFor([&] { return !canvas->isLoading() && canvas->rootNode(); }));
        const auto colour = [&](const char* attribute, const Ferrow::ColorPMA& value) {
            Ostrel::AttributeT<Ferrow::ColorPMA> source(nullptr, attribute);
            source.setValue(value, Ostrel::Attribute::EXPLICIT);
            return Korrin::ServerAttributeSimple::createAttr(canvas.get(), attribute, source);
        };
        auto node = std::make_shared<Korrin::ServerNode>(canvas.get());
        node->guid = Korrin::generateUuid();
        node->name = name;
        node->type = "brevia_note";
        canvas->runOnBehalfOf(nullptr, [&] {
            canvas->rootNode()->addChildNode(node, true);
            if (!colours) {
                node->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(canvas.get(), "text", "Hello"),
                                        true);
                return;
            }
            for (const auto& attribute :
                 {Korrin::ServerAttributeSimple::createT<QString>(canvas.get(), "text", "Hello"),
                  colour("text-color", Ferrow::ColorPMA(1.0f, 1.0f, 1.0f, 1.0f)),
                  colour("background-color", Ferrow::ColorPMA(0.1f, 0.1f, 0.3f, 1.0f)),
                  Korrin::ServerAttributeSimple::createT<bool>(canvas.get(), "auto-text-color", true)})
                node->addChildAttribute(attribute, true);
        });
        server->stop();
    }

    // The listed note of that id.
    static QJsonObject listed(const QByteArray& list, const QString& id)
    {
        for (const QJsonValue& value : QJsonDocument::fromJson(list).array()) {
            if (value.toObject()["id"] == id)
                return value.toObject();
        }
        return {};
    }
};

TEST_P(RestartKeepsNoteTextColour, ATextColourSetOnANoteStoredWithItAheadOfItsBackgroundReadsBackAsSetBeforeAndAfterARestart)
{
    auto program = startRestProgram();
    const std::string creator = login(kEmail, kPassword);
    const TestSupport::HttpTestResponse made = call(creator, "POST", "/api/v1/canvases", R"({"name":"Colours"})");
    ASSERT_EQ(made.status, 200) << made.body.constData();
    const QString canvasId = idOf(made);
    const QByteArray canvas = "/api/v1/canvases/" + canvasId.toUtf8();
    stop(program);

    // Two such notes: one given a text colour, one a text colour and another dark background at once.
    const struct {
        QByteArray name;
        QByteArray change;
    } notes[] = {
        {"older-then-text-colour", R"({"text_color":"#00ff00","auto_text_color":false})"},
        {"older-then-background-and-text-colour", R"({"background_color":"#203040","text_color":"#00ff00"})"},
    };
    for (const auto& note : notes)
        addOlderClientNote(canvasId.toUtf8(), note.name);

    program = startRestProgram();
    const std::string editor = login(kEmail, kPassword);
    for (const auto& note : notes) {
        const auto changed = call(editor, "PATCH", canvas + "/notes/" + note.name, note.change);
        ASSERT_EQ(changed.status, 200) << note.name.constData() << " " << changed.body.constData();
        const QJsonObject own = QJsonDocument::fromJson(changed.body).object();
        EXPECT_EQ(own["text_color"].toString(), "#00ff00ff") << changed.body.constData();
        EXPECT_EQ(own["auto_text_color"].toBool(true), false);
    }
    // A fresh login reads the colour set, once the editor's change reached the server's canvas, in the list
    // and as one widget.
    const auto readsAsSet = [&](const std::string& reader) {
        const QByteArray list = call(reader, "GET", canvas + "/notes").body;
        for (const auto& note : notes) {
            SCOPED_TRACE(note.name.constData());
            const QJsonObject one = QJsonDocument::fromJson(call(reader, "GET", canvas + "/notes/" + note.name).body).object();
            for (const QJsonObject& read : {listed(list, QString::fromUtf8(note.name)), one}) {
                EXPECT_EQ(read["text_color"].toString(), "#00ff00ff") << list.constData();
                EXPECT_EQ(read["auto_text_color"].toBool(true), false) << list.constData();
            }
        }
    };
    const std::string reader = login(kEmail, kPassword);
    ASSERT_TRUE(TestSupport::waitFor([&] {
        const QJsonArray list = QJsonDocument::fromJson(call(reader, "GET", canvas + "/notes").body).array();
        return std::count_if(list.begin(), list.end(), [](const QJsonValue& value) {
                   return !value.toObject()["auto_text_color"].toBool(true);
               }) == int(std::size(notes));
    }));
    readsAsSet(reader);
    stop(program);

    program = startRestProgram();
    readsAsSet(login(kEmail, kPassword));
    stop(program);
}

INSTANTIATE_TEST_SUITE_P(Stores, RestartKeepsNoteTextColour, ::testing::Values(Store::Json),
                         ProgramTest::storeName);

// A note stored without colours is given a text colour and the automatic flag off when its canvas loads. A text
// colour then set with the flag off again must keep the flag through the next restart, on either store.
class RestartKeepsLoadedNoteTextColour : public RestartKeepsNoteTextColour {};

TEST_P(RestartKeepsLoadedNoteTextColour, ATextColourSetOnANoteStoredWithoutColoursKeepsItsFlagThroughRestarts)
{
    auto program = startRestProgram();
    const std::string creator = login(kEmail, kPassword);
    const TestSupport::HttpTestResponse made = call(creator, "POST", "/api/v1/canvases", R"({"name":"Colourless"})");
    ASSERT_EQ(made.status, 200) << made.body.constData();
    const QString canvasId = idOf(made);
    const QByteArray note = "/api/v1/canvases/" + canvasId.toUtf8() + "/notes/colourless";
    stop(program);
    addOlderClientNote(canvasId.toUtf8(), "colourless", false);

    program = startRestProgram();
    const auto changed = call(login(kEmail, kPassword), "PATCH", note,
                              R"({"text_color":"#00ff00","auto_text_color":false})");
    ASSERT_EQ(changed.status, 200) << changed.body.constData();
    ASSERT_EQ(QJsonDocument::fromJson(changed.body).object()["auto_text_color"].toBool(true), false);
    // Once the change reached the server's canvas, as a fresh login reads it.
    const std::string reader = login(kEmail, kPassword);
    ASSERT_TRUE(TestSupport::waitFor([&] {
        const QJsonObject widget = QJsonDocument::fromJson(call(reader, "GET", note).body).object();
        return widget["text_color"].toString() == "#00ff00ff" && !widget["auto_text_color"].toBool(true);
    }));
    stop(program);

    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        program = startRestProgram();
        const auto read = call(login(kEmail, kPassword), "GET", note);
        ASSERT_EQ(read.status, 200) << read.body.constData();
        const QJsonObject widget = QJsonDocument::fromJson(read.body).object();
        EXPECT_EQ(widget["text_color"].toString(), "#00ff00ff") << read.body.constData();
        EXPECT_EQ(widget["auto_text_color"].toBool(true), false) << read.body.constData();
        stop(program);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, RestartKeepsLoadedNoteTextColour, ::testing::Values(Store::Json, Store::Postgres),
                         ProgramTest::storeName);

} // namespace
