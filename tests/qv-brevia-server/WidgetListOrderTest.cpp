// Widgets created one after another over the program's REST API are listed in the canvas tree's order, by
// their ids, both by the program that created them and after it stopped on SIGTERM and loaded the canvas
// again, on either store.
#include "RestProgramFixture.h"

#include "support/QtPrintTo.h"

#include <QJsonArray>

#include <algorithm>

namespace {

using ProgramTest::Store;

class WidgetListOrder : public ProgramTest::AdminRestProgramFixture {
protected:
    // The ids of a list, in its order.
    QStringList listed(const std::string& token, const QByteArray& path) const
    {
        const TestSupport::HttpTestResponse r = call(token, "GET", path);
        EXPECT_EQ(r.status, 200) << r.body.constData();
        QStringList ids;
        for (const QJsonValue& widget : QJsonDocument::fromJson(r.body).array())
            ids << widget.toObject().value(QStringLiteral("id")).toString();
        return ids;
    }
};

TEST_P(WidgetListOrder, AListReadsInTheSameOrderBeforeAndAfterARestart)
{
    auto program = startRestProgram();
    std::string token = login(kEmail, kPassword);
    const TestSupport::HttpTestResponse made = call(token, "POST", "/api/v1/canvases", R"({"name":"Order"})");
    ASSERT_EQ(made.status, 200) << made.body.constData();
    const QByteArray canvas = QJsonDocument::fromJson(made.body).object().value(QStringLiteral("id")).toString().toUtf8();
    const QByteArray widgets = "/api/v1/canvases/" + canvas + "/widgets";
    const QByteArray notes = "/api/v1/canvases/" + canvas + "/notes";
    QStringList created;
    for (int i = 0; i < 12; ++i) {
        const TestSupport::HttpTestResponse r =
            call(token, "POST", notes, R"({"text":"Note )" + QByteArray::number(i) + R"(","location":{"x":)" +
                                           QByteArray::number(40 * i) + R"(,"y":0}})");
        ASSERT_EQ(r.status, 200) << r.body.constData();
        created << QJsonDocument::fromJson(r.body).object().value(QStringLiteral("id")).toString();
    }
    const QStringList widgetsBefore = listed(token, widgets);
    const QStringList notesBefore = listed(token, notes);
    // The notes in the order of their ids: the byte-wise order of the names the canvas tree holds them by.
    QStringList byId = created;
    std::sort(byId.begin(), byId.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    EXPECT_EQ(notesBefore, byId);
    for (const QString& note : created)
        EXPECT_TRUE(widgetsBefore.contains(note)) << note.toStdString();
    stop(program);

    program = startRestProgram();
    token = login(kEmail, kPassword);
    EXPECT_EQ(listed(token, widgets), widgetsBefore);
    EXPECT_EQ(listed(token, notes), notesBefore);
    stop(program);
}

INSTANTIATE_TEST_SUITE_P(Stores, WidgetListOrder, ::testing::Values(Store::Json, Store::Postgres),
                         ProgramTest::storeName);

} // namespace
