#include "WidgetTreeFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/TreeTextCache.h"
#include "Calloway/registry/ModelRegistry.h"

#include "core/DocumentState.h"
#include "documents/ServerDocument.h"
#include "support/QtPrintTo.h"
#include "support/WaitFor.h"

#include <QJsonDocument>
#include <QScopeGuard>

#include <functional>
#include <string>
#include <vector>

namespace CanvasModelTest {

namespace {

// Further callers of a canvas read it from the model another caller holds: every answer must be the
// bytes the caller's own model gives, refusals included, and a caller that loses its rights is refused
// at once. The canvas has notes made as clients make them (all nine attributes), notes nested in notes
// and in the uploads folder, an annotation, and the fixed containers.
class SharedCanvasReadTest : public WidgetTreeTest {
protected:
    void SetUp() override
    {
        WidgetTreeTest::SetUp();
        if (HasFatalFailure())
            return;
        addNode(canvas->rootNode(), "brevia_canvas_background", "background");
        addNode(canvas->rootNode(), "brevia_connector_container", "connectors");
        const auto uploads = addNode(canvas->rootNode(), "brevia_folder", "upload-folder");
        filedId = QString::fromUtf8(addNode(uploads, "brevia_note")->name);
        annotationId = QString::fromUtf8(addNode(note, "brevia_annotation")->name);
        for (int i = 0; i < 24; ++i) {
            const QJsonObject body{{"location", QJsonObject{{"x", 10 * i}, {"y", -3 * i}}},
                                   {"size", QJsonObject{{"width", 200 + i}, {"height", 150}}},
                                   {"scale", 1.5},
                                   {"depth", i + 1},
                                   {"pinned", i % 2 == 0},
                                   {"background_color", "#ffee80ff"},
                                   {"text_color", "#102030ff"},
                                   {"text", QStringLiteral("Note %1").arg(i)},
                                   {"title", QStringLiteral("Title %1").arg(i)}};
            const auto made = server->requestAs(server->admin().token, "POST", base + "/notes",
                                                QJsonDocument(body).toJson(QJsonDocument::Compact));
            ASSERT_EQ(made.status, 200) << made.body.constData();
            noteIds.push_back(QJsonDocument::fromJson(made.body).object()["id"].toString());
        }
        const auto nested = server->requestAs(server->admin().token, "POST", base + "/notes",
                                              QJsonDocument(QJsonObject{{"text", "Inside"}, {"parent_id", noteIds[0]}})
                                                  .toJson(QJsonDocument::Compact));
        ASSERT_EQ(nested.status, 200) << nested.body.constData();
        nestedId = QJsonDocument::fromJson(nested.body).object()["id"].toString();
        // The administrator's model is the one further callers share.
        ASSERT_TRUE(TestSupport::waitFor([&] {
            return get(base + "/widgets/" + annotationId.toStdString()).status == 200 &&
                   QJsonDocument::fromJson(get(base + "/widgets").body).array().size() >= 27;
        })) << get(base + "/widgets").body.constData();
    }
    void TearDown() override
    {
        Calloway::ModelRegistry::setSharingReads(true);
        WidgetTreeTest::TearDown();
    }


    // Every read route: each list, a list with annotations, single widgets of several kinds, a node's
    // annotations, and reads that find nothing.
    std::vector<std::string> routes() const
    {
        std::vector<std::string> all = {"/widgets",      "/notes",           "/images",  "/browsers",  "/videos",
                                         "/pdfs",        "/anchors",         "/video-inputs", "/ip-videos",
                                         "/rdp-connections", "/tables",      "/connectors", "/widgets?annotations=1",
                                         "/annotations", "/widgets/nothing", "/notes/nothing"};
        for (const QString& id : {noteId, noteIds[0], noteIds[7], filedId, annotationId}) {
            all.push_back("/widgets/" + id.toStdString());
            all.push_back("/notes/" + id.toStdString());
            all.push_back("/notes/" + id.toStdString() + "/annotations");
            all.push_back("/annotations?parent_id=" + id.toStdString());
        }
        all.push_back("/browsers/" + noteIds[3].toStdString());
        all.push_back("/annotations?parent_id=nothing");
        return all;
    }
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    std::vector<Answer> readAll(const QString& token)
    {
        std::vector<Answer> answers;
        for (const std::string& route : routes()) {
            const auto answer = as(token, base + route);
            answers.push_back({answer.status, answer.body});
        }
        return answers;
    }
    // The caller's reads from the shared model and from a model of its own, byte for byte; the shared
    // reads make no model.
    void expectSharedReadsAsOwn(const QString& token)
    {
        const size_t models = registry().modelCount();
        const std::vector<Answer> shared = readAll(token);
        EXPECT_EQ(registry().modelCount(), models);
        Calloway::ModelRegistry::setSharingReads(false);
        const std::vector<Answer> own = readAll(token);
        Calloway::ModelRegistry::setSharingReads(true);
        const std::vector<std::string> all = routes();
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(shared[i].status, own[i].status) << all[i];
            EXPECT_EQ(shared[i].body, own[i].body) << all[i];
        }
    }

    // The reads a caller with no model of the canvas gets from the registry's view of the server's tree:
    // every list but the one with annotations, and single widgets of the kinds in the canvas.
    std::vector<std::string> viewRoutes() const
    {
        std::vector<std::string> all = {"/widgets", "/notes", "/images", "/browsers", "/videos", "/pdfs",
                                        "/anchors", "/video-inputs", "/ip-videos", "/rdp-connections", "/tables",
                                        "/connectors", "/widgets/background"};
        for (const QString& id : {noteId, noteIds[0], noteIds[7], noteIds[23], filedId, nestedId}) {
            all.push_back("/widgets/" + id.toStdString());
            all.push_back("/notes/" + id.toStdString());
        }
        return all;
    }
    // The first caller's reads of a canvas no REST caller holds: each one answered without a model, byte
    // for byte as the caller's own model answers it afterwards.
    void expectViewReadsAsOwn(const QString& token)
    {
        ASSERT_EQ(registry().modelCount(), 0u);
        std::vector<Answer> viewed;
        for (const std::string& route : viewRoutes()) {
            const auto answer = as(token, base + route);
            viewed.push_back({answer.status, answer.body});
            EXPECT_EQ(registry().modelCount(), 0u) << route;
        }
        EXPECT_EQ(registry().canvasViewCount(), 1u);
        Calloway::ModelRegistry::setSharingReads(false);
        const std::vector<std::string> all = viewRoutes();
        for (size_t i = 0; i < all.size(); ++i) {
            const auto own = as(token, base + all[i]);
            EXPECT_EQ(viewed[i].status, own.status) << all[i];
            EXPECT_EQ(viewed[i].body, own.body) << all[i];
        }
        Calloway::ModelRegistry::setSharingReads(true);
    }
    // Drops every idle REST model and view, so that the canvas has no REST caller left.
    void dropRestModels()
    {
        registry().unsubscribeUnusedDocuments(0);
        ASSERT_EQ(registry().modelCount(), 0u);
        ASSERT_EQ(registry().canvasViewCount(), 0u);
    }

    std::vector<QString> noteIds;
    QString nestedId;
    QString filedId;
    QString annotationId;
};

} // namespace

TEST_F(SharedCanvasReadTest, AFurtherCallersReadsAreTheBytesOfItsOwnModel)
{
    // Refused: no rights on the canvas.
    const auto stranger = server->createAccount(QStringLiteral("stranger@example.org"));
    const auto refused = as(stranger.token, base + "/widgets");
    EXPECT_NE(refused.status, 200) << refused.body.constData();
    expectSharedReadsAsOwn(stranger.token);

    const auto otherAdmin = server->createAccount(QStringLiteral("second-admin@example.org"), true);
    expectSharedReadsAsOwn(otherAdmin.token);

    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
    const auto viewer = server->createAccount(QStringLiteral("viewer@example.org"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(viewer.token, base + "/widgets").status == 200; }));
    expectSharedReadsAsOwn(viewer.token);

    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::Edit));
    const auto editor = server->createAccount(QStringLiteral("editor@example.org"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(editor.token, base + "/widgets").status == 200; }));
    expectSharedReadsAsOwn(editor.token);
}

TEST_F(SharedCanvasReadTest, AReaderSeesEveryChangeAndLosesTheCanvasWithItsRights)
{
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
    const auto viewer = server->createAccount(QStringLiteral("reader@example.org"));
    const size_t models = registry().modelCount();
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(viewer.token, base + "/widgets").status == 200; }));
    const std::string notePath = base + "/notes/" + noteIds[2].toStdString();

    // A change by the holder of the shared model, and one made on the server by another client.
    const auto changed = server->requestAs(server->admin().token, "PATCH", notePath,
                                           QJsonDocument(QJsonObject{{"text", "Changed over REST"}}).toJson());
    ASSERT_EQ(changed.status, 200) << changed.body.constData();
    EXPECT_TRUE(TestSupport::waitFor([&] {
        return QJsonDocument::fromJson(as(viewer.token, notePath).body).object()["text"] == "Changed over REST";
    }));
    setText("Changed on the server");
    EXPECT_TRUE(TestSupport::waitFor([&] {
        return QJsonDocument::fromJson(as(viewer.token, base + "/notes/" + noteId.toStdString()).body).object()["text"] ==
               "Changed on the server";
    }));
    EXPECT_EQ(registry().modelCount(), models);
    expectSharedReadsAsOwn(viewer.token);

    // Refused with the rights gone, as a caller that never read it.
    const auto later = server->createAccount(QStringLiteral("later@example.org"));
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::None));
    const auto reader = server->createAccount(QStringLiteral("second-reader@example.org"));
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(reader.token, base + "/widgets").status == 200; }));
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::None));
    const auto lost = as(reader.token, base + "/widgets");
    Calloway::ModelRegistry::setSharingReads(false);
    const auto never = as(later.token, base + "/widgets");
    Calloway::ModelRegistry::setSharingReads(true);
    EXPECT_NE(lost.status, 200) << lost.body.constData();
    EXPECT_EQ(lost.status, never.status);
    EXPECT_EQ(lost.body, never.body);
    // The holder of the shared model still reads it.
    EXPECT_EQ(get(base + "/widgets").status, 200);
}

TEST_F(SharedCanvasReadTest, TheFirstCallerOfALoadedCanvasReadsTheServersTreeWithoutACopy)
{
    dropRestModels();
    ASSERT_TRUE(canvas->rootNode());
    const auto otherAdmin = server->createAccount(QStringLiteral("first-reader@example.org"), true);
    expectViewReadsAsOwn(otherAdmin.token);

    // A change on the server is read at once, and a stranger is refused as without the view.
    dropRestModels();
    setText("Changed for the view");
    const auto changed = as(otherAdmin.token, base + "/notes/" + noteId.toStdString());
    EXPECT_EQ(QJsonDocument::fromJson(changed.body).object()["text"], "Changed for the view") << changed.body.constData();
    EXPECT_EQ(registry().modelCount(), 0u);
    const auto stranger = server->createAccount(QStringLiteral("view-stranger@example.org"));
    const auto refused = as(stranger.token, base + "/widgets");
    Calloway::ModelRegistry::setSharingReads(false);
    const auto own = as(stranger.token, base + "/widgets");
    Calloway::ModelRegistry::setSharingReads(true);
    EXPECT_NE(refused.status, 200) << refused.body.constData();
    EXPECT_EQ(refused.status, own.status);
    EXPECT_EQ(refused.body, own.body);
}

TEST_F(SharedCanvasReadTest, TheViewsKeptTextsFollowEveryChangeOfTheServersTree)
{
    dropRestModels();
    const auto reader = server->createAccount(QStringLiteral("kept-reader@example.org"), true);
    const auto checker = server->createAccount(QStringLiteral("kept-checker@example.org"), true);
    // The reader's list from the view, once the checker's own model has the same change.
    const auto listsAlike = [&] {
        return TestSupport::waitFor([&] {
            const auto viewed = as(reader.token, base + "/widgets");
            Calloway::ModelRegistry::setSharingReads(false);
            const auto own = as(checker.token, base + "/widgets");
            Calloway::ModelRegistry::setSharingReads(true);
            return viewed.status == 200 && viewed.body == own.body;
        });
    };
    ASSERT_TRUE(listsAlike());
    const size_t models = registry().modelCount();
    setText("A value set on the server");
    EXPECT_TRUE(listsAlike());
    const auto patched = server->requestAs(
        server->admin().token, "PATCH", base + "/notes/" + noteIds[3].toStdString(),
        QJsonDocument(QJsonObject{{"text", "Patched"}, {"location", QJsonObject{{"x", 5}, {"y", 6}}}}).toJson());
    ASSERT_EQ(patched.status, 200) << patched.body.constData();
    EXPECT_TRUE(listsAlike());
    const auto added = addNode(canvas->rootNode(), "brevia_note");
    EXPECT_TRUE(listsAlike());
    const auto nested = canvas->rootNode()->childNode(noteIds[0].toUtf8())->childNode(nestedId.toUtf8());
    ASSERT_TRUE(nested);
    canvas->runOnBehalfOf(nullptr, [&] { nested->changeParentNode(canvas->rootNode()); });
    EXPECT_TRUE(listsAlike());
    removeNode(added);
    EXPECT_TRUE(listsAlike());
    // The reader still holds no model: its lists came from the view throughout; nor does the admin, whose
    // note's change was made on the server's tree.
    EXPECT_EQ(registry().modelCount(), models);
}

TEST_F(SharedCanvasReadTest, TheViewsKeptListGoesWithAnyChangeOfTheServersTreeAndTheNextReadSeesIt)
{
    dropRestModels();
    const auto reader = server->createAccount(QStringLiteral("list-reader@example.org"), true);
    const auto restore = qScopeGuard([] { Calloway::TreeTextCache::setKeeping(true); });
    const std::string notePath = base + "/notes/" + noteIds[5].toStdString();
    const auto nested = canvas->rootNode()->childNode(noteIds[0].toUtf8())->childNode(nestedId.toUtf8());
    ASSERT_TRUE(nested);
    std::shared_ptr<Korrin::ServerNode> added;
    const struct {
        const char* change;
        std::function<void()> make;
    } changes[] = {
        {"a value set on the server", [&] { setText("Set for the kept list"); }},
        {"an edit over REST",
         [&] {
             const auto patched = server->requestAs(server->admin().token, "PATCH", notePath,
                                                    QJsonDocument(QJsonObject{{"title", "Edited"}}).toJson());
             ASSERT_EQ(patched.status, 200) << patched.body.constData();
             // The server's tree has the change once it is answered; waited for all the same.
             const auto edited = canvas->rootNode()->childNode(noteIds[5].toUtf8());
             ASSERT_TRUE(TestSupport::waitFor([&] {
                 const auto title = edited ? edited->childAttribute("title") : nullptr;
                 const Korrin::ServerAttributeSimple* simple = title ? title->asSimpleAttribute() : nullptr;
                 return simple && simple->value<QString>() == QStringLiteral("Edited");
             }));
         }},
        {"a node added", [&] { added = addNode(canvas->rootNode(), "brevia_note"); }},
        {"a node moved",
         [&] { canvas->runOnBehalfOf(nullptr, [&] { nested->changeParentNode(canvas->rootNode()); }); }},
        {"a node removed", [&] { removeNode(added); }},
    };
    for (const auto& [change, make] : changes) {
        SCOPED_TRACE(change);
        const auto before = as(reader.token, base + "/widgets");
        ASSERT_EQ(before.status, 200) << before.body.constData();
        // Unchanged, the list is the kept one.
        EXPECT_EQ(as(reader.token, base + "/widgets").body, before.body);
        make();
        if (HasFatalFailure())
            return;
        // The very next read has the change: it is the list written anew from the server's tree.
        const auto after = as(reader.token, base + "/widgets");
        Calloway::TreeTextCache::setKeeping(false);
        const auto anew = as(reader.token, base + "/widgets");
        Calloway::TreeTextCache::setKeeping(true);
        EXPECT_EQ(after.status, 200) << after.body.constData();
        EXPECT_NE(after.body, before.body);
        EXPECT_EQ(after.body, anew.body);
    }
    // Neither the reader nor the editor of a note's values holds a model.
    EXPECT_EQ(registry().modelCount(), 0u);
}

TEST_F(SharedCanvasReadTest, TheFirstCallerOfACanvasNotLoadedLoadsItOnTheServerAndLeavesItToUnload)
{
    const float unload = Korrin::ServerDocument::unloadFromRAMTimeoutSeconds();
    Korrin::ServerDocument::setUnloadFromRAMTimeoutSeconds(1.0f);
    const auto restore = qScopeGuard([unload] { Korrin::ServerDocument::setUnloadFromRAMTimeoutSeconds(unload); });
    dropRestModels();
    ASSERT_TRUE(TestSupport::waitFor([&] { return !canvas->rootNode(); }));
    const auto otherAdmin = server->createAccount(QStringLiteral("cold-reader@example.org"), true);
    const auto first = as(otherAdmin.token, base + "/widgets");
    EXPECT_EQ(first.status, 200) << first.body.constData();
    EXPECT_EQ(registry().modelCount(), 0u);
    EXPECT_TRUE(canvas->rootNode());
    dropRestModels();
    // With its last reader gone the server drops the tree again, and the next first read loads it anew.
    EXPECT_TRUE(TestSupport::waitFor([&] { return !canvas->rootNode(); }));
    expectViewReadsAsOwn(otherAdmin.token);
    EXPECT_EQ(QJsonDocument::fromJson(as(otherAdmin.token, base + "/widgets").body).array().size(),
              QJsonDocument::fromJson(first.body).array().size());
}

TEST_F(SharedCanvasReadTest, ReadsOfAnArchivedCanvasAreRefusedAsBefore)
{
    const auto otherAdmin = server->createAccount(QStringLiteral("archive-reader@example.org"), true);
    ASSERT_EQ(as(otherAdmin.token, base + "/widgets").status, 200);
    canvas->changeDocumentState(Korrin::Archived, Korrin::KeepChanges);
    const auto shared = as(otherAdmin.token, base + "/widgets");
    Calloway::ModelRegistry::setSharingReads(false);
    const auto own = as(otherAdmin.token, base + "/widgets");
    Calloway::ModelRegistry::setSharingReads(true);
    EXPECT_NE(shared.status, 200) << shared.body.constData();
    EXPECT_EQ(shared.status, own.status);
    EXPECT_EQ(shared.body, own.body);
}

} // namespace CanvasModelTest
