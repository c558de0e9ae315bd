#include "WidgetTreeFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/ServerCanvasView.h"
#include "Calloway/registry/ModelRegistry.h"

#include "documents/ServerDocument.h"
#include "server/KorrinServer.h"
#include "sync/LoggedInConnection.h"

#include "support/QtPrintTo.h"
#include "support/WaitFor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace CanvasModelTest {

namespace {

// Callers whose reads of the canvas came from the registry's shared view, with no model of their own, and
// who then change it: an accepted change is seen by the caller at once and by every other reader, a refused
// one leaves the canvas as it was, and a stream of such a caller carries each change once.
class CallerEditTest : public WidgetTreeTest {
protected:
    void SetUp() override
    {
        WidgetTreeTest::SetUp();
        if (HasFatalFailure())
            return;
        for (int i = 0; i < 3; ++i) {
            const auto made = server->requestAs(server->admin().token, "POST", base + "/notes",
                                                json({{"text", QStringLiteral("Note %1").arg(i)},
                                                      {"location", QJsonObject{{"x", 10 * i}, {"y", 0}}}}));
            ASSERT_EQ(made.status, 200) << made.body.constData();
            noteIds.push_back(QJsonDocument::fromJson(made.body).object()["id"].toString().toStdString());
        }
        // No REST caller holds the canvas: every first read below comes from the view.
        registry().unsubscribeUnusedDocuments(0);
        ASSERT_EQ(registry().modelCount(), 0u);
    }


    // The caller's answer to a read, from its own model rather than from the view.
    TestSupport::HttpTestResponse ownRead(const QString& token, const std::string& path)
    {
        Calloway::ModelRegistry::setSharingReads(false);
        const auto own = as(token, path);
        Calloway::ModelRegistry::setSharingReads(true);
        return own;
    }

    // The caller's widget list, read from its own model rather than from the view.
    QByteArray ownList(const QString& token)
    {
        const auto own = ownRead(token, base + "/widgets");
        EXPECT_EQ(own.status, 200) << own.body.constData();
        return own.body;
    }

    // The ids of the sync server's connections, the REST callers' in-process ones among them.
    std::set<uint32_t> connectionIds()
    {
        std::set<uint32_t> ids;
        for (const auto& connection : server->server().connections())
            ids.insert(connection->connectionId());
        return ids;
    }

    // A node's attributes in the server's order, with their types and values: what the store keeps and a new
    // subscriber is introduced to.
    QByteArray attributesOf(const std::string& id) const
    {
        const auto named = Calloway::ServerCanvasView::nodesNamed(*canvas->rootNode(), QString::fromStdString(id));
        if (named.size() != 1)
            return "<none>";
        const Korrin::ServerNode* node = named.front();
        QByteArray text;
        for (const auto& [name, attribute] : node->attributes()) {
            const Korrin::ServerAttributeSimple* simple = attribute->asSimpleAttribute();
            text += name + ':' + QByteArray::number(attribute->typeId()) + ':' +
                    (simple ? simple->serializedValue().toHex() : QByteArray("-")) + ' ';
        }
        return text;
    }

    // A node of the canvas's tree made on the server with its values, under parent, named by its GUID unless
    // a name is given.
    QByteArray serverNode(const std::shared_ptr<Korrin::ServerNode>& parent, const QByteArray& type,
                          std::optional<float> depth, const QByteArray& name = {})
    {
        auto node = std::make_shared<Korrin::ServerNode>(canvas.get());
        node->guid = Korrin::generateUuid();
        node->name = name.isEmpty() ? node->guid : name;
        node->type = type;
        if (depth)
            node->addChildAttribute(Korrin::ServerAttributeSimple::createT<float>(canvas.get(), "depth", *depth), false);
        canvas->runOnBehalfOf(nullptr, [&] { parent->addChildNode(node, true); });
        return node->name;
    }

    // A note made over REST, under the note named parent when one is given.
    QByteArray restNote(QJsonObject values, const QByteArray& parent = {})
    {
        if (!parent.isEmpty())
            values.insert("parent_id", QString::fromUtf8(parent));
        const auto made = server->requestAs(server->admin().token, "POST", base + "/notes", json(values));
        EXPECT_EQ(made.status, 200) << made.body.constData();
        return QJsonDocument::fromJson(made.body).object()["id"].toString().toUtf8();
    }

    // The nodes a body names by a place-holder, each with its place-holder, made for one caller's edit:
    // PARENT a sized note, CANVAS the canvas's root, ANNOTATION an annotation on the canvas, HIDDEN a note of
    // the transient tree, TWINNED the id of a note on the canvas and of a node below another note, CROWDED a
    // note with many widgets and other nodes below it at mixed depths, SHALLOW a note whose widgets all lie
    // below depth one. Made on the server, they are all in the copy of the caller with token once it returns.
    void makeNamedNodes(const QByteArray& body, const QString& token, std::vector<std::pair<QByteArray, QByteArray>>& named)
    {
        const std::shared_ptr<Korrin::ServerNode> root = canvas->rootNode();
        const auto nodeOf = [&](const QByteArray& id) { return root->childNode(id); };
        if (body.contains("\"PARENT\""))
            named.emplace_back(restNote({{"text", "Parent"}, {"depth", 2},
                                         {"size", QJsonObject{{"width", 640}, {"height", 480}}}}),
                               "PARENT");
        if (body.contains("\"CANVAS\""))
            named.emplace_back(root->name, "CANVAS");
        if (body.contains("\"ANNOTATION\""))
            named.emplace_back(serverNode(root, "brevia_annotation", 4.0f), "ANNOTATION");
        if (body.contains("\"HIDDEN\"")) {
            auto hidden = std::make_shared<Korrin::ServerNode>(canvas.get());
            hidden->guid = Korrin::generateUuid();
            hidden->name = hidden->guid;
            hidden->type = "brevia_view";
            hidden->setIsTransientNode(true);
            canvas->runOnBehalfOf(nullptr, [&] { canvas->addClientTransientNode(hidden); });
            named.emplace_back(hidden->name, "HIDDEN");
        }
        if (body.contains("\"TWINNED\"")) {
            const QByteArray twinned = restNote({{"text", "Twinned"}});
            serverNode(nodeOf(restNote({{"text", "Holder of the twin"}})), "brevia_note", 5.0f, twinned);
            named.emplace_back(twinned, "TWINNED");
        }
        if (body.contains("\"CROWDED\"")) {
            const QByteArray crowded = restNote({{"text", "Crowded"}, {"depth", 2}});
            const auto holder = nodeOf(crowded);
            // Located widgets at depths up to 36.875, some without a depth of their own; an annotation, deeper
            // still, is not a widget and does not count.
            for (int i = 0; i < 60; ++i)
                serverNode(holder, "brevia_note", i % 3 == 0 ? std::nullopt : std::optional<float>(0.625f * i));
            serverNode(holder, "brevia_annotation", 1000.0f);
            named.emplace_back(crowded, "CROWDED");
        }
        if (body.contains("\"SHALLOW\"")) {
            const QByteArray shallow = restNote({{"text", "Shallow"}, {"depth", 4}});
            const auto holder = nodeOf(shallow);
            serverNode(holder, "brevia_note", 0.25f);
            serverNode(holder, "brevia_note", 0.5f);
            serverNode(holder, "brevia_note", std::nullopt);
            named.emplace_back(shallow, "SHALLOW");
        }
        if (named.empty())
            return;
        // A last note after them: once the caller's copy has it, it has every node made before it.
        const QByteArray marker = serverNode(root, "brevia_note", std::nullopt);
        EXPECT_TRUE(TestSupport::waitFor([&] { return as(token, base + "/notes/" + marker.toStdString()).status == 200; }));
    }

    std::vector<std::string> noteIds;
};

} // namespace

TEST_F(CallerEditTest, ACallerWithNoModelIsServedOnOneConnectionUntilItIsIdleOrLogsOut)
{
    const auto caller = server->createAccount(QStringLiteral("kept-reader@example.org"), true);
    // The one connection among the server's that is in ids and not in earlier: the caller's new one.
    const auto opened = [](const std::set<uint32_t>& earlier, const std::set<uint32_t>& ids) {
        std::vector<uint32_t> added;
        std::set_difference(ids.begin(), ids.end(), earlier.begin(), earlier.end(), std::back_inserter(added));
        return added.size() == 1 ? added.front() : 0u;
    };
    std::set<uint32_t> earlier = connectionIds();
    ASSERT_EQ(as(caller.token, base + "/widgets").status, 200);
    ASSERT_EQ(registry().modelCount(), 0u);
    const uint32_t first = opened(earlier, connectionIds());
    ASSERT_NE(first, 0u);
    // Reads of the list and of one note, and a change of it, all on the connection the first read opened: no
    // other opens, and that one stays.
    earlier = connectionIds();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(as(caller.token, base + "/widgets").status, 200);
        EXPECT_EQ(as(caller.token, base + "/notes/" + noteIds[0]).status, 200);
        const auto patched = server->requestAs(caller.token, "PATCH", base + "/notes/" + noteIds[0],
                                               json({{"text", QStringLiteral("Kept %1").arg(i)}}));
        EXPECT_EQ(patched.status, 200) << patched.body.constData();
        const std::set<uint32_t> now = connectionIds();
        EXPECT_TRUE(now.count(first)) << "request " << i;
        EXPECT_TRUE(std::includes(earlier.begin(), earlier.end(), now.begin(), now.end())) << "request " << i;
    }
    EXPECT_EQ(registry().modelCount(), 0u);

    // Idle as long as a model may be, the caller's connection closes; its next read opens another.
    registry().unsubscribeUnusedDocuments(0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return !connectionIds().count(first); }));
    earlier = connectionIds();
    ASSERT_EQ(as(caller.token, base + "/widgets").status, 200);
    const uint32_t second = opened(earlier, connectionIds());
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);

    // A logout closes it at once, without waiting for the idle time.
    logout(caller);
    EXPECT_TRUE(TestSupport::waitFor([&] { return !connectionIds().count(second); }));
    EXPECT_NE(as(caller.token, base + "/widgets").status, 200);
}

TEST_F(CallerEditTest, AnEditOfACallerThatReadFromTheViewIsSeenByItAtOnceAndByEveryOtherReader)
{
    const auto editor = server->createAccount(QStringLiteral("view-editor@example.org"), true);
    const auto reader = server->createAccount(QStringLiteral("view-reader@example.org"), true);
    const auto checker = server->createAccount(QStringLiteral("view-checker@example.org"), true);
    ASSERT_EQ(as(editor.token, base + "/widgets").status, 200);
    ASSERT_EQ(as(reader.token, base + "/widgets").status, 200);
    ASSERT_EQ(registry().modelCount(), 0u);

    const std::string moved = base + "/notes/" + noteIds[0];
    const auto patched = server->requestAs(editor.token, "PATCH", moved,
                                           json({{"text", "Moved by a reader"},
                                                 {"location", QJsonObject{{"x", 515}, {"y", -42}}}}));
    ASSERT_EQ(patched.status, 200) << patched.body.constData();
    const auto deleted = server->requestAs(editor.token, "DELETE", base + "/notes/" + noteIds[1]);
    ASSERT_EQ(deleted.status, 200) << deleted.body.constData();
    const auto created = server->requestAs(editor.token, "POST", base + "/notes", json({{"text", "Added by a reader"}}));
    ASSERT_EQ(created.status, 200) << created.body.constData();
    const std::string createdId = QJsonDocument::fromJson(created.body).object()["id"].toString().toStdString();

    // The editor's very next reads have its three changes, without waiting.
    const auto readBack = as(editor.token, moved);
    EXPECT_EQ(readBack.body, patched.body);
    EXPECT_EQ(as(editor.token, base + "/notes/" + noteIds[1]).status, 404);
    EXPECT_EQ(as(editor.token, base + "/notes/" + createdId).body, created.body);

    // The server's own tree has them, as a sync subscriber gets it: the note moved, one gone, one new.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        const auto node = canvas->rootNode()->childNode(QByteArray::fromStdString(noteIds[0]));
        const auto text = node ? node->childAttribute("text") : nullptr;
        const Korrin::ServerAttributeSimple* simple = text ? text->asSimpleAttribute() : nullptr;
        return simple && simple->value<QString>() == QStringLiteral("Moved by a reader") &&
               !canvas->rootNode()->childNode(QByteArray::fromStdString(noteIds[1])) &&
               canvas->rootNode()->childNode(QByteArray::fromStdString(createdId));
    }));
    // The other reader, still on the view, and a caller with a model of its own list the same bytes as the
    // editor's own model.
    const QByteArray editorList = as(editor.token, base + "/widgets").body;
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(reader.token, base + "/widgets").body == editorList; }))
        << as(reader.token, base + "/widgets").body.constData() << "\n" << editorList.constData();
    EXPECT_EQ(ownList(checker.token), editorList);
    EXPECT_EQ(as(reader.token, moved).body, patched.body);
}

TEST_F(CallerEditTest, AnEditRefusedToACallerThatReadFromTheViewLeavesTheCanvasAsItWas)
{
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
    const auto viewer = server->createAccount(QStringLiteral("view-only@example.org"));
    const auto editor = server->createAccount(QStringLiteral("refused-editor@example.org"), true);
    const auto witness = server->createAccount(QStringLiteral("refused-witness@example.org"), true);
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(viewer.token, base + "/widgets").status == 200; }));
    ASSERT_EQ(as(editor.token, base + "/widgets").status, 200);
    const QByteArray before = as(witness.token, base + "/widgets").body;
    ASSERT_EQ(registry().modelCount(), 0u);

    const std::string target = base + "/notes/" + noteIds[0];
    const struct {
        const char* what;
        bool byViewer;
        const char* method;
        std::string path;
        QByteArray body;
        int status;
        QString message;
    } refusals[] = {
        {"a viewer's change", true, "PATCH", target, json({{"text", "Not mine"}}), 403,
         "View-only users cannot modify widgets"},
        {"a viewer's move and raise", true, "PATCH", target,
         json({{"parent_id", QString::fromStdString(noteIds[1])}, {"auto_raise", true}}), 403,
         "View-only users cannot modify widgets"},
        {"a widget under itself", false, "PATCH", target,
         json({{"parent_id", QString::fromStdString(noteIds[0])}, {"text", "Cycle"}}), 400,
         QStringLiteral("Widget %1 cannot be placed inside itself").arg(QString::fromStdString(noteIds[0]))},
        {"a parent that is not there", false, "PATCH", target, json({{"parent_id", "nowhere"}, {"text", "Lost"}}), 404,
         "There is no node with ID nowhere in the document"},
        {"a depth below one", false, "PATCH", target, json({{"depth", 0.5}, {"text", "Sunk"}}), 400,
         "Depth must be >= 1, got 0.5"},
        {"a text colour while it is automatic", false, "PATCH", target,
         json({{"text_color", "#ff0000ff"}, {"auto_text_color", true}, {"text", "Red"}}), 409,
         "Can't set color when text color selection is automatic"},
        {"a widget that is not there", false, "PATCH", base + "/notes/nothing", json({{"text", "Nobody"}}), 404,
         "There is no node with ID nothing in the document"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        const auto answer = server->requestAs(refusal.byViewer ? viewer.token : editor.token, refusal.method,
                                              refusal.path, refusal.body);
        EXPECT_EQ(answer.status, refusal.status) << answer.body.constData();
        EXPECT_EQ(QJsonDocument::fromJson(answer.body).object()["msg"].toString(), refusal.message)
            << answer.body.constData();
    }
    // A viewer can neither add nor delete.
    EXPECT_NE(server->requestAs(viewer.token, "POST", base + "/notes", json({{"text", "Not mine"}})).status, 200);
    EXPECT_NE(server->requestAs(viewer.token, "DELETE", target).status, 200);

    // One accepted change of another note by the same caller: once the server has it, whatever the refused
    // requests had let through would have reached the server before it.
    const std::string other = base + "/notes/" + noteIds[2];
    ASSERT_EQ(server->requestAs(editor.token, "PATCH", other, json({{"title", "Accepted"}})).status, 200);
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return QJsonDocument::fromJson(as(witness.token, other).body).object()["title"] == "Accepted";
    }));
    const QByteArray after = as(witness.token, base + "/widgets").body;
    const QJsonArray listBefore = QJsonDocument::fromJson(before).array();
    const QJsonArray listAfter = QJsonDocument::fromJson(after).array();
    ASSERT_EQ(listAfter.size(), listBefore.size()) << after.constData();
    for (int i = 0; i < listBefore.size(); ++i) {
        const QJsonObject was = listBefore.at(i).toObject();
        if (was["id"].toString().toStdString() != noteIds[2]) {
            EXPECT_EQ(listAfter.at(i).toObject(), was) << i;
        }
    }
}

TEST_F(CallerEditTest, AStreamOfACallerThatReadFromTheViewCarriesEachChangeOnce)
{
    const auto follower = server->createAccount(QStringLiteral("view-follower@example.org"), true);
    const auto editor = server->createAccount(QStringLiteral("view-changer@example.org"), true);
    ASSERT_EQ(as(follower.token, base + "/widgets").status, 200);
    ASSERT_EQ(registry().modelCount(), 0u);
    auto stream = subscribe(follower.token, base + "/notes?subscribe=true");
    ASSERT_TRUE(subscriptions(1));

    // A change on the server, then one over REST by a caller that read from the view too.
    setText("Streamed from the server");
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return QJsonDocument::fromJson(as(follower.token, base + "/notes/" + noteId.toStdString()).body)
                   .object()["text"] == "Streamed from the server";
    }));
    const auto patched = server->requestAs(editor.token, "PATCH", base + "/notes/" + noteIds[1],
                                           json({{"text", "Streamed from REST"}}));
    ASSERT_EQ(patched.status, 200) << patched.body.constData();
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return QJsonDocument::fromJson(as(follower.token, base + "/notes/" + noteIds[1]).body).object()["text"] ==
               "Streamed from REST";
    }));
    logout(follower);
    const auto answer = finish(stream);
    const auto values = streamed(answer);
    ASSERT_GE(values.size(), 3u) << answer.body.constData();
    EXPECT_EQ(values.front().toArray().size(), 4) << answer.body.constData();
    int fromServer = 0;
    int fromRest = 0;
    for (size_t i = 1; i < values.size(); ++i) {
        ASSERT_EQ(values[i].toArray().size(), 1) << answer.body.constData();
        const QJsonObject changed = values[i].toArray().at(0).toObject();
        fromServer += changed["text"] == "Streamed from the server" ? 1 : 0;
        fromRest += changed["text"] == "Streamed from REST" ? 1 : 0;
    }
    EXPECT_EQ(fromServer, 1) << answer.body.constData();
    EXPECT_EQ(fromRest, 1) << answer.body.constData();
    EXPECT_EQ(QJsonDocument::fromJson(patched.body).object(),
              values.back().toArray().at(0).toObject());
}

TEST_F(CallerEditTest, ACallerWhoseRightToEditIsTakenIsRefusedItsNextEditAndGivenItBackIsAllowedAgain)
{
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::Edit));
    const auto editor = server->createAccount(QStringLiteral("revoked-editor@example.org"));
    const auto witness = server->createAccount(QStringLiteral("revoked-witness@example.org"), true);
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(editor.token, base + "/widgets").status == 200; }));
    // The caller reads through a model of its own, which its edits then go through.
    ownList(editor.token);
    const std::string target = base + "/notes/" + noteIds[0];
    const auto allowed = server->requestAs(editor.token, "PATCH", target, json({{"title", "While allowed"}}));
    ASSERT_EQ(allowed.status, 200) << allowed.body.constData();
    ASSERT_EQ(registry().modelCount(), 1u);
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return QJsonDocument::fromJson(as(witness.token, target).body).object()["title"] == "While allowed";
    }));

    // The caller keeps its model of the canvas; its very next edits of each kind are refused as a viewer's.
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
    const struct {
        const char* method;
        std::string path;
        QByteArray body;
        QString message;
    } refusals[] = {
        {"PATCH", target, json({{"title", "After the change"}}), "View-only users cannot modify widgets"},
        {"POST", base + "/notes", json({{"text", "After the change"}}), "View-only users cannot create elements"},
        {"DELETE", target, {}, "View-only users cannot delete elements"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.method);
        const auto refused = server->requestAs(editor.token, refusal.method, refusal.path, refusal.body);
        EXPECT_EQ(refused.status, 403) << refused.body.constData();
        EXPECT_EQ(QJsonDocument::fromJson(refused.body).object()["msg"].toString(), refusal.message)
            << refused.body.constData();
    }
    EXPECT_EQ(registry().modelCount(), 1u);
    // Nothing of them reached the canvas, and reads stay open to the caller.
    const auto kept = as(witness.token, target);
    EXPECT_EQ(QJsonDocument::fromJson(kept.body).object()["title"], "While allowed") << kept.body.constData();
    EXPECT_EQ(as(editor.token, target).body, kept.body);

    // Given the right back, the same model takes the caller's next edit, and the server has it.
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::Edit));
    const auto again = server->requestAs(editor.token, "PATCH", target, json({{"title", "Allowed again"}}));
    ASSERT_EQ(again.status, 200) << again.body.constData();
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return QJsonDocument::fromJson(as(witness.token, target).body).object()["title"] == "Allowed again";
    }));
    EXPECT_EQ(registry().modelCount(), 1u);
}

TEST_F(CallerEditTest, AnEditByACallerWithNoModelIsAnsweredAsTheSameEditByACallerWithItsOwnModel)
{
    const auto owner = server->createAccount(QStringLiteral("own-model-editor@example.org"), true);
    // The caller with a model of its own: its reads come from it.
    ownList(owner.token);
    ASSERT_EQ(registry().modelCount(), 1u);
    const QJsonObject place{{"x", 40}, {"y", -25}};
    const QJsonObject twin{{"text", "Twin"}, {"title", "Twin title"}, {"location", place}, {"depth", 3}};
    const struct {
        const char* what;
        const char* method;
        // The route under the canvas; a target's id follows it when the edit names one.
        std::string route;
        bool target;
        QByteArray body;
        int status;
        // Whether the edit of a caller with no model goes through a model of its own: every kind but a note's
        // change of values, parent and depth, a note made on the canvas and a note deleted.
        bool viaModel;
        // Whether the edited notes are made on the server with nothing but a text, rather than over REST.
        bool bare = false;
        // Whether each edited note is made under a note of its own, beside a deeper note.
        bool nested = false;
    } edits[] = {
        {"a note made", "POST", "/notes", false,
         json({{"text", "Made"}, {"title", "New"}, {"location", place}, {"depth", 4},
               {"size", QJsonObject{{"width", 320}, {"height", 180}}}, {"background_color", "#ffcc00ff"}}), 200, false},
        {"a note made with its own text colour", "POST", "/notes", false,
         json({{"text", "Green"}, {"location", place}, {"auto_text_color", false}, {"text_color", "#00ff00ff"},
               {"pinned", true}, {"scale", 1.5}}), 200, false},
        {"a note made with an automatic text colour on a dark background", "POST", "/notes", false,
         json({{"location", place}, {"auto_text_color", true}, {"background_color", "#101010ff"}}), 200, false},
        {"a note made with values that are not of their kind", "POST", "/notes", false,
         json({{"location", place}, {"pinned", "yes"}, {"title", 7}, {"text", true}}), 200, false},
        {"a note made with a colour while it is automatic", "POST", "/notes", false,
         json({{"location", place}, {"text_color", "#ff0000ff"}, {"auto_text_color", true}}), 409, false},
        {"a note made with a depth that is no number", "POST", "/notes", false,
         json({{"location", place}, {"depth", "deep"}}), 200, false},
        {"a note made under a parent that is not there", "POST", "/notes", false,
         json({{"parent_id", "nowhere"}, {"location", place}}), 404, false},
        {"a note made under another note", "POST", "/notes", false,
         json({{"parent_id", "PARENT"}, {"text", "Inside"}, {"location", place}, {"depth", 3},
               {"background_color", "#203040ff"}}), 200, false},
        {"a note made under the canvas named by its id", "POST", "/notes", false,
         json({{"parent_id", "CANVAS"}, {"text", "On the canvas"}, {"location", place}}), 200, false},
        {"a note made under a node that is no widget", "POST", "/notes", false,
         json({{"parent_id", "ANNOTATION"}, {"location", place}}), 404, false},
        {"a note made under another with a colour while it is automatic", "POST", "/notes", false,
         json({{"parent_id", "PARENT"}, {"location", place}, {"text_color", "#ff0000ff"}, {"auto_text_color", true}}),
         409, false},
        {"a note made under a node of the transient tree", "POST", "/notes", false,
         json({{"parent_id", "HIDDEN"}, {"location", place}}), 500, true},
        {"a note made under an id two nodes share", "POST", "/notes", false,
         json({{"parent_id", "TWINNED"}, {"text", "Which one"}, {"location", place}}), 200, true},
        {"a browser made", "POST", "/browsers", false,
         json({{"url", "https://example.org/"}, {"location", place}, {"depth", 2}, {"transparent_mode", true}}), 200, true},
        {"a table made", "POST", "/tables", false,
         json({{"title", "Grid"}, {"location", place}, {"grid_size", QJsonObject{{"columns", 3}, {"rows", 2}}}}), 200, true},
        {"an IP video made", "POST", "/ip-videos", false,
         json({{"source", "rtsp://127.0.0.1/cam"}, {"title", "Camera"}, {"location", place}}), 200, true},
        {"an RDP connection made", "POST", "/rdp-connections", false,
         json({{"connection-name", "desk"}, {"title", "Desk"}, {"location", place}}), 200, true},
        {"a note's text and place", "PATCH", "/notes/", true,
         json({{"text", "Changed"}, {"location", QJsonObject{{"x", 515}, {"y", -42}}},
               {"size", QJsonObject{{"width", 200}, {"height", 100}}}, {"pinned", true}}), 200, false},
        {"a note's depth and scale", "PATCH", "/notes/", true, json({{"depth", 7.5}, {"scale", 2}}), 200, false},
        {"a note's colours", "PATCH", "/notes/", true,
         json({{"auto_text_color", false}, {"text_color", "#ff0000ff"}, {"background_color", "#102030ff"}}), 200, false},
        {"a note's text colour by hand", "PATCH", "/notes/", true, json({{"text_color", "#00ff00"}}), 200, false},
        {"a note's automatic text colour turned off", "PATCH", "/notes/", true, json({{"auto_text_color", false}}),
         200, false},
        {"a note's light background and its text colour back to automatic", "PATCH", "/notes/", true,
         json({{"background_color", "#f0f0f0ff"}, {"auto_text_color", true}}), 200, false},
        {"a light background on a note made with a text only", "PATCH", "/notes/", true,
         json({{"background_color", "#f0f0f0ff"}}), 200, false, true},
        {"a dark background and a title on a note made with a text only", "PATCH", "/notes/", true,
         json({{"background_color", "#102030ff"}, {"title", "Dark"}}), 200, false, true},
        {"a text colour on a note made with a text only", "PATCH", "/notes/", true,
         json({{"text_color", "#0000ffff"}, {"text", "Blue"}}), 200, false, true},
        {"a note's title, automatic text colour", "PATCH", "/notes/", true,
         json({{"title", "Retitled"}, {"auto_text_color", true}}), 200, false},
        {"a note's values that are not of their kind", "PATCH", "/notes/", true,
         json({{"depth", "deep"}, {"scale", "big"}, {"pinned", "true"}, {"text", 5}, {"title", "Kept apart"}}), 200, false},
        {"a note's size of no area", "PATCH", "/notes/", true,
         json({{"size", QJsonObject{{"width", 0}, {"height", 90}}}, {"location", QJsonObject{{"x", "far"}}}}), 200, false},
        {"a note's background under an automatic text colour", "PATCH", "/notes/", true,
         json({{"background_color", "#101010ff"}}), 200, false},
        {"a refused depth", "PATCH", "/notes/", true, json({{"depth", 0.5}}), 400, false},
        {"a refused colour", "PATCH", "/notes/", true,
         json({{"text_color", "#ff0000ff"}, {"auto_text_color", true}}), 409, false},
        {"a note raised above the notes beside it", "PATCH", "/notes/", true, json({{"auto_raise", true}}), 200,
         false, false, true},
        {"a note not raised", "PATCH", "/notes/", true, json({{"auto_raise", false}, {"text", "Stays"}}), 200, false,
         false, true},
        {"a note moved under another note", "PATCH", "/notes/", true,
         json({{"parent_id", "DESTINATION"}, {"location", QJsonObject{{"x", 12}, {"y", 34}}}}), 200, false},
        {"a note moved under another note and raised above the notes there", "PATCH", "/notes/", true,
         json({{"parent_id", "DESTINATION"}, {"auto_raise", true}, {"text", "Raised"}}), 200, false, false, true},
        {"a note moved to the parent it has, given a depth and raised", "PATCH", "/notes/", true,
         json({{"parent_id", "HOLDER"}, {"depth", 2}, {"auto_raise", true}}), 200, false, false, true},
        {"a note moved under itself", "PATCH", "/notes/", true, json({{"parent_id", "WIDGET"}, {"text", "Cycle"}}),
         400, false},
        {"a note moved under a note below it", "PATCH", "/notes/", true,
         json({{"parent_id", "CHILD"}, {"text", "Cycle"}}), 400, false},
        {"a note moved onto the canvas it is on", "PATCH", "/notes/", true,
         json({{"parent_id", ""}, {"title", "Where it was"}}), 200, false},
        {"a note moved out of another onto the canvas", "PATCH", "/notes/", true,
         json({{"parent_id", ""}, {"location", QJsonObject{{"x", 3}, {"y", 4}}}}), 200, false, false, true},
        {"a note moved under a crowded note and raised above the widgets there", "PATCH", "/notes/", true,
         json({{"parent_id", "CROWDED"}, {"auto_raise", true}, {"location", QJsonObject{{"x", 1}, {"y", 2}}}}), 200,
         false},
        {"a note moved under a note whose widgets all lie below one and raised", "PATCH", "/notes/", true,
         json({{"parent_id", "SHALLOW"}, {"auto_raise", true}, {"depth", 1.5}}), 200, false},
        {"a note moved under a parent that is not there", "PATCH", "/notes/", true,
         json({{"parent_id", "nowhere"}, {"auto_raise", true}}), 404, true},
        {"a note deleted", "DELETE", "/notes/", true, {}, 200, false},
        {"a note deleted as a browser", "DELETE", "/browsers/", true, {}, 404, false},
        {"a widget that is not there deleted", "DELETE", "/notes/nothing", false, {}, 404, true},
    };
    int row = 0;
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.what);
        // A new caller each time, whose reads came from the view: the registry holds no model of it.
        const auto fresh = server->createAccount(QStringLiteral("no-model-%1@example.org").arg(row++), true);
        const size_t before = registry().modelCount();
        ASSERT_EQ(as(fresh.token, base + "/widgets").status, 200);
        ASSERT_EQ(registry().modelCount(), before);
        std::string targets[2];
        // Each target's own notes the body names by their place-holders, and its body with their ids.
        std::vector<std::pair<QByteArray, QByteArray>> named[2];
        QByteArray bodies[2] = {edit.body, edit.body};
        for (int t = 0; t < 2; ++t) {
            std::string& target = targets[t];
            makeNamedNodes(edit.body, owner.token, named[t]);
            if (!edit.target) {
                for (const auto& [id, holderName] : named[t])
                    bodies[t].replace('"' + holderName + '"', '"' + id + '"');
                continue;
            }
            if (edit.bare) {
                auto made = std::make_shared<Korrin::ServerNode>(canvas.get());
                made->guid = Korrin::generateUuid();
                made->name = made->guid;
                made->type = "brevia_note";
                made->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(canvas.get(), "text", "Bare"),
                                        false);
                canvas->runOnBehalfOf(nullptr, [&] { canvas->rootNode()->addChildNode(made, true); });
                target = made->name.toStdString();
                ASSERT_TRUE(
                    TestSupport::waitFor([&] { return as(owner.token, base + "/notes/" + target).status == 200; }));
                continue;
            }
            QByteArray holder;
            if (edit.nested) {
                holder = restNote({{"text", "Holder"}, {"depth", 2}});
                named[t].emplace_back(holder, "HOLDER");
            }
            target = restNote(twin, holder).toStdString();
            ASSERT_FALSE(target.empty());
            if (edit.nested)
                restNote({{"text", "Deeper"}, {"depth", 6}}, holder);
            if (edit.body.contains("\"DESTINATION\"")) {
                const QByteArray destination = restNote({{"text", "Destination"}, {"depth", 2}});
                restNote({{"text", "Deepest there"}, {"depth", 9}}, destination);
                named[t].emplace_back(destination, "DESTINATION");
            }
            if (edit.body.contains("\"CHILD\""))
                named[t].emplace_back(restNote({{"text", "Child"}}, QByteArray::fromStdString(target)), "CHILD");
            named[t].emplace_back(QByteArray::fromStdString(target), "WIDGET");
            for (const auto& [id, holderName] : named[t])
                bodies[t].replace('"' + holderName + '"', '"' + id + '"');
        }
        const size_t beforeEdit = registry().modelCount();
        const auto byFresh = server->requestAs(fresh.token, edit.method, base + edit.route + targets[0], bodies[0]);
        // A note's change of values is made on the server's tree: the caller still holds no model.
        EXPECT_EQ(registry().modelCount() > beforeEdit, edit.viaModel);
        const auto byOwner = server->requestAs(owner.token, edit.method, base + edit.route + targets[1], bodies[1]);
        EXPECT_EQ(byFresh.status, edit.status) << byFresh.body.constData();
        EXPECT_EQ(byOwner.status, edit.status) << byOwner.body.constData();
        // The same bytes but for the widget's own id.
        const auto idOf = [&](const TestSupport::HttpTestResponse& answer, const std::string& target) {
            return edit.target ? QByteArray::fromStdString(target)
                               : QJsonDocument::fromJson(answer.body).object()["id"].toString().toUtf8();
        };
        const QByteArray freshId = idOf(byFresh, targets[0]);
        const QByteArray ownerId = idOf(byOwner, targets[1]);
        // The same bytes but for the ids of the widget and of the notes made for it.
        const auto placeHeld = [&](QByteArray text, const QByteArray& id, int t) {
            if (!id.isEmpty())
                text.replace(id, "WIDGET");
            for (const auto& [made, holderName] : named[t])
                text.replace(made, holderName);
            return text;
        };
        EXPECT_EQ(placeHeld(byFresh.body, freshId, 0), placeHeld(byOwner.body, ownerId, 1));
        // And the two widgets read the same afterwards, to either caller.
        if (byFresh.status == 200 && std::string(edit.method) != "DELETE") {
            const QByteArray readFresh = as(owner.token, base + "/widgets/" + freshId.toStdString()).body;
            const QByteArray readOwner = as(fresh.token, base + "/widgets/" + ownerId.toStdString()).body;
            EXPECT_EQ(placeHeld(readFresh, freshId, 0), placeHeld(readOwner, ownerId, 1));
        }
        // And a deleted widget is gone for either caller.
        if (byFresh.status == 200 && std::string(edit.method) == "DELETE") {
            EXPECT_TRUE(TestSupport::waitFor([&] { return as(owner.token, base + "/widgets/" + targets[0]).status == 404; }));
            EXPECT_TRUE(TestSupport::waitFor([&] { return as(fresh.token, base + "/widgets/" + targets[1]).status == 404; }));
        }
        // The two notes hold the same attributes in the same order once the owner's change has reached the
        // server: the stored file and a new subscriber's introduction follow from them.
        if (edit.target && byFresh.status == 200 && std::string(edit.method) == "PATCH") {
            EXPECT_TRUE(TestSupport::waitFor([&] { return attributesOf(targets[0]) == attributesOf(targets[1]); }))
                << attributesOf(targets[0]).constData() << "\n" << attributesOf(targets[1]).constData();
        }
    }
}

TEST_F(CallerEditTest, ColoursSetByACallerWithNoModelReadBackAsSetOverRestAndToSyncClientsOldAndNew)
{
    const auto editor = server->createAccount(QStringLiteral("colour-editor@example.org"), true);
    const auto reader = server->createAccount(QStringLiteral("colour-reader@example.org"), true);
    const auto subscriber = server->createAccount(QStringLiteral("colour-subscriber@example.org"), true);
    // A sync client of the canvas from before the changes: the subscriber's own model.
    ownList(subscriber.token);
    ASSERT_EQ(registry().modelCount(), 1u);
    ASSERT_EQ(as(editor.token, base + "/widgets").status, 200);
    const struct {
        QJsonObject change;
        const char* background;
        const char* textColor;
        bool automatic;
    } cases[] = {
        {{{"text_color", "#00ff00"}, {"auto_text_color", false}}, nullptr, "#00ff00ff", false},
        {{{"background_color", "#f0f0f0ff"}}, "#f0f0f0ff", "#000000ff", true},
        {{{"background_color", "#102030ff"}, {"text_color", "#ffff00ff"}}, "#102030ff", "#ffff00ff", false},
    };
    // Notes as REST makes them, without colours of their own.
    std::vector<std::string> paths;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto made = server->requestAs(server->admin().token, "POST", base + "/notes", json({{"text", "Plain"}}));
        ASSERT_EQ(made.status, 200) << made.body.constData();
        paths.push_back(base + "/notes/" + QJsonDocument::fromJson(made.body).object()["id"].toString().toStdString());
    }
    const size_t models = registry().modelCount();
    std::vector<std::pair<std::string, QByteArray>> answers;
    for (const auto& c : cases) {
        SCOPED_TRACE(json(c.change).toStdString());
        const std::string path = paths[answers.size()];
        const auto patched = server->requestAs(editor.token, "PATCH", path, json(c.change));
        ASSERT_EQ(patched.status, 200) << patched.body.constData();
        const QJsonObject answer = QJsonDocument::fromJson(patched.body).object();
        if (c.background) {
            EXPECT_EQ(answer["background_color"].toString(), c.background);
        }
        EXPECT_EQ(answer["text_color"].toString(), c.textColor);
        EXPECT_EQ(answer["auto_text_color"].toBool(), c.automatic);
        EXPECT_EQ(as(reader.token, path).body, patched.body);
        ASSERT_TRUE(TestSupport::waitFor([&] { return ownRead(subscriber.token, path).body == patched.body; }))
            << ownRead(subscriber.token, path).body.constData() << "\n" << patched.body.constData();
        answers.emplace_back(path, patched.body);
    }
    // The changes went to the server's tree: no model was made for them.
    EXPECT_EQ(registry().modelCount(), models);
    // A sync client that subscribes after the changes is introduced to the same values.
    const auto later = server->createAccount(QStringLiteral("colour-later@example.org"), true);
    ownList(later.token);
    for (const auto& [path, body] : answers)
        EXPECT_EQ(ownRead(later.token, path).body, body);
}

TEST_F(CallerEditTest, AnEditByACallerWithNoModelOfACanvasThatIsNotLoadedLoadsItAndKeepsTheChange)
{
    const float unload = Korrin::ServerDocument::unloadFromRAMTimeoutSeconds();
    Korrin::ServerDocument::setUnloadFromRAMTimeoutSeconds(1.0f);
    const auto restore = qScopeGuard([unload] { Korrin::ServerDocument::setUnloadFromRAMTimeoutSeconds(unload); });
    const auto editor = server->createAccount(QStringLiteral("cold-editor@example.org"), true);
    ASSERT_EQ(as(editor.token, base + "/widgets").status, 200);
    registry().unsubscribeUnusedDocuments(0);
    ASSERT_EQ(registry().modelCount(), 0u);
    ASSERT_TRUE(TestSupport::waitFor([&] { return !canvas->rootNode(); }));

    const std::string target = base + "/notes/" + noteIds[1];
    const auto patched = server->requestAs(editor.token, "PATCH", target, json({{"text", "Changed while cold"}}));
    ASSERT_EQ(patched.status, 200) << patched.body.constData();
    EXPECT_EQ(QJsonDocument::fromJson(patched.body).object()["text"], "Changed while cold");
    const auto created = server->requestAs(editor.token, "POST", base + "/notes", json({{"text", "Made while cold"}}));
    ASSERT_EQ(created.status, 200) << created.body.constData();
    const std::string createdId = QJsonDocument::fromJson(created.body).object()["id"].toString().toStdString();
    ASSERT_TRUE(canvas->rootNode());
    ASSERT_TRUE(TestSupport::waitFor([&] {
        const auto node = canvas->rootNode() ? canvas->rootNode()->childNode(QByteArray::fromStdString(noteIds[1]))
                                             : nullptr;
        const auto text = node ? node->childAttribute("text") : nullptr;
        const Korrin::ServerAttributeSimple* simple = text ? text->asSimpleAttribute() : nullptr;
        return simple && simple->value<QString>() == QStringLiteral("Changed while cold");
    }));

    // With every REST caller gone the canvas leaves memory; loaded again, it has both changes.
    registry().unsubscribeUnusedDocuments(0);
    ASSERT_TRUE(TestSupport::waitFor([&] { return !canvas->rootNode(); }));
    const auto reader = server->createAccount(QStringLiteral("cold-reader-after@example.org"), true);
    EXPECT_EQ(as(reader.token, target).body, patched.body);
    EXPECT_EQ(as(reader.token, base + "/notes/" + createdId).body, created.body);
}

TEST_F(CallerEditTest, ANoteChangeByACallerWithNoModelIsSeenAtOnceByReadersAndBySyncSubscribers)
{
    const auto editor = server->createAccount(QStringLiteral("no-model-note-editor@example.org"), true);
    const auto reader = server->createAccount(QStringLiteral("no-model-note-reader@example.org"), true);
    const auto subscriber = server->createAccount(QStringLiteral("no-model-note-subscriber@example.org"), true);
    // The subscriber's own model is a sync client of the canvas.
    ownList(subscriber.token);
    ASSERT_EQ(registry().modelCount(), 1u);
    ASSERT_EQ(as(editor.token, base + "/widgets").status, 200);
    ASSERT_EQ(as(reader.token, base + "/widgets").status, 200);

    const std::string target = base + "/notes/" + noteIds[1];
    const auto patched = server->requestAs(editor.token, "PATCH", target,
                                           json({{"text", "Made on the server"}, {"depth", 6}, {"pinned", true}}));
    ASSERT_EQ(patched.status, 200) << patched.body.constData();
    EXPECT_EQ(QJsonDocument::fromJson(patched.body).object()["text"], "Made on the server");
    EXPECT_EQ(registry().modelCount(), 1u);
    // The server's tree holds it before the answer leaves: every reader of the view reads it at once.
    EXPECT_EQ(as(reader.token, target).body, patched.body);
    EXPECT_EQ(as(editor.token, target).body, patched.body);
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(subscriber.token, target).body == patched.body; }))
        << as(subscriber.token, target).body.constData();
}

TEST_F(CallerEditTest, AMoveAndARaiseByACallerWithNoModelAreSeenAtOnceByReadersAndBySyncSubscribers)
{
    const auto editor = server->createAccount(QStringLiteral("no-model-mover@example.org"), true);
    const auto reader = server->createAccount(QStringLiteral("no-model-mover-reader@example.org"), true);
    const auto subscriber = server->createAccount(QStringLiteral("no-model-mover-subscriber@example.org"), true);
    // The subscriber's own model is a sync client of the canvas.
    ownList(subscriber.token);
    ASSERT_EQ(registry().modelCount(), 1u);
    ASSERT_EQ(as(editor.token, base + "/widgets").status, 200);
    ASSERT_EQ(as(reader.token, base + "/widgets").status, 200);

    // The first note under the second, then raised above the third, which stays beside it.
    const std::string moved = base + "/notes/" + noteIds[0];
    const std::string deepest = base + "/notes/" + noteIds[2];
    ASSERT_EQ(server->requestAs(server->admin().token, "PATCH", deepest, json({{"depth", 50}})).status, 200);
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return QJsonDocument::fromJson(as(reader.token, deepest).body).object()["depth"].toDouble() == 50.0; }));
    const auto patched = server->requestAs(editor.token, "PATCH", moved,
                                           json({{"parent_id", QString::fromStdString(noteIds[1])},
                                                 {"location", QJsonObject{{"x", 4}, {"y", 5}}}}));
    ASSERT_EQ(patched.status, 200) << patched.body.constData();
    EXPECT_EQ(QJsonDocument::fromJson(patched.body).object()["parent_id"].toString().toStdString(), noteIds[1]);
    const auto raised = server->requestAs(editor.token, "PATCH", base + "/notes/" + noteIds[1],
                                          json({{"auto_raise", true}}));
    ASSERT_EQ(raised.status, 200) << raised.body.constData();
    EXPECT_EQ(QJsonDocument::fromJson(raised.body).object()["depth"].toDouble(), 51.0) << raised.body.constData();
    EXPECT_EQ(registry().modelCount(), 1u);

    // The server's tree holds both before the answers leave: every reader of the view reads them at once.
    const auto parent = canvas->rootNode()->childNode(QByteArray::fromStdString(noteIds[1]));
    ASSERT_TRUE(parent);
    EXPECT_TRUE(parent->childNode(QByteArray::fromStdString(noteIds[0])));
    EXPECT_FALSE(canvas->rootNode()->childNode(QByteArray::fromStdString(noteIds[0])));
    const std::pair<std::string, QByteArray> answers[] = {{moved, patched.body},
                                                           {base + "/notes/" + noteIds[1], raised.body}};
    for (const auto& answer : answers) {
        const std::string& path = answer.first;
        const QByteArray& body = answer.second;
        EXPECT_EQ(as(reader.token, path).body, body);
        EXPECT_EQ(as(editor.token, path).body, body);
        ASSERT_TRUE(TestSupport::waitFor([&] { return ownRead(subscriber.token, path).body == body; }))
            << ownRead(subscriber.token, path).body.constData();
    }
    EXPECT_EQ(as(reader.token, base + "/widgets").body, ownList(subscriber.token));
}

TEST_F(CallerEditTest, ANoteChangeByACallerWithNoModelIsHeldBackByARightOrALockAsByItsOwnModel)
{
    const auto textOf = [&](const std::string& id) {
        const auto node = canvas->rootNode()->childNode(QByteArray::fromStdString(id));
        const auto text = node ? node->childAttribute("text") : nullptr;
        const Korrin::ServerAttributeSimple* simple = text ? text->asSimpleAttribute() : nullptr;
        return simple ? simple->value<QString>().value_or(QString()) : QStringLiteral("<none>");
    };
    // A viewer is refused with the viewer's text, and holds no model for it.
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
    const auto viewer = server->createAccount(QStringLiteral("no-model-viewer@example.org"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(viewer.token, base + "/widgets").status == 200; }));
    const auto refused = server->requestAs(viewer.token, "PATCH", base + "/notes/" + noteIds[0],
                                           json({{"text", "Not a viewer's"}}));
    EXPECT_EQ(refused.status, 403) << refused.body.constData();
    EXPECT_EQ(QJsonDocument::fromJson(refused.body).object()["msg"].toString(),
              QStringLiteral("View-only users cannot modify widgets"));
    EXPECT_EQ(registry().modelCount(), 0u);
    EXPECT_EQ(textOf(noteIds[0]), QStringLiteral("Note 0"));
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::Edit));

    // Another client's lock of a note's text: the caller is answered as a caller with its own model is, and
    // the text stays the lock holder's.
    const auto owner = server->createAccount(QStringLiteral("locked-owner@example.org"), true);
    const auto fresh = server->createAccount(QStringLiteral("locked-fresh@example.org"), true);
    ownList(owner.token);
    ASSERT_EQ(as(fresh.token, base + "/widgets").status, 200);
    // Two notes of the same values, one for each caller.
    std::string twins[2];
    for (std::string& twin : twins) {
        const auto made = server->requestAs(server->admin().token, "POST", base + "/notes",
                                            json({{"text", "Locked"}, {"location", QJsonObject{{"x", 5}, {"y", 5}}}}));
        ASSERT_EQ(made.status, 200) << made.body.constData();
        twin = QJsonDocument::fromJson(made.body).object()["id"].toString().toStdString();
    }
    constexpr uint32_t holder = 4242;
    for (const std::string& id : twins) {
        const auto node = canvas->rootNode()->childNode(QByteArray::fromStdString(id));
        ASSERT_TRUE(node && node->childAttribute("text"));
        ASSERT_TRUE(node->childAttribute("text")->lockToClient(holder));
    }
    const QByteArray body = json({{"text", "Over the lock"}, {"title", "Beside the lock"}});
    const auto byFresh = server->requestAs(fresh.token, "PATCH", base + "/notes/" + twins[0], body);
    const auto byOwner = server->requestAs(owner.token, "PATCH", base + "/notes/" + twins[1], body);
    EXPECT_EQ(byFresh.status, byOwner.status) << byFresh.body.constData();
    EXPECT_EQ(QByteArray(byFresh.body).replace(QByteArray::fromStdString(twins[0]), "WIDGET"),
              QByteArray(byOwner.body).replace(QByteArray::fromStdString(twins[1]), "WIDGET"));
    // An accepted change after them: once the server has it, whatever they let through would be there too.
    const std::string after = base + "/notes/" + noteIds[0];
    ASSERT_EQ(server->requestAs(fresh.token, "PATCH", after, json({{"title", "After"}})).status, 200);
    ASSERT_EQ(server->requestAs(owner.token, "PATCH", after, json({{"title", "After, again"}})).status, 200);
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return QJsonDocument::fromJson(as(fresh.token, after).body).object()["title"] == "After, again";
    }));
    EXPECT_EQ(textOf(twins[0]), QStringLiteral("Locked"));
    EXPECT_EQ(textOf(twins[1]), QStringLiteral("Locked"));
    EXPECT_EQ(as(fresh.token, base + "/notes/" + twins[0]).body.replace(QByteArray::fromStdString(twins[0]), "WIDGET"),
              as(fresh.token, base + "/notes/" + twins[1]).body.replace(QByteArray::fromStdString(twins[1]), "WIDGET"));
}

TEST_F(CallerEditTest, ANoteMadeOrDeletedByACallerWithNoModelIsSeenAtOnceByReadersAndBySyncSubscribers)
{
    const auto editor = server->createAccount(QStringLiteral("no-model-maker@example.org"), true);
    const auto reader = server->createAccount(QStringLiteral("no-model-maker-reader@example.org"), true);
    const auto subscriber = server->createAccount(QStringLiteral("no-model-maker-subscriber@example.org"), true);
    // The subscriber's own model is a sync client of the canvas.
    ownList(subscriber.token);
    ASSERT_EQ(registry().modelCount(), 1u);
    ASSERT_EQ(as(editor.token, base + "/widgets").status, 200);
    ASSERT_EQ(as(reader.token, base + "/widgets").status, 200);

    const auto made = server->requestAs(editor.token, "POST", base + "/notes",
                                        json({{"text", "Made on the server"}, {"title", "Server note"},
                                              {"location", QJsonObject{{"x", 70}, {"y", 80}}}, {"depth", 2}}));
    ASSERT_EQ(made.status, 200) << made.body.constData();
    const QByteArray id = QJsonDocument::fromJson(made.body).object()["id"].toString().toUtf8();
    ASSERT_FALSE(id.isEmpty()) << made.body.constData();
    EXPECT_EQ(registry().modelCount(), 1u);
    // The server's tree holds the note before the answer leaves, named by its id.
    const auto node = canvas->rootNode()->childNode(id);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->guid, id);
    EXPECT_EQ(node->type, QByteArray("brevia_note"));
    const std::string path = base + "/notes/" + id.toStdString();
    EXPECT_EQ(as(reader.token, path).body, made.body);
    EXPECT_EQ(as(editor.token, path).body, made.body);
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(subscriber.token, path).body == made.body; }))
        << as(subscriber.token, path).body.constData();
    // Every reader lists the same widgets as the subscriber's own copy.
    EXPECT_EQ(as(reader.token, base + "/widgets").body, ownList(subscriber.token));

    // Deleted again by the same caller: gone from the server's tree at once, and from the subscriber's copy.
    const auto deleted = server->requestAs(editor.token, "DELETE", path);
    ASSERT_EQ(deleted.status, 200) << deleted.body.constData();
    EXPECT_EQ(registry().modelCount(), 1u);
    EXPECT_FALSE(canvas->rootNode()->childNode(id));
    // The reader may be served by another caller's model, whose copy hears of the deletion a moment later.
    EXPECT_TRUE(TestSupport::waitFor([&] { return as(reader.token, path).status == 404; }));
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(subscriber.token, path).status == 404; }));
    EXPECT_EQ(as(reader.token, base + "/widgets").body, ownList(subscriber.token));
}

// The reads the view declines (a list with annotations, a widget that is not there) are answered by another
// caller's model, whose copy hears of a change made on the server's tree a moment after its answer: the
// caller that made the change reads it on its very next request all the same, round after round.
TEST_F(CallerEditTest, ACallerWithNoModelReadsItsOwnChangesAtOnceWhenAnotherCallersModelAnswers)
{
    const auto editor = server->createAccount(QStringLiteral("own-changes-editor@example.org"), true);
    const auto sharer = server->createAccount(QStringLiteral("own-changes-sharer@example.org"), true);
    // The sharer's own model answers what the view declines, for every caller without one.
    ownList(sharer.token);
    ASSERT_EQ(registry().modelCount(), 1u);
    ASSERT_EQ(as(editor.token, base + "/widgets").status, 200);

    const std::string changed = noteIds[0];
    const auto listed = [&](const QByteArray& list) {
        std::map<std::string, QString> texts;
        for (const QJsonValue& widget : QJsonDocument::fromJson(list).array())
            texts[widget.toObject()["id"].toString().toStdString()] = widget.toObject()["text"].toString();
        return texts;
    };
    std::string previous;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        const QString text = QStringLiteral("Round %1").arg(round);
        // A note made, another changed, the one made in the round before deleted, then at once a read of the
        // note deleted and the list with annotations, in either order; each sent the moment its previous
        // request is answered.
        using Exchange = TestSupport::CallowayTestServer::Exchange;
        std::vector<Exchange> exchanges{{"POST", base + "/notes", json({{"text", text}})},
                                        {"PATCH", base + "/notes/" + changed, json({{"text", text}})}};
        const std::string gonePath = base + "/notes/" + (previous.empty() ? std::string("none") : previous);
        if (!previous.empty())
            exchanges.push_back({"DELETE", gonePath, {}});
        const Exchange readGone{"GET", gonePath, {}};
        const Exchange readList{"GET", base + "/widgets?annotations=1", {}};
        if (round % 2 == 1)
            exchanges.push_back(readGone);
        exchanges.push_back(readList);
        if (round % 2 == 0)
            exchanges.push_back(readGone);
        const auto answers = server->requestsInTurn(editor.token, exchanges);
        ASSERT_EQ(answers.size(), exchanges.size());
        for (size_t i = 0; i + 2 < answers.size(); ++i)
            ASSERT_EQ(answers[i].status, 200) << exchanges[i].method << ": " << answers[i].body.constData();
        const auto& list = answers[round % 2 == 1 ? answers.size() - 1 : answers.size() - 2];
        const auto& gone = answers[round % 2 == 1 ? answers.size() - 2 : answers.size() - 1];
        const std::string id = QJsonDocument::fromJson(answers[0].body).object()["id"].toString().toStdString();
        ASSERT_EQ(list.status, 200) << list.body.constData();
        const std::map<std::string, QString> texts = listed(list.body);
        EXPECT_EQ(texts.count(id), 1u) << list.body.constData();
        EXPECT_EQ(texts.count(previous), 0u) << list.body.constData();
        EXPECT_EQ(texts.count(changed) ? texts.at(changed) : QString(), text) << list.body.constData();
        EXPECT_EQ(gone.status, 404) << gone.body.constData();
        previous = id;
    }
    // Every answer came from the view or the sharer's model: the editor made none of its own.
    EXPECT_EQ(registry().modelCount(), 1u);
}

TEST_F(CallerEditTest, ANoteMadeOrDeletedByACallerWithNoModelIsHeldBackByARightOrALockAsByItsOwnModel)
{
    // A viewer is refused each with the viewer's text, holds no model for it, and the canvas keeps its notes.
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
    const auto viewer = server->createAccount(QStringLiteral("no-model-maker-viewer@example.org"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(viewer.token, base + "/widgets").status == 200; }));
    const size_t notesBefore = canvas->rootNode()->children().size();
    const struct {
        const char* method;
        std::string path;
        QByteArray body;
        QString message;
    } refusals[] = {
        {"POST", base + "/notes", json({{"text", "Not a viewer's"}}), "View-only users cannot create elements"},
        {"POST", base + "/notes", json({{"parent_id", QString::fromStdString(noteIds[1])}, {"text", "Not inside"}}),
         "View-only users cannot create elements"},
        {"POST", base + "/notes", json({{"parent_id", "nowhere"}}), "View-only users cannot create elements"},
        {"DELETE", base + "/notes/" + noteIds[0], {}, "View-only users cannot delete elements"},
        {"DELETE", base + "/notes/nothing", {}, "View-only users cannot delete elements"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.method + refusal.path);
        const auto refused = server->requestAs(viewer.token, refusal.method, refusal.path, refusal.body);
        EXPECT_EQ(refused.status, 403) << refused.body.constData();
        EXPECT_EQ(QJsonDocument::fromJson(refused.body).object()["msg"].toString(), refusal.message)
            << refused.body.constData();
    }
    EXPECT_EQ(registry().modelCount(), 0u);
    EXPECT_EQ(canvas->rootNode()->children().size(), notesBefore);
    EXPECT_TRUE(canvas->rootNode()->childNode(QByteArray::fromStdString(noteIds[0])));
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::Edit));

    // Another client's locks, of the canvas's attributes and of a note's text: a caller with no model is
    // answered as a caller with its own model is, and the canvas has both callers' changes alike.
    const auto owner = server->createAccount(QStringLiteral("maker-locked-owner@example.org"), true);
    const auto fresh = server->createAccount(QStringLiteral("maker-locked-fresh@example.org"), true);
    ownList(owner.token);
    ASSERT_EQ(as(fresh.token, base + "/widgets").status, 200);
    constexpr uint32_t holder = 4242;
    for (const auto& [name, attribute] : canvas->rootNode()->attributes()) {
        if (attribute->asSimpleAttribute()) {
            ASSERT_TRUE(attribute->lockToClient(holder)) << name.constData();
        }
    }
    std::string twins[2];
    for (std::string& twin : twins) {
        const auto made = server->requestAs(server->admin().token, "POST", base + "/notes",
                                            json({{"text", "Locked"}, {"location", QJsonObject{{"x", 5}, {"y", 5}}}}));
        ASSERT_EQ(made.status, 200) << made.body.constData();
        twin = QJsonDocument::fromJson(made.body).object()["id"].toString().toStdString();
        ASSERT_TRUE(canvas->rootNode()->childNode(QByteArray::fromStdString(twin))->childAttribute("text")->lockToClient(holder));
    }
    const QByteArray body = json({{"text", "Under a locked canvas"}, {"location", QJsonObject{{"x", 9}, {"y", 9}}}});
    const auto madeByFresh = server->requestAs(fresh.token, "POST", base + "/notes", body);
    const auto madeByOwner = server->requestAs(owner.token, "POST", base + "/notes", body);
    EXPECT_EQ(madeByFresh.status, madeByOwner.status) << madeByFresh.body.constData();
    const QByteArray freshId = QJsonDocument::fromJson(madeByFresh.body).object()["id"].toString().toUtf8();
    const QByteArray ownerId = QJsonDocument::fromJson(madeByOwner.body).object()["id"].toString().toUtf8();
    EXPECT_EQ(QByteArray(madeByFresh.body).replace(freshId, "WIDGET"),
              QByteArray(madeByOwner.body).replace(ownerId, "WIDGET"));
    const auto deletedByFresh = server->requestAs(fresh.token, "DELETE", base + "/notes/" + twins[0]);
    const auto deletedByOwner = server->requestAs(owner.token, "DELETE", base + "/notes/" + twins[1]);
    EXPECT_EQ(deletedByFresh.status, deletedByOwner.status) << deletedByFresh.body.constData();
    EXPECT_EQ(deletedByFresh.body, deletedByOwner.body);
    // Once the owner's changes reached the server, both callers' changes are there alike.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return !freshId.isEmpty() && !ownerId.isEmpty() && canvas->rootNode()->childNode(ownerId) &&
               !canvas->rootNode()->childNode(QByteArray::fromStdString(twins[1]));
    }));
    EXPECT_TRUE(canvas->rootNode()->childNode(freshId));
    EXPECT_FALSE(canvas->rootNode()->childNode(QByteArray::fromStdString(twins[0])));
}

} // namespace CanvasModelTest
