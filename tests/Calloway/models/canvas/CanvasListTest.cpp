/*
 * Checks how canvases are read over HTTP: the sorted list, single records, previews, permissions
 * and the streams that report changes. The first two tests call the record and action helpers
 * directly and need no server. The stream tests share one order: subscribe, wait until the back
 * end holds the subscription, change the index step by step, end the stream, then examine its
 * whole body. Changes made before the subscription is counted could already be part of the
 * stream's first text.
 */
#include "CanvasListFixture.h"

#include "Calloway/models/CanvasListModelAction.h"
#include "Calloway/models/CanvasRecord.h"

#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "support/QtPrintTo.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace CanvasModelTest {

namespace {

QJsonObject object(const TestSupport::HttpTestResponse& response)
{
    return QJsonDocument::fromJson(response.body).object();
}

// The records of the list without the canvas every test server starts with.
QJsonArray withoutStartCanvas(const QJsonArray& list, const QString& startId)
{
    // Filtering by id makes the result independent of when the start canvas enters the list.
    QJsonArray records;
    for (const QJsonValue& record : list) {
        if (record.toObject().value("id").toString() != startId)
            records.append(record);
    }
    return records;
}

// An entry that is not an object converts to an empty one and so does not match.
bool hasCanvas(const QJsonArray& list, const QString& id)
{
    for (const QJsonValue& record : list) {
        if (record.toObject().value("id").toString() == id)
            return true;
    }
    return false;
}

} // namespace

TEST(CanvasRecord, RemovedCanvasCarriesOnlyItsIdAndState)
{
    EXPECT_EQ(Calloway::CanvasInfo::removed("c1").toJson(), QJsonObject({{"id", "c1"}, {"state", "deleted"}}));
    EXPECT_EQ(Calloway::accessLevelName(2), "edit");
    EXPECT_EQ(Calloway::accessLevelName(4), "nobody");
    // A level without a name comes back as its decimal digits.
    EXPECT_EQ(Calloway::accessLevelName(7), "7");
}

// A missing action and an unrecognised one both give UNKNOWN, but only the latter is traced.
// Matching is case-sensitive, so "Copy" and "INFO" are not recognised.
TEST(CanvasAction, ExactWordsOnlyAndAWarningForOthers)
{
    TestSupport::TraceCapture trace;
    EXPECT_EQ(Calloway::parseAction({}), Calloway::CanvasAction::UNKNOWN);
    // Counted before any unrecognised word is parsed, so it speaks for the empty parameters alone.
    EXPECT_EQ(trace.count("Unknown action"), 0);
    // The request word differs from the enumerator's name, so one cannot be derived from the
    // other.
    EXPECT_EQ(Calloway::parseAction({{"action", "restoredemo"}}), Calloway::CanvasAction::RESTORE_DEMO_STATE);
    EXPECT_EQ(Calloway::parseAction({{"action", "Copy"}}), Calloway::CanvasAction::UNKNOWN);
    EXPECT_EQ(Calloway::parseAction({{"action", "INFO"}}), Calloway::CanvasAction::UNKNOWN);
    EXPECT_EQ(trace.count("Unknown action: Copy, use the default one"), 1);
    EXPECT_EQ(trace.count("Unknown action: INFO, use the default one"), 1);
    EXPECT_EQ(Calloway::toString(Calloway::CanvasAction::SAVE_DEMO_STATE), "SAVE_DEMO_STATE");
    // 12 lies outside the named actions, and the conversion still returns a usable text.
    EXPECT_EQ(Calloway::toString(Calloway::CanvasAction(12)), "UNKNOWN");
}

// Canvases are added out of order, and two share the name "Plan", so both the sort by name and the
// tie-break by folder id are put to the test.
TEST_F(CanvasListTest, ListIsSortedByNameThenFolderWithTheRecordKeys)
{
    const auto f1 = addFolder(home(), "f1", "One");
    const auto f2 = addFolder(home(), "f2", "Two");
    // Names compare by UTF-16 code units, so capitals go first.
    for (const char* name : {"b", "C", "a"})
        ASSERT_TRUE(addCanvas(home(), name));
    ASSERT_TRUE(addCanvas(f1, "Plan"));
    ASSERT_TRUE(addCanvas(f2, "Plan"));

    const QString start = QString::fromUtf8(server->canvasId());
    // Waits for the five canvases added above without counting the start canvas, which could
    // otherwise stand in for a missing one.
    const QJsonArray list =
        withoutStartCanvas(listWhen([&](const QJsonArray& l) { return withoutStartCanvas(l, start).size() == 5; }), start);
    ASSERT_EQ(list.size(), 5) << QJsonDocument(list).toJson().constData();
    QStringList order;
    for (const QJsonValue& record : list)
        order << record["name"].toString() + "@" + record["folder_id"].toString();
    const QString homeId = QString::fromUtf8(home()->name);
    // By code unit C is 0x43, P 0x50, a 0x61 and b 0x62, which puts "Plan" ahead of "a". The two
    // "Plan" entries follow their folder ids, f1 then f2.
    EXPECT_EQ(order, QStringList({"C@" + homeId, "Plan@f1", "Plan@f2", "a@" + homeId, "b@" + homeId}));

    const QJsonObject record = list.at(0).toObject();
    EXPECT_FALSE(record["id"].toString().isEmpty());
    EXPECT_EQ(record["mode"], "normal");
    EXPECT_EQ(record["access"], "owner");
    EXPECT_EQ(record["in_trash"], false);
    // Only the presence of the key is required, as its value is not fixed by this test.
    EXPECT_TRUE(record.contains("preview_hash"));
    EXPECT_TRUE(record["asset_size"].isDouble());
    EXPECT_EQ(record["state"], "normal");
}

TEST_F(CanvasListTest, OneCanvasIsReadByIdAndAMissingOneIsNotFound)
{
    const auto entry = addCanvas(home(), "Single");
    ASSERT_TRUE(entry);
    const QString id = canvasIdOf(*entry);
    // The canvas must be in the back end's list before it is read by id, or the read could come
    // too early.
    ASSERT_TRUE(hasCanvas(listWhen([&](const QJsonArray& l) { return hasCanvas(l, id); }), id));

    const auto found = get("/api/v1/canvases/" + id.toStdString());
    ASSERT_EQ(found.status, 200) << found.body.constData();
    EXPECT_EQ(object(found)["name"], "Single");
    EXPECT_EQ(object(found)["folder_id"], QString::fromUtf8(home()->name));

    // No document has this id: opening it once does not find it either.
    const auto missing = get("/api/v1/canvases/no-such-canvas");
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body.contains("Canvas no-such-canvas was not found")) << missing.body.constData();

    // Both preview requests fail, but with different messages: a known canvas lacks a preview,
    // while an unknown one is itself not found.
    const auto preview = get("/api/v1/canvases/" + id.toStdString() + "/preview");
    EXPECT_EQ(preview.status, 404);
    EXPECT_TRUE(preview.body.contains(QStringLiteral("Canvas %1 doesn't have preview").arg(id).toUtf8()))
        << preview.body.constData();
    const auto noPreview = get("/api/v1/canvases/no-such-canvas/preview");
    EXPECT_TRUE(noPreview.body.contains("Canvas no-such-canvas was not found")) << noPreview.body.constData();
}

TEST_F(CanvasListTest, PermissionsCarryTheOwnerAndTheLinkLevel)
{
    const std::string path = "/api/v1/canvases/" + server->canvasId().toStdString() + "/permissions";
    const auto before = get(path);
    ASSERT_EQ(before.status, 200) << before.body.constData();
    EXPECT_EQ(object(before)["link_permission"], "none");
    EXPECT_TRUE(object(before)["users"].isArray());
    EXPECT_TRUE(object(before).contains("editors_can_share"));

    // Set on the server side and not through the REST interface, so the permissions route has to
    // pick the change up; hence the polling below.
    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::View));
    QJsonObject after;
    EXPECT_TRUE(TestSupport::waitFor([&] {
        after = object(get(path));
        return after["link_permission"] == "view";
    })) << QJsonDocument(after).toJson().constData();
}

// Follows one canvas through being added to the home folder, moved to f1 and removed, and expects
// the stream to report each of these states.
TEST_F(CanvasListTest, AListStreamGetsTheListThenEachAddedMovedAndRemovedCanvas)
{
    const auto folder = addFolder(home(), "f1", "One");
    auto stream = subscribe(server->admin().token, "/api/v1/canvases?subscribe=true");
    // The stream opens on its own thread, so without this wait the canvas could be added before
    // anyone listens.
    ASSERT_TRUE(subscriptions(1));

    const auto entry = addCanvas(home(), "Fresh");
    ASSERT_TRUE(entry);
    const QString id = canvasIdOf(*entry);
    // Each change waits until the back end shows the previous one, so that the steps do not run
    // together before the stream can report them.
    listWhen([&](const QJsonArray& l) { return hasCanvas(l, id); });
    move(entry, folder);
    const auto moved = [&] { return object(get("/api/v1/canvases/" + id.toStdString()))["folder_id"] == "f1"; };
    ASSERT_TRUE(TestSupport::waitFor(moved));
    remove(entry);
    listWhen([&](const QJsonArray& l) { return !hasCanvas(l, id); });
    // Ends the stream. The token is used for no further request after this.
    logout(server->admin());
    const auto response = finish(stream);
    const auto values = texts(response);
    ASSERT_GE(values.size(), 3u) << response.body.constData();

    // The first text is the whole list; each later one an array of one record.
    EXPECT_TRUE(hasCanvas(values.front().toArray(), QString::fromUtf8(server->canvasId())));
    // The flags accumulate because the number of records per step is not fixed; what counts is
    // that both folders were reported at some point.
    bool added = false;
    bool movedSeen = false;
    for (size_t i = 1; i < values.size(); ++i) {
        if (!values[i].isArray())
            continue; // the status text that ended the stream
        const QJsonArray one = values[i].toArray();
        // Must hold before at(0) is read below.
        ASSERT_EQ(one.size(), 1) << response.body.constData();
        const QJsonObject record = one.at(0).toObject();
        EXPECT_EQ(record["id"].toString(), id);
        added = added || record["folder_id"] == QString::fromUtf8(home()->name);
        movedSeen = movedSeen || record["folder_id"] == "f1";
    }
    EXPECT_TRUE(added);
    EXPECT_TRUE(movedSeen);
    // Keeps the last array and passes over the closing status object, so the final record can be
    // compared whole: a removal holds nothing but id and state.
    QJsonArray last;
    for (const QJsonValue& value : values)
        last = value.isArray() ? value.toArray() : last;
    EXPECT_EQ(last.at(0).toObject(), QJsonObject({{"id", id}, {"state", "deleted"}}));
}

// An absence proves nothing unless the stream was demonstrably working, so a shared canvas goes
// through the same stream as a control while the hidden one is added, moved and removed.
TEST_F(CanvasListTest, AListStreamNeverCarriesACanvasItsCallerMayNotSee)
{
    const auto stranger = server->createAccount(QStringLiteral("list-stranger@example.org"));
    const auto strangerList = [&] {
        return QJsonDocument::fromJson(as(stranger.token, "/api/v1/canvases").body).array();
    };
    const auto folder = addFolder(home(), "f1", "One");
    auto stream = subscribe(stranger.token, "/api/v1/canvases?subscribe=true");
    ASSERT_TRUE(subscriptions(1));

    // A canvas of the administrator's that the stranger may not see is added, moved and removed; one shared
    // with the stranger is added and removed after each step, so that the stream has had every step.
    const auto hidden = addCanvas(home(), "Hidden");
    ASSERT_TRUE(hidden);
    const QString hiddenId = canvasIdOf(*hidden);
    const auto shared = addCanvas(home(), "Shared");
    ASSERT_TRUE(shared);
    const QString sharedId = canvasIdOf(*shared);
    const QByteArray grant =
        QJsonDocument(QJsonObject{{"users", QJsonArray{QJsonObject{{"id", stranger.user.id}, {"permission", "view"}}}}})
            .toJson(QJsonDocument::Compact);
    const auto granted = server->requestAs(server->admin().token, "POST",
                                           "/api/v1/canvases/" + sharedId.toStdString() + "/permissions", grant);
    ASSERT_EQ(granted.status, 200) << granted.body.constData();
    // The stranger's list shows the shared canvas only once the grant has taken effect, so the
    // stream has something to report before the hidden canvas is touched.
    ASSERT_TRUE(TestSupport::waitFor([&] { return hasCanvas(strangerList(), sharedId); }));
    move(hidden, folder);
    // Read as the administrator, who may see the hidden canvas; this shows that the back end knows
    // of it before it is removed.
    listWhen([&](const QJsonArray& l) { return hasCanvas(l, hiddenId); });
    remove(hidden);
    // Removed after the hidden canvas, so its disappearance from the stranger's list marks the
    // point where the earlier steps are through as well.
    remove(shared);
    ASSERT_TRUE(TestSupport::waitFor([&] { return !hasCanvas(strangerList(), sharedId); }));
    EXPECT_FALSE(hasCanvas(strangerList(), hiddenId));
    logout(stranger);
    const auto response = finish(stream);
    // Searches the raw body, so even a removal record naming the hidden id would fail the test.
    EXPECT_FALSE(response.body.contains(hiddenId.toUtf8())) << response.body.constData();
    bool sharedSeen = false;
    bool sharedGone = false;
    for (const QJsonValue& value : texts(response)) {
        // The closing status text is an object, and toArray() turns it into an empty array, so it
        // is passed over.
        for (const QJsonValue& record : value.toArray()) {
            if (record.toObject()["id"].toString() != sharedId)
                continue;
            // A name tells a full record from a removal record, which has none.
            sharedSeen = sharedSeen || record.toObject().contains("name");
            sharedGone = sharedGone || record.toObject()["state"] == "deleted";
        }
    }
    EXPECT_TRUE(sharedSeen) << response.body.constData();
    EXPECT_TRUE(sharedGone) << response.body.constData();
}

// One removal ends two streams in different ways: the canvas stream closes with a "deleted"
// record, the permissions stream with a text saying the canvas was not found. No logout is needed.
TEST_F(CanvasListTest, ACanvasStreamEndsWithItsRemovalAndAPermissionsStreamWithForbidden)
{
    // The start canvas, whose link level the account store keeps as well.
    const auto entry = server->server().serverIndex()->findNodeForCanvas(server->canvasId());
    ASSERT_TRUE(entry);
    const QString id = QString::fromUtf8(server->canvasId());
    const std::string path = "/api/v1/canvases/" + id.toStdString();
    auto canvasStream = subscribe(server->admin().token, path + "?subscribe=true");
    auto permissionsStream = subscribe(server->admin().token, path + "/permissions?subscribe=true");
    // Both streams must be open before the link level changes, since the permissions stream is
    // expected to begin with "none".
    ASSERT_TRUE(subscriptions(2));

    ASSERT_TRUE(server->setLinkPermission(Korrin::Permission::Edit));
    // The new level has to reach the back end before the canvas is removed, or the permissions
    // stream could end without having reported "edit".
    ASSERT_TRUE(TestSupport::waitFor([&] { return object(get(path + "/permissions"))["link_permission"] == "edit"; }));
    remove(entry);

    const auto canvasAnswer = finish(canvasStream);
    const auto canvasTexts = texts(canvasAnswer);
    // At least the first record and the removal record; a link level change in between may add
    // more.
    ASSERT_GE(canvasTexts.size(), 2u) << canvasAnswer.body.constData();
    EXPECT_EQ(canvasTexts.front().toObject()["name"], "canvas");
    // The stream ends after the removal record; the front end ends a stream whose object is gone silently.
    EXPECT_EQ(canvasTexts.back().toObject(), QJsonObject({{"id", id}, {"state", "deleted"}}));

    const auto permissionsAnswer = finish(permissionsStream);
    const auto permissionTexts = texts(permissionsAnswer);
    ASSERT_GE(permissionTexts.size(), 2u) << permissionsAnswer.body.constData();
    EXPECT_EQ(permissionTexts.front().toObject()["link_permission"], "none");
    // Searched for anywhere in the stream, as neither its position nor the number of texts is
    // fixed.
    bool edited = false;
    for (const QJsonValue& text : permissionTexts)
        edited = edited || text.toObject()["link_permission"] == "edit";
    EXPECT_TRUE(edited) << permissionsAnswer.body.constData();
    EXPECT_TRUE(permissionsAnswer.body.contains(QStringLiteral("Canvas %1 not found").arg(id).toUtf8()))
        << permissionsAnswer.body.constData();
    // Checks that the back end dropped both subscriptions as well, and did not merely close the
    // answers.
    EXPECT_TRUE(subscriptions(0));
}

TEST_F(CanvasListTest, UnsupportedActionsAreRefusedWithTheirName)
{
    // The preview route is no stream.
    const auto preview = get("/api/v1/canvases/" + server->canvasId().toStdString() + "/preview?subscribe=true");
    EXPECT_TRUE(preview.body.contains("Unsupported action PREVIEW for subscribeDocument")) << preview.body.constData();
}

} // namespace CanvasModelTest
