/*
 * Clones widgets from the fixture's canvas into a second one over HTTP and checks the copy both
 * through the routes and on the server's document. The fixture first builds and registers the
 * second canvas, then waits until its widget route answers; requests to it before that could fail
 * for the wrong reason. An image covers the way of a stored file, a note covers plain settings,
 * and refused clones must leave the second canvas as it was.
 */
#include "WidgetTreeFixture.h"

#include "accounts/ActingUser.h"
#include "documents/ServerIndex.h"
#include "documents/json/JSONStorageDocument.h"
#include "server/KorrinServer.h"
#include "support/QtPrintTo.h"
#include "support/server/JsonStoreServer.h"

namespace CanvasModelTest {

namespace {

// Copies between the fixture's canvas and a second canvas of the administrator, both served by the
// back end's own in-process connection.
class WidgetCloneTest : public WidgetTreeTest {
protected:
    // The base fixture has to run first, since the second canvas is stored on its server.
    void SetUp() override
    {
        // A failed ASSERT in the base SetUp only returns from that function, so the failure is
        // asked for before the server is used.
        WidgetTreeTest::SetUp();
        if (HasFatalFailure())
            return;
        const auto second = TestSupport::JsonStoreServer::storeDocument(
            server->server(), "qv-brevia", QStringLiteral("second"),
            [](Korrin::ServerDocument& document, Korrin::ServerNode& root) {
                root.type = "brevia_shared_canvas";
                document.setVersion(Korrin::JSONStorageDocument::currentJSONVersion("qv-brevia"));
            });
        ASSERT_TRUE(second);
        // Storing the document does not yet list it as a canvas; it is entered in the server index
        // here, with the administrator as the acting user.
        Korrin::ActingUser admin;
        admin.user = server->admin().user;
        ASSERT_TRUE(server->server()
                        .serverIndex()
                        ->createCanvasDocument(second, admin, QByteArray(),
                                               Korrin::ServerIndex::CreateFlags(
                                                   Korrin::ServerIndex::CreateFlag::SkipPermissionCheck))
                        .hasValue());
        destination = second;
        destinationBase = "/api/v1/canvases/" + second->id().toStdString();
        // The canvas is created on the server side, so its route is polled until it can serve the
        // tests.
        ASSERT_TRUE(TestSupport::waitFor([&] { return get(destinationBase + "/widgets").status == 200; }));
    }

    // The source canvas and widget go into the body and the destination into the path. Further
    // keys, such as a location, override what the copy would take from its source; the two source
    // keys are inserted last and win over keys of the same name.
    TestSupport::HttpTestResponse clone(const QString& widgetId, QJsonObject more = {})
    {
        more.insert("source_canvas_id", QString::fromUtf8(server->canvasId()));
        more.insert("source_widget_id", widgetId);
        return server->requestAs(server->admin().token, "POST", destinationBase + "/widgets/clone",
                                 QJsonDocument(more).toJson());
    }
    static QJsonObject object(const TestSupport::HttpTestResponse& answer)
    {
        return QJsonDocument::fromJson(answer.body).object();
    }
    TestSupport::HttpTestResponse uploadImage()
    {
        const QByteArray jpeg =
            QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffdb004300") + QByteArray(64, '\x10');
        // The boundary here has to match the one in the Content-Type header below. A blank line
        // parts the headers of each part from its content, and the closing boundary ends in two
        // more dashes. Joining with QByteArray keeps the zero bytes of the image.
        const QByteArray body = "--B0undary\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n"
                                "{\"title\":\"Photo\",\"location\":{\"x\":10,\"y\":20}}\r\n"
                                "--B0undary\r\nContent-Disposition: form-data; name=\"data\"; filename=\"p.jpg\"\r\n"
                                "Content-Type: image/jpeg\r\n\r\n" +
                                jpeg + "\r\n--B0undary--\r\n";
        return server->request("POST", base + "/images",
                               {{"Private-Token", server->admin().token.toStdString()},
                                {"Content-Type", "multipart/form-data; boundary=B0undary"}},
                               body);
    }

    // The server's own document of the second canvas, for checks that do not go through the
    // routes.
    std::shared_ptr<Korrin::ServerDocument> destination;
    std::string destinationBase;
};

} // namespace

TEST_F(WidgetCloneTest, AnImageIsCopiedWithItsStoredFileUnderTheOtherCanvasRoot)
{
    const auto created = uploadImage();
    ASSERT_EQ(created.status, 200) << created.body.constData();
    const QString imageId = object(created)["id"].toString();
    EXPECT_EQ(object(created)["title"], "Photo");
    QString hash;
    // The hash can still be empty right after the upload. The lambda writes to the outer variable,
    // so the value that ended the wait is the one the copy is compared with.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        hash = object(get(base + "/images/" + imageId.toStdString()))["hash"].toString();
        return !hash.isEmpty();
    }));

    const auto copied = clone(imageId, {{"location", QJsonObject{{"x", 300}, {"y", 400}}}});
    ASSERT_EQ(copied.status, 200) << copied.body.constData();
    const QJsonObject copy = object(copied);
    // The copy is a node of its own: new ID, same title, the location from the request, and the
    // other canvas's root as its parent.
    EXPECT_NE(copy["id"], imageId);
    EXPECT_EQ(copy["widget_type"], "Image");
    EXPECT_EQ(copy["title"], "Photo");
    EXPECT_EQ(copy["location"], QJsonObject({{"x", 300}, {"y", 400}}));
    EXPECT_EQ(copy["parent_id"], QString::fromUtf8(destination->rootNode()->name));
    const std::string copyPath = destinationBase + "/images/" + copy["id"].toString().toStdString();
    // The same hash means that the copy names the same stored content as its source.
    EXPECT_TRUE(TestSupport::waitFor([&] { return object(get(copyPath))["hash"] == hash; }));
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return destination->rootNode()->childNode(copy["id"].toString().toUtf8()) != nullptr; }));
    // The source is still served, so this was a copy and not a move.
    EXPECT_EQ(get(base + "/images/" + imageId.toStdString()).status, 200);
}

TEST_F(WidgetCloneTest, ANoteKeepsItsSettingsAndRefusalsCreateNothing)
{
    // No further keys are sent, so the location has to come from the source note.
    const auto copied = clone(noteId);
    ASSERT_EQ(copied.status, 200) << copied.body.constData();
    const QJsonObject source = object(get(base + "/notes/" + noteId.toStdString()));
    const QJsonObject copy = object(copied);
    EXPECT_EQ(copy["text"], "Hello");
    EXPECT_EQ(copy["location"], source["location"]);
    EXPECT_EQ(copy["auto_text_color"], source["auto_text_color"]);
    EXPECT_EQ(copy["background_color"], source["background_color"]);

    const auto annotation = addNode(note, "brevia_annotation");
    const QString annotationId = QString::fromUtf8(annotation->name);
    // Without this wait the annotation could be missing from the source copy, and the clone would
    // be refused as not found instead of as no widget.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return get(base + "/notes/" + noteId.toStdString() + "/annotations/" + annotationId.toStdString()).status == 200;
    }));
    const size_t children = destination->rootNode()->children().size();
    // An ID that the source canvas lacks gives 404, while an annotation is found but is no canvas
    // widget and gives 400.
    const struct {
        QString id;
        int status;
        QString text;
    } refusals[] = {
        {"nothing", 404, "Widget nothing not found in source canvas"},
        {annotationId, 400, "Source element is not a canvas widget"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.id.toStdString());
        const auto answer = clone(r.id);
        EXPECT_EQ(answer.status, r.status) << answer.body.constData();
        EXPECT_EQ(object(answer)["msg"], r.text) << answer.body.constData();
    }
    EXPECT_EQ(destination->rootNode()->children().size(), children);
}

} // namespace CanvasModelTest
