/*
 * Opens streams with subscribe=true and checks which notices each one gets while the document
 * changes on the server side. A test first waits with subscriptions() until its streams are
 * counted, then changes the canvas, and then lets a deletion, a logout or the archiving end the
 * streams. Only then does finish() hand over the whole answer, which texts() or streamed() splits
 * into JSON values. Between changes the tests poll the read routes, so that the caller's model has
 * taken in one change before the next is made.
 */
#include "WidgetTreeFixture.h"

#include "core/DocumentState.h"
#include "documents/ServerDocument.h"
#include "support/QtPrintTo.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"

#include <QJsonDocument>

namespace CanvasModelTest {

// Streams of the note and the canvas while the server changes, deletes and archives them.
using WidgetTreeStreamTest = WidgetTreeTest;

TEST_F(WidgetTreeStreamTest, ANoteChangeReachesEveryMatchingStreamOnceAndItsDeletionEndsItsOwnStream)
{
    auto one = subscribe(server->admin().token, base + "/notes/" + noteId.toStdString() + "?subscribe=true");
    auto notes = subscribe(server->admin().token, base + "/notes?subscribe=true");
    auto widgets = subscribe(server->admin().token, base + "/widgets?subscribe=true");
    auto images = subscribe(server->admin().token, base + "/images?subscribe=true");
    // All four must be counted before the first change. A stream opened later would start from
    // "Changed" and miss a notice.
    ASSERT_TRUE(subscriptions(4));

    // Waiting on both sides of the change keeps the two states apart. If the deletion came before
    // the model had read "Changed", the three texts expected below could shrink to two.
    EXPECT_TRUE(readsText("Hello"));
    setText("Changed");
    EXPECT_TRUE(readsText("Changed"));
    removeNode(note);
    // The widget's deletion ends its own stream (the status after data ends it without a text).
    const auto oneAnswer = finish(one);
    EXPECT_TRUE(subscriptions(3));
    // The list streams are still open after the deletion, so the logout has to end them. Its
    // answer is the last text of each, which streamed() takes off.
    logout(server->admin());
    const auto notesAnswer = finish(notes);
    const auto widgetTexts = streamed(finish(widgets));
    const auto imageTexts = streamed(finish(images));

    const auto oneTexts = texts(oneAnswer);
    // First state, change and deletion. This stream ended before the logout, so there is no logout
    // answer to strip.
    ASSERT_EQ(oneTexts.size(), 3u) << oneAnswer.body.constData();
    EXPECT_EQ(oneTexts[0].toObject()["text"], "Hello");
    EXPECT_EQ(oneTexts[1].toObject()["text"], "Changed");
    // The whole object is compared, so a deletion notice that carried the note's text or any other
    // further key would fail.
    EXPECT_EQ(oneTexts[2].toObject(), QJsonObject({{"widget_type", "Note"}, {"id", noteId}, {"state", "deleted"}}));

    // A list stream is not ended by one widget's deletion; it gets both notices inside one-element arrays.
    const auto noteTexts = streamed(notesAnswer);
    ASSERT_EQ(noteTexts.size(), 3u) << notesAnswer.body.constData();
    EXPECT_EQ(noteTexts[0].toArray().size(), 1);
    EXPECT_EQ(noteTexts[1].toArray(), QJsonArray{oneTexts[1]});
    EXPECT_EQ(noteTexts[2].toArray(), QJsonArray{oneTexts[2]});

    // The any-widget list gets the same two notices; the image list nothing after its first list.
    int noteNotices = 0;
    // Index 0 is the full first list and not a notice, so the count starts at 1. One change and
    // one deletion make 2.
    for (size_t i = 1; i < widgetTexts.size(); ++i)
        noteNotices += widgetTexts[i].toArray().at(0)["id"] == noteId ? 1 : 0;
    EXPECT_EQ(noteNotices, 2);
    ASSERT_EQ(imageTexts.size(), 1u);
    EXPECT_EQ(imageTexts[0].toArray(), QJsonArray());
}

// A note the server introduces while a list stream watches is announced before the replica attaches its
// text colours: the model follows them once they join, and logs no error for the note.
TEST_F(WidgetTreeStreamTest, ANoteTheServerIntroducesIsFollowedWithItsTextColoursWithoutAnError)
{
    auto notes = subscribe(server->admin().token, base + "/notes?subscribe=true");
    ASSERT_TRUE(subscriptions(1));
    // The capture starts once the stream is up, so the trace is about the new note and not about
    // the subscribing.
    TestSupport::TraceCapture trace;
    const auto added = addNode(canvas->rootNode(), "brevia_note");
    const QString addedId = QString::fromUtf8(added->name);
    const std::string route = base + "/notes/" + added->name.toStdString();
    // The route answers 200 only once the caller's copy has the note. A PATCH sent earlier could
    // be refused for a missing widget.
    ASSERT_TRUE(TestSupport::waitFor([&] { return get(route).status == 200; }));
    const auto changed = server->requestAs(server->admin().token, "PATCH", route, R"({"auto_text_color":false})");
    EXPECT_EQ(changed.status, 200) << changed.body.constData();
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return QJsonDocument::fromJson(get(route).body).object()["auto_text_color"] == false; }));
    logout(server->admin());
    const auto noteTexts = streamed(finish(notes));
    bool followed = false;
    // The number of notices is left open, since the colours may join in one step or several. It is
    // enough that one notice carries both the new note's id and the patched value.
    for (const QJsonValue& text : noteTexts) {
        for (const QJsonValue& value : text.toArray())
            followed = followed || (value["id"] == addedId && value["auto_text_color"] == false);
    }
    EXPECT_TRUE(followed);
    EXPECT_EQ(trace.count("subscribeProperties"), 0) << trace.text().constData();
}

TEST_F(WidgetTreeStreamTest, AStreamOfAMissingWidgetIsRefusedAndLeavesNoSubscription)
{
    // A plain get is enough here although the target asks for a stream: a refused stream ends at
    // once with an ordinary answer.
    const auto answer = get(base + "/notes/nothing?subscribe=true");
    EXPECT_EQ(answer.status, 404) << answer.body.constData();
    EXPECT_TRUE(answer.body.contains("Widget with type Note and id nothing was not found")) << answer.body.constData();
    EXPECT_TRUE(subscriptions(0));
}

TEST_F(WidgetTreeStreamTest, EndedStreamsStopTheWatchAndANewStreamWatchesAgain)
{
    auto first = subscribe(server->admin().token, base + "/notes/" + noteId.toStdString() + "?subscribe=true");
    EXPECT_TRUE(subscriptions(1));
    removeNode(note);
    // Two texts, the first state and the deletion, as nothing changed in between.
    ASSERT_EQ(texts(finish(first)).size(), 2u);
    ASSERT_TRUE(subscriptions(0));

    // Unwatched: a change of another note reaches nobody, and a later stream starts from its current state.
    note = addNode(canvas->rootNode(), "brevia_note");
    // setText, readsText and removeNode(note) work on these members, so the note and its id have
    // to be replaced together.
    noteId = QString::fromUtf8(note->name);
    setText("Unwatched");
    // The model must hold "Unwatched" before the second stream opens, or that stream's first text
    // could be an older state.
    ASSERT_TRUE(readsText("Unwatched"));
    auto second = subscribe(server->admin().token, base + "/notes/" + noteId.toStdString() + "?subscribe=true");
    EXPECT_TRUE(subscriptions(1));
    setText("Watched");
    EXPECT_TRUE(readsText("Watched"));
    removeNode(note);
    const auto values = texts(finish(second));
    // "Unwatched" as the first state, "Watched" as the change, then the deletion. A fourth text
    // would mean that the earlier change was sent as a notice as well.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].toObject()["text"], "Unwatched");
    EXPECT_EQ(values[1].toObject()["text"], "Watched");
}

TEST_F(WidgetTreeStreamTest, AnnotationsReachOnlyListStreamsThatAskForThem)
{
    auto with = subscribe(server->admin().token, base + "/widgets?subscribe=true&annotations=1");
    auto without = subscribe(server->admin().token, base + "/widgets?subscribe=true");
    EXPECT_TRUE(subscriptions(2));

    const auto annotation = addNode(note, "brevia_annotation");
    const QString annotationId = QString::fromUtf8(annotation->name);
    // The annotation has to be visible to the caller before it is removed. If it came and went
    // unseen, there might be no notice of either step.
    EXPECT_TRUE(TestSupport::waitFor([&] {
        return get(base + "/notes/" + noteId.toStdString() + "/annotations/" + annotationId.toStdString()).status == 200;
    }));
    removeNode(annotation);
    EXPECT_TRUE(TestSupport::waitFor([&] {
        return get(base + "/notes/" + noteId.toStdString() + "/annotations/" + annotationId.toStdString()).status == 404;
    }));
    logout(server->admin());
    const auto withTexts = texts(finish(with));
    const auto withoutTexts = texts(finish(without));

    std::vector<QJsonObject> notices;
    for (const QJsonValue& text : withTexts) {
        // Picks out the annotation's own notices. The first list holds at least the canvas and the
        // note, so its size rules it out, and the logout answer is no array.
        if (text.isArray() && text.toArray().size() == 1 && text.toArray().at(0)["id"] == annotationId)
            notices.push_back(text.toArray().at(0).toObject());
    }
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0]["widget_type"], "Annotation");
    EXPECT_EQ(notices[0]["state"], "normal");
    EXPECT_EQ(notices[0]["parent_id"], noteId);
    EXPECT_TRUE(notices[0].contains("points"));
    EXPECT_EQ(notices[1], QJsonObject({{"widget_type", "Annotation"}, {"id", annotationId}, {"state", "deleted"}}));

    // The serialised text is searched as a whole, so an id nested in a note's annotations would be
    // found as well as one listed by itself. The logout answer turns into an empty array here and
    // passes.
    for (const QJsonValue& text : withoutTexts)
        EXPECT_FALSE(QJsonDocument(text.toArray()).toJson().contains(annotationId.toUtf8()));
}

TEST_F(WidgetTreeStreamTest, ArchivingEndsListStreamsWithTheCanvasAndWidgetStreamsWithTheirWidget)
{
    auto one = subscribe(server->admin().token, base + "/notes/" + noteId.toStdString() + "?subscribe=true");
    auto all = subscribe(server->admin().token, base + "/widgets?subscribe=true");
    EXPECT_TRUE(subscriptions(2));

    // No logout is needed in this test: the archiving itself ends both streams, and finish()
    // relies on that.
    canvas->changeDocumentState(Korrin::Archived, Korrin::KeepChanges);
    const auto oneAnswer = finish(one);
    const auto allAnswer = finish(all);

    const auto oneTexts = texts(oneAnswer);
    // The note was never removed from the document, yet its stream gets the same deletion notice
    // after the first state.
    ASSERT_EQ(oneTexts.size(), 2u) << oneAnswer.body.constData();
    EXPECT_EQ(oneTexts[1].toObject(), QJsonObject({{"widget_type", "Note"}, {"id", noteId}, {"state", "deleted"}}));

    const auto allTexts = texts(allAnswer);
    std::vector<QString> deleted;
    for (const QJsonValue& text : allTexts) {
        if (text.isArray() && text.toArray().size() == 1 && text.toArray().at(0)["state"] == "deleted")
            deleted.push_back(text.toArray().at(0)["widget_type"].toString());
    }
    // Only presence is checked, as the order of the notices and those of other widgets in the
    // start canvas don't matter here.
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), "SharedCanvas"), deleted.end()) << allAnswer.body.constData();
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), "Note"), deleted.end()) << allAnswer.body.constData();
    // The archived model is dropped, with its streams.
    EXPECT_TRUE(subscriptions(0));
}

} // namespace CanvasModelTest
