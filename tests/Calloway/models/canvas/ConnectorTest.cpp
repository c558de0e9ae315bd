/*
 * Drives the connector routes over HTTP and compares each answer with what the canvas tree on the
 * server holds. Setup puts a second note beside the fixture's own, and the tests then POST and
 * PATCH connectors between the two, through helpers that build the JSON for an end and send it as
 * the admin or as another caller. Refusals are matched by status and exact message, and are
 * followed by reads showing that nothing was written. Accepted requests are checked in the answer,
 * and also in the list, the container node or a subscribed stream.
 */
#include "WidgetTreeFixture.h"

#include "support/QtPrintTo.h"

namespace CanvasModelTest {

namespace {

// Connectors between the fixture's note and a second one, created and changed through the widget routes
// and answered once the server took them.
class ConnectorTest : public WidgetTreeTest {
protected:
    void SetUp() override
    {
        WidgetTreeTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the lines below would work on a canvas that may not be there.
        if (HasFatalFailure())
            return;
        // The server adds the connectors container when it loads a canvas; this one is stored without it.
        addNode(canvas->rootNode(), "brevia_connector_container", "connectors");
        other = addNode(canvas->rootNode(), "brevia_note");
        otherId = QString::fromUtf8(other->name);
        rootId = QString::fromUtf8(canvas->rootNode()->name);
        // The note is put straight into the tree, while the routes answer from what they have read
        // of it. A connector naming the note too early would be refused as an unknown widget, so
        // each test starts only once the note can be read.
        ASSERT_TRUE(TestSupport::waitFor([&] { return get(base + "/notes/" + otherId.toStdString()).status == 200; }));
    }

    // An empty token means the admin. The body is serialised even when it has no keys, so an empty
    // change goes out as an empty JSON object and not as an empty request.
    TestSupport::HttpTestResponse send(const std::string& method, const std::string& target, const QJsonObject& body,
                                       const QString& token = {})
    {
        return server->requestAs(token.isEmpty() ? server->admin().token : token, method, target,
                                 QJsonDocument(body).toJson());
    }
    TestSupport::HttpTestResponse create(const QJsonObject& body) { return send("POST", base + "/connectors", body); }
    // A body that is no JSON array gives an empty array here; onServer() counts in the tree
    // itself, independent of this route.
    QJsonArray connectors() { return QJsonDocument::fromJson(get(base + "/connectors").body).array(); }
    // The connectors the server holds in the canvas's container.
    size_t onServer()
    {
        const auto container = canvas->rootNode()->childNode("connectors");
        return container ? container->children().size() : 0;
    }
    // The id is inserted last, so it replaces an "id" already in more. For example, end(noteId,
    // {{"tip", "none"}}) gives an object with the note's id and the tip.
    static QJsonObject end(const QString& id, const QJsonObject& more = {})
    {
        QJsonObject object = more;
        object.insert("id", id);
        return object;
    }
    static QJsonObject at(double x, double y) { return QJsonObject{{"x", x}, {"y", y}}; }

    std::shared_ptr<Korrin::ServerNode> other;
    QString otherId;
    // The id of a node that exists but can't be the end of a connector, which gets a different
    // refusal from an id that names nothing.
    QString rootId;
};

} // namespace

TEST_F(ConnectorTest, ARefusedCreationNamesTheFirstFaultSourceEndFirstAndCreatesNothing)
{
    const QJsonObject a = end(noteId);
    const QJsonObject b = end(otherId);
    // Some bodies hold two faults to pin the order of the checks: with "nothing" as source and
    // "missing" as destination, only "nothing" is reported. Tips match by exact case, and a null
    // tip is refused with an empty name in the message. A location must lie on the outline: (0.5,
    // 0.5) is inside. An x of 0.99998 is too far from the edge, though 0.999995 is accepted in the
    // next test, and 1.0000001 is refused because there is no tolerance beyond 1.
    const struct {
        QJsonObject body;
        QString text;
    } cases[] = {
        {{{"dst", b}}, "src parameter is mandatory"},
        {{{"src", QJsonObject{}}, {"dst", b}}, "id of the source widget is mandatory"},
        {{{"src", 5}, {"dst", b}}, "id of the source widget is mandatory"},
        {{{"src", end("nothing")}, {"dst", end("missing")}}, "Widget with id nothing does not exist"},
        {{{"src", end(rootId)}, {"dst", b}}, QStringLiteral("Widget with id %1 does not support connectors").arg(rootId)},
        {{{"src", end(noteId, {{"rel_location", at(0.5, 0.5)}})}, {"dst", b}}, "src rel_location has invalid value"},
        {{{"src", end(noteId, {{"tip", "Solid-Equilateral-Triangle"}})}, {"dst", b}},
         "Unsupported tip value: Solid-Equilateral-Triangle"},
        {{{"src", end(noteId, {{"tip", QJsonValue::Null}})}, {"dst", b}}, "Unsupported tip value: "},
        {{{"src", a}}, "dst parameter is mandatory"},
        {{{"src", a}, {"dst", QJsonObject{{"tip", "none"}}}}, "id of the destination widget is mandatory"},
        {{{"src", a}, {"dst", end("missing")}}, "Widget with id missing does not exist"},
        {{{"src", a}, {"dst", end(otherId, {{"rel_location", at(1.1, 0)}})}}, "dst rel_location has invalid value"},
        {{{"src", a}, {"dst", end(otherId, {{"rel_location", at(0.99998, 0.4)}})}}, "dst rel_location has invalid value"},
        {{{"src", a}, {"dst", end(otherId, {{"rel_location", at(1.0000001, 0.4)}})}}, "dst rel_location has invalid value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QJsonDocument(c.body).toJson(QJsonDocument::Compact).toStdString());
        const auto answer = create(c.body);
        EXPECT_EQ(answer.status, 400) << answer.body.constData();
        EXPECT_EQ(QJsonDocument::fromJson(answer.body).object()["msg"], c.text) << answer.body.constData();
    }
    // Checked once after the loop, as one connector left behind by any of the cases would still
    // show here.
    EXPECT_EQ(connectors(), QJsonArray());
    EXPECT_EQ(onServer(), 0u);
}

TEST_F(ConnectorTest, ANewConnectorHasTheDefaultsOfItsEndsAndReachesTheServer)
{
    // The type "straight" is answered as "curve" and the unknown key "extra" is dropped, neither
    // causing a refusal.
    const auto answer = create({{"src", end(noteId)}, {"dst", end(otherId)}, {"type", "straight"}, {"extra", 1}});
    ASSERT_EQ(answer.status, 200) << answer.body.constData();
    QJsonObject connector = QJsonDocument::fromJson(answer.body).object();
    const QString id = connector["id"].toString();
    // The expected object below takes its id from the answer, so this is the only check on the id
    // itself.
    EXPECT_FALSE(id.isEmpty());
    EXPECT_EQ(connector, QJsonObject({{"widget_type", "Connector"},
                                      {"state", "normal"},
                                      {"id", id},
                                      {"type", "curve"},
                                      {"line_width", 1},
                                      {"line_color", "#ffffffff"},
                                      {"src", QJsonObject{{"id", noteId}, {"rel_location", at(0, 0)},
                                                          {"auto_location", true}, {"tip", "none"}}},
                                      {"dst", QJsonObject{{"id", otherId}, {"rel_location", at(0, 0)},
                                                          {"auto_location", true},
                                                          {"tip", "solid-equilateral-triangle"}}}}))
        << answer.body.constData();
    EXPECT_EQ(onServer(), 1u);
    EXPECT_EQ(connectors(), QJsonArray{connector});

    // Points on the outline within the tolerance of 1, a rel_location that is no object, both ends on one
    // widget and the given line values.
    const auto given = create({{"src", end(noteId, {{"rel_location", at(0.5, 1)}, {"auto_location", false}})},
                               {"dst", end(noteId, {{"rel_location", at(0.999995, 0.4)}, {"tip", "none"}})},
                               {"line_width", 2.5},
                               {"line_color", "#00ff00"}});
    ASSERT_EQ(given.status, 200) << given.body.constData();
    connector = QJsonDocument::fromJson(given.body).object();
    const QJsonObject src = connector["src"].toObject();
    const QJsonObject dst = connector["dst"].toObject();
    EXPECT_EQ(src["rel_location"], at(0.5, 1));
    EXPECT_EQ(src["auto_location"], false);
    EXPECT_EQ(dst["id"], noteId);
    EXPECT_EQ(dst["tip"], "none");
    EXPECT_EQ(connector["line_width"], 2.5);
    // A colour given without alpha comes back fully opaque, with "ff" appended.
    EXPECT_EQ(connector["line_color"], "#00ff00ff");
    const auto plain = create({{"src", end(noteId, {{"rel_location", "edge"}})}, {"dst", end(otherId)}});
    ASSERT_EQ(plain.status, 200) << plain.body.constData();
    // One connector from each of the three accepted creations, the one with the text "edge" as its
    // location included.
    EXPECT_EQ(onServer(), 3u);
}

TEST_F(ConnectorTest, AChangeIsCheckedWholeWritesOnlyTheGivenKeysAndReachesAStreamOnce)
{
    const auto made = create({{"src", end(noteId)}, {"dst", end(otherId)}});
    ASSERT_EQ(made.status, 200) << made.body.constData();
    const QJsonObject before = QJsonDocument::fromJson(made.body).object();
    const std::string path = base + "/connectors/" + before["id"].toString().toStdString();

    // The first two bodies pair a valid line width with a bad end: reading the connector back
    // shows that the width of 7 wasn't written before the end was refused. The third has no ids,
    // which a change may omit, so the check gets as far as the location. In the last, the source's
    // tip is reported before the destination's unknown id.
    const struct {
        QJsonObject body;
        int status;
        QString text;
    } refusals[] = {
        {{{"line_width", 7}, {"src", end("nothing")}}, 400, "Widget with id nothing does not exist"},
        {{{"line_width", 7}, {"dst", end(rootId)}}, 400,
         QStringLiteral("Widget with id %1 does not support connectors").arg(rootId)},
        {{{"src", QJsonObject{{"tip", "none"}}}, {"dst", QJsonObject{{"rel_location", at(0.3, 0.3)}}}}, 400,
         "dst rel_location has invalid value"},
        {{{"src", QJsonObject{{"tip", "arrow"}}}, {"dst", end("nothing")}}, 400, "Unsupported tip value: arrow"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(QJsonDocument(r.body).toJson(QJsonDocument::Compact).toStdString());
        const auto answer = send("PATCH", path, r.body);
        EXPECT_EQ(answer.status, r.status) << answer.body.constData();
        EXPECT_EQ(QJsonDocument::fromJson(answer.body).object()["msg"], r.text) << answer.body.constData();
        EXPECT_EQ(QJsonDocument::fromJson(get(path).body).object(), before);
    }
    // Another kind's id on the connector route, and the connector on another kind's route.
    EXPECT_EQ(send("PATCH", base + "/connectors/" + noteId.toStdString(), {}).status, 404);
    EXPECT_EQ(send("PATCH", base + "/notes/" + before["id"].toString().toStdString(), {}).status, 404);

    // An empty change commits nothing and answers the connector as it is.
    const auto empty = send("PATCH", path, {});
    ASSERT_EQ(empty.status, 200) << empty.body.constData();
    EXPECT_EQ(QJsonDocument::fromJson(empty.body).object(), before);

    auto stream = subscribe(server->admin().token, path + "?subscribe=true");
    // The subscription must stand before the change is sent, as the first streamed value is
    // expected to be the unchanged connector.
    ASSERT_TRUE(subscriptions(1));
    // A non-boolean automatic location is true; a colour that is no text keeps the colour; a location
    // that is no object keeps the location.
    const auto changed = send("PATCH", path,
                              {{"src", QJsonObject{{"auto_location", "yes"}, {"rel_location", 3}}},
                               {"dst", end(noteId, {{"auto_location", false}, {"rel_location", at(1, 0.25)}})},
                               {"line_color", 5},
                               {"line_width", 4}});
    ASSERT_EQ(changed.status, 200) << changed.body.constData();
    // Only two keys differ from before. The source stays equal although the patch names it: "yes"
    // reads as true, which it already was, and the location 3 is ignored. The destination moves to
    // the first note and keeps its tip, which the patch doesn't give.
    QJsonObject expected = before;
    expected["line_width"] = 4;
    expected["dst"] = QJsonObject{
        {"id", noteId}, {"rel_location", at(1, 0.25)}, {"auto_location", false}, {"tip", "solid-equilateral-triangle"}};
    EXPECT_EQ(QJsonDocument::fromJson(changed.body).object(), expected) << changed.body.constData();
    const auto container = canvas->rootNode()->childNode("connectors");
    ASSERT_TRUE(container);
    // The id in the answer is also the node's name, so the node can be looked up in the container
    // by it.
    const auto node = container->childNode(before["id"].toString().toUtf8());
    ASSERT_TRUE(node);
    EXPECT_EQ(node->stringAttribute("dst"), noteId);

    // The stream got the connector and then its change, once.
    EXPECT_TRUE(TestSupport::waitFor([&] { return QJsonDocument::fromJson(get(path).body).object() == expected; }));
    // The stream was opened with the admin's token, so the logout waits until the change has been
    // seen.
    logout(server->admin());
    const auto values = streamed(finish(stream));
    // Fatal, because front() and back() need values to read, and with two or more they are
    // different ones.
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values.front().toObject(), before);
    EXPECT_EQ(values.back().toObject(), expected);
    int changes = 0;
    for (const QJsonValue& value : values)
        changes += value.toObject() == expected ? 1 : 0;
    // The last value equals the changed connector, so a count of 1 means that no earlier value
    // did.
    EXPECT_EQ(changes, 1);
}

TEST_F(ConnectorTest, AViewOnlyCallerCreatesAndChangesNoConnector)
{
    const auto made = create({{"src", end(noteId)}, {"dst", end(otherId)}});
    ASSERT_EQ(made.status, 200) << made.body.constData();
    const QJsonObject before = QJsonDocument::fromJson(made.body).object();
    const std::string path = base + "/connectors/" + before["id"].toString().toStdString();
    // The connector is made before the link permission drops to view, so that the viewer has
    // something to read and try to change.
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
    const auto viewer = server->createAccount(QStringLiteral("viewer@example.org"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(viewer.token, path).status == 200; }));

    const auto created = send("POST", base + "/connectors", {{"src", end(noteId)}, {"dst", end(otherId)}}, viewer.token);
    EXPECT_EQ(created.status, 403) << created.body.constData();
    EXPECT_EQ(QJsonDocument::fromJson(created.body).object()["msg"], "View-only users cannot create elements");
    const auto changed = send("PATCH", path, {{"line_width", 9}}, viewer.token);
    // The server refuses the viewer's transaction.
    EXPECT_EQ(changed.status, 403) << changed.body.constData();
    // The two refusals differ in text: a creation is answered with a message about view-only
    // users, a change with the plain denial.
    EXPECT_EQ(QJsonDocument::fromJson(changed.body).object()["msg"], "Permission denied");
    EXPECT_EQ(onServer(), 1u);
    EXPECT_EQ(QJsonDocument::fromJson(get(path).body).object(), before);
    // The viewer's own read must also show the old line width, so the refused 9 doesn't linger in
    // what the viewer is served.
    EXPECT_EQ(QJsonDocument::fromJson(as(viewer.token, path).body).object(), before);
}

} // namespace CanvasModelTest
