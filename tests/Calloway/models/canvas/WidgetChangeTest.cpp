/*
 * Sends PATCH and DELETE requests for a note and an annotation on it and holds each answer against
 * a fixed status and message or against the widget's JSON. The routes answer from the caller's
 * copy of the canvas while nodes are added on the server's copy, so the tests poll with waitFor
 * wherever one side has to catch up with the other. Refusals are checked in tables: a widget read
 * before the requests must read the same after them. Accepted changes build on one another within
 * a test, so the order of the requests there matters.
 */
#include "WidgetTreeFixture.h"

#include "support/QtPrintTo.h"

namespace CanvasModelTest {

namespace {

// Changes of the note through the widget routes, answered with the caller's copy right after the change.
class WidgetChangeTest : public WidgetTreeTest {
protected:
    // Sends the change with the administrator's token; the test of a view-only caller needs a
    // sender of its own.
    TestSupport::HttpTestResponse patch(const std::string& target, const QJsonObject& body)
    {
        return server->requestAs(server->admin().token, "PATCH", target, QJsonDocument(body).toJson());
    }
    // An answer that is no JSON object reads as an empty object, and two of those compare equal. A
    // test that compares two reads therefore first needs proof that the earlier one held the note.
    QJsonObject read() { return QJsonDocument::fromJson(get(notePath()).body).object(); }
    std::string notePath() const { return base + "/notes/" + noteId.toStdString(); }
};

} // namespace

// Each body mixes good keys with a bad one, or goes to a wrong target, so a route that applied
// keys one by one before checking them all would be caught.
TEST_F(WidgetChangeTest, ARefusedChangeChangesNothing)
{
    const QJsonObject before = read();
    ASSERT_EQ(before["text"], "Hello");
    // These two changes are valid by themselves. If either shows up in a later read, the request
    // was applied in part before it was refused.
    const QJsonObject moved{{"location", QJsonObject{{"x", 50}, {"y", 60}}}, {"text", "Lost"}};
    // Works on a copy of the valid changes, so no case inherits the bad key of the one before it.
    const auto with = [&moved](const QJsonObject& more) {
        QJsonObject body = moved;
        for (auto it = more.begin(); it != more.end(); ++it)
            body.insert(it.key(), it.value());
        return body;
    };
    // The first four cases fail because of a key in the body, the last two because of the target:
    // an existing note asked for as an image, and an ID that is not there. Those two send the
    // valid changes alone, so nothing but the path can be the cause.
    const struct {
        std::string target;
        QJsonObject body;
        int status;
        QString text;
    } cases[] = {
        {notePath(), with({{"depth", 0.5}}), 400, "Depth must be >= 1, got 0.5"},
        {notePath(), with({{"parent_id", noteId}}), 400, QStringLiteral("Widget %1 cannot be placed inside itself").arg(noteId)},
        {notePath(), with({{"parent_id", "nothing"}}), 404, "There is no node with ID nothing in the document"},
        {notePath(), with({{"text_color", "#ffffff"}, {"auto_text_color", true}}), 409,
         "Can't set color when text color selection is automatic"},
        {base + "/images/" + noteId.toStdString(), moved, 404, QStringLiteral("Widget %1 type is Note not Image").arg(noteId)},
        {base + "/notes/nothing", moved, 404, "There is no node with ID nothing in the document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + QJsonDocument(c.body).toJson(QJsonDocument::Compact).toStdString());
        const auto answer = patch(c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << answer.body.constData();
        EXPECT_EQ(QJsonDocument::fromJson(answer.body).object()["msg"], c.text) << answer.body.constData();
        // Read again inside the loop, so that a trace left behind is reported under the case that
        // left it.
        EXPECT_EQ(read(), before);
    }
}

TEST_F(WidgetChangeTest, CommonAndNoteKeysAreAnsweredAtOnceAndReachTheServer)
{
    const auto answer = patch(notePath(), {{"location", QJsonObject{{"x", 50}, {"y", 60}}},
                                           {"size", QJsonObject{{"width", 0}, {"height", 100}}},
                                           {"scale", 2},
                                           {"depth", 3},
                                           {"pinned", true},
                                           {"text", "Changed"},
                                           {"text_color", "#00ff00"}});
    ASSERT_EQ(answer.status, 200) << answer.body.constData();
    const QJsonObject note = QJsonDocument::fromJson(answer.body).object();
    EXPECT_EQ(note["location"], QJsonObject({{"x", 50}, {"y", 60}}));
    // The height stays 300 as well: the 100 sent beside the zero width is not applied on its own.
    EXPECT_EQ(note["size"], QJsonObject({{"height", 300}, {"width", 300}})); // a zero width is ignored
    EXPECT_EQ(note["scale"], 2);
    EXPECT_EQ(note["depth"], 3);
    EXPECT_EQ(note["pinned"], true);
    EXPECT_EQ(note["text"], "Changed");
    // A colour given without alpha is answered as opaque, with ff appended.
    EXPECT_EQ(note["text_color"], "#00ff00ff");
    // The request does not name auto_text_color; with a text colour set, the answer must still say
    // false.
    EXPECT_EQ(note["auto_text_color"], false);
    // The answer came from the caller's copy, so the server's node may follow a little later and
    // is polled. The local JSON object hides the fixture's member of the same name, hence this->.
    EXPECT_TRUE(TestSupport::waitFor([&] { return this->note->stringAttribute("text") == QStringLiteral("Changed"); }));

    // Only a boolean unpins; a number or text for a text key leaves it as it is; auto_raise tops the siblings.
    const auto kept = patch(notePath(), {{"pinned", "true"}, {"text", 5}, {"auto_raise", true}});
    ASSERT_EQ(kept.status, 200) << kept.body.constData();
    const QJsonObject again = QJsonDocument::fromJson(kept.body).object();
    EXPECT_EQ(again["pinned"], true);
    EXPECT_EQ(again["text"], "Changed");
    // The last depth was 3 and this request names none, so the step to 4 comes from auto_raise.
    EXPECT_EQ(again["depth"], 4);

    // The note moves under another widget and back to the canvas root.
    const auto other = addNode(canvas->rootNode(), "brevia_note");
    const QString otherId = QString::fromUtf8(other->name);
    // The new note starts on the server. Until the caller's copy has it, its ID would be unknown
    // as a parent.
    ASSERT_TRUE(TestSupport::waitFor([&] { return get(base + "/notes/" + otherId.toStdString()).status == 200; }));
    const auto under = patch(notePath(), {{"parent_id", otherId}});
    ASSERT_EQ(under.status, 200) << under.body.constData();
    EXPECT_EQ(QJsonDocument::fromJson(under.body).object()["parent_id"], otherId);
    // Its new parent may not move under it.
    const auto cycle = patch(base + "/notes/" + otherId.toStdString(), {{"parent_id", noteId}});
    EXPECT_EQ(cycle.status, 400) << cycle.body.constData();
    // An empty parent_id names the canvas root, where null or a missing key is not tried here.
    const auto back = patch(notePath(), {{"parent_id", ""}});
    ASSERT_EQ(back.status, 200) << back.body.constData();
    EXPECT_NE(QJsonDocument::fromJson(back.body).object()["parent_id"], otherId);
}

TEST_F(WidgetChangeTest, AnAnnotationChangeIsCheckedWholeAndAnsweredWhenTheServerTookIt)
{
    // The annotation is added on the server directly, so its route has to answer before the state
    // to compare with is read.
    const auto annotation = addNode(note, "brevia_annotation");
    const std::string path = notePath() + "/annotations/" + annotation->name.toStdString();
    ASSERT_TRUE(TestSupport::waitFor([&] { return get(path).status == 200; }));
    const QJsonObject before = QJsonDocument::fromJson(get(path).body).object();
    const QJsonArray node{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // One node as an array of one array; QJsonArray{node} alone would copy node (clang), not nest it (gcc).
    const QJsonArray oneNode{QJsonValue(node)};
    const QJsonArray shortNode{QJsonValue(QJsonArray{1, 2})};
    // In the first body depth alone is not enough, as none of the three accepted keys is there.
    // "AAAA" is valid base64 but decodes to 3 bytes, while a node takes 9 floats of 4 bytes, 36 in
    // all. The second and fourth bodies pair a good key with a bad one.
    const struct {
        QJsonObject body;
        QString text;
    } refusals[] = {
        {{{"depth", 3}}, "PATCH body must contain at least one of: points, line_color, page"},
        {{{"points", oneNode}, {"page", 2}}, "page is only valid when the parent is a PDF widget"},
        {{{"points", "AAAA"}}, "points: byte length 3 is not a multiple of 36 (9 floats/node)"},
        {{{"points", shortNode}, {"line_color", "#00ff00"}}, "points: each node must be 9 floats, got 2"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(QJsonDocument(r.body).toJson(QJsonDocument::Compact).toStdString());
        const auto answer = patch(path, r.body);
        EXPECT_EQ(answer.status, 400) << answer.body.constData();
        EXPECT_EQ(QJsonDocument::fromJson(answer.body).object()["msg"], r.text) << answer.body.constData();
    }
    // One comparison after the loop is enough: a colour taken from the last body, for instance,
    // would still be there.
    EXPECT_EQ(QJsonDocument::fromJson(get(path).body).object(), before);

    // Two nodes as arrays; a colour that is not text leaves the colour.
    const auto changed = patch(path, {{"points", QJsonArray{node, node}}, {"line_color", 5}});
    ASSERT_EQ(changed.status, 200) << changed.body.constData();
    const QJsonObject object = QJsonDocument::fromJson(changed.body).object();
    // Points given as arrays come back as base64: 2 nodes of 9 floats at 4 bytes each make 72
    // bytes.
    EXPECT_EQ(QByteArray::fromBase64(object["points"].toString().toLatin1()).size(), 72);
    EXPECT_EQ(object["line_color"], before["line_color"]);
    EXPECT_EQ(object["parent_id"], noteId);
    EXPECT_EQ(object["widget_type"], "Annotation");
}

TEST_F(WidgetChangeTest, AViewOnlyCallerChangesAndDeletesNothing)
{
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
    const auto viewer = server->createAccount(QStringLiteral("viewer@example.org"));
    // The new account reaches the canvas through the link permission set above. Waiting for a 200
    // makes sure that the answers below are about changing and not about reading.
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(viewer.token, notePath()).status == 200; }));
    const auto send = [&](const std::string& method, const std::string& target, const QJsonObject& body) {
        return server->requestAs(viewer.token, method, target, QJsonDocument(body).toJson());
    };
    // The two methods check in a different order. PATCH looks the node up first, so an unknown ID
    // gives 404 even to a viewer; DELETE checks the right first and gives 403 for both IDs.
    const struct {
        std::string method;
        std::string target;
        int status;
        QString text;
    } cases[] = {
        {"PATCH", notePath(), 403, "View-only users cannot modify widgets"},
        {"PATCH", base + "/notes/nothing", 404, "There is no node with ID nothing in the document"},
        {"DELETE", notePath(), 403, "View-only users cannot delete elements"},
        {"DELETE", base + "/notes/nothing", 403, "View-only users cannot delete elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const auto answer = send(c.method, c.target, {{"text", "Viewer"}});
        EXPECT_EQ(answer.status, c.status) << answer.body.constData();
        EXPECT_EQ(QJsonDocument::fromJson(answer.body).object()["msg"], c.text) << answer.body.constData();
    }
    // Covers both methods: a change let through would read "Viewer", and a deleted note would have
    // no text.
    EXPECT_EQ(read()["text"], "Hello");
}

} // namespace CanvasModelTest
