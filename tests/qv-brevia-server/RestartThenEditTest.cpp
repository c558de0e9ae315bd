// A canvas stored by one run of the program is loaded whole by the next (every note with every field), and a
// change made after that load is kept, beside every other note, over one more restart: on either store.
#include "RestProgramFixture.h"

#include "support/QtPrintTo.h"

#include <QJsonArray>

namespace {

using ProgramTest::Store;

class RestartThenEdit : public ProgramTest::AdminRestProgramFixture {
protected:
    // The widgets by id, without their depths: a load gives notes made without a depth depths of their own.
    static QJsonObject widgetsById(const QByteArray& list)
    {
        QJsonObject widgets;
        for (const QJsonValue& widget : QJsonDocument::fromJson(list).array()) {
            QJsonObject object = widget.toObject();
            object.remove(QStringLiteral("depth"));
            widgets.insert(object.value(QStringLiteral("id")).toString(), object);
        }
        return widgets;
    }
};

TEST_P(RestartThenEdit, EveryNoteComesBackAndAChangeAfterTheLoadIsKeptOverTheNextRestart)
{
    auto program = startRestProgram();
    const std::string token = login(kEmail, kPassword);
    const TestSupport::HttpTestResponse made = call(token, "POST", "/api/v1/canvases", R"({"name":"Kept"})");
    ASSERT_EQ(made.status, 200) << made.body.constData();
    const QByteArray canvas = "/api/v1/canvases/" + idOf(made).toUtf8();
    // Notes of every field a client sets, short and long texts among them.
    const QList<QByteArray> bodies{
        R"({"text":"A"})",
        R"({"text":"A longer text that is kept in a value of its own, with ümlauts and 中文"})",
        R"({"text":"Placed","location":{"x":-40.5,"y":1200}})",
        R"({"text":"Sized","size":{"width":320,"height":90}})",
        R"({"text":"","location":{"x":0,"y":0}})",
        R"({"text":"Coloured","title":"T","background_color":"#ff8800","text_color":"#112233"})",
        R"({"text":"Scaled and pinned","scale":2.5,"pinned":true})",
    };
    QStringList notes;
    for (const QByteArray& body : bodies) {
        const auto r = call(token, "POST", canvas + "/notes", body);
        ASSERT_EQ(r.status, 200) << body.constData() << " " << r.body.constData();
        notes << idOf(r);
    }
    const QJsonObject first = widgetsById(call(token, "GET", canvas + "/widgets").body);
    for (const QString& note : std::as_const(notes))
        ASSERT_TRUE(first.contains(note)) << QJsonDocument(first).toJson().constData();
    stop(program);

    // The next run loads the canvas from the store and changes it: a note patched, one deleted, one added.
    program = startRestProgram();
    const std::string again = login(kEmail, kPassword);
    EXPECT_EQ(widgetsById(call(again, "GET", canvas + "/widgets").body), first);
    const QByteArray patchedPath = canvas + "/notes/" + notes[2].toUtf8();
    const auto patched = call(again, "PATCH", patchedPath, R"({"text":"Moved after the load","location":{"x":7,"y":8}})");
    ASSERT_EQ(patched.status, 200) << patched.body.constData();
    ASSERT_EQ(call(again, "DELETE", canvas + "/notes/" + notes[0].toUtf8()).status, 200);
    ASSERT_EQ(call(again, "POST", canvas + "/notes", R"({"text":"Added after the load"})").status, 200);
    const QJsonObject changed = widgetsById(call(again, "GET", canvas + "/widgets").body);
    ASSERT_EQ(changed.size(), first.size());
    EXPECT_FALSE(changed.contains(notes[0]));
    EXPECT_EQ(changed.value(notes[2]).toObject().value(QStringLiteral("text")), QStringLiteral("Moved after the load"));
    EXPECT_EQ(changed.value(notes[3]), first.value(notes[3]));
    stop(program);

    program = startRestProgram();
    const std::string later = login(kEmail, kPassword);
    EXPECT_EQ(widgetsById(call(later, "GET", canvas + "/widgets").body), changed);
    stop(program);
}

INSTANTIATE_TEST_SUITE_P(Stores, RestartThenEdit, ::testing::Values(Store::Json, Store::Postgres), ProgramTest::storeName);

} // namespace
