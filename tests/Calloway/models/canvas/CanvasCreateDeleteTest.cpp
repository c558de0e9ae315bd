/*
 * Creates and deletes canvases over HTTP and checks the answers, the list and the server's index.
 * The server index and the list given by the back end are updated separately, so the tests wait on
 * each where the next step depends on it. Waits look for a certain name or id, and the refusal
 * test compares a total only after its own canvas is listed.
 */
#include "CanvasListFixture.h"

#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "support/QtPrintTo.h"
#include "support/WaitFor.h"

#include <QJsonDocument>

namespace CanvasModelTest {

namespace {

QJsonObject object(const TestSupport::HttpTestResponse& response)
{
    return QJsonDocument::fromJson(response.body).object();
}

// A test waits for the canvas it added by name, not for a count of canvases: the test server's own
// canvas may come into the list at any time after the start.
bool hasCanvasNamed(const QJsonArray& list, const QString& name)
{
    for (const QJsonValue& record : list) {
        if (record.toObject().value("name").toString() == name)
            return true;
    }
    return false;
}

// Looks up by id where the name would not do, as a canvas created with an empty body has a name
// the test does not know.
bool hasCanvas(const QJsonArray& list, const QString& id)
{
    for (const QJsonValue& record : list) {
        if (record.toObject().value("id").toString() == id)
            return true;
    }
    return false;
}

} // namespace

TEST_F(CanvasListTest, ACanvasIsCreatedInTheHomeFolderByDefaultOrInTheNamedFolder)
{
    const auto created = server->requestAs(server->admin().token, "POST", "/api/v1/canvases", "{}");
    ASSERT_EQ(created.status, 200) << created.body.constData();
    const QJsonObject record = object(created);
    EXPECT_EQ(record["folder_id"], QString::fromUtf8(home()->name));
    EXPECT_EQ(record["state"], "normal");
    const QString id = record["id"].toString();
    ASSERT_FALSE(id.isEmpty()) << created.body.constData();
    // listWhen returns its last list even after a timeout, so the condition is tested again on the
    // result.
    EXPECT_TRUE(hasCanvas(listWhen([&](const QJsonArray& l) { return hasCanvas(l, id); }), id));
    // The list comes from the back end; this asks the server's own index for the same canvas.
    ASSERT_TRUE(TestSupport::waitFor([&] { return server->server().serverIndex()->findNodeForCanvas(id.toUtf8()) != nullptr; }));

    addFolder(home(), "f1", "One");
    // "Plan" in the home folder also shows that names need to be unique only within a folder,
    // since the request below creates another "Plan" in f1.
    ASSERT_TRUE(addCanvas(home(), "Plan"));
    // The back end's copy of the index has the folder once it lists the canvas added after it.
    listWhen([](const QJsonArray& l) { return hasCanvasNamed(l, "Plan"); });
    // The size is a string here instead of an object with width and height, and the creation still
    // succeeds.
    const auto named = server->requestAs(server->admin().token, "POST", "/api/v1/canvases",
                                         R"({"name":"Plan","folder_id":"f1","size":"wide"})");
    ASSERT_EQ(named.status, 200) << named.body.constData();
    EXPECT_EQ(object(named)["folder_id"], "f1");
    EXPECT_EQ(object(named)["name"], "Plan");
}

TEST_F(CanvasListTest, CreationChecksSizeThenFolderThenNameAndMakesNothingOnRefusal)
{
    ASSERT_TRUE(addCanvas(home(), "Plan"));
    listWhen([](const QJsonArray& l) { return hasCanvasNamed(l, "Plan"); });
    // The conflict message on creation names the home folder by its title, not by the node name
    // that serves as folder_id.
    const QString homeTitle = server->server().serverIndex()->homeFolder(server->admin().user.id)
                                  ->stringAttribute("folder-name").value_or(QString());
    struct Case {
        const char* body;
        int status;
        QString text;
    };
    // The limits are inclusive: 1199 by 800 fails on width, while 1200 by 799 fails on height
    // alone. The case with width 10 and the unknown folder "nope" must report the width, which
    // shows that size is checked before the folder. " plan " collides with "Plan" despite its
    // spaces and small letter.
    const Case cases[] = {
        {R"({"size":{"width":1199,"height":800}})", 400, "Canvas width must be at least 1200"},
        {R"({"size":{"width":1200,"height":799}})", 400, "Canvas height must be at least 800"},
        {R"({"size":{"width":0,"height":0}})", 400, "Canvas width must be at least 1200 and height must be at least 800"},
        {R"({"size":{"width":10,"height":5400},"folder_id":"nope"})", 400, "Canvas width must be at least 1200"},
        {R"({"folder_id":"nope"})", 404, "Folder nope was not found in the tree"},
        {R"({"name":" plan "})", 409, QStringLiteral("Name  plan  is not unique inside the folder %1").arg(homeTitle)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto answer = server->requestAs(server->admin().token, "POST", "/api/v1/canvases", c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body.constData();
        EXPECT_TRUE(answer.body.contains(c.text.toUtf8())) << answer.body.constData();
    }
    // Two are "Plan" and the test server's own canvas, so none of the refused requests created
    // one.
    EXPECT_EQ(QJsonDocument::fromJson(get("/api/v1/canvases").body).array().size(), 2);
}

TEST_F(CanvasListTest, DeletionErasesTheCanvasForGood)
{
    const auto entry = addCanvas(home(), "Doomed");
    ASSERT_TRUE(entry);
    const QString id = canvasIdOf(*entry);
    listWhen([&](const QJsonArray& l) { return hasCanvas(l, id); });
    const std::string path = "/api/v1/canvases/" + id.toStdString();

    const auto deleted = server->requestAs(server->admin().token, "DELETE", path);
    EXPECT_EQ(deleted.status, 200) << deleted.body.constData();
    // The entry has to leave the server's index and then the back end's list before the second
    // DELETE, which expects a 404 for an id that is no longer known.
    EXPECT_TRUE(TestSupport::waitFor([&] { return !server->server().serverIndex()->findNodeForCanvas(id.toUtf8()); }));
    listWhen([&](const QJsonArray& l) { return !hasCanvas(l, id); });

    const auto again = server->requestAs(server->admin().token, "DELETE", path);
    EXPECT_EQ(again.status, 404);
    EXPECT_TRUE(again.body.contains(QStringLiteral("Canvas %1 was not found").arg(id).toUtf8())) << again.body.constData();
}

} // namespace CanvasModelTest
