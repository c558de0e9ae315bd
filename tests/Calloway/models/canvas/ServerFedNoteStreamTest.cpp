#include "WidgetTreeFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/registry/ModelRegistry.h"

#include "support/QtPrintTo.h"
#include "support/WaitFor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <future>
#include <string>
#include <vector>

namespace CanvasModelTest {

namespace {

// A stream of one note opened by a caller who holds no model of the canvas, served from the server's own
// document: no caller's model (and so no copy of the canvas) is made for it, whatever changes and however
// the stream ends.
class ServerFedNoteStreamTest : public WidgetTreeTest {
protected:
    void SetUp() override
    {
        WidgetTreeTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(readsText("Hello"));
        registry().unsubscribeUnusedDocuments(0);
        ASSERT_EQ(registry().modelCount(), 0u);
    }

    std::string notePath() const { return base + "/notes/" + noteId.toStdString(); }
    TestSupport::HttpTestResponse patch(const QString& token, const QJsonObject& body)
    {
        return server->requestAs(token, "PATCH", notePath(), json(body));
    }
    // Whether the caller reads that value of the note.
    bool reads(const QString& token, const char* field, const QJsonValue& value)
    {
        return TestSupport::waitFor(
            [&] { return QJsonDocument::fromJson(as(token, notePath()).body).object()[field] == value; });
    }
};

} // namespace

TEST_F(ServerFedNoteStreamTest, CarriesEachChangeAndTheDeletionWithoutAModel)
{
    const auto reader = server->createAccount(QStringLiteral("fed-reader@example.org"), true);
    const auto editor = server->createAccount(QStringLiteral("fed-editor@example.org"), true);
    auto stream = subscribe(reader.token, notePath() + "?subscribe=true");
    ASSERT_TRUE(subscriptions(1));
    EXPECT_EQ(registry().modelCount(), 0u);

    ASSERT_EQ(patch(editor.token, {{"text", "Edited"}}).status, 200);
    ASSERT_TRUE(reads(reader.token, "text", "Edited"));
    const QJsonObject place{{"x", 515}, {"y", -42}};
    const QJsonObject size{{"width", 420}, {"height", 210}};
    ASSERT_EQ(patch(editor.token, {{"location", place}, {"size", size}}).status, 200);
    ASSERT_TRUE(reads(reader.token, "size", size));
    // A value set to what it is already changes nothing, and a copy hears of nothing.
    ASSERT_EQ(patch(editor.token, {{"text", "Edited"}}).status, 200);
    setText("Set on the server");
    ASSERT_TRUE(reads(reader.token, "text", "Set on the server"));
    EXPECT_EQ(registry().modelCount(), 0u);
    ASSERT_EQ(server->requestAs(editor.token, "DELETE", notePath()).status, 200);

    const auto answer = finish(stream);
    EXPECT_EQ(registry().modelCount(), 0u);
    const std::vector<QJsonValue> values = texts(answer);
    ASSERT_EQ(values.size(), 6u) << answer.body.constData();
    EXPECT_EQ(values[0].toObject()["text"], "Hello");
    EXPECT_EQ(values[1].toObject()["text"], "Edited");
    // One text per value changed, each as the note stood then.
    EXPECT_EQ(values[2].toObject()["location"], place);
    EXPECT_NE(values[2].toObject()["size"], size);
    EXPECT_EQ(values[3].toObject()["size"], size);
    EXPECT_EQ(values[4].toObject()["text"], "Set on the server");
    EXPECT_EQ(values[5].toObject(),
              (QJsonObject{{"id", noteId}, {"state", "deleted"}, {"widget_type", "Note"}}));
    logout(reader);
    EXPECT_TRUE(subscriptions(0));
}

// The caller's list stream of notes opens after its note stream, both fed from the server's document: the note
// stream hears of each change no earlier than the list stream, so that a logout right after the note stream's
// end finds the list stream told of the deletion too.
TEST_F(ServerFedNoteStreamTest, ACallerWhoseModelCameLaterHearsOfEachChangeOnItsListStreamFirst)
{
    const auto reader = server->createAccount(QStringLiteral("fed-mixed-reader@example.org"), true);
    auto one = subscribe(reader.token, notePath() + "?subscribe=true");
    ASSERT_TRUE(subscriptions(1));
    ASSERT_EQ(registry().modelCount(), 0u);
    auto list = subscribe(reader.token, base + "/notes?subscribe=true");
    ASSERT_TRUE(subscriptions(2));
    ASSERT_EQ(registry().modelCount(), 0u);

    setText("Changed on the server");
    removeNode(note);
    const auto oneAnswer = finish(one);
    logout(reader);
    const auto listTexts = streamed(finish(list));
    const std::vector<QJsonValue> oneTexts = texts(oneAnswer);
    ASSERT_EQ(oneTexts.size(), 3u) << oneAnswer.body.constData();
    EXPECT_EQ(oneTexts[1].toObject()["text"], "Changed on the server");
    EXPECT_EQ(oneTexts[2].toObject(), (QJsonObject{{"id", noteId}, {"state", "deleted"}, {"widget_type", "Note"}}));
    ASSERT_EQ(listTexts.size(), 3u);
    EXPECT_EQ(listTexts[1].toArray(), QJsonArray{oneTexts[1]});
    EXPECT_EQ(listTexts[2].toArray(), QJsonArray{oneTexts[2]});
}

TEST_F(ServerFedNoteStreamTest, OnlyANoteIsFedAndEveryOtherStreamStillHasItsModel)
{
    addNode(canvas->rootNode(), "brevia_table", "t-fed");
    ASSERT_TRUE(TestSupport::waitFor([&] { return get(base + "/widgets").body.contains("t-fed"); }));
    registry().unsubscribeUnusedDocuments(0);
    const struct {
        std::string route;
        size_t models;
    } cases[] = {
        {notePath(), 0},
        {base + "/widgets/" + noteId.toStdString(), 1},
        {base + "/tables/t-fed", 1},
        {base + "/notes", 0},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        const auto reader = server->createAccount(QStringLiteral("fed-kinds-%1@example.org").arg(++round), true);
        auto stream = subscribe(reader.token, c.route + "?subscribe=true");
        ASSERT_TRUE(subscriptions(1));
        EXPECT_EQ(registry().modelCount(), c.models);
        setText(QString::fromStdString("For " + c.route));
        ASSERT_TRUE(reads(reader.token, "text", QString::fromStdString("For " + c.route)));
        logout(reader);
        const auto answer = finish(stream);
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.body.contains("Invalid token")) << answer.body.constData();
        ASSERT_TRUE(subscriptions(0));
        registry().unsubscribeUnusedDocuments(0);
        ASSERT_EQ(registry().modelCount(), 0u);
    }
}

} // namespace CanvasModelTest
