/*
 * Sends HTTP requests to the fixture's server and judges the back end by the status, by the call
 * echoed in the body and by how many models the makers have built. A vector size that stays the
 * same between two requests shows that the second one reused the first one's model. The later
 * tests add concurrent clients, a clock moved by hand and long-lived subscriptions, and they wait
 * for a known state before the next step, because requests and account changes complete on other
 * threads.
 */
#include "OperationsFixture.h"

#include "accounts/ActingUser.h"
#include "accounts/AuthHandler.h"
#include "accounts/UserFields.h"
#include "accounts/UserManager.h"
#include "support/HttpTestClient.h"
#include "support/WaitFor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <future>
#include <thread>

namespace CallowayOperationsTest {

namespace {

// A body that is not a JSON object gives an empty object instead of a failure, so the mismatch
// shows up in the caller's comparison of the values.
QJsonObject json(const TestSupport::HttpTestResponse& response)
{
    return QJsonDocument::fromJson(response.body).object();
}

} // namespace

TEST_F(OperationsTest, EachOperationReachesTheModelOfItsDocumentWithItsParameters)
{
    struct Case {
        std::string method;
        std::string target;
        QByteArray body;
        QString op;
        QString id;
        QString param; // a parameter the model must receive, as name=value
    };
    const std::string canvas = canvasPath();
    // The first two creations fix which source of a parameter wins: with name=query in the URL and
    // "body" in the JSON, the model must receive "query". Without a query the body's kept=yes
    // arrives by itself. For the removal of a member, the id is the member's 5, not the group's 1.
    const Case cases[] = {
        {"GET", "/api/v1/groups?x=1", {}, "getDocumentList", "", "x=1"},
        {"GET", "/api/v1/groups/1", {}, "getDocument", "1", ""},
        {"POST", "/api/v1/groups?name=query", R"({"name":"body","kept":"yes"})", "createDocument", "", "name=query"},
        {"POST", "/api/v1/groups", R"({"kept":"yes"})", "createDocument", "", "kept=yes"},
        {"PATCH", "/api/v1/groups/1", R"({"name":"h"})", "setDocument", "1", "name=h"},
        {"DELETE", "/api/v1/groups/1", {}, "deleteDocument", "1", ""},
        {"GET", "/api/v1/groups/1/members", {}, "getElementList", "", ""},
        {"POST", "/api/v1/groups/1/members", R"({"user_id":"5"})", "createElement", "", "user_id=5"},
        {"DELETE", "/api/v1/groups/1/members/5", {}, "deleteElement", "5", ""},
        {"GET", canvas + "/notes", {}, "getElementList", "", ""},
        {"GET", canvas + "/notes/abc", {}, "getElement", "abc", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const auto response = asAdmin(c.method, c.target, c.body);
        // A wrong status ends the whole test here, so the model counts after the loop are checked
        // only when every case has been answered.
        ASSERT_EQ(200, response.status) << response.body.constData();
        const QJsonObject answer = json(response);
        EXPECT_EQ(c.op, answer.value("op").toString());
        EXPECT_EQ(c.id, answer.value("id").toString());
        if (!c.param.isEmpty()) {
            // "name=query" splits into the key "name" and the expected value "query".
            const QStringList pair = c.param.split('=');
            EXPECT_EQ(pair.at(1), answer.value("params").toObject().value(pair.at(0)).toString());
        }
    }
    // One groups list for the caller, one members model of group 1, one canvas model over its connection.
    EXPECT_EQ(1u, lists.size());
    // The three member requests share one of these models and the two notes requests the other.
    // The six group requests went to the single list model.
    EXPECT_EQ(2u, documents.size());
    EXPECT_EQ(1, canvasModelsMade);
}

TEST_F(OperationsTest, TheServerSettingsAreListedWithoutATokenByTheGuestModel)
{
    // This goes through request() and not asAdmin(), so no account's token is passed.
    const auto response = server->request("GET", "/api/v1/server-config");
    ASSERT_EQ(200, response.status) << response.body.constData();
    EXPECT_EQ("getElementList", json(response).value("op").toString());
    ASSERT_EQ(1u, documents.size());
    EXPECT_EQ(100, documents[0]->actingUser().id);
    // The guest's model was made, as the vector shows, yet the registry does not count it.
    EXPECT_EQ(0u, calloway().registry().modelCount());
}

TEST_F(OperationsTest, FailuresBeforeTheModelAreAnsweredOnceWithTheirStatus)
{
    struct Case {
        std::string method;
        std::string target;
        QByteArray body;
        int status;
        QByteArray text;
    };
    // The cases break off at different points: an id that is no number, a group the store does not
    // know, a body or query that cannot be parsed, an unknown canvas, and a kind for which the
    // fixture installs no maker.
    const Case cases[] = {
        {"GET", "/api/v1/groups/x1/members", {}, 400, "Group ID x1 is not an integer"},
        {"GET", "/api/v1/groups/4711/members", {}, 404, "Couldn't find a group with id 4711"},
        {"POST", "/api/v1/groups", "[1,2]", 400, "Invalid JSON"},
        {"GET", "/api/v1/groups?a=b=c", {}, 400, "Invalid query string"},
        {"GET", "/api/v1/canvases/not-a-canvas/notes", {}, 404, ""},
        {"GET", "/api/v1/audit-log", {}, 500, "Not implemented"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const auto response = asAdmin(c.method, c.target, c.body);
        EXPECT_EQ(c.status, response.status) << response.body.constData();
        EXPECT_TRUE(response.body.contains(c.text)) << response.body.constData();
    }
    // No list or document maker ran, so even the two member requests failed before a model was
    // built for them.
    EXPECT_TRUE(lists.empty());
    EXPECT_TRUE(documents.empty());
}

TEST_F(OperationsTest, ColourPresetsAreReadFromTheCanvasModelOnlyWhenItIsOne)
{
    const auto presets = asAdmin("GET", canvasPath() + "/color-presets");
    ASSERT_EQ(200, presets.status) << presets.body.constData();
    EXPECT_EQ("#ff0000ff", json(presets).value("annotation").toArray().at(0).toString());

    // Nothing but this flag changes between the two requests. The second is refused because the
    // check is made again for it and not remembered from the first.
    canvasModelsAreCanvases = false;
    const auto refused = asAdmin("GET", canvasPath() + "/color-presets");
    EXPECT_EQ(400, refused.status);
    EXPECT_TRUE(refused.body.contains("is not a canvas")) << refused.body.constData();
}

TEST_F(OperationsTest, TwoRequestsRacingForOneCanvasGetTheSameModel)
{
    const uint16_t port = server->port();
    const std::string target = canvasPath() + "/notes";
    const std::string token = server->admin().token.toStdString();
    // The values are captured by copy and each run makes its own client, so the two threads share
    // nothing on the client's side.
    auto run = [port, target, token] {
        TestSupport::HttpTestClient http(port);
        return http.get(target, {{"Private-Token", token}}).status;
    };
    // Neither finds a connection or a model: both wait on one connection and one subscription.
    auto first = std::async(std::launch::async, run);
    auto second = std::async(std::launch::async, run);
    // A zero wait only polls a future. Once both are ready, the get() calls below return at once.
    ASSERT_TRUE(TestSupport::waitFor([&] {
        return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(200, first.get());
    EXPECT_EQ(200, second.get());
    EXPECT_EQ(1, canvasModelsMade);
    ASSERT_EQ(1u, documents.size());
    // Both calls were recorded by the same model, so neither request was lost while the model was
    // being made.
    EXPECT_EQ(2u, documents[0]->calls.size());
}

TEST_F(OperationsTest, AModelInUseIsNeverCollected)
{
    // The clock outlives the test body: the back end still reads it while it shuts down.
    auto clock = std::make_shared<Calloway::RegistryClock::time_point>(Calloway::RegistryClock::now());
    calloway().registry().setClock([clock] { return *clock; });
    // The registry's clock reads the same object, so adding to this reference moves the registry's
    // time.
    auto& now = *clock;
    ASSERT_EQ(200, asAdmin("GET", "/api/v1/groups").status);
    ASSERT_EQ(1u, lists.size());

    // This reference marks the model as in use. Five minutes without a lookup must then not remove
    // it, which the unchanged list count after the next request proves.
    lists[0]->gcAddRef();
    now += std::chrono::minutes(5);
    calloway().unsubscribeUnusedDocuments();
    calloway().runGC();
    ASSERT_EQ(200, asAdmin("GET", "/api/v1/groups").status);
    EXPECT_EQ(1u, lists.size());

    lists[0]->gcRelease();
    // The request above restarted the idle time, so the model's age is now 31 seconds and not over
    // five minutes. That is enough once the reference is released.
    now += std::chrono::seconds(31);
    calloway().unsubscribeUnusedDocuments();
    ASSERT_EQ(200, asAdmin("GET", "/api/v1/groups").status);
    // The first model is still in the vector, because the fixture shares ownership of it. The
    // registry has dropped it, so the request had to make a second one.
    EXPECT_EQ(2u, lists.size());
}

TEST_F(OperationsTest, RevokingAUserEndsThatUsersSubscriptionsOnly)
{
    const auto alice = server->createAccount(QStringLiteral("alice@example.org"));
    const auto bob = server->createAccount(QStringLiteral("bob@example.org"));
    const uint16_t port = server->port();
    // The get() call returns only when the stream ends, so each subscription needs a thread and a
    // client of its own. A ready future therefore means that the stream is over.
    auto subscribe = [port](const QString& token) {
        return std::async(std::launch::async, [port, token = token.toStdString()] {
            TestSupport::HttpTestClient http(port, 30000);
            return http.get("/api/v1/groups?subscribe=true", {{"Private-Token", token}});
        });
    };
    auto aliceStream = subscribe(alice.token);
    auto bobStream = subscribe(bob.token);
    // Both subscriptions must be registered before the account changes. Otherwise Alice could be
    // blocked before there is a stream to end.
    ASSERT_TRUE(TestSupport::waitFor([&] { return calloway().registry().subscribers().size() == 2; }));

    Korrin::UserFields blocked;
    blocked.blocked = true;
    server->await(server->server().userManager()->updateUser(alice.user.id, blocked));
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return aliceStream.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto aliceAnswer = aliceStream.get();
    // The body still holds the first answer, sent before the subscription was ended.
    EXPECT_TRUE(aliceAnswer.body.contains("subscribeDocumentList")) << aliceAnswer.body.constData();
    EXPECT_EQ(1u, calloway().registry().subscribers().size());
    // The ended stream is kept as ended only until the front end reports it closed, which it does after
    // the client has seen its end: then nothing is left of it.
    EXPECT_TRUE(TestSupport::waitFor([&] { return calloway().endedSubscriptions().empty(); }))
        << calloway().endedSubscriptions().size();
    // Bob's stream must still be open after a further 200 ms, which shows that blocking Alice did
    // not end it.
    EXPECT_NE(std::future_status::ready, bobStream.wait_for(std::chrono::milliseconds(200)));

    // Logging Bob's token out ends his stream too.
    Korrin::ActingUser acting;
    acting.user = bob.user;
    server->await(server->server().authHandler()->logout(bob.token, acting));
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return bobStream.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // With Bob's stream gone too, no subscriber is left, while his account itself was never
    // blocked.
    EXPECT_TRUE(calloway().registry().subscribers().empty());
}

} // namespace CallowayOperationsTest
