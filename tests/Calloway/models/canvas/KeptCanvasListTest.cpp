#include "CanvasListFixture.h"

#include "Calloway/models/TreeTextCache.h"

#include "client/ClientRootInfoNode.h"
#include "client/ClientTransactionEnds.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "ostrel/WeakNodePtrT.h"
#include "quillon/serverindex/CanvasDocument.h"
#include "quillon/serverindex/CanvasDocumentDb.h"
#include "sync/LoggedInConnection.h"

#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "support/QtPrintTo.h"
#include "support/WaitFor.h"

#include <QJsonDocument>

#include <map>
#include <utility>
#include <vector>

namespace CanvasModelTest {

namespace {

const std::string kList = "/api/v1/canvases";

// The canvas list read while the server index changes in every way the model follows: each answer of
// the kept list must be the bytes that the build from scratch gives at that moment, and what a list
// stream sent of each canvas must be that canvas's record in the list.
class KeptCanvasListTest : public CanvasListTest {
protected:
    void TearDown() override
    {
        Calloway::TreeTextCache::setKeeping(true);
        CanvasListTest::TearDown();
    }

    TestSupport::HttpTestResponse fresh(const QString& token)
    {
        Calloway::TreeTextCache::setKeeping(false);
        auto answer = as(token, kList);
        Calloway::TreeTextCache::setKeeping(true);
        return answer;
    }
    // The list built from scratch once it satisfies done.
    QJsonArray freshWhen(const std::function<bool(const QJsonArray&)>& done)
    {
        QJsonArray list;
        EXPECT_TRUE(TestSupport::waitFor([&] {
            list = QJsonDocument::fromJson(fresh(server->admin().token).body).array();
            return done(list);
        })) << QJsonDocument(list).toJson().constData();
        return list;
    }
    static QJsonObject record(const QJsonArray& list, const QString& id)
    {
        for (const QJsonValue& value : list) {
            if (value["id"].toString() == id)
                return value.toObject();
        }
        return {};
    }
    QJsonObject send(const char* method, const std::string& target, const QByteArray& body)
    {
        const auto answer = server->requestAs(server->admin().token, method, target, body);
        EXPECT_EQ(answer.status, 200) << method << " " << target << ": " << answer.body.constData();
        return QJsonDocument::fromJson(answer.body).object();
    }

    // The kept list, twice, between two builds from scratch that agree (a change from the server may
    // land between reads: then the reads are made again).
    void expectListAsBuiltFromScratch(const std::string& step, const QString& token = {})
    {
        SCOPED_TRACE(step);
        const QString caller = token.isEmpty() ? server->admin().token : token;
        for (int attempt = 0; attempt < 20; ++attempt) {
            const auto before = fresh(caller);
            const auto kept = as(caller, kList);
            const auto again = as(caller, kList);
            const auto after = fresh(caller);
            if (before.body != after.body)
                continue;
            EXPECT_EQ(kept.status, after.status);
            EXPECT_EQ(kept.body, after.body);
            EXPECT_EQ(again.body, after.body);
            ++m_checks;
            return;
        }
        ADD_FAILURE() << "the list did not hold still";
    }

    void changeEverythingAndCompare()
    {
        expectListAsBuiltFromScratch("start");
        const auto folder = addFolder(home(), "f1", "One");
        const auto alpha = addCanvas(home(), "Alpha");
        const auto alphaInFolder = addCanvas(folder, "Alpha");
        const auto beta = addCanvas(home(), "Beta");
        ASSERT_TRUE(alpha && alphaInFolder && beta);
        const QString alphaId = canvasIdOf(*alpha);
        const QString betaId = canvasIdOf(*beta);
        freshWhen([&](const QJsonArray& list) { return list.size() == 4; });
        expectListAsBuiltFromScratch("canvases filed on the server");

        // Through the caller: creation, rename, move, copy, demo mode.
        const QString made = send("POST", kList, R"({"name":"Made"})")["id"].toString();
        freshWhen([&](const QJsonArray& list) { return !record(list, made).isEmpty(); });
        expectListAsBuiltFromScratch("created");
        send("PATCH", kList + "/" + betaId.toStdString(), R"({"name":"Aardvark"})");
        freshWhen([&](const QJsonArray& list) { return record(list, betaId)["name"] == "Aardvark"; });
        expectListAsBuiltFromScratch("renamed");
        send("POST", kList + "/" + made.toStdString() + "/move", R"({"folder_id":"f1"})");
        freshWhen([&](const QJsonArray& list) { return record(list, made)["folder_id"] == "f1"; });
        expectListAsBuiltFromScratch("moved");
        const QString copy = send("POST", kList + "/" + made.toStdString() + "/copy",
                                  QByteArray(R"({"folder_id":"x"})").replace("x", home()->name))["id"].toString();
        freshWhen([&](const QJsonArray& list) { return !record(list, copy).isEmpty(); });
        expectListAsBuiltFromScratch("copied");
        send("PATCH", kList + "/" + alphaId.toStdString(), R"({"mode":"demo"})");
        freshWhen([&](const QJsonArray& list) { return record(list, alphaId)["mode"] == "demo"; });
        expectListAsBuiltFromScratch("demo mode");

        // On the server: a move, a rename of the entry, the link permission.
        move(beta, folder);
        freshWhen([&](const QJsonArray& list) { return record(list, betaId)["folder_id"] == "f1"; });
        expectListAsBuiltFromScratch("moved on the server");
        server->server().serverIndex()->document()->runOnBehalfOf(
            nullptr, [&] { alpha->setAttributeValue<QString>("canvas-name", QStringLiteral("Zebra")); });
        freshWhen([&](const QJsonArray& list) { return record(list, alphaId)["name"] == "Zebra"; });
        expectListAsBuiltFromScratch("renamed on the server");

        // A grantee's own list follows her permission; the owner's its link level.
        const auto alice = server->createAccount(QStringLiteral("kept-alice@example.org"));
        expectListAsBuiltFromScratch("grantee before", alice.token);
        const QByteArray grant =
            QStringLiteral(R"({"link_permission":"view","users":[{"id":%1,"permission":"edit"}]})").arg(alice.user.id).toUtf8();
        send("POST", kList + "/" + alphaId.toStdString() + "/permissions", grant);
        EXPECT_TRUE(TestSupport::waitFor([&] {
            return record(QJsonDocument::fromJson(fresh(alice.token).body).array(), alphaId)["access"] == "edit";
        }));
        expectListAsBuiltFromScratch("granted", alice.token);
        expectListAsBuiltFromScratch("owner after the grant");
        const QByteArray withdraw =
            QStringLiteral(R"({"users":[{"id":%1,"permission":"removed"}]})").arg(alice.user.id).toUtf8();
        send("POST", kList + "/" + alphaId.toStdString() + "/permissions", withdraw);
        EXPECT_TRUE(TestSupport::waitFor([&] {
            return record(QJsonDocument::fromJson(fresh(alice.token).body).array(), alphaId)["access"] != "edit";
        }));
        expectListAsBuiltFromScratch("withdrawn", alice.token);
        setLink(alphaInFolder, "edit");
        expectListAsBuiltFromScratch("link level on the server");

        // Deletion: through the caller, and on the server.
        send("DELETE", kList + "/" + copy.toStdString(), {});
        freshWhen([&](const QJsonArray& list) { return record(list, copy).isEmpty() || record(list, copy)["in_trash"] == true; });
        expectListAsBuiltFromScratch("deleted");
        remove(alphaInFolder);
        freshWhen([&](const QJsonArray& list) { return record(list, canvasIdOf(*alphaInFolder)).isEmpty(); });
        expectListAsBuiltFromScratch("removed on the server");
        expectListAsBuiltFromScratch("end");
    }

    int m_checks = 0;
};

} // namespace

TEST_F(KeptCanvasListTest, TheListAnswersAsBuiltFromScratchThroughEveryKindOfChange)
{
    changeEverythingAndCompare();
    EXPECT_GE(m_checks, 17);
}

// The document channel unlists a canvas and lists it again without a change of the tree: the canvas
// leaves and rejoins the index's id table alone, and every read of the kept list follows it.
TEST_F(KeptCanvasListTest, TheListFollowsACanvasThatTheDocumentChannelUnlistsAndListsAgain)
{
    const auto alpha = addCanvas(home(), "Alpha");
    ASSERT_TRUE(alpha);
    const QString alphaId = canvasIdOf(*alpha);
    freshWhen([&](const QJsonArray& list) { return !record(list, alphaId).isEmpty(); });
    expectListAsBuiltFromScratch("listed");

    // Every replica's entry of the canvas, as the channel's listing reaches each of them.
    const std::shared_ptr<Quillon::CanvasDocumentDb> registry = Quillon::CanvasDocumentDb::instance();
    std::vector<std::pair<Ostrel::WeakNodePtrT<Quillon::CanvasDocument>, std::shared_ptr<Korrin::DocumentInfo>>> entries;
    for (const auto& connection : server->server().connections()) {
        if (Quillon::CanvasDocument* entry = registry->find(connection->connectionId(), alphaId.toUtf8()))
            entries.emplace_back(entry, entry->documentInfo());
    }
    ASSERT_FALSE(entries.empty());
    const auto relist = [&](bool listed) {
        for (auto& [entry, info] : entries) {
            ASSERT_TRUE(*entry);
            (*entry)->setDocumentInfo(listed ? info : nullptr);
        }
    };

    relist(false);
    EXPECT_TRUE(record(QJsonDocument::fromJson(fresh(server->admin().token).body).array(), alphaId).isEmpty());
    expectListAsBuiltFromScratch("unlisted");

    // Listed again inside an incoming transaction: the entry's fields change at once, the id table only at
    // the transaction's end, and a read in between keeps a list without the canvas.
    std::vector<std::shared_ptr<Korrin::ClientTransactionEnds>> transactions;
    for (auto& [entry, info] : entries) {
        const auto document = Korrin::ClientRootInfoNode::findDocumentConnection(**entry);
        ASSERT_TRUE(document && document->internal());
        transactions.push_back(document->internal()->sharedTransactionEnds());
        transactions.back()->enter();
    }
    relist(true);
    EXPECT_TRUE(record(QJsonDocument::fromJson(get(kList).body).array(), alphaId).isEmpty());
    for (const auto& transaction : transactions)
        transaction->leave();
    EXPECT_FALSE(record(QJsonDocument::fromJson(fresh(server->admin().token).body).array(), alphaId).isEmpty());
    expectListAsBuiltFromScratch("listed again");
}

TEST_F(KeptCanvasListTest, AListStreamSendsEachCanvasAsTheKeptListShowsIt)
{
    auto stream = subscribe(server->admin().token, kList + "?subscribe=true");
    ASSERT_TRUE(subscriptions(1));
    changeEverythingAndCompare();
    if (HasFatalFailure())
        return;
    const QJsonArray list = QJsonDocument::fromJson(get(kList).body).array();
    logout(server->admin());
    const auto records = texts(finish(stream));
    ASSERT_FALSE(records.empty());

    // The first text is the list itself, then arrays of one record each.
    std::map<QString, QJsonObject> last;
    for (const QJsonValue& record : records) {
        for (const QJsonValue& value : record.toArray())
            last[value["id"].toString()] = value.toObject();
    }
    for (const QJsonValue& entry : list) {
        const QString id = entry["id"].toString();
        ASSERT_TRUE(last.count(id)) << QJsonDocument(entry.toObject()).toJson().constData();
        EXPECT_EQ(QJsonDocument(last[id]).toJson(QJsonDocument::Compact),
                  QJsonDocument(entry.toObject()).toJson(QJsonDocument::Compact));
    }
}

} // namespace CanvasModelTest
