/*
 * Deletes a note and its annotation over REST and checks both the answer and what is left behind.
 * The fixture hangs an annotation on the base fixture's note and keeps its id and path for the
 * tests. One test sends mismatched targets and expects a 404 and an unchanged canvas. The other
 * deletes the annotation first and the note second, since the annotation's path runs through the
 * note.
 */
#include "WidgetTreeFixture.h"

#include "support/QtPrintTo.h"

namespace CanvasModelTest {

namespace {

// Deletions through the widget routes, with an annotation on the note.
class WidgetDeleteTest : public WidgetTreeTest {
protected:
    void SetUp() override
    {
        WidgetTreeTest::SetUp();
        // A fatal assertion in the base SetUp ends only that function, so without this check the
        // lines below would go on with a note that may not be set.
        if (HasFatalFailure())
            return;
        annotation = addNode(note, "brevia_annotation");
        annotationId = QString::fromUtf8(annotation->name);
        annotationPath = base + "/notes/" + noteId.toStdString() + "/annotations/" + annotationId.toStdString();
        // The node is added on the server side and shows up in REST later; a test that started at
        // once could get a 404 for it.
        ASSERT_TRUE(TestSupport::waitFor([&] { return get(annotationPath).status == 200; }));
    }

    TestSupport::HttpTestResponse remove(const std::string& target)
    {
        return server->requestAs(server->admin().token, "DELETE", target);
    }
    bool onServer(const std::shared_ptr<Korrin::ServerNode>& parent, const QString& id)
    {
        return parent->childNode(id.toUtf8()) != nullptr;
    }

    std::shared_ptr<Korrin::ServerNode> annotation;
    QString annotationId;
    std::string annotationPath;
};

} // namespace

TEST_F(WidgetDeleteTest, RefusalsNameTheMismatchAndChangeNothing)
{
    const std::string noteRoute = "/" + noteId.toStdString();
    const std::string annotationRoute = "/" + annotationId.toStdString();
    // Each target but the first uses an id that exists, only in the wrong place, so the refusal
    // depends on the kind of node found and not on a failed lookup.
    const struct {
        std::string target;
        QString text;
    } cases[] = {
        {base + "/notes/nothing", "There's no node with ID nothing in the document"},
        {base + "/images" + noteRoute, QStringLiteral("Widget %1 type is Note not Image").arg(noteId)},
        {base + "/connectors" + noteRoute, QStringLiteral("Node with ID %1 is not a Connector").arg(noteId)},
        {base + "/tables" + noteRoute, QStringLiteral("Widget %1 type is Note not Table").arg(noteId)},
        {base + "/notes" + annotationRoute, QStringLiteral("Node with ID %1 is not a widget").arg(annotationId)},
        {base + "/notes" + noteRoute + "/annotations" + noteRoute,
         QStringLiteral("Node with ID %1 is not an Annotation").arg(noteId)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto answer = remove(c.target);
        EXPECT_EQ(answer.status, 404) << answer.body.constData();
        EXPECT_TRUE(answer.body.contains(c.text.toUtf8())) << answer.body.constData();
    }
    EXPECT_EQ(get(base + "/notes" + noteRoute).status, 200);
    EXPECT_EQ(get(annotationPath).status, 200);
    EXPECT_TRUE(onServer(canvas->rootNode(), noteId));
}

TEST_F(WidgetDeleteTest, AnAnnotationGoesWhenTheServerTookItAndAWidgetAtOnce)
{
    const auto annotationAnswer = remove(annotationPath);
    EXPECT_EQ(annotationAnswer.status, 200) << annotationAnswer.body.constData();
    // Answered after the commit: the server no longer holds it.
    EXPECT_FALSE(onServer(note, annotationId));

    const auto noteAnswer = remove(base + "/notes/" + noteId.toStdString());
    EXPECT_EQ(noteAnswer.status, 200) << noteAnswer.body.constData();
    // REST forgets the note by the time the delete is answered, hence no wait here; the server's
    // own tree may follow later and is polled.
    EXPECT_EQ(get(base + "/notes/" + noteId.toStdString()).status, 404);
    EXPECT_TRUE(TestSupport::waitFor([&] { return !onServer(canvas->rootNode(), noteId); }));
}

} // namespace CanvasModelTest
