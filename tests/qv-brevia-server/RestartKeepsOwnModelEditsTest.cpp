// A caller whose requests of a canvas go through a model of its own (it made a widget of a kind only a model
// makes) changes the canvas, and the program is sent SIGTERM the moment the last answer arrives: the model
// hands its changes to the server a moment after it answers, and the stop must wait for them, so that the
// program started again reads every answered change, on either store.
#include "RestProgramFixture.h"

#include "support/QtPrintTo.h"

#include <QJsonArray>

#include <vector>

namespace {

using ProgramTest::Store;

class RestartKeepsOwnModelEdits : public ProgramTest::AdminRestProgramFixture {};

TEST_P(RestartKeepsOwnModelEdits, ChangesAnsweredByTheCallersOwnModelJustBeforeSigtermAreReadAfterARestart)
{
    auto program = startRestProgram();
    const std::string caller = login(kEmail, kPassword);
    const auto made = call(caller, "POST", "/api/v1/canvases", R"({"name":"Own model"})");
    ASSERT_EQ(made.status, 200) << made.body.constData();
    const QByteArray canvas = "/api/v1/canvases/" + idOf(made).toUtf8();
    // A browser is made by a model of the caller's own, which then serves every request of the caller.
    const auto browser = call(caller, "POST", canvas + "/browsers", R"({"url":"https://example.org/"})");
    ASSERT_EQ(browser.status, 200) << browser.body.constData();
    QStringList notes;
    for (int i = 0; i < 2; ++i) {
        const auto note = call(caller, "POST", canvas + "/notes", R"({"text":"Before )" + QByteArray::number(i) + R"("})");
        ASSERT_EQ(note.status, 200) << note.body.constData();
        notes << idOf(note);
    }

    // Each kind of change, answered, then the stop signal at once.
    const struct {
        const char* what;
        const char* method;
        QByteArray path;
        QByteArray body;
    } changes[] = {
        {"a note changed", "PATCH", canvas + "/notes/" + notes[0].toUtf8(),
         R"({"text":"Changed","location":{"x":123,"y":-45}})"},
        {"a note deleted", "DELETE", canvas + "/notes/" + notes[1].toUtf8(), {}},
        {"a browser changed", "PATCH", canvas + "/browsers/" + idOf(browser).toUtf8(), R"({"url":"https://example.com/"})"},
        {"a note made", "POST", canvas + "/notes", R"({"text":"Made last"})"},
    };
    std::vector<TestSupport::HttpTestResponse> answers;
    for (const auto& change : changes) {
        answers.push_back(call(caller, change.method, change.path, change.body));
        ASSERT_EQ(answers.back().status, 200) << change.what << ": " << answers.back().body.constData();
    }
    const QString log = stop(program);
    EXPECT_FALSE(log.contains(QStringLiteral("did not answer a flush"))) << log.toStdString();

    program = startRestProgram();
    const std::string later = login(kEmail, kPassword);
    // The depth a note is given when its canvas loads is not what these changes are about.
    const auto withoutDepth = [](const QByteArray& body) {
        QJsonObject object = QJsonDocument::fromJson(body).object();
        object.remove(QStringLiteral("depth"));
        return object;
    };
    EXPECT_EQ(withoutDepth(call(later, "GET", changes[0].path).body), withoutDepth(answers[0].body));
    EXPECT_EQ(call(later, "GET", changes[1].path).status, 404);
    EXPECT_EQ(withoutDepth(call(later, "GET", changes[2].path).body), withoutDepth(answers[2].body));
    const auto madeLast = call(later, "GET", canvas + "/notes/" + idOf(answers[3]).toUtf8());
    EXPECT_EQ(madeLast.status, 200) << madeLast.body.constData();
    EXPECT_EQ(withoutDepth(madeLast.body), withoutDepth(answers[3].body));
    stop(program);
}

// Many callers, each with a model made just before its changes: the last answered change of each is kept.
TEST_P(RestartKeepsOwnModelEdits, TheLastChangeOfEachOfManyCallersWithNewModelsIsReadAfterARestart)
{
    auto program = startRestProgram();
    const std::string creator = login(kEmail, kPassword);
    const auto made = call(creator, "POST", "/api/v1/canvases", R"({"name":"New models"})");
    ASSERT_EQ(made.status, 200) << made.body.constData();
    const QByteArray canvas = "/api/v1/canvases/" + idOf(made).toUtf8();
    std::vector<std::pair<QByteArray, QJsonObject>> changed;
    for (int i = 0; i < 8; ++i) {
        const std::string caller = login(kEmail, kPassword);
        ASSERT_EQ(call(caller, "POST", canvas + "/browsers", R"({"url":"https://example.org/"})").status, 200);
        const auto note = call(caller, "POST", canvas + "/notes", R"({"text":"Made"})");
        ASSERT_EQ(note.status, 200) << note.body.constData();
        const QByteArray path = canvas + "/notes/" + idOf(note).toUtf8();
        const auto patched = call(caller, "PATCH", path, R"({"text":"Kept )" + QByteArray::number(i) + R"("})");
        ASSERT_EQ(patched.status, 200) << patched.body.constData();
        changed.emplace_back(path, QJsonDocument::fromJson(patched.body).object());
    }
    stop(program);

    program = startRestProgram();
    const std::string later = login(kEmail, kPassword);
    for (const auto& [path, answer] : changed) {
        QJsonObject after = QJsonDocument::fromJson(call(later, "GET", path).body).object();
        QJsonObject expected = answer;
        after.remove(QStringLiteral("depth"));
        expected.remove(QStringLiteral("depth"));
        EXPECT_EQ(QJsonDocument(after).toJson(QJsonDocument::Compact), QJsonDocument(expected).toJson(QJsonDocument::Compact))
            << path.constData();
    }
    stop(program);
}

INSTANTIATE_TEST_SUITE_P(Stores, RestartKeepsOwnModelEdits, ::testing::Values(Store::Json, Store::Postgres),
                         ProgramTest::storeName);

} // namespace
