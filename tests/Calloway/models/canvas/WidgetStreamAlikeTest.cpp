/*
 * Opens the same widget streams for two kinds of callers, makes changes to the canvas and compares
 * the complete bodies once the streams have ended. A body can be read in full only after something
 * ends its stream: a logout, a refusal or the archiving of the canvas. Each test therefore opens,
 * waits for the expected number of subscriptions, changes, waits until the change can be read,
 * ends the streams and only then compares. Whether reads are shared is one setting for all
 * callers, so the helpers switch it around the opening of a stream and put it back.
 */
#include "WidgetTreeFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/registry/ModelRegistry.h"

#include "core/DocumentState.h"
#include "documents/ServerDocument.h"

#include "support/QtPrintTo.h"
#include "support/WaitFor.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <future>
#include <string>
#include <vector>

namespace CanvasModelTest {

namespace {

// Widget streams of callers who read the canvas the shared way and of callers holding a model of their own
// (reads not shared when the stream opened): for every kind of change, both carry the same bytes in the same
// order and end the same way, and each stream carries each change once.
class WidgetStreamAlikeTest : public WidgetTreeTest {
protected:
    void SetUp() override
    {
        WidgetTreeTest::SetUp();
        // The base SetUp may have stopped at a fatal assertion, which doesn't stop this function
        // by itself.
        if (HasFatalFailure())
            return;
        // A second note and a table whose cell holds a third, so that moves and nested widgets have a place.
        other = addNode(canvas->rootNode(), "brevia_note", "m-other");
        const auto table = addNode(canvas->rootNode(), "brevia_table", "t-table");
        cell = addNode(table, "brevia_table_cell", "t-cell");
        inCell = addNode(cell, "brevia_note", "t-in-a-cell");
        canvas->runOnBehalfOf(nullptr, [&] {
            inCell->addChildAttribute(
                Korrin::ServerAttributeSimple::createT<QString>(canvas.get(), "text", "In a cell"), false);
        });
        // The nested note is the last thing added, so once its text is readable the table, the
        // cell and the other note have arrived too.
        ASSERT_TRUE(TestSupport::waitFor([&] { return get(base + "/widgets").body.contains("In a cell"); }));
        // Drops the model that the reads above left behind, so that the streams of a test start
        // without one already in use.
        registry().unsubscribeUnusedDocuments(0);
    }
    void TearDown() override
    {
        // The setting belongs to the class and outlives this fixture. Putting it back here keeps a
        // test that ended early from changing how later tests read.
        Calloway::ModelRegistry::setSharingReads(true);
        WidgetTreeTest::TearDown();
    }

    Calloway::ModelRegistry& registry() { return server->calloway().registry(); }

    // The routes a caller streams: every widget, every note, and the one note the changes mostly touch.
    std::vector<std::string> routes() const
    {
        // The order matters: bodies are matched to routes by index, and the tests count on index 0
        // being the list of all widgets. The number of routes is also behind the 3 and 6 that the
        // tests pass to subscriptions().
        return {base + "/widgets?subscribe=true", base + "/notes?subscribe=true",
                base + "/notes/" + noteId.toStdString() + "?subscribe=true"};
    }
    // Returns at once with one future per route, in the order of routes(). The answers become
    // available when the streams end.
    std::vector<std::future<TestSupport::HttpTestResponse>> open(const QString& token)
    {
        std::vector<std::future<TestSupport::HttpTestResponse>> streams;
        for (const std::string& route : routes())
            streams.push_back(subscribe(token, route));
        return streams;
    }
    // Every route's stream, opened for one token as a caller with its own model opens it and for the other the
    // shared way; false unless all six are open.
    bool openBothWays(const QString& ownToken, const QString& sharedToken,
                      std::vector<std::future<TestSupport::HttpTestResponse>>& ownStreams,
                      std::vector<std::future<TestSupport::HttpTestResponse>>& sharedStreams)
    {
        // The setting counts at the moment a stream opens. Hence the wait for all three
        // subscriptions before it is switched back; a request still on its way would otherwise be
        // opened the shared way.
        Calloway::ModelRegistry::setSharingReads(false);
        ownStreams = open(ownToken);
        const bool ownOpen = subscriptions(3);
        // Comes before the check below, so that sharing is on again even when the first three
        // streams did not open.
        Calloway::ModelRegistry::setSharingReads(true);
        if (!ownOpen)
            return false;
        sharedStreams = open(sharedToken);
        // Six counts the three streams opened before along with the three new ones.
        return subscriptions(6);
    }
    // The whole answer of one stream of the token, opened as a caller with its own model opens it.
    TestSupport::HttpTestResponse ownModelsAnswer(const QString& token, const std::string& route)
    {
        // Meant for a stream that ends by itself, such as a refused one, because finish() takes
        // the whole answer. Sharing goes back on only after that, when the stream has certainly
        // been opened.
        Calloway::ModelRegistry::setSharingReads(false);
        auto stream = subscribe(token, route);
        const TestSupport::HttpTestResponse answer = finish(stream);
        Calloway::ModelRegistry::setSharingReads(true);
        return answer;
    }
    // Call this only once something has ended the streams. A wrong status is reported without
    // stopping, so every stream still adds its body and the indices stay in step with routes().
    std::vector<QByteArray> finishAll(std::vector<std::future<TestSupport::HttpTestResponse>>& streams)
    {
        std::vector<QByteArray> bodies;
        for (auto& stream : streams) {
            const auto answer = finish(stream);
            EXPECT_EQ(answer.status, 200) << answer.body.constData();
            bodies.push_back(answer.body);
        }
        return bodies;
    }
    // Takes the route below the canvas, without base, whereas subscribe() and as() get the full
    // path.
    TestSupport::HttpTestResponse patch(const QString& token, const std::string& route, const QJsonObject& body)
    {
        return server->requestAs(token, "PATCH", base + route, json(body));
    }

    std::shared_ptr<Korrin::ServerNode> other;
    std::shared_ptr<Korrin::ServerNode> cell;
    std::shared_ptr<Korrin::ServerNode> inCell;
};

} // namespace

TEST_F(WidgetStreamAlikeTest, EveryKindOfChangeReachesASharedReadersStreamAsItReachesACallerWithItsOwnModel)
{
    const auto editor = server->createAccount(QStringLiteral("stream-editor@example.org"), true);
    const std::string notePath = "/notes/" + noteId.toStdString();
    const QString otherId = QString::fromUtf8(other->name);
    const QString cellId = QString::fromUtf8(cell->name);
    // The cases run in this order on the same canvas, and each starts from what the earlier ones
    // left. A predicate therefore has to look for something that wasn't in the list before its
    // change. The deletion comes last because the other cases need the note. Sent values may come
    // back in another form: the text colour goes out as #00ff00 and is looked for as #00ff00ff.
    const struct {
        const char* what;
        std::function<void()> change;
        // True once a caller's widget list has the change.
        std::function<bool(const QByteArray& list)> applied;
    } cases[] = {
        {"a new note",
         [&] { server->requestAs(editor.token, "POST", base + "/notes", json({{"text", "Made over REST"}})); },
         [](const QByteArray& list) { return list.contains("Made over REST"); }},
        {"a note's text", [&] { patch(editor.token, notePath, {{"text", "New text"}}); },
         [](const QByteArray& list) { return list.contains("New text"); }},
        {"a note's title", [&] { patch(editor.token, notePath, {{"title", "New title"}}); },
         [](const QByteArray& list) { return list.contains("New title"); }},
        {"a note's place and size",
         [&] {
             patch(editor.token, notePath,
                   {{"location", QJsonObject{{"x", 515}, {"y", -42}}},
                    {"size", QJsonObject{{"width", 420}, {"height", 210}}}});
         },
         [](const QByteArray& list) { return list.contains("515") && list.contains("420"); }},
        {"a note's scale, depth and pin",
         [&] { patch(editor.token, notePath, {{"scale", 3}, {"depth", 7}, {"pinned", true}}); },
         [](const QByteArray& list) { return list.contains("\"pinned\":true"); }},
        {"a note's colour, which moves its automatic text colour",
         [&] { patch(editor.token, notePath, {{"background_color", "#101030ff"}}); },
         [](const QByteArray& list) { return list.contains("#101030ff"); }},
        {"a note's fixed text colour",
         [&] { patch(editor.token, notePath, {{"text_color", "#00ff00"}, {"auto_text_color", false}}); },
         [](const QByteArray& list) { return list.contains("#00ff00ff"); }},
        {"a note moved under another note", [&] { patch(editor.token, notePath, {{"parent_id", otherId}}); },
         [otherId](const QByteArray& list) {
             // The text is matched with its key and without spaces, as the lists are compact JSON;
             // the id alone would also match the other note's own entry.
             return list.contains(QByteArray("\"parent_id\":\"") + otherId.toUtf8() + '"');
         }},
        {"a note moved into a table cell", [&] { patch(editor.token, notePath, {{"parent_id", cellId}}); },
         [cellId](const QByteArray& list) {
             // The note made in SetUp already has this cell as its parent, so finding the text
             // once proves nothing. The second occurrence is the moved note.
             return list.count(QByteArray("\"parent_id\":\"") + cellId.toUtf8() + '"') == 2;
         }},
        {"a change of a note in a table cell", [&] { patch(editor.token, "/notes/t-in-a-cell", {{"text", "Cell text"}}); },
         [](const QByteArray& list) { return list.contains("Cell text"); }},
        {"a change on the server", [&] { setText("Set on the server"); },
         [](const QByteArray& list) { return list.contains("Set on the server"); }},
        {"a note deleted", [&] { server->requestAs(editor.token, "DELETE", base + notePath); },
         [this](const QByteArray& list) { return !list.contains(noteId.toUtf8()); }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++round;
        // Each round needs new accounts, since the logout below uses up the tokens of the last
        // one.
        const auto own = server->createAccount(QStringLiteral("stream-own-%1@example.org").arg(round), true);
        const auto shared = server->createAccount(QStringLiteral("stream-shared-%1@example.org").arg(round), true);
        std::vector<std::future<TestSupport::HttpTestResponse>> ownStreams;
        std::vector<std::future<TestSupport::HttpTestResponse>> sharedStreams;
        ASSERT_TRUE(openBothWays(own.token, shared.token, ownStreams, sharedStreams));

        c.change();
        // Both callers must be able to read the change before they are logged out, because the
        // logout ends their streams. The answers of the changes themselves aren't checked, so a
        // rejected request shows up here as a timeout.
        EXPECT_TRUE(TestSupport::waitFor([&] {
            return c.applied(as(own.token, base + "/widgets").body) && c.applied(as(shared.token, base + "/widgets").body);
        })) << as(own.token, base + "/widgets").body.constData();
        logout(own);
        logout(shared);
        const std::vector<QByteArray> ownBodies = finishAll(ownStreams);
        const std::vector<QByteArray> sharedBodies = finishAll(sharedStreams);
        // Fatal, as the loop below indexes both lists with one counter.
        ASSERT_EQ(ownBodies.size(), sharedBodies.size());
        for (size_t i = 0; i < ownBodies.size(); ++i) {
            SCOPED_TRACE(routes()[i]);
            EXPECT_EQ(sharedBodies[i], ownBodies[i]);
        }
        // The list streams heard of the change: a first list, at least one change, the end.
        EXPECT_GE(streamed({200, {}, ownBodies[0]}).size(), 2u) << ownBodies[0].constData();
        // Brings the count back to zero, so that the 3 and 6 awaited by openBothWays() hold for
        // the next round as well.
        registry().unsubscribeUnusedDocuments(0);
        ASSERT_TRUE(subscriptions(0));
    }
}

TEST_F(WidgetStreamAlikeTest, SeveralCallersStreamsOfOneCanvasEachCarryEveryChangeOnce)
{
    std::vector<TestSupport::CallowayTestServer::Account> callers;
    std::vector<std::future<TestSupport::HttpTestResponse>> streams;
    for (int i = 0; i < 3; ++i) {
        callers.push_back(server->createAccount(QStringLiteral("stream-many-%1@example.org").arg(i), true));
        streams.push_back(subscribe(callers.back().token, base + "/notes?subscribe=true"));
    }
    // No change is made until all three streams are open, or a late one would begin with a newer
    // text and miss a step.
    ASSERT_TRUE(subscriptions(3));
    const std::string notePath = "/notes/" + noteId.toStdString();
    for (int step = 1; step <= 3; ++step) {
        const QString text = QStringLiteral("Step %1").arg(step);
        ASSERT_EQ(patch(server->admin().token, notePath, {{"text", text}}).status, 200);
        for (const auto& caller : callers) {
            // Each text is awaited for every caller before the next one replaces it, so no step is
            // overwritten unseen.
            ASSERT_TRUE(TestSupport::waitFor([&] { return as(caller.token, base + "/widgets").body.contains(text.toUtf8()); }));
        }
    }
    // The last step is made on the server instead of over REST, so both origins of a change are
    // counted below.
    setText("Step 4");
    for (const auto& caller : callers) {
        ASSERT_TRUE(TestSupport::waitFor([&] { return as(caller.token, base + "/widgets").body.contains("Step 4"); }));
    }
    for (const auto& caller : callers)
        logout(caller);
    const std::vector<QByteArray> bodies = finishAll(streams);
    for (const QByteArray& body : bodies) {
        EXPECT_EQ(body, bodies.front());
        for (int step = 1; step <= 4; ++step)
            EXPECT_EQ(body.count(QStringLiteral("\"text\":\"Step %1\"").arg(step).toUtf8()), 1) << body.constData();
    }
}

TEST_F(WidgetStreamAlikeTest, ACallerWithoutTheRightGetsNoStreamAndOneWhoseRightGoesHearsOfNoFurtherChange)
{
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::None));
    // These accounts are created without the flag that the other tests pass, and their access
    // follows the link permission set here.
    const auto stranger = server->createAccount(QStringLiteral("stream-stranger@example.org"));
    const auto ownStranger = server->createAccount(QStringLiteral("stream-own-stranger@example.org"));
    for (const std::string& route : routes()) {
        SCOPED_TRACE(route);
        auto refused = subscribe(stranger.token, route);
        const auto answer = finish(refused);
        // The same request from a caller with its own model gives the expected refusal, so neither
        // its status nor its wording is written down here.
        const auto ownAnswer = ownModelsAnswer(ownStranger.token, route);
        EXPECT_NE(answer.status, 200) << answer.body.constData();
        EXPECT_EQ(answer.status, ownAnswer.status);
        EXPECT_EQ(answer.body, ownAnswer.body);
        EXPECT_FALSE(answer.body.contains("Hello")) << answer.body.constData();
    }
    // A refused request must not leave a subscription behind; the streams opened below are counted
    // from zero.
    EXPECT_TRUE(subscriptions(0));

    // Viewers through the share link lose it while their streams are open.
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
    const auto viewer = server->createAccount(QStringLiteral("stream-viewer@example.org"));
    const auto ownViewer = server->createAccount(QStringLiteral("stream-own-viewer@example.org"));
    // The new permission takes effect with a delay. Streams opened before it arrives could be
    // refused.
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(viewer.token, base + "/widgets").status == 200; }));
    std::vector<std::future<TestSupport::HttpTestResponse>> ownStreams;
    std::vector<std::future<TestSupport::HttpTestResponse>> sharedStreams;
    ASSERT_TRUE(openBothWays(ownViewer.token, viewer.token, ownStreams, sharedStreams));
    setText("Seen by viewers");
    // Both viewers must have had this change before the right is withdrawn, since its text is
    // required in every body below.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return as(viewer.token, base + "/widgets").body.contains("Seen by viewers") &&
               as(ownViewer.token, base + "/widgets").body.contains("Seen by viewers");
    }));
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::None));
    // The second text may only be set after the withdrawal has reached the reads; set earlier, it
    // could still be sent rightfully.
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(viewer.token, base + "/widgets").status != 200; }));
    setText("Hidden from former viewers");
    // Read through get(), as the viewer's own reads are refused by now. Waiting for the text makes
    // sure that the change took place before the bodies are searched for it.
    ASSERT_TRUE(TestSupport::waitFor([&] { return get(base + "/widgets").body.contains("Hidden from former viewers"); }));
    logout(viewer);
    logout(ownViewer);
    const std::vector<QByteArray> ownBodies = finishAll(ownStreams);
    const std::vector<QByteArray> sharedBodies = finishAll(sharedStreams);
    for (size_t i = 0; i < ownBodies.size(); ++i) {
        SCOPED_TRACE(routes()[i]);
        // Equal bodies alone could both be wrong in the same way, so the two texts are also
        // checked by themselves.
        EXPECT_EQ(sharedBodies[i], ownBodies[i]);
        EXPECT_TRUE(sharedBodies[i].contains("Seen by viewers")) << sharedBodies[i].constData();
        EXPECT_FALSE(sharedBodies[i].contains("Hidden from former viewers")) << sharedBodies[i].constData();
    }
}

TEST_F(WidgetStreamAlikeTest, ALoggedOutTokenEndsItsStreamsWithTheStatusOfACallerWithItsOwnModel)
{
    const auto own = server->createAccount(QStringLiteral("stream-own-out@example.org"), true);
    const auto shared = server->createAccount(QStringLiteral("stream-shared-out@example.org"), true);
    std::vector<std::future<TestSupport::HttpTestResponse>> ownStreams;
    std::vector<std::future<TestSupport::HttpTestResponse>> sharedStreams;
    ASSERT_TRUE(openBothWays(own.token, shared.token, ownStreams, sharedStreams));
    // Logging out one caller at a time shows that a logout ends only that caller's streams: six
    // become three, and the second logout leaves none.
    logout(shared);
    ASSERT_TRUE(subscriptions(3));
    logout(own);
    ASSERT_TRUE(subscriptions(0));
    const std::vector<QByteArray> ownBodies = finishAll(ownStreams);
    const std::vector<QByteArray> sharedBodies = finishAll(sharedStreams);
    for (size_t i = 0; i < ownBodies.size(); ++i) {
        SCOPED_TRACE(routes()[i]);
        EXPECT_EQ(sharedBodies[i], ownBodies[i]);
        // The body is wrapped in an answer again because texts() takes one. Two values are
        // expected: the first content and a closing object whose msg says something. No change is
        // made in this test, so nothing comes between them.
        const std::vector<QJsonValue> values = texts({200, {}, sharedBodies[i]});
        ASSERT_EQ(values.size(), 2u) << sharedBodies[i].constData();
        EXPECT_FALSE(values.back().toObject()["msg"].toString().isEmpty()) << sharedBodies[i].constData();
    }
    // A stream opened with the token afterwards is refused, as for a caller with its own model.
    auto late = subscribe(shared.token, routes()[0]);
    const auto lateAnswer = finish(late);
    const auto ownLateAnswer = ownModelsAnswer(own.token, routes()[0]);
    EXPECT_NE(lateAnswer.status, 200);
    EXPECT_EQ(lateAnswer.status, ownLateAnswer.status);
    EXPECT_EQ(lateAnswer.body, ownLateAnswer.body);
}

TEST_F(WidgetStreamAlikeTest, OpenStreamsOutliveTheIdleSweepAndEndWithTheArchiveAsACallersOwnModelsStreams)
{
    const auto own = server->createAccount(QStringLiteral("stream-own-archive@example.org"), true);
    const auto shared = server->createAccount(QStringLiteral("stream-shared-archive@example.org"), true);
    std::vector<std::future<TestSupport::HttpTestResponse>> ownStreams;
    std::vector<std::future<TestSupport::HttpTestResponse>> sharedStreams;
    ASSERT_TRUE(openBothWays(own.token, shared.token, ownStreams, sharedStreams));

    // The sweep drops what nothing uses: an open stream is in use.
    registry().unsubscribeUnusedDocuments(0);
    EXPECT_TRUE(subscriptions(6));
    // A change made after the sweep shows that the streams still receive, which the count of
    // subscriptions alone wouldn't prove.
    setText("After the sweep");
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return as(own.token, base + "/widgets").body.contains("After the sweep") &&
               as(shared.token, base + "/widgets").body.contains("After the sweep");
    }));
    // Nobody logs out in this test, so it is the archiving that ends the streams and lets
    // finishAll() return. It has to follow the wait above, or the last text might not be in the
    // bodies.
    canvas->changeDocumentState(Korrin::Archived, Korrin::KeepChanges);
    const std::vector<QByteArray> ownBodies = finishAll(ownStreams);
    const std::vector<QByteArray> sharedBodies = finishAll(sharedStreams);
    for (size_t i = 0; i < ownBodies.size(); ++i) {
        SCOPED_TRACE(routes()[i]);
        EXPECT_EQ(sharedBodies[i], ownBodies[i]);
        EXPECT_TRUE(sharedBodies[i].contains("After the sweep")) << sharedBodies[i].constData();
        // Required on every route: the two lists and the single note each report the end of their
        // widgets as a deletion.
        EXPECT_TRUE(sharedBodies[i].contains("\"state\":\"deleted\"")) << sharedBodies[i].constData();
    }
    // The ended streams must also give up their subscriptions, without a sweep to help them.
    EXPECT_TRUE(subscriptions(0));
}

} // namespace CanvasModelTest
