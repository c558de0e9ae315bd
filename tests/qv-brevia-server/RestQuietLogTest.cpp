// What a REST client does most, through the program's public port on each store: it reads a shared canvas
// of a folder and the canvas's notes, and deletes a note. None of it leaves a warning in the program's log,
// and the deleted note stays deleted across a restart.
#include "RestProgramFixture.h"

#include "support/server/TestAccount.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using ProgramTest::Store;
using TestSupport::HttpTestResponse;

const QString kEmail = QStringLiteral("ada@example.org");
const QString kPassword = QStringLiteral("Seed-password-1");

// What the client library and the sync server log when a replica or a deletion does not find its node.
const char* const kWarnings[] = {"Could not find attribute", "Could not find monitor", "lacks parent"};

class RestQuietLog : public ProgramTest::RestProgramFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        auto server = libraryServer();
        ASSERT_TRUE(server->start());
        TestSupport::TestAccount::create(*server, QStringLiteral("Ada Admin"), kEmail, kPassword, true);
        server->stop();
        writeRestConfig();
    }

    // The "id" of a successful answer.
    static QByteArray idOf(const HttpTestResponse& r)
    {
        EXPECT_EQ(r.status, 200) << r.body.constData();
        return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("id")).toVariant().toString().toUtf8();
    }

    static void expectQuiet(const QString& log)
    {
        for (const char* warning : kWarnings)
            EXPECT_EQ(log.count(QLatin1String(warning)), 0) << warning << "\n" << log.toStdString();
    }
};

TEST_P(RestQuietLog, ReadsAndADeletedNoteLeaveNoWarning)
{
    auto program = startRestProgram();
    const std::string token = login(kEmail, kPassword);
    const QByteArray folder = idOf(call(token, "POST", "/api/v1/canvas-folders", R"({"name":"Plans"})"));
    ASSERT_EQ(call(token, "POST", "/api/v1/canvas-folders/" + folder + "/permissions", R"({"editors_can_share":false})")
                  .status,
              200);
    const QByteArray canvas = idOf(call(token, "POST", "/api/v1/canvases", R"({"name":"Site","folder_id":")" + folder + "\"}"));
    const QByteArray canvasPath = "/api/v1/canvases/" + canvas;
    ASSERT_EQ(call(token, "POST", canvasPath + "/permissions", R"({"editors_can_share":false})").status, 200);
    const QByteArray kept = idOf(call(token, "POST", canvasPath + "/notes", R"({"text":"Kept"})"));
    const QByteArray deleted = idOf(call(token, "POST", canvasPath + "/notes", R"({"text":"Gone"})"));
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(call(token, "GET", canvasPath).status, 200);
        EXPECT_EQ(call(token, "GET", "/api/v1/canvas-folders/" + folder).status, 200);
        EXPECT_EQ(call(token, "GET", canvasPath + "/notes").status, 200);
    }
    const HttpTestResponse removed = call(token, "DELETE", canvasPath + "/notes/" + deleted);
    EXPECT_EQ(removed.status, 200) << removed.body.constData();
    EXPECT_EQ(call(token, "GET", canvasPath + "/notes/" + kept).status, 200);
    expectQuiet(stop(program));

    program = startRestProgram();
    const std::string again = login(kEmail, kPassword);
    EXPECT_EQ(call(again, "GET", canvasPath + "/notes/" + kept).status, 200);
    EXPECT_EQ(call(again, "GET", canvasPath + "/notes/" + deleted).status, 404);
    expectQuiet(stop(program));
}

INSTANTIATE_TEST_SUITE_P(Stores, RestQuietLog, ::testing::Values(Store::Json, Store::Postgres), ProgramTest::storeName);

} // namespace
