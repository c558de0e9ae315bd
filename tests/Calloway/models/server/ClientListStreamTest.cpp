// The client list's streams over HTTP against a real sync server: a list stream gets what changed in
// the clients' state documents, a stream of one client ends when that client goes, and no client is
// created, patched or deleted through the API.
#include "ServerModelsFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/registry/ModelRegistry.h"

#include "core/DocumentState.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"
#include "support/WaitFor.h"

#include <QJsonArray>

#include <chrono>
#include <memory>

namespace CallowayServerModelsTest {

namespace {

class ClientListStreamTest : public ServerModelsTest {
protected:
    // A connected client's state document, published under "<client>:<version>:<build>:<access>:<name>".
    std::shared_ptr<Korrin::ServerDocument> publish(const QByteArray& id, const QString& name)
    {
        Korrin::KorrinServer& korrin = server->server();
        auto document = Korrin::ServerDocument::create(korrin.typeRegistry(), korrin.documentHost());
        document->setId(id);
        document->setDocumentType("client-state");
        document->setName(name);
        document->setDocumentState(Korrin::DisabledAutosave);
        auto root = std::make_shared<Korrin::ServerNode>(document.get());
        root->name = "root-" + id;
        root->type = "brevia_client_state";
        root->guid = "guid-root-" + id;
        document->setRootNode(root);
        document->setStored(true);
        EXPECT_TRUE(korrin.documents()->addDocument(document, false));
        return document;
    }

    // Waits until the admin's client list shows the client as it should (listed or not).
    bool listed(const QString& clientId, bool shown = true)
    {
        return TestSupport::waitFor([&] {
            bool found = false;
            for (const QJsonValue& record : jsonArray(asAdmin("GET", "/api/v1/clients")))
                found = found || record.toObject().value("id").toString() == clientId;
            return found == shown;
        });
    }

    bool subscribed(size_t count)
    {
        return TestSupport::waitFor([&] { return server->calloway().registry().subscribers().size() == count; });
    }

    static bool ready(const std::future<TestSupport::HttpTestResponse>& stream)
    {
        return stream.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    static QJsonObject record(const char* id, const char* installation, const char* state)
    {
        return QJsonObject{{"id", id}, {"version", "1 [2]"}, {"installation_name", installation}, {"access", "rw"},
                           {"state", state}};
    }
};

} // namespace

// The list stream starts with the list and then gets one array per change holding only what changed:
// a client that came, and a client that went as a record in the state "deleted".
TEST_F(ClientListStreamTest, AListStreamGetsTheDifferenceOfEachChange)
{
    const auto first = publish("client-state-a", QStringLiteral("ca:1:2:rw:Lobby"));
    ASSERT_TRUE(listed(QStringLiteral("ca")));
    const QString streamToken = secondToken(server->admin().user.email);
    auto stream = openStream(streamToken, "/api/v1/clients?subscribe=true");
    ASSERT_TRUE(subscribed(1));

    publish("client-state-b", QStringLiteral("cb:1:2:rw:Hall"));
    ASSERT_TRUE(listed(QStringLiteral("cb")));
    first->changeDocumentState(Korrin::Archived, Korrin::NoStateChangeFlags);
    ASSERT_TRUE(listed(QStringLiteral("ca"), false));

    logout(streamToken, server->admin().user);
    ASSERT_TRUE(TestSupport::waitFor([&] { return ready(stream); }));
    const auto response = stream.get();
    const auto texts = streamTexts(response.body);
    ASSERT_EQ(4u, texts.size()) << response.body.constData();
    EXPECT_EQ((QJsonArray{record("ca", "Lobby", "normal")}), texts[0].toArray()) << response.body.constData();
    EXPECT_EQ((QJsonArray{record("cb", "Hall", "normal")}), texts[1].toArray()) << response.body.constData();
    EXPECT_EQ((QJsonArray{record("ca", "Lobby", "deleted")}), texts[2].toArray()) << response.body.constData();
    // The logout ended it.
    EXPECT_EQ((QJsonObject{{"msg", "Invalid token"}}), texts[3].toObject()) << response.body.constData();
}

// A stream of one client gets its record, and when the client goes its record in the state "deleted",
// after which the model ends the stream ("Client %1 gone", a not-found status, which ends a stream
// without a text of its own); a stream of another client hears nothing.
TEST_F(ClientListStreamTest, AStreamOfOneClientEndsWhenTheClientGoes)
{
    const auto leaving = publish("client-state-c", QStringLiteral("cc:1:2:rw:Stage"));
    publish("client-state-d", QStringLiteral("cd:1:2:rw:Foyer"));
    ASSERT_TRUE(listed(QStringLiteral("cc")));
    ASSERT_TRUE(listed(QStringLiteral("cd")));
    const QString otherToken = secondToken(server->admin().user.email);
    auto one = openStream(server->admin().token, "/api/v1/clients/cc?subscribe=true");
    auto other = openStream(otherToken, "/api/v1/clients/cd?subscribe=true");
    ASSERT_TRUE(subscribed(2));

    leaving->changeDocumentState(Korrin::Archived, Korrin::NoStateChangeFlags);
    ASSERT_TRUE(TestSupport::waitFor([&] { return ready(one); }));
    const auto response = one.get();
    const auto texts = streamTexts(response.body);
    ASSERT_EQ(2u, texts.size()) << response.body.constData();
    EXPECT_EQ(record("cc", "Stage", "normal"), texts[0].toObject()) << response.body.constData();
    EXPECT_EQ(record("cc", "Stage", "deleted"), texts[1].toObject()) << response.body.constData();
    // The other stream goes on until its caller logs out.
    ASSERT_TRUE(subscribed(1));
    EXPECT_FALSE(ready(other));
    logout(otherToken, server->admin().user);
    ASSERT_TRUE(TestSupport::waitFor([&] { return ready(other); }));
    const auto otherBody = other.get().body;
    const auto otherTexts = streamTexts(otherBody);
    ASSERT_EQ(2u, otherTexts.size()) << otherBody.constData();
    EXPECT_EQ(record("cd", "Foyer", "normal"), otherTexts[0].toObject()) << otherBody.constData();
    EXPECT_EQ((QJsonObject{{"msg", "Invalid token"}}), otherTexts[1].toObject()) << otherBody.constData();
}

// The routes of the REST API have no creation, change or deletion of a client: the front end refuses
// them before the client list is asked, and the client stays as it was.
TEST_F(ClientListStreamTest, ClientsAreNeitherCreatedPatchedNorDeletedThroughTheApi)
{
    publish("client-state-e", QStringLiteral("ce:1:2:rw:Studio"));
    ASSERT_TRUE(listed(QStringLiteral("ce")));
    struct Case {
        const char* method;
        const char* target;
        const char* text;
    };
    const Case cases[] = {
        {"POST", "/api/v1/clients", "Wrong url /api/v1/clients for POST method"},
        {"PATCH", "/api/v1/clients/ce", "Wrong url /api/v1/clients/ce for PATCH method"},
        {"DELETE", "/api/v1/clients/ce", "Wrong url /api/v1/clients/ce for DELETE method"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const auto response = asAdmin(c.method, c.target, R"({"installation_name":"x"})");
        EXPECT_EQ(400, response.status) << response.body.constData();
        EXPECT_EQ((QJsonObject{{"msg", c.text}}), jsonObject(response)) << response.body.constData();
    }
    EXPECT_EQ(record("ce", "Studio", "normal"), jsonObject(asAdmin("GET", "/api/v1/clients/ce")));
}

} // namespace CallowayServerModelsTest
