// Callers whose reads of a canvas were answered from the program's one shared view of it (other logins than
// the canvas's creator) change it over the public port: each sees its change on its next read, the other
// readers see it, and the program that stopped on SIGTERM and started again lists the same widgets, on either
// store. Colours such a caller gives a note that held none read back as set, before and after a restart, and
// so do its moves of notes under other widgets, the notes it makes under them and its raises of notes above
// their siblings.
#include "RestProgramFixture.h"

#include "support/QtPrintTo.h"

#include <QJsonArray>

namespace {

using ProgramTest::Store;

class RestartKeepsReaderEdits : public ProgramTest::AdminRestProgramFixture {
protected:
    // A widget list without the widgets' depths: loading a canvas gives the notes made without a depth
    // (depth 0) depths of their own, which is not what these edits are about.
    static QJsonArray withoutDepths(const QByteArray& list)
    {
        QJsonArray widgets;
        for (const QJsonValue& widget : QJsonDocument::fromJson(list).array()) {
            QJsonObject object = widget.toObject();
            object.remove(QStringLiteral("depth"));
            widgets.append(object);
        }
        return widgets;
    }
};

TEST_P(RestartKeepsReaderEdits, EditsOfCallersThatOnlyReadTheCanvasAreSeenAtOnceAndKeptOverARestart)
{
    auto program = startRestProgram();
    const std::string creator = login(kEmail, kPassword);
    const TestSupport::HttpTestResponse made = call(creator, "POST", "/api/v1/canvases", R"({"name":"Readers"})");
    ASSERT_EQ(made.status, 200) << made.body.constData();
    const QByteArray canvas = "/api/v1/canvases/" + idOf(made).toUtf8();
    QStringList notes;
    for (int i = 0; i < 4; ++i) {
        const auto r = call(creator, "POST", canvas + "/notes", R"({"text":"Note )" + QByteArray::number(i) + R"("})");
        ASSERT_EQ(r.status, 200) << r.body.constData();
        notes << idOf(r);
    }

    // Two further logins read the canvas first, then one of them changes it three ways.
    const std::string editor = login(kEmail, kPassword);
    const std::string reader = login(kEmail, kPassword);
    ASSERT_EQ(call(editor, "GET", canvas + "/widgets").status, 200);
    ASSERT_EQ(call(reader, "GET", canvas + "/widgets").status, 200);
    const QByteArray moved = canvas + "/notes/" + notes[0].toUtf8();
    const auto patched = call(editor, "PATCH", moved, R"({"text":"Moved","location":{"x":321,"y":-12}})");
    ASSERT_EQ(patched.status, 200) << patched.body.constData();
    ASSERT_EQ(call(editor, "DELETE", canvas + "/notes/" + notes[1].toUtf8()).status, 200);
    const auto added = call(editor, "POST", canvas + "/notes", R"({"text":"Added by the editor"})");
    ASSERT_EQ(added.status, 200) << added.body.constData();

    EXPECT_EQ(call(editor, "GET", moved).body, patched.body);
    EXPECT_EQ(call(editor, "GET", canvas + "/notes/" + notes[1].toUtf8()).status, 404);
    const QByteArray list = call(editor, "GET", canvas + "/widgets").body;
    int listedNotes = 0;
    for (const QJsonValue& widget : QJsonDocument::fromJson(list).array())
        listedNotes += widget.toObject().value(QStringLiteral("widget_type")) == QStringLiteral("Note") ? 1 : 0;
    EXPECT_EQ(listedNotes, 4) << list.constData();
    EXPECT_TRUE(TestSupport::waitFor([&] { return call(reader, "GET", canvas + "/widgets").body == list; }))
        << call(reader, "GET", canvas + "/widgets").body.constData() << "\n" << list.constData();
    EXPECT_TRUE(TestSupport::waitFor([&] { return call(creator, "GET", canvas + "/widgets").body == list; }));
    stop(program);

    program = startRestProgram();
    const std::string later = login(kEmail, kPassword);
    EXPECT_EQ(withoutDepths(call(later, "GET", canvas + "/widgets").body), withoutDepths(list));
    QJsonObject movedAfter = QJsonDocument::fromJson(call(later, "GET", moved).body).object();
    QJsonObject movedBefore = QJsonDocument::fromJson(patched.body).object();
    movedAfter.remove(QStringLiteral("depth"));
    movedBefore.remove(QStringLiteral("depth"));
    EXPECT_EQ(movedAfter, movedBefore);
    // The note the editor made reads as its answer said, and the one it deleted stays gone.
    QJsonObject addedAfter = QJsonDocument::fromJson(call(later, "GET", canvas + "/notes/" + idOf(added).toUtf8()).body).object();
    QJsonObject addedBefore = QJsonDocument::fromJson(added.body).object();
    addedAfter.remove(QStringLiteral("depth"));
    addedBefore.remove(QStringLiteral("depth"));
    EXPECT_EQ(addedAfter, addedBefore);
    EXPECT_EQ(call(later, "GET", canvas + "/notes/" + notes[1].toUtf8()).status, 404);
    stop(program);
}

TEST_P(RestartKeepsReaderEdits, ColoursSetByACallerThatOnlyReadTheCanvasReadBackAsSetAfterARestart)
{
    auto program = startRestProgram();
    const std::string creator = login(kEmail, kPassword);
    const TestSupport::HttpTestResponse made = call(creator, "POST", "/api/v1/canvases", R"({"name":"Colours"})");
    ASSERT_EQ(made.status, 200) << made.body.constData();
    const QByteArray canvas = "/api/v1/canvases/" + idOf(made).toUtf8();
    // Notes as REST makes them, without colours of their own; a further login that only read the canvas
    // gives each colours the notes did not hold.
    const QByteArray changes[] = {
        R"({"text_color":"#00ff00","auto_text_color":false})",
        R"({"background_color":"#f0f0f0ff"})",
        R"({"background_color":"#102030ff","text_color":"#ffff00ff"})",
    };
    const std::string editor = login(kEmail, kPassword);
    ASSERT_EQ(call(editor, "GET", canvas + "/widgets").status, 200);
    std::vector<std::pair<QByteArray, QJsonObject>> patched;
    for (const QByteArray& change : changes) {
        const auto note = call(creator, "POST", canvas + "/notes", R"({"text":"Plain"})");
        ASSERT_EQ(note.status, 200) << note.body.constData();
        const QByteArray path = canvas + "/notes/" + idOf(note).toUtf8();
        const auto answer = call(editor, "PATCH", path, change);
        ASSERT_EQ(answer.status, 200) << answer.body.constData();
        const QJsonObject object = QJsonDocument::fromJson(answer.body).object();
        const QJsonObject asked = QJsonDocument::fromJson(change).object();
        for (const QString& key : {QStringLiteral("background_color"), QStringLiteral("text_color")}) {
            if (asked.contains(key)) {
                EXPECT_TRUE(object[key].toString().startsWith(asked[key].toString())) << answer.body.constData();
            }
        }
        EXPECT_EQ(call(editor, "GET", path).body, answer.body);
        // The creator's own reads, which its earlier creations went through, show the same.
        EXPECT_TRUE(TestSupport::waitFor([&] { return call(creator, "GET", path).body == answer.body; }))
            << call(creator, "GET", path).body.constData() << "\n" << answer.body.constData();
        patched.emplace_back(path, object);
    }
    stop(program);

    program = startRestProgram();
    const std::string later = login(kEmail, kPassword);
    for (const auto& [path, before] : patched) {
        QJsonObject after = QJsonDocument::fromJson(call(later, "GET", path).body).object();
        QJsonObject expected = before;
        after.remove(QStringLiteral("depth"));
        expected.remove(QStringLiteral("depth"));
        EXPECT_EQ(after, expected) << path.constData();
    }
    stop(program);
}

TEST_P(RestartKeepsReaderEdits, MovesAndRaisesByCallersThatOnlyReadTheCanvasAreSeenAtOnceAndKeptOverARestart)
{
    auto program = startRestProgram();
    const std::string creator = login(kEmail, kPassword);
    const TestSupport::HttpTestResponse made = call(creator, "POST", "/api/v1/canvases", R"({"name":"Moves"})");
    ASSERT_EQ(made.status, 200) << made.body.constData();
    const QByteArray canvas = "/api/v1/canvases/" + idOf(made).toUtf8();
    // Notes of depths of their own: a parent, one to move under it, one deepest, one to raise above them all.
    QByteArray paths[4];
    const char* bodies[] = {R"({"text":"Parent","depth":2})", R"({"text":"Moved","depth":3})",
                            R"({"text":"Deepest","depth":5})", R"({"text":"Raised","depth":4})"};
    QString parentId;
    for (int i = 0; i < 4; ++i) {
        const auto note = call(creator, "POST", canvas + "/notes", bodies[i]);
        ASSERT_EQ(note.status, 200) << note.body.constData();
        paths[i] = canvas + "/notes/" + idOf(note).toUtf8();
        if (i == 0)
            parentId = idOf(note);
    }

    const std::string editor = login(kEmail, kPassword);
    const std::string reader = login(kEmail, kPassword);
    ASSERT_EQ(call(editor, "GET", canvas + "/widgets").status, 200);
    ASSERT_EQ(call(reader, "GET", canvas + "/widgets").status, 200);
    const auto moved = call(editor, "PATCH", paths[1],
                            R"({"parent_id":")" + parentId.toUtf8() + R"(","location":{"x":7,"y":8}})");
    ASSERT_EQ(moved.status, 200) << moved.body.constData();
    EXPECT_EQ(QJsonDocument::fromJson(moved.body).object()["parent_id"].toString(), parentId) << moved.body.constData();
    // A note made under the same parent, beside the moved one.
    const auto inside = call(editor, "POST", canvas + "/notes",
                             R"({"parent_id":")" + parentId.toUtf8() +
                                 R"(","text":"Made inside","depth":2,"location":{"x":3,"y":4}})");
    ASSERT_EQ(inside.status, 200) << inside.body.constData();
    EXPECT_EQ(QJsonDocument::fromJson(inside.body).object()["parent_id"].toString(), parentId) << inside.body.constData();
    // Above the deepest of the notes left beside it on the canvas.
    const auto raised = call(editor, "PATCH", paths[3], R"({"auto_raise":true})");
    ASSERT_EQ(raised.status, 200) << raised.body.constData();
    EXPECT_EQ(QJsonDocument::fromJson(raised.body).object()["depth"].toDouble(), 6.0) << raised.body.constData();

    const std::pair<QByteArray, QByteArray> answers[] = {
        {paths[1], moved.body}, {canvas + "/notes/" + idOf(inside).toUtf8(), inside.body}, {paths[3], raised.body}};
    for (const auto& answer : answers) {
        const QByteArray& path = answer.first;
        const QByteArray& body = answer.second;
        EXPECT_EQ(call(editor, "GET", path).body, body);
        EXPECT_TRUE(TestSupport::waitFor([&] { return call(reader, "GET", path).body == body; }))
            << call(reader, "GET", path).body.constData();
        EXPECT_TRUE(TestSupport::waitFor([&] { return call(creator, "GET", path).body == body; }))
            << call(creator, "GET", path).body.constData();
    }
    const QByteArray list = call(editor, "GET", canvas + "/widgets").body;
    stop(program);

    program = startRestProgram();
    const std::string later = login(kEmail, kPassword);
    for (const auto& [path, body] : answers)
        EXPECT_EQ(call(later, "GET", path).body, body) << path.constData();
    EXPECT_EQ(call(later, "GET", canvas + "/widgets").body, list);
    stop(program);
}

INSTANTIATE_TEST_SUITE_P(Stores, RestartKeepsReaderEdits, ::testing::Values(Store::Json, Store::Postgres),
                         ProgramTest::storeName);

} // namespace
