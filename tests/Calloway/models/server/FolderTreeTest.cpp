/*
 * Sends requests to the folder routes of a running test server and checks the status, the answered
 * JSON and the tree read back afterwards. Reading order, a table of create, rename, move, copy and
 * delete requests, two live streams and folder permissions each have a test. The table rows run in
 * order over one map of ids, so a later row can name a folder that an earlier row made. A change
 * made by one caller may reach another caller's view later, so such reads are polled with waitFor
 * before they are asserted.
 */
#include "ServerModelsFixture.h"

#include "Calloway/gateway/Calloway.h"

#include <QJsonDocument>

#include <functional>
#include <map>

namespace CallowayServerModelsTest {

namespace {

const std::string kFolders = "/api/v1/canvas-folders";

// The static helpers search a list that was already read, so several checks can look at one state
// of the tree without asking the server again.
class FolderTreeTest : public ServerModelsTest {
protected:
    // The status is not checked here: an answer that is not a JSON array, such as an error object,
    // comes back as an empty tree.
    QJsonArray tree(const QString& token) { return jsonArray(as(token, "GET", kFolders)); }
    QJsonArray tree() { return tree(server->admin().token); }
    // An id that is not in the list gives an empty object, so callers use isEmpty() to test for
    // absence.
    static QJsonObject folder(const QJsonArray& list, const QString& id)
    {
        for (const auto& value : list) {
            if (value.toObject().value("id").toString() == id)
                return value.toObject();
        }
        return {};
    }
    // The names of the folders held by the folder, in tree order.
    static QStringList childNames(const QJsonArray& list, const QString& id)
    {
        QStringList names;
        for (const auto& value : list) {
            // Only direct children match. With Outer in the home folder and Inner in Outer, the
            // home folder's names include Outer but not Inner.
            if (value.toObject().value("folder_id").toString() == id)
                names << value.toObject().value("name").toString();
        }
        return names;
    }
};

// One request of a folder table: its placeholders "{key}" name folders made by earlier rows.
struct FolderCase {
    // Any value other than "alice" runs the row with the admin's token.
    const char* caller; // "admin" or "alice"
    std::string method;
    std::string path; // below the folder route
    // Placeholders are replaced here as well as in path, text and parent.
    QString body;
    int status;
    // An empty text is found in any answer, so such a row checks no wording.
    QString text;      // found in the answer
    // When empty, no id is kept.
    QString saveAs;    // the answered folder's id is kept under this key
    // Compared after its placeholders are replaced; when empty, the parent is not checked.
    QString parent;    // the answered folder's "folder_id"
    // Runs last, on the parsed answer; {} leaves it unset and it is skipped.
    std::function<void(const QJsonObject&)> check;
};

} // namespace

// Checks the fixed folders of a fresh tree first, then makes a nested pair to prove the order of
// the list.
TEST_F(FolderTreeTest, ReadsTheTreeInPreOrderAndSingleFolders)
{
    const QJsonArray list = tree();
    // Stops here on an empty list, because first() below needs an element.
    ASSERT_FALSE(list.isEmpty());
    const QJsonObject root = list.first().toObject();
    // The root is the entry with no parent, and it comes first because a parent precedes its
    // subtree.
    EXPECT_EQ("", root.value("folder_id").toString());
    EXPECT_EQ("normal", root.value("state").toString());
    // The home folder's id is the user's number written as text: user 5 would have home folder
    // "5".
    const QString home = QString::number(server->admin().user.id);
    const QJsonObject homeFolder = folder(list, home);
    EXPECT_EQ(root.value("id").toString(), homeFolder.value("folder_id").toString());
    EXPECT_EQ("owner", homeFolder.value("access").toString());
    EXPECT_FALSE(homeFolder.value("in_trash").toBool());

    const auto one = asAdmin("GET", kFolders + "/" + root.value("id").toString().toStdString());
    ASSERT_EQ(200, one.status) << one.body.constData();
    // The single-folder route must answer the very object the list holds, so whole objects are
    // compared rather than chosen fields.
    EXPECT_EQ(root, jsonObject(one));
    const auto missing = asAdmin("GET", kFolders + "/nothing-here");
    EXPECT_EQ(404, missing.status);
    EXPECT_TRUE(missing.body.contains("Folder nothing-here not found")) << missing.body.constData();

    // A folder is followed by its subtree before its next sibling.
    const QString outer = jsonObject(asAdmin("POST", kFolders, R"({"name":"Outer"})")).value("id").toString();
    const QString inner = jsonObject(asAdmin("POST", kFolders, QString(R"({"name":"Inner","folder_id":"%1"})")
                                                                    .arg(outer).toUtf8()))
                              .value("id")
                              .toString();
    // A failed creation has no "id" and yields an empty string, which would make the comparison at
    // the end meaningless.
    ASSERT_FALSE(inner.isEmpty());
    const QJsonArray after = tree();
    // Stays -1 when Outer is not listed, and the assertion after the loop then stops the test
    // before the value is used as an index.
    int outerAt = -1;
    for (int i = 0; i < after.size(); ++i) {
        if (after[i].toObject().value("id").toString() == outer)
            outerAt = i;
    }
    ASSERT_GE(outerAt, 0);
    // Guards the access to the next element: with Outer at index 3, the list needs at least five
    // entries.
    ASSERT_LT(outerAt + 1, after.size());
    EXPECT_EQ(inner, after[outerAt + 1].toObject().value("id").toString());
}

// Runs two tables. The first makes the folders whose ids the second needs, and the tree left at
// the end is compared with the sum of all the accepted rows.
TEST_F(FolderTreeTest, FolderOperationsAnswerAndChangeTheTree)
{
    const auto alice = server->createAccount(QStringLiteral("alice@example.org"));
    const QString home = QString::number(server->admin().user.id);
    // Ids known before any row runs. The trash id is built from the home id, so home folder "5"
    // goes with "trash.5".
    std::map<QString, QString> ids{{"home", home},
                                   {"root", tree().first().toObject().value("id").toString()},
                                   {"trash", QStringLiteral("trash.") + home}};
    // Replaces each known "{key}" by its id and leaves unknown keys as they stand. JSON braces are
    // not touched, since none of them encloses just a bare key. The map is captured by reference,
    // so ids saved by earlier rows are seen.
    auto expand = [&ids](QString text) {
        for (const auto& [key, id] : ids)
            text.replace(QLatin1Char('{') + key + QLatin1Char('}'), id);
        return text;
    };
    // A failed ASSERT returns from this lambda only: the remaining rows of the table are skipped,
    // but the test body goes on after the call.
    auto run = [&](const std::vector<FolderCase>& cases) {
        for (const auto& c : cases) {
            const QString path = expand(QString::fromStdString(c.path));
            // Names the row in any failure message; the body is shown with its placeholders
            // unreplaced.
            SCOPED_TRACE(c.method + " " + path.toStdString() + " " + c.body.toStdString());
            const QString token = std::string(c.caller) == "alice" ? alice.token : server->admin().token;
            const auto response = as(token, c.method, kFolders + path.toStdString(), expand(c.body).toUtf8());
            // Fatal, because later rows would otherwise work with ids that were never answered.
            ASSERT_EQ(c.status, response.status) << response.body.constData();
            EXPECT_TRUE(response.body.contains(expand(c.text).toUtf8())) << response.body.constData();
            const QJsonObject answer = jsonObject(response);
            // Saved only after the status has matched, and before the row's own check runs, so
            // later rows can use the key.
            if (!c.saveAs.isEmpty())
                ids[c.saveAs] = answer.value("id").toString();
            if (!c.parent.isEmpty()) {
                EXPECT_EQ(expand(c.parent), answer.value("folder_id").toString());
            }
            if (c.check)
                c.check(answer);
        }
    };
    // Two folders named Plans are accepted because a name has to be unique only within its parent.
    // Their ids are kept apart as "plans", in Projects, and "archived", in Archive.
    run({
        {"admin", "POST", "", R"({"name":"Projects"})", 200, R"("name":"Projects")", "projects", "{home}", {}},
        {"admin", "POST", "", R"({"name":"Archive"})", 200, R"("state":"normal")", "archive", "{home}", {}},
        {"admin", "POST", "", R"({"name":"Plans","folder_id":"{projects}"})", 200, "", "plans", "{projects}", {}},
        {"admin", "POST", "", R"({"name":"Plans","folder_id":"{archive}"})", 200, "", "archived", "{archive}", {}},
    });
    // Read after the first table, since both keys are missing from the map until then.
    const QString plans = ids["plans"];
    const QString archived = ids["archived"];
    // A copy must be a new folder, so its id may be neither that of the copied folder nor that of
    // the Plans already in Archive.
    auto notSource = [&](const QJsonObject& answer) {
        EXPECT_NE(plans, answer.value("id").toString());
        EXPECT_NE(archived, answer.value("id").toString());
    };
    // Row order matters. " projects " and "ARCHIVE " clash with Projects and Archive, so names are
    // compared without regard to case and outer spaces; the second clash needs Archive still in
    // the home folder, hence before its move. A folder_id of 7 is not text and the new folder
    // lands in the home folder. A copy into the same parent is accepted where a move is refused.
    // "skip" answers the folder already in Archive, so it has to run before "replace". Emptying
    // Archive twice shows that an empty folder is accepted too.
    run({
        // Creation.
        {"admin", "POST", "", R"({"name":" projects "})", 409, "is not unique inside the folder {home}", "", "", {}},
        {"admin", "POST", "", R"({"folder_id":"missing"})", 404, "Folder missing was not found in the tree", "", "",
         {}},
        {"admin", "POST", "", R"({"folder_id":7})", 200, "", "untitled", "{home}", {}},
        // Renames.
        {"admin", "PATCH", "/{plans}", R"({"name":"PLANS"})", 200, R"("name":"PLANS")", "", "{projects}", {}},
        {"admin", "PATCH", "/{plans}", R"({"name":""})", 400, "name can not be empty", "", "", {}},
        {"admin", "PATCH", "/{projects}", R"({"name":"ARCHIVE "})", 409, "is not unique inside folder {home}", "",
         "", {}},
        {"admin", "PATCH", "/{root}", R"({"name":"x"})", 400, "Modifying the root folder is prohibited", "", "", {}},
        {"admin", "PATCH", "/missing", R"({"name":"x"})", 404, "Folder missing was not found in the tree", "", "", {}},
        {"admin", "PATCH", "/{plans}", "{}", 200, R"("id":"{plans}")", "", "{projects}", {}},
        // Moves and copies, with each conflict strategy.
        {"admin", "POST", "/{plans}/move", "{}", 400, "folder_id is mandatory for copy and move operations", "", "",
         {}},
        {"admin", "POST", "/{plans}/move", R"({"folder_id":""})", 400, "folder_id can not be empty", "", "", {}},
        {"admin", "POST", "/{plans}/move", R"({"folder_id":"{projects}"})", 400,
         "Moving inside the same folder is not allowed, use rename instead", "", "", {}},
        {"admin", "POST", "/{plans}/move", R"({"folder_id":"nowhere"})", 404,
         "Target folder nowhere was not found in the tree", "", "", {}},
        {"admin", "POST", "/{plans}/copy", R"({"folder_id":"{projects}"})", 200, "", "duplicate", "{projects}",
         notSource},
        {"admin", "POST", "/{plans}/copy", R"({"folder_id":"{archive}","conflicts":"unique"})", 200, "", "copy",
         "{archive}", notSource},
        {"admin", "POST", "/{plans}/copy", R"({"folder_id":"{archive}","conflicts":"skip"})", 200, R"("id":"{archived}")",
         "", "{archive}", {}},
        {"admin", "POST", "/{plans}/copy", R"({"folder_id":"{archive}","conflicts":"replace"})", 200, "", "", "{archive}",
         {}},
        {"admin", "POST", "/{archive}/move", R"({"folder_id":"{projects}","conflicts":"cancel"})", 200,
         R"("id":"{archive}")", "", "{projects}", {}},
        {"admin", "POST", "/{untitled}/move", R"({"folder_id":"{trash}","conflicts":"cancel"})", 200,
         R"("in_trash":true)", "", "{trash}", {}},
        // Another user's folders are not in the caller's tree.
        {"alice", "PATCH", "/{projects}", R"({"name":"Mine"})", 404, "Folder {projects} was not found in the tree", "",
         "", {}},
        {"alice", "DELETE", "/{projects}", "", 404, "Folder {projects} not found", "", "", {}},
        // Deletion, of a trashed folder too.
        {"admin", "DELETE", "/{untitled}", "", 200, "", "", "", {}},
        {"admin", "DELETE", "/{root}", "", 400, "Deleting the root folder is prohibited", "", "", {}},
        {"admin", "DELETE", "/missing", "", 404, "Folder missing not found", "", "", {}},
        {"admin", "DELETE", "/{archive}/children", "", 200, "", "", "", {}},
        {"admin", "DELETE", "/{archive}/children", "", 200, "", "", "", {}},
        {"admin", "DELETE", "/{duplicate}", "", 200, "", "", "", {}},
    });

    const QJsonArray after = tree();
    // Kept as text so that a failed comparison shows the whole tree.
    const QByteArray listed = QJsonDocument(after).toJson(QJsonDocument::Compact);
    // The home folder holds the user's trash besides the folders made here.
    QStringList homeFolders = childNames(after, home);
    homeFolders.removeAll(QStringLiteral("Trash"));
    // Archive was moved into Projects and the untitled folder was trashed and then deleted, so
    // only Projects is left.
    EXPECT_EQ(QStringList{"Projects"}, homeFolders) << listed.constData();
    // PLANS keeps its new name and Archive has arrived by its move; the duplicate made by the copy
    // was deleted.
    EXPECT_EQ((QStringList{"PLANS", "Archive"}), childNames(after, ids["projects"])) << listed.constData();
    EXPECT_TRUE(childNames(after, ids["archive"]).isEmpty()) << listed.constData();
    // Deleting through the route does not move a folder to the trash: the duplicate and Archive's
    // children would otherwise be listed here.
    EXPECT_TRUE(childNames(after, ids["trash"]).isEmpty());
    EXPECT_TRUE(folder(after, ids["untitled"]).isEmpty());
}

// The second token belongs to the same admin, so both callers see the same folders. One stream
// follows the whole list and one a single folder while the first token makes the changes.
TEST_F(FolderTreeTest, ASecondCallersStreamsSeeEachChangeOnceInOrder)
{
    const QString other = secondToken(QStringLiteral("admin@example.org"));
    ASSERT_FALSE(other.isEmpty());
    const QString watchedId =
        jsonObject(asAdmin("POST", kFolders, R"({"name":"Watched"})")).value("id").toString();
    ASSERT_FALSE(watchedId.isEmpty());
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(other, "GET", kFolders + "/" + watchedId.toStdString()).status == 200; }));

    // Each future holds the whole streamed body and becomes ready only when its stream has ended.
    auto list = openStream(other, kFolders + "?subscribe=true");
    auto one = openStream(other, kFolders + "/" + watchedId.toStdString() + "?subscribe=true");
    // Both subscriptions must be registered before the first change. Otherwise a stream could
    // start from a later state and miss the changes before it.
    ASSERT_TRUE(TestSupport::waitFor([&] { return server->calloway().registry().subscribers().size() == 2; }));

    // The new folder is made, renamed and deleted around a rename of the watched one, so a stream
    // that mixed up the order would show it. The watched folder goes last, which ends its stream
    // after all the other changes.
    const QString made = jsonObject(asAdmin("POST", kFolders, R"({"name":"Stream"})")).value("id").toString();
    ASSERT_EQ(200, asAdmin("PATCH", kFolders + "/" + made.toStdString(), R"({"name":"Streamed"})").status);
    ASSERT_EQ(200, asAdmin("PATCH", kFolders + "/" + watchedId.toStdString(), R"({"name":"Seen"})").status);
    ASSERT_EQ(200, asAdmin("DELETE", kFolders + "/" + made.toStdString()).status);
    ASSERT_EQ(200, asAdmin("DELETE", kFolders + "/" + watchedId.toStdString()).status);

    // The folder stream ends by itself once its folder is gone.
    ASSERT_TRUE(TestSupport::waitFor([&] { return one.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // Does not block, as the future was just seen to be ready.
    const auto folderStream = one.get();
    std::vector<QString> seen;
    for (const auto& text : streamTexts(folderStream.body)) {
        const QJsonObject object = text.toObject();
        // Texts without the watched id are passed over. A deletion is recorded by its state, since
        // the name alone would not show it.
        if (object.value("id").toString() == watchedId)
            seen.push_back(object.value("state").toString() == "deleted" ? "deleted" : object.value("name").toString());
    }
    // The first entry is the state at the time of subscribing, followed by one entry for each
    // change to this folder.
    EXPECT_EQ((std::vector<QString>{"Watched", "Seen", "deleted"}), seen);

    // The list stream's texts for the new folder, once the caller's copy has seen the last change.
    ASSERT_TRUE(TestSupport::waitFor([&] { return as(other, "GET", kFolders + "/" + made.toStdString()).status == 404; }));
    // The list stream has no end of its own, so the token is logged out to close it. This comes
    // after the wait above, which still sends requests with that token.
    logout(other, server->admin().user);
    ASSERT_TRUE(TestSupport::waitFor([&] { return list.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto listStream = list.get();
    const auto texts = streamTexts(listStream.body);
    ASSERT_FALSE(texts.empty()) << listStream.body.constData();
    // The first text is the complete tree; the later ones carry changes only.
    EXPECT_TRUE(folder(texts.front().toArray(), watchedId).value("name") == "Watched");
    std::vector<QString> changes;
    for (size_t i = 1; i < texts.size(); ++i) {
        // The stream's end is written after its texts.
        if (!texts[i].isArray())
            continue;
        // One change must arrive as an array of one folder; a repeated full tree or a batch fails
        // here.
        ASSERT_EQ(1, texts[i].toArray().size()) << listStream.body.constData();
        const QJsonObject object = texts[i].toArray().first().toObject();
        // Deletions are recorded for any folder, so an unexpected one fails the comparison, while
        // updates count only for the two folders of this test.
        if (object.value("state").toString() == "deleted")
            changes.push_back(object.value("id").toString() + " deleted");
        else if (object.value("id").toString() == made || object.value("id").toString() == watchedId)
            changes.push_back(object.value("id").toString() + " " + object.value("name").toString());
    }
    EXPECT_EQ((std::vector<QString>{made + " Stream", made + " Streamed", watchedId + " Seen", made + " deleted",
                                    watchedId + " deleted"}),
              changes)
        << listStream.body.constData();
}

// Grants Alice access through the permissions route, waits for the folder to appear in her tree,
// then sends partial, invalid and forbidden changes.
TEST_F(FolderTreeTest, FolderPermissionsAreReadAndChanged)
{
    const auto alice = server->createAccount(QStringLiteral("alice@example.org"));
    const QString shared = jsonObject(asAdmin("POST", kFolders, R"({"name":"Shared"})")).value("id").toString();
    const std::string path = kFolders + "/" + shared.toStdString() + "/permissions";

    const auto before = asAdmin("GET", path);
    ASSERT_EQ(200, before.status) << before.body.constData();
    // With no link permission set, the key is left out rather than sent as null or an empty value.
    EXPECT_FALSE(jsonObject(before).contains("link_permission"));

    // The user id is inserted without quotes, as a JSON number.
    const QByteArray grant = QString(R"({"users":[{"id":%1,"permission":"edit"}],"link_permission":"view"})")
                                 .arg(alice.user.id)
                                 .toUtf8();
    const auto changed = asAdmin("POST", path, grant);
    ASSERT_EQ(200, changed.status) << changed.body.constData();
    // Stays false when Alice is missing from the answer, so the loop needs no separate check for
    // that.
    bool granted = false;
    for (const auto& entry : jsonObject(changed).value("users").toArray()) {
        const QJsonObject user = entry.toObject();
        if (user.value("id").toInt() == alice.user.id) {
            // The grant was made on this folder itself, so it must not be marked as inherited from
            // a parent.
            granted = user.value("permission") == "edit" && !user.value("inherited").toBool();
        }
    }
    EXPECT_TRUE(granted) << changed.body.constData();

    // The folder now reaches Alice's tree.
    ASSERT_TRUE(TestSupport::waitFor([&] { return !folder(tree(alice.token), shared).isEmpty(); }));
    EXPECT_EQ("edit", folder(tree(alice.token), shared).value("access").toString());

    // Leaving out "users" must keep the grants as they are: the answer equals the earlier one,
    // with Alice's entry still in it.
    const auto onlyLink = asAdmin("POST", path, R"({"link_permission":"view"})");
    ASSERT_EQ(200, onlyLink.status) << onlyLink.body.constData();
    EXPECT_EQ(jsonObject(changed), jsonObject(onlyLink));
    const auto badLink = asAdmin("POST", path, R"({"link_permission":"sometimes"})");
    EXPECT_EQ(400, badLink.status) << badLink.body.constData();
    // Alice can edit the folder but may not change this sharing setting. The answer has to carry
    // the specific reason instead of the general text about failed requests.
    const auto refused = as(alice.token, "POST", path, R"({"editors_can_share":false})");
    EXPECT_EQ(400, refused.status) << refused.body.constData();
    EXPECT_FALSE(refused.body.contains("All request(s) have failed")) << refused.body.constData();
}

} // namespace CallowayServerModelsTest
