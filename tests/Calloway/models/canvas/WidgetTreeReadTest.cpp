/*
 * Reads a note back over HTTP after the server itself has put it into the start canvas. SetUp
 * builds the note in the document and leaves its id and the canvas's route prefix, from which the
 * tests compose their targets. One test checks that the single and the list routes agree on the
 * note, the other that a wrong id or kind is refused with the right message.
 */
#include "CanvasListFixture.h"

#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "support/QtPrintTo.h"
#include "support/WaitFor.h"

#include <QJsonDocument>

namespace CanvasModelTest {

namespace {

// The start canvas with one note added on the server side, read through the widget routes.
class WidgetTreeReadTest : public CanvasListTest {
protected:
    void SetUp() override
    {
        CanvasListTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would run on a half-built fixture.
        if (HasFatalFailure())
            return;
        const auto canvas = server->server().documents()->findDocumentById(server->canvasId());
        ASSERT_TRUE(canvas);
        auto note = std::make_shared<Korrin::ServerNode>(canvas.get());
        note->guid = Korrin::generateUuid();
        note->name = note->guid;
        note->type = "brevia_note";
        // The text joins the note while it is still outside the tree, so no reader can find the
        // note without it.
        note->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(canvas.get(), "text", "Hello"), false);
        canvas->runOnBehalfOf(nullptr, [&] { canvas->rootNode()->addChildNode(note, true); });
        noteId = QString::fromUtf8(note->name);
        base = "/api/v1/canvases/" + server->canvasId().toStdString();
    }

    QString noteId;
    std::string base;
};

} // namespace

TEST_F(WidgetTreeReadTest, ANoteIsReadByIdAndListedByKind)
{
    const auto one = get(base + "/notes/" + noteId.toStdString());
    ASSERT_EQ(one.status, 200) << one.body.constData();
    const QJsonObject note = QJsonDocument::fromJson(one.body).object();
    EXPECT_EQ(note["widget_type"], "Note");
    EXPECT_EQ(note["id"], noteId);
    EXPECT_EQ(note["text"], "Hello");
    EXPECT_EQ(note["state"], "normal");

    const auto any = get(base + "/widgets/" + noteId.toStdString());
    EXPECT_EQ(QJsonDocument::fromJson(any.body).object()["id"], noteId) << any.body.constData();

    const auto notes = get(base + "/notes");
    ASSERT_EQ(notes.status, 200) << notes.body.constData();
    const QJsonArray list = QJsonDocument::fromJson(notes.body).array();
    // Exactly one: the start canvas brings no notes of its own.
    ASSERT_EQ(list.size(), 1) << notes.body.constData();
    EXPECT_EQ(list.at(0).toObject()["id"], noteId);

    // The any-widget list starts with the canvas root and has the note; annotations only when asked.
    const QJsonArray widgets = QJsonDocument::fromJson(get(base + "/widgets?annotations=1").body).array();
    ASSERT_GE(widgets.size(), 2);
    EXPECT_EQ(widgets.at(0).toObject()["widget_type"], "SharedCanvas");
    for (const QJsonValue& widget : widgets) {
        if (widget["id"] == noteId) {
            // With annotations asked for, a note without any carries an empty array. A missing key
            // would read as undefined and fail the comparison.
            EXPECT_EQ(widget["annotations"], QJsonArray());
        }
    }
}

TEST_F(WidgetTreeReadTest, MissingWidgetsAndWrongKindsAreRefusedWithTheirTypeName)
{
    // A refusal names the kind the route asks for, not the kind the widget has: the note's id
    // under /images gives "type Image", and /widgets, which takes any kind, gives "type *". The
    // annotations route words its refusal differently.
    const struct {
        std::string target;
        int status;
        QString text;
    } cases[] = {
        {base + "/images/" + noteId.toStdString(), 404,
         QStringLiteral("Widget with type Image and id %1 was not found").arg(noteId)},
        {base + "/widgets/nothing", 404, "Widget with type * and id nothing was not found"},
        {base + "/images/" + noteId.toStdString() + "/download", 404,
         QStringLiteral("Widget with type Image and id %1 was not found").arg(noteId)},
        {base + "/notes/nothing/annotations", 404, "There's no node with ID nothing in the document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto answer = get(c.target);
        EXPECT_EQ(answer.status, c.status) << answer.body.constData();
        EXPECT_TRUE(answer.body.contains(c.text.toUtf8())) << answer.body.constData();
    }
    EXPECT_EQ(get(base + "/shared-canvas/annotations").body.trimmed(), QByteArray("[]"));
}

} // namespace CanvasModelTest
