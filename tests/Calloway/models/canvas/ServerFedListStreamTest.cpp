/*
 * Compares two live streams of one canvas's widget lists: one opened by a caller whose read makes
 * a model, the other by a caller whose read is shared. A table of rows drives it. For each row the
 * loop prepares the canvas, opens both streams, runs the changes, waits until both callers can
 * read the result or both streams have ended, logs the callers out and compares the two bodies
 * byte for byte. The rows share one canvas and run in order, so what one leaves behind is the next
 * one's starting point, and closures pass ids and hashes along through fixture fields.
 */
#include "WidgetTreeFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/ServerCanvasView.h"
#include "Calloway/registry/ModelRegistry.h"

#include "core/DocumentState.h"

#include "support/QtPrintTo.h"
#include "support/WaitFor.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace CanvasModelTest {

namespace {

// The upload body for the video rows. It is built with fromHex because it holds zero bytes, at
// which a plain C string would end.
const QByteArray kVideo = QByteArray::fromHex("00ff13a7c3e91b5d77002a9e41f0") + QByteArray(40, '\x03');

// The stream of every widget of a canvas, opened by a caller with its own model and by one who
// reads the canvas the shared way: the second is fed from the server's document with no model made, and
// both carry the same bytes in the same order for any sequence of changes, and end the same way.
class ServerFedListStreamTest : public WidgetUploadTreeTest {
protected:
    using Account = TestSupport::CallowayTestServer::Account;

    void SetUp() override
    {
        // A fatal assertion in the base SetUp returns from that function alone, so the failure is
        // tested here before the canvas is touched.
        WidgetUploadTreeTest::SetUp();
        if (HasFatalFailure())
            return;
        background = addNode(canvas->rootNode(), "brevia_canvas_background", "background");
        addNode(canvas->rootNode(), "brevia_connector_container", "connectors");
        other = addNode(canvas->rootNode(), "brevia_note", "l-other");
        canvas->runOnBehalfOf(nullptr, [&] {
            other->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(canvas.get(), "text", "Other"),
                                     false);
        });
        // Waits until the second note's text can be read over REST, then drops unused models and
        // demands that none is left. The test body can then start from a count of zero.
        ASSERT_TRUE(TestSupport::waitFor([&] { return get(base + "/widgets").body.contains("Other"); }));
        registry().unsubscribeUnusedDocuments(0);
        ASSERT_EQ(registry().modelCount(), 0u);
    }
    void TearDown() override
    {
        // The switch is static and so outlives the fixture. Setting it back here keeps a test that
        // stopped halfway from handing its setting to the next one.
        Calloway::ModelRegistry::setSharingReads(true);
        WidgetTreeTest::TearDown();
    }

    Calloway::ModelRegistry& registry() { return server->calloway().registry(); }
    // The query parameter turns a list such as /widgets or /notes into a stream that stays open;
    // without it the same path gives a single answer.
    std::string route(const std::string& list) const { return base + list + "?subscribe=true"; }
    std::string notePath() const { return "/notes/" + noteId.toStdString(); }
    TestSupport::HttpTestResponse patch(const QString& token, const std::string& path, const QJsonObject& body)
    {
        // The answer is returned unchecked. Rows compare the status where nothing later would show
        // a lost change; elsewhere a change that did not take effect keeps the row's applied
        // condition from becoming true.
        return server->requestAs(token, "PATCH", base + path, json(body));
    }
    // Opens the stream for one token as a caller with its own model opens it, then for the other the shared
    // way, which makes no model.
    void openBothWays(const std::string& list, const QString& ownToken, const QString& sharedToken,
                      std::future<TestSupport::HttpTestResponse>& ownStream,
                      std::future<TestSupport::HttpTestResponse>& sharedStream)
    {
        // Sharing is off just while the first stream opens, so that this caller gets a model. The
        // futures are handed back through references because ASSERT_TRUE needs a function that
        // returns void.
        Calloway::ModelRegistry::setSharingReads(false);
        ownStream = subscribe(ownToken, route(list));
        // Kept in a variable and asserted two lines down: a failing ASSERT_TRUE returns at once,
        // which here would leave sharing switched off.
        const bool ownOpen = subscriptions(1);
        Calloway::ModelRegistry::setSharingReads(true);
        ASSERT_TRUE(ownOpen);
        // Counted after the first stream has opened, so its model is included. An equal count
        // after the second stream opens shows that this one added none.
        const size_t models = registry().modelCount();
        sharedStream = subscribe(sharedToken, route(list));
        ASSERT_TRUE(subscriptions(2));
        EXPECT_EQ(registry().modelCount(), models);
    }
    // A change made by a caller who holds its own model of the canvas, whose sync connection sends it.
    TestSupport::HttpTestResponse throughOwnModel(const std::string& method, const std::string& path,
                                                  const QJsonObject& body)
    {
        Calloway::ModelRegistry::setSharingReads(false);
        // The switch is turned off for this one request and on again before the answer is
        // returned. The status is left to the caller, so no assertion can leave in between.
        const auto answer = server->requestAs(modelEditor.token, method, base + path, json(body));
        Calloway::ModelRegistry::setSharingReads(true);
        return answer;
    }

    // A note outside the tree, with its text.
    std::shared_ptr<Korrin::ServerNode> detachedNote(const QByteArray& name, const QString& text)
    {
        auto node = std::make_shared<Korrin::ServerNode>(canvas.get());
        // The node is put together by hand, so it needs its own guid, name and type. Its text is
        // attached before it joins the tree, which lets the note and its value arrive together.
        node->guid = Korrin::generateUuid();
        node->name = name;
        node->type = "brevia_note";
        node->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(canvas.get(), "text", text), false);
        return node;
    }

    // A widget made over REST by the editor, who holds a model of the canvas; its id.
    QString made(const std::string& route, const QJsonObject& body)
    {
        // EXPECT_EQ is used because a function with a return value cannot hold a fatal assertion.
        // After a failed request the id is usually an empty string, and the row goes on with the
        // failure recorded.
        const auto answer = server->requestAs(editor.token, "POST", base + route, json(body));
        EXPECT_EQ(answer.status, 200) << route << ": " << answer.body.constData();
        return QJsonDocument::fromJson(answer.body).object()["id"].toString();
    }
    QString uploaded(const std::string& route, const QByteArray& data, const QJsonObject& body)
    {
        const auto answer = upload(route, data, body);
        EXPECT_EQ(answer.status, 200) << route << ": " << answer.body.constData();
        return QJsonDocument::fromJson(answer.body).object()["id"].toString();
    }
    // The file's hash once a widget's local copy of it is in place.
    QString hashOf(const QString& id)
    {
        QString hash;
        // Asks for the widget again and again until its hash is no longer empty; the lambda leaves
        // the last value read in the outer variable. On a timeout the failure names the widget and
        // an empty string is returned.
        EXPECT_TRUE(TestSupport::waitFor([&] {
            hash = QJsonDocument::fromJson(get(base + "/widgets/" + id.toStdString()).body).object()["hash"].toString();
            return !hash.isEmpty();
        })) << id.toStdString();
        return hash;
    }
    void deleteWidget(const std::string& route, const QString& id)
    {
        // The route is the list of the widget's kind, so /images and an id give /images/<id>. The
        // status is checked because a later look at the list cannot tell a deletion that worked
        // from a widget that was not there.
        const auto answer = server->requestAs(editor.token, "DELETE", base + route + "/" + id.toStdString());
        EXPECT_EQ(answer.status, 200) << route << ": " << answer.body.constData();
    }

    // A widget made over REST before the streams open (uploaded with its file, whose hash is then in place).
    std::function<void()> holding(const std::string& route, const QJsonObject& body, const QByteArray& file = {})
    {
        // Nothing is made when the table is built; the closure runs just before the row's streams
        // open. The arguments are captured by value because the temporaries they come from are
        // gone by then. An empty file selects a plain POST, any other an upload, after which the
        // hash is awaited so that the streams' first list already carries it.
        return [this, route, body, file] {
            heldId = file.isEmpty() ? made(route, body) : uploaded(route, file, body);
            if (!file.isEmpty())
                fileHash = hashOf(heldId);
        };
    }
    // Changes the widget made before the streams opened, deletes it, then changes the note.
    std::function<void(const Account&, const Account&)> changingHeld(const std::string& route, const QJsonObject& change)
    {
        // The held id is read through this when the closure runs, since it is not known while the
        // table is built. The note's text comes last and marks the end of the changes: for
        // /anchors it reads "After the held /anchors".
        return [this, route, change](const Account&, const Account&) {
            EXPECT_EQ(patch(editor.token, route + "/" + heldId.toStdString(), change).status, 200);
            deleteWidget(route, heldId);
            patch(editor.token, notePath(), {{"text", QString::fromStdString("After the held " + route)}});
        };
    }
    std::function<bool(const QByteArray& list)> heldGone(const std::string& route)
    {
        // The marker must match the text written by changingHeld exactly, or the wait runs out.
        // The missing id is asked for as well, so that the list shows both the deletion and the
        // change after it.
        return [this, route](const QByteArray& list) {
            return list.contains(QByteArray::fromStdString("After the held " + route)) && !list.contains(heldId.toUtf8());
        };
    }
    std::function<bool(const QByteArray& body)> carriesHash()
    {
        // Looks for the hash as a JSON field. The value is read at the time of the call, because
        // the row's earlier steps are what fill it in.
        return [this](const QByteArray& body) { return body.contains("\"hash\":\"" + fileHash.toUtf8() + "\""); };
    }

    // The note with the id l-other. The deletions row removes it from the canvas, so later rows
    // cannot build on it.
    std::shared_ptr<Korrin::ServerNode> other;
    std::shared_ptr<Korrin::ServerNode> background;
    // Set by holding and read by the same row's changes and applied closures. Each held row
    // overwrites it, so it is valid for the current row alone.
    QString heldId;
    // The node of the video output row, which is made and changed directly on the server and so is
    // kept as a node and not as an id.
    std::shared_ptr<Korrin::ServerNode> held;
    // The hash that the current row's carried check expects, set either before the streams open or
    // during the changes.
    QString fileHash;
    TestSupport::CallowayTestServer::Account editor;
    TestSupport::CallowayTestServer::Account modelEditor;
};

} // namespace

TEST_F(ServerFedListStreamTest, EverySequenceOfChangesReachesAFedStreamAsItReachesACallersOwnModelsStream)
{
    // Both accounts must exist before the loop starts, because the closures below read their
    // tokens when they run.
    editor = server->createAccount(QStringLiteral("list-editor@example.org"), true);
    modelEditor = server->createAccount(QStringLiteral("list-model-editor@example.org"), true);
    // Waits until both callers can read a given text. The rows that end the streams use it to make
    // sure an ordinary change has reached both before access or the canvas goes away.
    const auto bothRead = [this](const Account& own, const Account& shared, const QByteArray& text) {
        return TestSupport::waitFor([&] {
            return as(own.token, base + "/widgets").body.contains(text) &&
                   as(shared.token, base + "/widgets").body.contains(text);
        });
    };
    // The order of the rows matters: l-added, for instance, is made in one row and deleted in the
    // next. A new row has to leave a canvas on which the following ones still hold.
    const struct {
        const char* what;
        // Run while both streams are open.
        std::function<void(const Account& own, const Account& shared)> changes;
        // True once a caller's widget list has all the changes; none when the changes end the streams.
        std::function<bool(const QByteArray& list)> applied;
        // Whether the callers read the canvas through its link alone, not as members.
        bool byLink = false;
        // What the streams must carry besides: the values that a widget's text reads from around it.
        std::function<bool(const QByteArray& body)> carried = {};
        // The list the streams hold.
        std::string list = "/widgets";
        // Run before the streams open: what the canvas holds when they do.
        std::function<void()> before = {};
    } cases[] = {
        {"edits over REST without a model",
         [&](const Account&, const Account&) {
             patch(editor.token, notePath(), {{"text", "New text"}, {"title", "New title"}});
             // Writes the text that is already there. Whatever the model's stream sends for a
             // write that changes no value, the fed stream has to match.
             patch(editor.token, notePath(), {{"text", "New text"}});
             patch(editor.token, notePath(), {{"background_color", "#101030ff"}});
             // The six-digit colour reads back with its alpha, as #00ff00ff, and that is the form
             // the applied check waits for. As the last change of the row it also marks its end.
             patch(editor.token, notePath(), {{"text_color", "#00ff00"}, {"auto_text_color", false}});
         },
         [](const QByteArray& list) { return list.contains("#00ff00ff"); }},
        {"edits sent by a caller's own model",
         [&](const Account&, const Account&) {
             // These changes go to two notes, so applied looks for one value from each: the new
             // background of the first and the pinned flag of the second.
             throughOwnModel("PATCH", notePath(),
                             {{"location", QJsonObject{{"x", 515}, {"y", -42}}},
                              {"size", QJsonObject{{"width", 420}, {"height", 210}}}});
             throughOwnModel("PATCH", notePath(), {{"background_color", "#f0f0f0ff"}});
             throughOwnModel("PATCH", "/notes/l-other", {{"scale", 3}, {"depth", 7}, {"pinned", true}});
         },
         [](const QByteArray& list) { return list.contains("f0f0f0ff") && list.contains("\"pinned\":true"); }},
        {"changes on the server and a move under another note",
         [&](const Account&, const Account&) {
             setText("Set on the server");
             // Moves l-other below the first note, so its parent_id becomes that note's id, which
             // applied looks for.
             patch(editor.token, "/notes/l-other", {{"parent_id", noteId}});
         },
         [this](const QByteArray& list) {
             return list.contains("Set on the server") &&
                    list.contains(QByteArray("\"parent_id\":\"") + noteId.toUtf8() + '"');
         }},
        {"the canvas background changed over REST and by a caller's own model",
         [&](const Account&, const Account&) {
             patch(editor.token, "/background", {{"type", "haze"}, {"background_color", "#123456ff"}});
             throughOwnModel("PATCH", "/background", {{"grid", QJsonObject{{"visible", false}}}});
         },
         [](const QByteArray& list) { return list.contains("#123456ff") && list.contains("\"visible\":false"); }},
        {"notes made over REST, by a caller's own model and on the server",
         [&](const Account&, const Account&) {
             server->requestAs(editor.token, "POST", base + "/notes",
                               json({{"text", "Made over REST"}, {"background_color", "#ffcc00ff"}}));
             throughOwnModel("POST", "/notes", {{"text", "Made by a model"}});
             // Here the node joins the tree first and gets its text in a second step, unlike the
             // note further down that is inserted with its values. The inner note then does the
             // same one level deeper.
             const auto added = addNode(canvas->rootNode(), "brevia_note", "l-added");
             canvas->runOnBehalfOf(nullptr, [&] { added->setAttributeValue<QString>("text", "Made on the server"); });
             const auto inner = addNode(added, "brevia_note", "l-inner");
             canvas->runOnBehalfOf(nullptr, [&] { inner->setAttributeValue<QString>("text", "Made inside"); });
             // A note given with a note inside it and their values at once.
             const auto outer = detachedNote("l-outer", "Given whole");
             outer->addChildNode(detachedNote("l-within", "Given within"), false);
             // One insertion brings in both notes. Finding "Given within" in the list therefore
             // shows that the nested note was taken along with its parent.
             canvas->runOnBehalfOf(nullptr, [&] { canvas->rootNode()->addChildNode(outer, true); });
         },
         [](const QByteArray& list) {
             return list.contains("Made over REST") && list.contains("Made by a model") &&
                    list.contains("Made on the server") && list.contains("Made inside") &&
                    list.contains("Given within");
         }},
        {"deletions over REST, by a caller's own model and on the server",
         [&](const Account&, const Account&) {
             server->requestAs(editor.token, "DELETE", base + "/notes/l-added");
             removeNode(other);
             addNode(canvas->rootNode(), "brevia_note", "l-doomed");
             // The answer is not checked: if the note outlived this request, l-doomed would stay
             // in the list and the wait for applied would fail.
             throughOwnModel("DELETE", "/notes/l-doomed", {});
         },
         [](const QByteArray& list) {
             return !list.contains("l-added") && !list.contains("l-other") && !list.contains("l-doomed");
         }},
        {"a widget of each other kind made while open, changed, reordered and deleted",
         [&](const Account&, const Account&) {
             const QString first = made("/anchors", {{"anchor_name", "First anchor"}});
             const QString second = made("/anchors", {{"anchor_name", "Second anchor"}});
             // Moving the second anchor to index 0 pushes the first from 0 to 1. The carried check
             // relies on this when it looks for anchor_index 1 beside the name "Renamed anchor".
             patch(editor.token, "/anchors/" + second.toStdString(), {{"anchor_index", 0}});
             const QString table =
                 made("/tables", {{"title", "Grid"}, {"grid_size", QJsonObject{{"columns", 2}, {"rows", 1}}}});
             // The browser starts below the existing note and is moved to another one later, so
             // the streams have to carry it under both parents.
             const QString browser = made("/browsers", {{"url", "https://a.example/"}, {"parent_id", noteId}});
             const QString input = made("/video-inputs", {{"source", "screen"}, {"host-id", "host"}});
             const QString camera = made("/ip-videos", {{"source", "rtsp://camera"}});
             const QString desk = made("/rdp-connections", {{"connection-name", "desk"}, {"title", "Desk"}});
             const QString host = made("/notes", {{"text", "Host"}});
             const QString connector =
                 made("/connectors", {{"src", QJsonObject{{"id", noteId}}}, {"dst", QJsonObject{{"id", table}}}});
             const QString image = uploaded("/images", kJpeg, {{"title", "Photo"}});
             const QString video = uploaded("/videos", kVideo, {{"playback_state", "PAUSED"}, {"seek_position", 5}});
             const QString pdf = uploaded("/pdfs", kPdf, {{"title", "Paper"}});
             // All three hashes are awaited before the widgets are changed and deleted, so that
             // none of them vanishes before its file is in place. Only the image's hash is kept,
             // for the carried check; the other two calls are made for the wait.
             fileHash = hashOf(image);
             hashOf(video);
             hashOf(pdf);
             patch(editor.token, "/images/" + image.toStdString(), {{"title", "Renamed photo"}});
             patch(editor.token, "/videos/" + video.toStdString(), {{"seek_position", 2}});
             patch(editor.token, "/tables/" + table.toStdString(), {{"title", "Renamed grid"}, {"depth", 3}});
             patch(editor.token, "/anchors/" + first.toStdString(), {{"anchor_name", "Renamed anchor"}});
             // Checked here because the final list cannot show it: the browser is deleted a few
             // lines down.
             EXPECT_EQ(patch(editor.token, "/browsers/" + browser.toStdString(), {{"parent_id", host}}).status, 200);
             // Gone again, so that the next rows open on a canvas the first list writes.
             deleteWidget("/anchors", first);
             deleteWidget("/anchors", second);
             deleteWidget("/tables", table);
             deleteWidget("/browsers", browser);
             deleteWidget("/video-inputs", input);
             deleteWidget("/ip-videos", camera);
             deleteWidget("/rdp-connections", desk);
             deleteWidget("/connectors", connector);
             deleteWidget("/images", image);
             deleteWidget("/videos", video);
             deleteWidget("/pdfs", pdf);
             deleteWidget("/notes", host);
             patch(editor.token, notePath(), {{"text", "After every kind"}});
         },
         [](const QByteArray& list) {
             // The match is case-sensitive. The lower-case word anchor also occurs in the field
             // name anchor_name, so an anchor left over under any name would be noticed.
             return list.contains("After every kind") && !list.contains("anchor") && !list.contains("Photo") &&
                    !list.contains("Host") && !list.contains("Grid") && !list.contains("Desk") && !list.contains("Paper");
         },
         false,
         [this](const QByteArray& body) {
             // Three things must have passed through the stream although they are gone from the
             // final list: the first anchor at its shifted index, the image's hash, and the
             // browser below the note with a size of 100 by 100, which its POST did not give.
             return body.contains("\"anchor_index\":1,\"anchor_name\":\"Renamed anchor\"") &&
                    body.contains("\"hash\":\"" + fileHash.toUtf8() + "\"") &&
                    body.contains("\"parent_id\":\"" + noteId.toUtf8() + "\",\"pinned\":false,\"scale\":1,"
                                  "\"size\":{\"height\":100,\"width\":100},\"state\":\"normal\",\"title\":\"\","
                                  "\"transparent_mode\"");
         }},
        {"a background image set and removed on the server while open",
         [&](const Account&, const Account&) {
             const QString image = uploaded("/images", kJpeg, {{"title", "Backdrop"}});
             const QString hash = fileHash = hashOf(image);
             canvas->runOnBehalfOf(nullptr, [&] { background->setAttributeValue<QString>("background-image", hash); });
             // The image must be readable on the background before the next changes. Set and
             // removed in quick succession, it might not show up in the streams at all.
             ASSERT_TRUE(TestSupport::waitFor([&] { return get(base + "/widgets/background").body.contains(hash.toUtf8()); }))
                 << get(base + "/widgets/background").body.constData();
             patch(editor.token, "/background", {{"background_color", "#203040ff"}});
             canvas->runOnBehalfOf(nullptr, [&] { background->removeChildAttribute("background-image", true); });
             deleteWidget("/images", image);
             patch(editor.token, notePath(), {{"text", "After the backdrop"}});
         },
         [](const QByteArray& list) {
             return list.contains("After the backdrop") && list.contains("#203040ff") && !list.contains("Backdrop");
         },
         false,
         [this](const QByteArray& body) {
             // Only the hash was set on the node, yet the record has to carry a fit value beside
             // it.
             return body.contains("\"image\":{\"fit\":\"fit\",\"hash\":\"" + fileHash.toUtf8() + "\"},\"state\"");
         }},
        {"an anchor held at open", changingHeld("/anchors", {{"anchor_name", "Renamed held anchor"}}),
         heldGone("/anchors"), false,
         [](const QByteArray& body) { return body.contains("\"anchor_index\":0,\"anchor_name\":\"Renamed held anchor\""); },
         "/widgets", holding("/anchors", {{"anchor_name", "Held anchor"}})},
        {"an image held at open", changingHeld("/images", {{"title", "Renamed held photo"}}), heldGone("/images"),
         false, carriesHash(), "/widgets", holding("/images", {{"title", "Held photo"}}, kJpeg)},
        {"a video held at open", changingHeld("/videos", {{"seek_position", 2}}), heldGone("/videos"), false,
         carriesHash(), "/widgets", holding("/videos", {{"playback_state", "PAUSED"}, {"seek_position", 5}}, kVideo)},
        {"a PDF held at open", changingHeld("/pdfs", {{"title", "Renamed held paper"}}), heldGone("/pdfs"), false,
         carriesHash(), "/widgets", holding("/pdfs", {{"title", "Held paper"}}, kPdf)},
        {"a video output held at open",
         [&](const Account&, const Account&) {
             // The new title has to appear in the streams even though the widget is removed
             // straight after; carried looks for it there, while applied wants it gone from the
             // list.
             canvas->runOnBehalfOf(nullptr, [&] { held->setAttributeValue<QString>("title", "Renamed output"); });
             removeNode(held);
             patch(editor.token, notePath(), {{"text", "After the held output"}});
         },
         [](const QByteArray& list) { return list.contains("After the held output") && !list.contains("Renamed output"); },
         false, [](const QByteArray& body) { return body.contains("\"title\":\"Renamed output\""); }, "/widgets",
         [&] {
             held = addNode(canvas->rootNode(), "brevia_video_output_anchor");
             canvas->runOnBehalfOf(nullptr, [&] { held->setAttributeValue<QString>("title", "Held output"); });
             // Without this wait the streams could open before the output is listed, and it would
             // count as a widget made while open, not as one held at open.
             ASSERT_TRUE(TestSupport::waitFor([&] { return get(base + "/widgets").body.contains("Held output"); }));
         }},
        {"a background image held at open",
         [&](const Account&, const Account&) {
             patch(editor.token, "/background", {{"background_color", "#304050ff"}});
             // The image goes once the server holds the new colour, so that both streams hear of them in that order.
             ASSERT_TRUE(TestSupport::waitFor([&] { return get(base + "/widgets/background").body.contains("#304050ff"); }));
             canvas->runOnBehalfOf(nullptr, [&] { background->removeChildAttribute("background-image", true); });
             deleteWidget("/images", heldId);
             patch(editor.token, notePath(), {{"text", "After the held backdrop"}});
         },
         [](const QByteArray& list) {
             return list.contains("After the held backdrop") && list.contains("#304050ff") && !list.contains("Held backdrop");
         },
         false, carriesHash(), "/widgets",
         [&] {
             // The second pair of parentheses runs the closure at once, which uploads the image
             // and fills in the held id and the hash used below.
             holding("/images", {{"title", "Held backdrop"}}, kJpeg)();
             const QString hash = fileHash;
             canvas->runOnBehalfOf(nullptr, [&] { background->setAttributeValue<QString>("background-image", hash); });
             ASSERT_TRUE(TestSupport::waitFor([&] { return get(base + "/widgets/background").body.contains(hash.toUtf8()); }));
         }},
        {"a stream of notes alone while widgets of other kinds come and go",
         [&](const Account&, const Account&) {
             const auto answer = server->requestAs(editor.token, "POST", base + "/notes", json({{"text", "Listed note"}}));
             const QString listed = QJsonDocument::fromJson(answer.body).object()["id"].toString();
             const QString table = made("/tables", {{"title", "Unlisted grid"}});
             // This browser sits inside a listed note but is itself of another kind, so it must
             // stay out of the notes stream. No DELETE is sent for it; the note around it is
             // deleted instead.
             const QString browser = made("/browsers", {{"url", "https://b.example/"}, {"parent_id", listed}});
             patch(editor.token, "/notes/" + listed.toStdString(), {{"text", "Listed and changed"}});
             patch(editor.token, "/tables/" + table.toStdString(), {{"title", "Still unlisted"}});
             setText("Notes alone");
             throughOwnModel("PATCH", notePath(), {{"location", QJsonObject{{"x", 7}, {"y", 9}}}});
             deleteWidget("/notes", listed);
             deleteWidget("/tables", table);
             (void)browser;
         },
         [](const QByteArray& list) {
             // Evaluated on the full widget list, even though this row's streams hold /notes. That
             // is why the table's last title, "Still unlisted", has to be gone too.
             return list.contains("Notes alone") && list.contains("{\"x\":7,\"y\":9}") &&
                    !list.contains("Listed and changed") && !list.contains("unlisted");
         },
         false,
         [](const QByteArray& body) {
             // The listed note must have passed through the stream, while neither the table nor
             // the browser may appear in it as a record.
             return body.contains("Listed and changed") && body.contains("Notes alone") &&
                    !body.contains("\"widget_type\":\"Table\"") && !body.contains("\"widget_type\":\"Browser\"");
         },
         "/notes"},
        {"the callers losing the right to read the canvas",
         [&](const Account& own, const Account& shared) {
             setText("Seen by viewers");
             EXPECT_TRUE(bothRead(own, shared, "Seen by viewers"));
             ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::None));
             // The next text is set once both callers are refused. Set earlier, it might still
             // reach a stream rightfully and the later check for hidden text would prove nothing.
             ASSERT_TRUE(TestSupport::waitFor([&] {
                 return as(own.token, base + "/widgets").status != 200 && as(shared.token, base + "/widgets").status != 200;
             }));
             setText("Hidden from former viewers");
             // Makes sure the text really is on the canvas, so that its absence from the streams
             // means it was withheld and not merely late.
             ASSERT_TRUE(TestSupport::waitFor(
                 [&] { return get(base + "/widgets").body.contains("Hidden from former viewers"); }));
         },
         {},
         true},
        {"the archive of the canvas",
         [&](const Account& own, const Account& shared) {
             patch(editor.token, notePath(), {{"text", "Before the archive"}});
             EXPECT_TRUE(bothRead(own, shared, "Before the archive"));
             // Nothing brings the canvas back from this state, so this row has to stay the last
             // one.
             canvas->changeDocumentState(Korrin::Archived, Korrin::KeepChanges);
         },
         {}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Numbers the accounts, so that each row gets a fresh pair; the previous pair has been
        // logged out.
        ++round;
        if (c.before) {
            c.before();
            // An ASSERT inside a row's closure leaves just that closure. The test has to look for
            // the failure itself, here and again after the changes.
            if (HasFatalFailure())
                return;
        }
        if (c.byLink) {
            ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
        }
        const auto own = server->createAccount(QStringLiteral("list-own-%1@example.org").arg(round), !c.byLink);
        const auto shared = server->createAccount(QStringLiteral("list-shared-%1@example.org").arg(round), !c.byLink);
        ASSERT_TRUE(TestSupport::waitFor([&] { return as(shared.token, base + "/widgets").status == 200; }));
        // The models of the last row's edits go first, so that a model made for the fed stream shows.
        ASSERT_TRUE(TestSupport::waitFor([&] {
            // Called on each try and not once before the wait, because a model still in use at the
            // first try may be unused at a later one.
            registry().unsubscribeUnusedDocuments(0);
            return registry().modelCount() == 0;
        }));
        std::future<TestSupport::HttpTestResponse> ownStream;
        std::future<TestSupport::HttpTestResponse> sharedStream;
        openBothWays(c.list, own.token, shared.token, ownStream, sharedStream);
        if (HasFatalFailure())
            return;

        c.changes(own, shared);
        if (HasFatalFailure())
            return;
        if (c.applied) {
            EXPECT_TRUE(TestSupport::waitFor([&] {
                // Each caller's own reading of the list is polled, so the streams are not cut off
                // before the changes are visible to both accounts.
                return c.applied(as(own.token, base + "/widgets").body) &&
                       c.applied(as(shared.token, base + "/widgets").body);
            })) << as(own.token, base + "/widgets").body.constData();
        } else {
            // The model hears of the change over its connection: its stream ends a little later.
            const auto ended = [](const std::future<TestSupport::HttpTestResponse>& stream) {
                // A wait of zero seconds asks for the state without blocking. The future becomes
                // ready when the whole response is in, which for a stream means that it has ended.
                return stream.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            };
            EXPECT_TRUE(TestSupport::waitFor([&] { return ended(ownStream) && ended(sharedStream); }));
        }
        // Logging out ends the streams that are still open, so that finish can collect complete
        // bodies. It has to follow the wait above, or the last changes would be missing.
        logout(own);
        logout(shared);
        const auto ownAnswer = finish(ownStream);
        const auto sharedAnswer = finish(sharedStream);
        EXPECT_EQ(sharedAnswer.status, ownAnswer.status);
        // The body from the caller's own model is the reference. Equality covers the order and the
        // grouping of the changes as well as their content.
        EXPECT_EQ(sharedAnswer.body, ownAnswer.body);
        // At least the opening list and one change must have been sent. Otherwise two streams that
        // both carried nothing would pass as equal.
        EXPECT_GE(streamed(ownAnswer).size(), 2u) << ownAnswer.body.constData();
        if (c.byLink) {
            EXPECT_FALSE(ownAnswer.body.contains("Hidden from former viewers")) << ownAnswer.body.constData();
        }
        if (c.carried) {
            // Testing one body is enough, since the comparison above already requires the other to
            // be the same.
            EXPECT_TRUE(c.carried(ownAnswer.body)) << ownAnswer.body.constData();
        }
        registry().unsubscribeUnusedDocuments(0);
        // The next row waits for counts of exactly one and two, so both streams must be gone
        // before it begins.
        ASSERT_TRUE(subscriptions(0));
    }
}

} // namespace CanvasModelTest
