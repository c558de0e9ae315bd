/*
 * Sends change requests for one canvas over HTTP and checks both the direct answer and what a
 * later read shows. SetUp builds the tree on the server side, two canvases in the home folder and
 * one in f1, and waits until the REST back end lists them beside the test server's own canvas. The
 * tests then address the home folder's "Plan" through path and compare folders by node name, which
 * is the folder_id in the JSON. A change can be answered before the back end's copy of the index
 * shows it, so reads that follow a rename, move or mode change poll with waitFor.
 */
#include "CanvasListFixture.h"

#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "support/QtPrintTo.h"
#include "support/WaitFor.h"

#include <QJsonDocument>

namespace CanvasModelTest {

namespace {

// A body that is not a JSON object gives an empty object, so a later field check fails as an
// ordinary mismatch.
QJsonObject object(const TestSupport::HttpTestResponse& response)
{
    return QJsonDocument::fromJson(response.body).object();
}

// Both fields have to match exactly, because SetUp files one "Plan" in the home folder and another
// in f1, and a count by name alone would give 2.
int countNamed(const QJsonArray& list, const QString& name, const QString& folderId)
{
    int count = 0;
    for (const QJsonValue& record : list)
        count += record["name"].toString() == name && record["folder_id"].toString() == folderId;
    return count;
}

} // namespace

class CanvasChangeTest : public CanvasListTest {
protected:
    void SetUp() override
    {
        CanvasListTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // home() would be asked of a server that did not start.
        if (HasFatalFailure())
            return;
        folder = addFolder(home(), "f1", "One");
        entry = addCanvas(home(), "Plan");
        // "Other" is there for the rename to " other " to collide with.
        ASSERT_TRUE(addCanvas(home(), "Other"));
        // The second "Plan" makes a copy of the first one into f1 a conflict.
        ASSERT_TRUE(addCanvas(folder, "Plan"));
        // Has to come before the dereference below, since addCanvas gives a null pointer when
        // filing fails.
        ASSERT_TRUE(entry);
        id = canvasIdOf(*entry);
        homeId = QString::fromUtf8(home()->name);
        // Four is the three canvases added here plus the one the test server brings. listWhen does
        // not fail on a timeout, so a missing canvas shows up only in the tests' own checks.
        listWhen([](const QJsonArray& l) { return l.size() == 4; });
        path = "/api/v1/canvases/" + id.toStdString();
    }
    TestSupport::HttpTestResponse send(const std::string& method, const std::string& target, const QByteArray& body)
    {
        return server->requestAs(server->admin().token, method, target, body);
    }
    // Fetches the record anew on each call, which is what lets it be polled inside waitFor.
    QJsonObject record() { return object(get(path)); }

    std::shared_ptr<Korrin::ServerNode> folder;
    std::shared_ptr<Korrin::ServerNode> entry;
    QString id;
    QString homeId;
    std::string path;
};

// The refusals run one after another against the same canvas, and the state is checked once at the
// end. A request that was refused but still changed something would show there.
TEST_F(CanvasChangeTest, RefusalsAreAnsweredBeforeAnythingChanges)
{
    struct Case {
        const char* method;
        std::string target;
        QByteArray body;
        int status;
        QString text;
    };
    // The new name is compared trimmed and without regard to case, so " other " collides with
    // "Other", while the message quotes it as sent, with both spaces. The copy conflict names the
    // canvas's own index node as the folder being merged. An unknown target folder is a 404, an
    // empty one a 400.
    const Case cases[] = {
        {"PATCH", path, R"({"name":""})", 400, "name can not be empty"},
        {"PATCH", path, R"({"name":"New","folder_id":"f1"})", 400, "You can change only one property at a time"},
        {"PATCH", path, R"({"mode":"Demo"})", 400, "invalid value Demo for mode"},
        {"PATCH", path, R"({"mode":""})", 400, "mode can not be empty"},
        {"PATCH", path, R"({"name":" other "})", 409,
         QStringLiteral("Name  other  is not unique inside the folder %1").arg(homeId)},
        {"PATCH", "/api/v1/canvases/no-such-canvas", R"({"name":"New"})", 404, "Canvas no-such-canvas was not found"},
        {"POST", path + "/move", R"({"name":"New"})", 400, "folder_id is mandatory for copy and move operations"},
        {"POST", path + "/move", R"({"folder_id":""})", 400, "folder_id can not be empty"},
        {"POST", path + "/move", R"({"folder_id":"nope"})", 404, "Target folder nope was not found in the tree"},
        {"POST", path + "/copy", R"({"folder_id":"f1","conflicts":"cancel"})", 409,
         QStringLiteral("Merging folder %1 with folder f1 would cause conflicts, and the strategy is cancel")
             .arg(QString::fromUtf8(entry->name))},
        {"POST", path + "/restore", {}, 400, "Only allowed for demo mode canvas"},
    };
    for (const Case& c : cases) {
        // The inner parentheses make a std::string first; adding two C strings from the left would
        // not compile.
        SCOPED_TRACE(c.method + (" " + c.target) + " " + c.body.toStdString());
        const auto answer = send(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body.constData();
        EXPECT_TRUE(answer.body.contains(c.text.toUtf8())) << answer.body.constData();
    }
    const QJsonArray list = QJsonDocument::fromJson(get("/api/v1/canvases").body).array();
    // Still four, so the refused copy left no canvas behind. The next check finds the home "Plan"
    // neither renamed nor moved away.
    EXPECT_EQ(list.size(), 4);
    EXPECT_EQ(countNamed(list, "Plan", homeId), 1);
    EXPECT_EQ(record()["mode"], "normal");
}

// Asking for the state the canvas already has is a success, not an error. A move with an empty
// object counts as nothing to change, whereas a move that carries a name but no folder_id is
// refused with 400 in the test above.
TEST_F(CanvasChangeTest, NothingToChangeAnswersTheCurrentRecord)
{
    // The home folder's id is known only at run time, so it replaces the single x in the body. The
    // tuples must all deduce to one type, const char*, std::string and QByteArray, for the braced
    // list to compile.
    for (const auto& [method, target, body] : {std::tuple{"PATCH", path, QByteArray(R"({"name":"Plan"})")},
                                               std::tuple{"POST", path + "/move", QByteArray("{}")},
                                               std::tuple{"POST", path + "/move", QByteArray(R"({"folder_id":"x"})").replace("x", homeId.toUtf8())}}) {
        SCOPED_TRACE(target + " " + body.toStdString());
        const auto answer = send(method, target, body);
        ASSERT_EQ(answer.status, 200) << answer.body.constData();
        EXPECT_EQ(object(answer)["id"], id);
        EXPECT_EQ(object(answer)["folder_id"], homeId);
    }
}

// The steps build on each other: the canvas is renamed in the home folder, moved to f1, duplicated
// there, then copied back. Each wait makes sure the next request meets the state it relies on.
TEST_F(CanvasChangeTest, RenameMoveAndCopyGoThroughTheFolderTree)
{
    const auto renamed = send("PATCH", path, R"({"name":"Renamed"})");
    ASSERT_EQ(renamed.status, 200) << renamed.body.constData();
    EXPECT_EQ(object(renamed)["id"], id);
    EXPECT_TRUE(TestSupport::waitFor([&] { return record()["name"] == "Renamed"; })) << get(path).body.constData();

    const auto moved = send("POST", path + "/move", R"({"folder_id":"f1"})");
    ASSERT_EQ(moved.status, 200) << moved.body.constData();
    // The copy below counts as a duplicate only if the canvas is already known to be in f1.
    EXPECT_TRUE(TestSupport::waitFor([&] { return record()["folder_id"] == "f1"; })) << get(path).body.constData();

    // A copy into the canvas's own folder is a duplicate under a free name, whatever the strategy.
    const auto duplicated = send("POST", path + "/copy", R"({"folder_id":"f1","conflicts":"cancel"})");
    ASSERT_EQ(duplicated.status, 200) << duplicated.body.constData();
    // The duplicate's answer carries the id of the source canvas, so the new one is found through
    // the list, which grows from 4 to 5.
    EXPECT_EQ(object(duplicated)["id"], id);
    const QJsonArray list = listWhen([](const QJsonArray& l) { return l.size() == 5; });
    EXPECT_EQ(list.size(), 5) << QJsonDocument(list).toJson().constData();

    // A copy into another folder answers the copy's record.
    const auto copied = send("POST", path + "/copy", QByteArray(R"({"folder_id":"x"})").replace("x", homeId.toUtf8()));
    ASSERT_EQ(copied.status, 200) << copied.body.constData();
    // This time the id is a new one. The name stays "Renamed" because the move left no canvas of
    // that name in the home folder.
    EXPECT_NE(object(copied)["id"], id);
    EXPECT_EQ(object(copied)["folder_id"], homeId);
    EXPECT_EQ(object(copied)["name"], "Renamed");
}

TEST_F(CanvasChangeTest, PermissionChangesAreCheckedWholeAndSeenByTheGrantee)
{
    const auto alice = server->createAccount(QStringLiteral("alice@example.org"));
    struct Case {
        QByteArray body;
        QString text;
    };
    // Some bodies hold two mistakes to pin the order of the checks: groups are examined before
    // users, and link_permission before both fields' contents would matter, as "users":7 goes
    // unreported. Naming id 5 twice with different levels is a conflict.
    const Case refusals[] = {
        {R"({"users":{"id":5}})", "users type is not an array"},
        {R"({"groups":[7],"users":{"id":5}})", "groups array element is not an object"},
        {R"({"users":[{"permission":"view"}]})", "id is mandatory"},
        {R"({"users":[{"id":"x","permission":"view"}]})", "id is not integer"},
        {R"({"users":[{"id":5,"permission":2}]})", "permission type is not string"},
        {R"({"users":[{"id":5,"permission":"admin"}]})", "Invalid value admin for permission"},
        {R"({"users":[{"id":5,"permission":"view"},{"id":5,"permission":"removed"}]})",
         "users tag contains conflicting permissions for the principal with id 5"},
        {R"({"link_permission":"bogus","users":7})", "Invalid value bogus for link_permission"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.body.toStdString());
        const auto answer = send("POST", path + "/permissions", c.body);
        EXPECT_EQ(answer.status, 400) << answer.body.constData();
        EXPECT_TRUE(answer.body.contains(c.text.toUtf8())) << answer.body.constData();
    }
    // Empty arrays are a valid request that changes nothing, so the answer also shows that the
    // refusals above left the link level at "none".
    const auto unchanged = send("POST", path + "/permissions", R"({"users":[],"groups":[]})");
    ASSERT_EQ(unchanged.status, 200) << unchanged.body.constData();
    EXPECT_EQ(object(unchanged)["link_permission"], "none");

    // The id is inserted as a bare number, because a quoted one is refused as not integer.
    const QByteArray grant = QStringLiteral(R"({"link_permission":"view","users":[{"id":%1,"permission":"edit"}]})")
                                 .arg(alice.user.id)
                                 .toUtf8();
    const auto granted = send("POST", path + "/permissions", grant);
    ASSERT_EQ(granted.status, 200) << granted.body.constData();
    EXPECT_EQ(object(granted)["link_permission"], "view");
    // The answer may list other users too, so the grantee is searched for by id and level
    // together.
    bool aliceListed = false;
    for (const QJsonValue& user : object(granted)["users"].toArray())
        aliceListed = aliceListed || (user["id"].toInt() == alice.user.id && user["permission"] == "edit");
    EXPECT_TRUE(aliceListed) << granted.body.constData();

    // The grantee's own canvas list shows the canvas with her level.
    QJsonObject seen;
    EXPECT_TRUE(TestSupport::waitFor([&] {
        for (const QJsonValue& r : QJsonDocument::fromJson(as(alice.token, "/api/v1/canvases").body).array())
            if (r["id"].toString() == id)
                seen = r.toObject();
        // What the grant calls permission appears as access in the grantee's own record. Until the
        // canvas is listed, seen stays empty and the wait goes on.
        return seen["access"] == "edit";
    })) << QJsonDocument(seen).toJson().constData();

    // The only change refused by the core answers its own message alone.
    const auto refused = send("POST", path + "/permissions", R"({"link_permission":"owner"})");
    EXPECT_EQ(refused.status, 400) << refused.body.constData();
    EXPECT_FALSE(refused.body.contains("All request(s) have failed")) << refused.body.constData();
}

// Save and restore sit between entering and leaving demo mode because a restore on a normal canvas
// is answered with 400.
TEST_F(CanvasChangeTest, DemoModeIsEnteredSavedRestoredAndLeft)
{
    const auto demo = send("PATCH", path, R"({"mode":"demo"})");
    ASSERT_EQ(demo.status, 200) << demo.body.constData();
    EXPECT_EQ(object(demo)["id"], id);
    // Waits until the record itself says demo before the requests that depend on that mode.
    EXPECT_TRUE(TestSupport::waitFor([&] { return record()["mode"] == "demo"; })) << get(path).body.constData();
    EXPECT_EQ(send("POST", path + "/save", {}).status, 200);
    EXPECT_EQ(send("POST", path + "/restore", {}).status, 200);
    const auto normal = send("PATCH", path, R"({"mode":"normal"})");
    ASSERT_EQ(normal.status, 200) << normal.body.constData();
    EXPECT_TRUE(TestSupport::waitFor([&] { return record()["mode"] == "normal"; })) << get(path).body.constData();
}

} // namespace CanvasModelTest
