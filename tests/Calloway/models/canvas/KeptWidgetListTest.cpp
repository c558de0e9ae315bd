#include "WidgetTreeFixture.h"

#include "Calloway/models/TreeTextCache.h"

#include "support/QtPrintTo.h"
#include "support/TemporaryDirectoryOverride.h"
#include "support/WaitFor.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <chrono>
#include <map>
#include <optional>
#include <thread>

namespace CanvasModelTest {

namespace {

// Every list route of the widget tree model.
const char* const kListRoutes[] = {"/widgets", "/notes",       "/images",    "/browsers",        "/videos", "/pdfs",
                                   "/anchors", "/video-inputs", "/ip-videos", "/rdp-connections", "/tables", "/connectors"};

const QByteArray kVideo = QByteArray::fromHex("00ff13a7c3e91b5d77002a9e41f0") + QByteArray(40, '\x02');

// The widget lists read while the canvas changes in every way the model follows: each answer of a kept
// list must be the bytes that a build from scratch gives at that moment, and what a list stream sent of
// each widget must be that widget's entry in the list.
class KeptWidgetListTest : public WidgetUploadTreeTest {
protected:
    void SetUp() override
    {
        WidgetUploadTreeTest::SetUp();
        if (HasFatalFailure())
            return;
        addNode(canvas->rootNode(), "brevia_canvas_background", "background");
        addNode(canvas->rootNode(), "brevia_connector_container", "connectors");
        // The uploads folder, whose widgets no list shows.
        addNode(canvas->rootNode(), "brevia_folder", "upload-folder");
        ASSERT_TRUE(TestSupport::waitFor([&] { return widget("background")["widget_type"] == "CanvasBackground"; }))
            << get(base + "/widgets").body.constData();
    }
    void TearDown() override
    {
        Calloway::TreeTextCache::setKeeping(true);
        WidgetTreeTest::TearDown();
    }

    QJsonObject send(const char* method, const std::string& route, const QJsonObject& body)
    {
        const auto answer = server->requestAs(server->admin().token, method, base + route,
                                              QJsonDocument(body).toJson(QJsonDocument::Compact));
        EXPECT_EQ(answer.status, 200) << method << " " << route << ": " << answer.body.constData();
        return QJsonDocument::fromJson(answer.body).object();
    }
    QString create(const std::string& route, const QJsonObject& body) { return send("POST", route, body)["id"].toString(); }
    QString uploaded(const std::string& route, const QByteArray& data, const QJsonObject& json)
    {
        const auto answer = upload(route, data, json);
        EXPECT_EQ(answer.status, 200) << route << ": " << answer.body.constData();
        return QJsonDocument::fromJson(answer.body).object()["id"].toString();
    }
    // One widget read by its id, which no kept list answers.
    QJsonObject widget(const QString& id)
    {
        return QJsonDocument::fromJson(get(base + "/widgets/" + id.toStdString()).body).object();
    }

    TestSupport::HttpTestResponse fresh(const QString& token, const std::string& route)
    {
        Calloway::TreeTextCache::setKeeping(false);
        auto answer = as(token, base + route);
        Calloway::TreeTextCache::setKeeping(true);
        return answer;
    }

    // Every list as the caller's kept texts answer it, twice, between two builds from scratch that agree:
    // the same bytes. A change still arriving (an uploaded file's local copy) makes the reads start again.
    void expectListsAsBuiltFromScratch(const std::string& step, const QString& token = {})
    {
        SCOPED_TRACE(step);
        const QString caller = token.isEmpty() ? server->admin().token : token;
        for (const char* route : kListRoutes) {
            bool compared = false;
            for (int attempt = 0; attempt < 20 && !compared; ++attempt) {
                const auto before = fresh(caller, route);
                const auto kept = as(caller, base + route);
                const auto again = as(caller, base + route);
                const auto after = fresh(caller, route);
                if (before.body != after.body)
                    continue;
                EXPECT_EQ(kept.status, after.status) << route;
                EXPECT_EQ(kept.body, after.body) << route;
                EXPECT_EQ(again.body, after.body) << route;
                compared = true;
            }
            EXPECT_TRUE(compared) << route << " did not hold still";
        }
        ++m_checks;
    }

    // The whole series of changes, each followed by the check of every list.
    void changeEverythingAndCompare()
    {
        expectListsAsBuiltFromScratch("start");

        // Creation of every kind, under the root and inside another widget.
        const QString child = create("/notes", {{"text", "Inside"}, {"parent_id", noteId}});
        expectListsAsBuiltFromScratch("note inside a note");
        const QString other = create("/notes", {{"text", "Other"}, {"background_color", "#102030ff"}});
        expectListsAsBuiltFromScratch("note");
        const QString browser = create("/browsers", {{"url", "https://a.example/"}});
        expectListsAsBuiltFromScratch("browser");
        const QString anchor = create("/anchors", {{"anchor_name", "First"}});
        const QString second = create("/anchors", {{"anchor_name", "Second"}});
        expectListsAsBuiltFromScratch("anchors");
        const QString table = create("/tables", {{"title", "Grid"}, {"grid_size", QJsonObject{{"columns", 2}, {"rows", 1}}}});
        expectListsAsBuiltFromScratch("table");
        create("/video-inputs", {{"source", "screen"}, {"host-id", "host"}});
        const QString camera = create("/ip-videos", {{"source", "rtsp://camera"}});
        create("/rdp-connections", {{"connection-name", "desk"}, {"title", "Desk"}});
        expectListsAsBuiltFromScratch("streams");
        const QString connector =
            create("/connectors", {{"src", QJsonObject{{"id", noteId}}}, {"dst", QJsonObject{{"id", other}}}});
        expectListsAsBuiltFromScratch("connector");
        const QString image = uploaded("/images", kJpeg, {{"title", "Photo"}});
        const QString pdf = uploaded("/pdfs", kPdf, {{"title", "Paper"}});
        const QString video = uploaded("/videos", kVideo, {{"playback_state", "PAUSED"}, {"seek_position", 5}});
        expectListsAsBuiltFromScratch("uploads");
        // A file's hash shows once its local copy is in place, which may come after the answer.
        ASSERT_TRUE(TestSupport::waitFor([&] {
            return !widget(image)["hash"].toString().isEmpty() && !widget(pdf)["hash"].toString().isEmpty() &&
                   !widget(video)["hash"].toString().isEmpty();
        }));
        expectListsAsBuiltFromScratch("files in place");
        // Another client's image of a file the store already has.
        const QString hash = widget(image)["hash"].toString();
        const auto remote = addNode(canvas->rootNode(), "brevia_image_asset");
        canvas->runOnBehalfOf(nullptr, [&] {
            remote->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(canvas.get(), "source", hash),
                                      false);
        });
        ASSERT_TRUE(TestSupport::waitFor([&] { return widget(QString::fromUtf8(remote->name))["id"].isString(); }));
        expectListsAsBuiltFromScratch("remote image");
        uploaded("/uploads-folder", kJpeg, {{"title", "Filed"}});
        expectListsAsBuiltFromScratch("filed upload");

        // Changes through the caller's own copy: moves, renames, colours, the anchor order, a new parent.
        send("PATCH", "/notes/" + noteId.toStdString(), {{"location", QJsonObject{{"x", 120}, {"y", -40}}}});
        expectListsAsBuiltFromScratch("move");
        send("PATCH", "/notes/" + other.toStdString(), {{"background_color", "#ff8000ff"}, {"size", QJsonObject{{"width", 10}, {"height", 20}}}});
        expectListsAsBuiltFromScratch("colour and size");
        send("PATCH", "/browsers/" + browser.toStdString(), {{"title", "Renamed"}, {"pinned", true}});
        expectListsAsBuiltFromScratch("browser renamed");
        send("PATCH", "/anchors/" + anchor.toStdString(), {{"anchor_name", "Renamed"}});
        expectListsAsBuiltFromScratch("anchor renamed");
        send("PATCH", "/anchors/" + second.toStdString(), {{"anchor_index", 0}});
        ASSERT_TRUE(TestSupport::waitFor([&] { return widget(second)["anchor_index"] == 0; }));
        expectListsAsBuiltFromScratch("anchor order");
        send("PATCH", "/tables/" + table.toStdString(), {{"title", "Renamed grid"}, {"depth", 7}});
        expectListsAsBuiltFromScratch("table renamed");
        send("PATCH", "/ip-videos/" + camera.toStdString(), {{"scale", 2.5}});
        expectListsAsBuiltFromScratch("camera scaled");
        send("PATCH", "/connectors/" + connector.toStdString(), {{"line_color", "#00ff0080"}, {"line_width", 3}});
        expectListsAsBuiltFromScratch("connector changed");
        send("PATCH", "/background", {{"background_color", "#336699ff"}, {"grid", QJsonObject{{"visible", true}}}});
        expectListsAsBuiltFromScratch("background changed");
        send("PATCH", "/notes/" + child.toStdString(), {{"parent_id", other}});
        expectListsAsBuiltFromScratch("new parent");

        // A playing video's position runs on: its lists are never kept while it plays.
        send("PATCH", "/videos/" + video.toStdString(), {{"playback_state", "PLAYING"}});
        const auto playing = get(base + "/videos");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_NE(get(base + "/videos").body, playing.body);
        send("PATCH", "/videos/" + video.toStdString(), {{"playback_state", "PAUSED"}, {"seek_position", 2}});
        expectListsAsBuiltFromScratch("video paused");

        // Changes made by another client reach the caller's copy from the server.
        setText("Changed on the server");
        ASSERT_TRUE(readsText("Changed on the server"));
        expectListsAsBuiltFromScratch("remote text");
        const auto added = addNode(canvas->rootNode(), "brevia_note");
        ASSERT_TRUE(TestSupport::waitFor([&] { return widget(QString::fromUtf8(added->name))["id"].isString(); }));
        expectListsAsBuiltFromScratch("remote creation");
        // Two attributes of one kept widget changed by another client at once, then one of them again.
        const QString addedId = QString::fromUtf8(added->name);
        canvas->runOnBehalfOf(nullptr, [&] {
            added->setAttributeValue<QString>("text", QStringLiteral("Two at once"));
            added->setAttributeValue<QString>("title", QStringLiteral("Both"));
        });
        ASSERT_TRUE(TestSupport::waitFor([&] {
            const QJsonObject read = widget(addedId);
            return read["text"] == "Two at once" && read["title"] == "Both";
        }));
        expectListsAsBuiltFromScratch("remote change of two attributes");
        canvas->runOnBehalfOf(nullptr, [&] { added->setAttributeValue<QString>("title", QStringLiteral("Again")); });
        ASSERT_TRUE(TestSupport::waitFor([&] { return widget(addedId)["title"] == "Again"; }));
        expectListsAsBuiltFromScratch("remote change of one of them again");

        // Deletions: through the caller, a note with a child on the server, a connector's end.
        send("DELETE", "/browsers/" + browser.toStdString(), {});
        expectListsAsBuiltFromScratch("browser deleted");
        removeNode(note);
        ASSERT_TRUE(TestSupport::waitFor([&] { return get(base + "/notes/" + noteId.toStdString()).status == 404; }));
        expectListsAsBuiltFromScratch("remote deletion");

        // Another caller, allowed to view once the link permission says so, and refused again after.
        const auto viewer = server->createAccount(QStringLiteral("kept-viewer@example.org"));
        ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
        ASSERT_TRUE(TestSupport::waitFor([&] { return as(viewer.token, base + "/widgets").status == 200; }));
        expectListsAsBuiltFromScratch("viewer", viewer.token);
        send("PATCH", "/notes/" + other.toStdString(), {{"text", "Seen by the viewer"}});
        ASSERT_TRUE(TestSupport::waitFor([&] {
            return QJsonDocument::fromJson(as(viewer.token, base + "/notes/" + other.toStdString()).body).object()["text"] ==
                   "Seen by the viewer";
        }));
        expectListsAsBuiltFromScratch("viewer after a change", viewer.token);
        ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::None));
        ASSERT_TRUE(TestSupport::waitFor([&] { return as(viewer.token, base + "/widgets").status != 200; }));
        expectListsAsBuiltFromScratch("viewer refused", viewer.token);
        expectListsAsBuiltFromScratch("end");
    }

    int m_checks = 0;
};

} // namespace

TEST_F(KeptWidgetListTest, EveryListAnswersAsBuiltFromScratchThroughEveryKindOfChange)
{
    changeEverythingAndCompare();
    EXPECT_GT(m_checks, 25);
}

TEST_F(KeptWidgetListTest, AListStreamSendsEachWidgetAsTheKeptListShowsIt)
{
    auto stream = subscribe(server->admin().token, base + "/widgets?subscribe=true");
    ASSERT_TRUE(subscriptions(1));
    changeEverythingAndCompare();
    if (HasFatalFailure())
        return;
    const QJsonArray list = QJsonDocument::fromJson(get(base + "/widgets").body).array();
    logout(server->admin());
    const auto records = streamed(finish(stream));
    ASSERT_FALSE(records.empty());

    // The stream's first text is the list itself, then one-element arrays; the last record of a widget
    // is its state now.
    std::map<QString, QJsonObject> last;
    for (const QJsonValue& value : records[0].toArray())
        last[value["id"].toString()] = value.toObject();
    for (size_t i = 1; i < records.size(); ++i) {
        for (const QJsonValue& value : records[i].toArray())
            last[value["id"].toString()] = value.toObject();
    }
    for (const QJsonValue& entry : list) {
        const QString id = entry["id"].toString();
        // A table's cells come with the table: no record announces them.
        if (entry["widget_type"] == "TableCell")
            continue;
        ASSERT_TRUE(last.count(id)) << QJsonDocument(entry.toObject()).toJson().constData();
        EXPECT_EQ(QJsonDocument(last[id]).toJson(QJsonDocument::Compact),
                  QJsonDocument(entry.toObject()).toJson(QJsonDocument::Compact));
    }
    EXPECT_EQ(last[noteId]["state"], "deleted");
}

} // namespace CanvasModelTest
