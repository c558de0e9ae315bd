/*
 * Posts new widgets to the creation routes and checks the answer against the node that then
 * appears in the server's document. Answers come from the caller's copy, so the helper that looks
 * a widget up on the server polls for it. Where nothing may be created, the names of all nodes
 * below the root are listed before and after and compared. The tests cover refusals, defaults for
 * each kind, the list of anchor IDs kept at the root, annotations, and a commit that the server
 * itself turns down.
 */
#include "WidgetTreeFixture.h"

#include "brisko/ValueTypeId.h"
#include "documents/ServerAttributeVectorContainer.h"
#include "support/QtPrintTo.h"

#include <cstring>
#include <set>

namespace CanvasModelTest {

namespace {

// Creation through the widget routes, checked against the server's copy of the canvas.
class WidgetCreateTest : public WidgetTreeTest {
protected:
    // An empty token stands for the administrator, so only tests about rights have to pass one.
    TestSupport::HttpTestResponse post(const std::string& route, const QJsonObject& body, const QString& token = {})
    {
        return server->requestAs(token.isEmpty() ? server->admin().token : token, "POST", base + route,
                                 QJsonDocument(body).toJson());
    }
    static QJsonObject object(const TestSupport::HttpTestResponse& answer)
    {
        return QJsonDocument::fromJson(answer.body).object();
    }
    // The node names below the canvas root on the server, with their own children.
    std::vector<QByteArray> serverTree()
    {
        std::vector<QByteArray> names;
        // A std::function, since the lambda has to call itself by name for the children.
        const std::function<void(const Korrin::ServerNode&)> walk = [&](const Korrin::ServerNode& node) {
            for (const auto& [name, child] : node.children()) {
                names.push_back(name);
                walk(*child);
            }
        };
        walk(*canvas->rootNode());
        // Sorted so that two listings compare equal whatever order the nodes were visited in. Only
        // names are listed: a node added or removed shows, a changed attribute does not.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Looks for the answered ID at any depth, as a widget may have been created below another one.
    // Gives null when the node does not turn up before the wait ends, so callers assert the result
    // before they use it.
    std::shared_ptr<Korrin::ServerNode> onServer(const QJsonObject& widget)
    {
        const QByteArray id = widget["id"].toString().toUtf8();
        std::shared_ptr<Korrin::ServerNode> found;
        const std::function<void(const std::shared_ptr<Korrin::ServerNode>&)> walk =
            [&](const std::shared_ptr<Korrin::ServerNode>& node) {
                for (const auto& [name, child] : node->children()) {
                    if (name == id)
                        found = child;
                    walk(child);
                }
            };
        TestSupport::waitFor([&] {
            // Each poll walks the whole tree again, because the node may arrive between two polls.
            walk(canvas->rootNode());
            return found != nullptr;
        });
        return found;
    }
};

// Reads the elements of a vector attribute as 64-bit integers in the machine's byte order. A rest
// shorter than 8 bytes is dropped: 24 bytes give 3 values, and 20 would give 2.
std::vector<int64_t> int64Values(const QByteArray& bytes)
{
    std::vector<int64_t> values(size_t(bytes.size()) / sizeof(int64_t));
    // Copied instead of cast, since a byte array does not promise the alignment that int64_t
    // needs.
    std::memcpy(values.data(), bytes.constData(), values.size() * sizeof(int64_t));
    return values;
}

} // namespace

TEST_F(WidgetCreateTest, RefusalsAnswerInOrderAndCreateNothing)
{
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
    const auto viewer = server->createAccount(QStringLiteral("viewer@example.org"));
    // The viewer's copy must be readable first, so that the 403 below is about creating.
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(viewer.token, base + "/notes/" + noteId.toStdString()).status == 200; }));
    const auto annotation = addNode(note, "brevia_annotation");
    const QString annotationId = QString::fromUtf8(annotation->name);
    // The annotation serves as a parent that exists but is no widget, so the caller's copy has to
    // know it before the cases run.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return get(base + "/notes/" + noteId.toStdString() + "/annotations/" + annotationId.toStdString()).status == 200;
    }));
    // Taken after the annotation was added, so that it counts in both listings.
    const std::vector<QByteArray> before = serverTree();
    const std::string onNote = "/notes/" + noteId.toStdString() + "/annotations";
    // A missing key and an unusable value are told apart: without source the parameter is
    // mandatory, while "" and the number 5 both count as empty. With host-id missing, a good
    // source does not help. An annotation needs points even in an otherwise empty body, and "AAAA"
    // decodes to 3 bytes where a node takes 36.
    const struct {
        std::string route;
        QJsonObject body;
        bool asViewer;
        int status;
        QString text;
    } cases[] = {
        {"/notes", {{"text", "x"}}, true, 403, "View-only users cannot create elements"},
        {"/notes", {{"parent_id", "nothing"}}, false, 404, "There's no node with ID nothing in the document"},
        {"/notes", {{"parent_id", annotationId}}, false, 404, QStringLiteral("Node with ID %1 is not a widget").arg(annotationId)},
        {"/notes", {{"text_color", "#ffffff"}, {"auto_text_color", true}}, false, 409,
         "Can't set color when text color selection is automatic"},
        {"/video-inputs", {{"source", "s"}}, false, 400, "host-id parameter is mandatory"},
        {"/video-inputs", {{"source", 5}, {"host-id", "h"}}, false, 400, "source can't be empty"},
        {"/video-inputs", {{"host-id", "h"}}, false, 400, "source parameter is mandatory"},
        {"/ip-videos", {{"source", ""}}, false, 400, "source can't be empty"},
        {"/rdp-connections", {{"title", "t"}}, false, 400, "connection-name parameter is mandatory"},
        {onNote, {}, false, 400, "points: expected base64 string or JSON array of 9-float arrays"},
        {onNote, {{"points", "AAAA"}}, false, 400, "points: byte length 3 is not a multiple of 36 (9 floats/node)"},
        {onNote, {{"points", QJsonArray{QJsonValue(QJsonArray{1, 2, 3, 4, 5, 6, 7, 8, 9})}}, {"page", 2}}, false, 400, "page is only valid when the parent is a PDF widget"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route + " " + QJsonDocument(c.body).toJson(QJsonDocument::Compact).toStdString());
        const auto answer = post(c.route, c.body, c.asViewer ? viewer.token : QString());
        EXPECT_EQ(answer.status, c.status) << answer.body.constData();
        EXPECT_EQ(object(answer)["msg"], c.text) << answer.body.constData();
    }
    // Compared once after all cases, as a node created by any of them would still be in the tree.
    EXPECT_EQ(serverTree(), before);
}

TEST_F(WidgetCreateTest, EachKindTakesItsParametersAndDefaults)
{
    // The expected object holds only the keys under test. An empty "url" becomes about:blank,
    // while an empty "Url" stays empty; with both given, "url" wins. In a table a given count that
    // is 0 or no number becomes 1, but a missing one takes the default, so {"columns": 5} yields 5
    // columns and 2 rows. Unknown keys such as "extra" do not fail the request.
    const struct {
        std::string route;
        QJsonObject body;
        QJsonObject expected; // keys of the answer
        QByteArray type;      // the server node's type
    } cases[] = {
        {"/notes", {}, {{"size", QJsonObject{{"height", 300}, {"width", 300}}}, {"text", ""}, {"depth", 0}, {"scale", 1},
                        {"pinned", false}, {"background_color", "#ffffffff"}, {"auto_text_color", true}}, "brevia_note"},
        {"/notes", {{"text_color", "#00ff00"}, {"auto_text_color", false}, {"text", "T"}, {"extra", 1}},
         {{"text_color", "#00ff00ff"}, {"auto_text_color", false}, {"text", "T"}}, "brevia_note"},
        {"/browsers", {{"url", ""}}, {{"url", "about:blank"}, {"size", QJsonObject{{"height", 800}, {"width", 1200}}}},
         "brevia_browser"},
        {"/browsers", {{"url", "https://a.example/"}, {"Url", "https://b.example/"}}, {{"url", "https://a.example/"}},
         "brevia_browser"},
        {"/browsers", {{"Url", ""}, {"transparent_mode", true}}, {{"url", ""}, {"transparent_mode", true}}, "brevia_browser"},
        {"/anchors", {{"parent_id", noteId}, {"anchor_name", "Here"}}, {{"anchor_name", "Here"}}, "brevia_anchor"},
        {"/anchors", {{"parent_id", "nothing"}}, {{"anchor_name", "New anchor"}}, "brevia_anchor"},
        {"/tables", {{"grid_size", QJsonObject{{"columns", 0}, {"rows", "x"}}}},
         {{"grid_size", QJsonObject{{"columns", 1}, {"rows", 1}}}}, "brevia_table"},
        {"/tables", {{"grid_size", QJsonObject{{"columns", 5}}}, {"parent_id", noteId}},
         {{"grid_size", QJsonObject{{"columns", 5}, {"rows", 2}}}, {"parent_id", noteId}}, "brevia_table"},
        {"/video-inputs", {{"source", "screen"}, {"host-id", "host"}, {"size", QJsonObject{{"width", 1}, {"height", 1}}}},
         {{"source", "screen"}}, "brevia_video_screen_share_stream"},
        {"/ip-videos", {{"source", "rtsp://camera"}, {"pinned", true}}, {{"source", "rtsp://camera"}, {"pinned", true}},
         "brevia_video_ip_stream"},
        {"/rdp-connections", {{"connection-name", "desk"}}, {{"size", QJsonObject{{"height", 1080}, {"width", 1920}}}},
         "brevia_rdp_connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route + " " + QJsonDocument(c.body).toJson(QJsonDocument::Compact).toStdString());
        const auto answer = post(c.route, c.body);
        // Stops the test here, since the checks below need the ID of a created widget.
        ASSERT_EQ(answer.status, 200) << answer.body.constData();
        const QJsonObject widget = object(answer);
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
            EXPECT_EQ(widget[it.key()], it.value()) << it.key().toStdString() << " " << answer.body.constData();
        const auto node = onServer(widget);
        // Asserted because the type is read through the pointer on the next line.
        ASSERT_TRUE(node);
        EXPECT_EQ(node->type, c.type);
        // The video input was posted with a size of 1 by 1, which must not be taken over.
        if (c.route == "/video-inputs") {
            EXPECT_NE(widget["size"], QJsonObject({{"height", 1}, {"width", 1}})); // its own size stays
        }
        // Anchors ignore parent_id: one case names the note and one an unknown ID, which /notes
        // refuses with 404. Both anchors end up directly below the root.
        if (c.route == "/anchors") {
            EXPECT_EQ(node->parent(), canvas->rootNode());
        }
    }
    // Default places lie within an eighth of the parent's extent around its centre, drawn anew each time.
    const QJsonObject size = object(get(base + "/notes/" + noteId.toStdString()))["size"].toObject();
    const double w = size["width"].toDouble();
    const double h = size["height"].toDouble();
    // With no width the bounds below would shrink to a single point.
    ASSERT_GT(w, 0);
    std::set<std::pair<double, double>> places;
    for (int i = 0; i < 3; ++i) {
        const QJsonObject location = object(post("/notes", {{"parent_id", noteId}}))["location"].toObject();
        const double x = location["x"].toDouble();
        const double y = location["y"].toDouble();
        // For a parent 300 wide the centre is 150 and an eighth is 37.5, so x has to lie from
        // 112.5 to 187.5.
        EXPECT_LE(std::abs(x - w / 2), w / 8);
        EXPECT_LE(std::abs(y - h / 2), h / 8);
        places.insert({x, y});
    }
    // The set drops equal pairs, so 3 entries mean that no two notes got the same place.
    EXPECT_EQ(places.size(), 3u);
}

// Starts from a list with a gap, {5, 0, 7}, and expects {5, 7, new ID} after one more anchor is
// created.
TEST_F(WidgetCreateTest, AnAnchorDropsZeroEntriesAndAppendsItsId)
{
    using namespace Brisko::ValueTypeId;
    const auto first = addNode(canvas->rootNode(), "brevia_anchor");
    const auto second = addNode(canvas->rootNode(), "brevia_anchor");
    const std::vector<int64_t> ids{5, 0, 7};
    canvas->runOnBehalfOf(nullptr, [&] {
        first->addChildAttribute(Korrin::ServerAttributeSimple::createT<long>(canvas.get(), "anchor-id", 5L), true);
        second->addChildAttribute(Korrin::ServerAttributeSimple::createT<long>(canvas.get(), "anchor-id", 7L), true);
        // Any list already at the root is removed first, so that the one added next is the only
        // one under that name.
        canvas->rootNode()->removeChildAttribute("anchor-ids", true);
        // The vector is handed over as raw bytes, 3 values of 8 bytes, together with its element
        // count.
        canvas->rootNode()->addChildAttribute(
            std::make_shared<Korrin::ServerAttributeVectorContainer>(
                canvas.get(), "anchor-ids",
                QByteArray(reinterpret_cast<const char*>(ids.data()), int(ids.size() * sizeof(int64_t))), 3,
                vectorOf(Int64)),
            true);
    });
    // The index counts from 0 and includes the zero entry: 7 is at position 2 of {5, 0, 7}. The
    // wait also makes sure that the caller's copy holds this list before an anchor is created from
    // it.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return object(get(base + "/anchors/" + second->name.toStdString()))["anchor_index"] == 2;
    }));
    const auto answer = post("/anchors", {});
    ASSERT_EQ(answer.status, 200) << answer.body.constData();
    const auto created = onServer(object(answer));
    ASSERT_TRUE(created);
    // Gives an empty list while the attribute is missing or is no vector, so it can be polled
    // without a null check.
    const auto listed = [&] {
        const auto attribute = canvas->rootNode()->childAttribute("anchor-ids");
        return attribute && attribute->asVectorContainerAttribute()
                   ? int64Values(attribute->asVectorContainerAttribute()->elements())
                   : std::vector<int64_t>();
    };
    ASSERT_TRUE(TestSupport::waitFor([&] { return listed().size() == 3; }));
    const std::vector<int64_t> now = listed();
    EXPECT_EQ(now[0], 5);
    EXPECT_EQ(now[1], 7);
    // The new ID is not known beforehand. It only has to differ from 0, the value that was just
    // dropped from the list.
    EXPECT_NE(now[2], 0);
    // The new anchor now has index 2, where 7 stood before, because 7 moved up to 1 when the zero
    // went.
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return object(get(base + "/anchors/" + created->name.toStdString()))["anchor_index"] == 2; }));
}

TEST_F(WidgetCreateTest, AnAnnotationIsAnsweredWithItsPointsAndDepth)
{
    const QJsonArray node{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Wrapped in QJsonValue so that the result is an array holding one node and not a copy of the
    // node.
    const QJsonArray oneNode{QJsonValue(node)};
    const std::string route = "/notes/" + noteId.toStdString() + "/annotations";
    const auto first = post(route, {{"points", oneNode}});
    ASSERT_EQ(first.status, 200) << first.body.constData();
    const QJsonObject created = object(first);
    EXPECT_EQ(created["widget_type"], "Annotation");
    EXPECT_EQ(created["parent_id"], noteId);
    EXPECT_EQ(created["line_color"], "#000000ff");
    // One node of 9 floats at 4 bytes each makes 36 bytes, answered as base64.
    EXPECT_EQ(QByteArray::fromBase64(created["points"].toString().toLatin1()).size(), 36);
    EXPECT_EQ(created["depth"], 1);
    // Sends the base64 text of the first answer back as input, so both accepted forms of points
    // are covered and must give the same result.
    const auto second = post(route, {{"points", created["points"]}, {"line_color", "#ff0000"}});
    ASSERT_EQ(second.status, 200) << second.body.constData();
    // No depth is sent; the second annotation lands one above the first, 2 after 1.
    EXPECT_EQ(object(second)["depth"], 2);
    EXPECT_EQ(object(second)["points"], created["points"]);
    ASSERT_TRUE(onServer(object(second)));
    // Compares node pointers: the annotation hangs below the fixture's note itself and not below
    // the canvas root.
    EXPECT_EQ(onServer(object(second))->parent(), note);
}

TEST_F(WidgetCreateTest, ACreationTheServerRefusesIsAnsweredAndLeavesNoWidgetAnywhere)
{
    // The editor's copy of the canvas learns its right when it subscribes; lowered on the server
    // afterwards, the right is checked by the server alone, which refuses the commit.
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::Edit));
    const auto editor = server->createAccount(QStringLiteral("editor@example.org"));
    const std::string notes = base + "/notes";
    // The note IDs that this account's copy shows. An answer that is no array gives an empty set,
    // so a failed read cannot pass for a full list.
    const auto listed = [&](const QString& token) {
        std::set<QString> ids;
        for (const QJsonValue& widget : QJsonDocument::fromJson(as(token, notes).body).array())
            ids.insert(widget.toObject()["id"].toString());
        return ids;
    };
    // Both accounts must see the first note before anything is created, so that later differences
    // come from the requests alone.
    ASSERT_TRUE(TestSupport::waitFor([&] { return listed(editor.token).count(noteId) == 1; }));
    ASSERT_TRUE(TestSupport::waitFor([&] { return listed(server->admin().token).count(noteId) == 1; }));
    // Shows that the editor may create at first, so the later 403 comes from the lowered
    // permission.
    const auto made = post("/notes", {{"text", "allowed"}}, editor.token);
    ASSERT_EQ(made.status, 200) << made.body.constData();
    ASSERT_TRUE(onServer(object(made)));
    // Waits for the editor's note to reach the administrator's copy, which is compared with the
    // editor's list at the end.
    ASSERT_TRUE(TestSupport::waitFor([&] { return listed(server->admin().token).size() == 2; }));
    const std::set<QString> before = listed(editor.token);
    // The fixture's note and the allowed one. The exact count keeps the comparisons below from
    // passing on two empty sets.
    ASSERT_EQ(before.size(), 2u);
    const std::vector<QByteArray> tree = serverTree();

    // Lowered only after the editor's copy is in use, as the case depends on that copy still
    // holding the earlier right.
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
    const auto refused = post("/notes", {{"text", "refused"}}, editor.token);
    EXPECT_EQ(refused.status, 403) << refused.body.constData();
    // An ID in the answer would point the caller to a note that does not exist.
    EXPECT_FALSE(object(refused).contains("id")) << refused.body.constData();
    // Nothing of the refused note stays: not in the editor's copy, not on the server, not at the other client.
    EXPECT_EQ(listed(editor.token), before);
    EXPECT_EQ(serverTree(), tree);
    EXPECT_EQ(listed(server->admin().token), before);
    // The copy still works: the server still holds the note it accepted, which is still read.
    EXPECT_EQ(as(editor.token, notes + "/" + object(made)["id"].toString().toStdString()).status, 200);
}

} // namespace CanvasModelTest
