#include "ServerModelsFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/ClientStateModel.h"
#include "Calloway/registry/ConnectionOwner.h"
#include "Calloway/registry/ModelRegistry.h"

#include "accounts/AuthHandler.h"
#include "client/ClientToServerConnection.h"
#include "client/DocumentInfo.h"
#include "client/Documents.h"
#include "core/DocumentState.h"
#include "ferrow/BinaryData.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "quillon/documents/Workspace.h"
#include "server/KorrinServer.h"
#include "support/WaitFor.h"

#include <QJsonArray>

#include <memory>

namespace CallowayServerModelsTest {

// A client without any live client-state document: the model is ready at once and reports itself
// archived, so that the registry drops it and builds a new one when the client comes back.
TEST_F(ServerModelsTest, AClientStateModelWithoutDocumentsIsArchivedAtOnce)
{
    const auto model = std::make_shared<Calloway::ClientStateModel>(server->calloway(), nullptr,
                                                                    server->admin().user, QStringLiteral("c1"));
    EXPECT_EQ(QStringLiteral("c1"), model->docId());
    EXPECT_EQ("client-state", model->docType());
    EXPECT_TRUE(model->hasBeenArchived());
    EXPECT_FALSE(model->hasUploadingAssets());
    EXPECT_FALSE(model->hasSubscribers());
    EXPECT_TRUE(model->subscribers().empty());
    EXPECT_FALSE(model->getROClientState());
    EXPECT_FALSE(model->getRWClientState());
    EXPECT_TRUE(model->getWorkspaces().empty());
    EXPECT_TRUE(model->isGcAllowed());
}

TEST(ClientStateActions, ActionNamesAreExactText)
{
    using Action = Calloway::ClientStateModel::Action;
    const std::pair<QVariantMap, Action> cases[] = {
        {{{"action", "set_workspace"}}, Action::SetWorkspace},
        {{{"action", "open_canvas"}}, Action::OpenCanvas},
        {{{"action", "SET_WORKSPACE"}}, Action::None},
        {{{"action", " open_canvas"}}, Action::None},
        {{}, Action::None},
    };
    for (const auto& [parameters, action] : cases)
        EXPECT_EQ(int(action), int(Calloway::ClientStateModel::parseAction(parameters)));
}

// The registry refuses a client that has no live client-state document before any model is built.
TEST_F(ServerModelsTest, RequestsOnAnOfflineClientAreNotFound)
{
    for (const char* target : {"/api/v1/clients/c9/workspaces", "/api/v1/clients/c9/workspaces/0",
                               "/api/v1/clients/c9/video-outputs", "/api/v1/clients/c9/video-inputs/0"}) {
        SCOPED_TRACE(target);
        const auto response = asAdmin("GET", target);
        EXPECT_EQ(404, response.status) << response.body.constData();
        EXPECT_TRUE(response.body.contains("Client c9 is offline")) << response.body.constData();
    }
}

} // namespace CallowayServerModelsTest

namespace CallowayServerModelsTest {

namespace {

// A connected client's state document as the sync server holds it: one open workspace whose size the
// client has not told yet, and one video output, published under the client-state name "<client>:<version>:<build>:<access>:<name>:<user>".
class ClientStateDocumentsTest : public ServerModelsTest {
protected:
    // sized: the workspace has its size, and its owner is the administrator, who may change it.
    std::shared_ptr<Korrin::ServerDocument> publish(const QByteArray& id, const QString& name, int workspaceIndex,
                                                    bool sized = false)
    {
        Korrin::KorrinServer& korrin = server->server();
        auto document = Korrin::ServerDocument::create(korrin.typeRegistry(), korrin.documentHost());
        document->setId(id);
        document->setDocumentType("client-state");
        document->setName(name);
        document->setDocumentState(Korrin::DisabledAutosave);
        auto root = node(*document, "root-" + id, "brevia_client_state");
        document->setRootNode(root);
        auto workspace = node(*document, "ws-" + id, "brevia_workspace");
        workspace->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(document.get(), "workspace-state",
                                                                                     QStringLiteral("open")),
                                     false);
        workspace->addChildAttribute(
            Korrin::ServerAttributeSimple::createT<int>(document.get(), "workspace-index", workspaceIndex), false);
        workspace->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(document.get(), "workspace-name",
                                                                                     QStringLiteral("Wall")),
                                     false);
        if (sized) {
            // A size travels as one value under its own name.
            Quillon::Workspace local;
            local.size = Zephrin::SizeT<float>{1920.0f, 1080.0f};
            local.canvasSize = Zephrin::SizeT<float>{5000.0f, 5000.0f};
            workspace->addChildAttribute(Korrin::ServerAttributeSimple::createAttr(document.get(), "size", local.size),
                                         false);
            workspace->addChildAttribute(
                Korrin::ServerAttributeSimple::createAttr(document.get(), "canvas-size", local.canvasSize), false);
            workspace->addChildAttribute(
                Korrin::ServerAttributeSimple::createT<int>(document.get(), "owner", server->admin().user.id), false);
        }
        root->addChildNode(workspace, false);
        auto output = node(*document, "out-" + id, "client_state_video_output_sink");
        output->addChildAttribute(Korrin::ServerAttributeSimple::createT<int>(document.get(), "index", 5), false);
        output->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(document.get(), "output-name",
                                                                                  QStringLiteral("HDMI 1")),
                                  false);
        root->addChildNode(output, false);
        document->setStored(true);
        EXPECT_TRUE(korrin.documents()->addDocument(document, false));
        return document;
    }

    static std::shared_ptr<Korrin::ServerNode> node(Korrin::ServerDocument& document, const QByteArray& name,
                                                    const QByteArray& type)
    {
        auto made = std::make_shared<Korrin::ServerNode>(&document);
        made->name = name;
        made->type = type;
        made->guid = "guid-" + name;
        return made;
    }

    // Waits until the admin's client list shows the client.
    bool listed(const QString& clientId)
    {
        return TestSupport::waitFor([&] {
            const auto list = asAdmin("GET", "/api/v1/clients");
            for (const QJsonValue& record : jsonArray(list)) {
                if (record.toObject().value("id").toString() == clientId)
                    return true;
            }
            return false;
        });
    }
};

} // namespace

TEST_F(ClientStateDocumentsTest, AClientsWorkspacesAndOutputsAreReadFromItsClientStateDocument)
{
    asAdmin("GET", "/api/v1/clients");
    publish("client-state-1", QStringLiteral("c1:2.5:b7:rw:Lobby:%1").arg(server->admin().user.id), 0);
    ASSERT_TRUE(listed(QStringLiteral("c1")));

    // A workspace without a known size is in no list, and read alone it has no JSON form.
    const auto workspaces = asAdmin("GET", "/api/v1/clients/c1/workspaces");
    ASSERT_EQ(200, workspaces.status) << workspaces.body.constData();
    EXPECT_TRUE(jsonArray(workspaces).isEmpty()) << workspaces.body.constData();
    const auto outputs = asAdmin("GET", "/api/v1/clients/c1/video-outputs");
    EXPECT_EQ((QJsonArray{QJsonObject{{"label", "HDMI 1"}, {"source", ""}, {"suspended", false}, {"index", 5}}}),
              jsonArray(outputs))
        << outputs.body.constData();

    struct Refusal {
        const char* target;
        int status;
        const char* text;
    };
    const Refusal refusals[] = {
        {"/api/v1/clients/c1/workspaces/0", 500, "Invalid workspace object"},
        {"/api/v1/clients/c1/workspaces/x", 400, "Workspace id is not integer"},
        {"/api/v1/clients/c1/workspaces/7", 404, "Workspace not found"},
        {"/api/v1/clients/c1/video-outputs/0", 404, "VideoOutput not found"},
        {"/api/v1/clients/c1/video-outputs/five", 400, "Output id is not integer"},
        {"/api/v1/clients/c1/video-inputs/0", 400, "Input id is not integer"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.target);
        const auto response = asAdmin("GET", r.target);
        EXPECT_EQ(r.status, response.status) << response.body.constData();
        EXPECT_TRUE(response.body.contains(r.text)) << response.body.constData();
    }
}

// The list stream answers at once and is ended by the model when the client's only client-state document is
// archived, after the deletion objects of that document's workspaces; a change of its saving before
// that lets nothing go.
TEST_F(ClientStateDocumentsTest, AWorkspaceStreamEndsWhenTheClientGoesOffline)
{
    asAdmin("GET", "/api/v1/clients");
    const auto document = publish("client-state-2", QStringLiteral("c2:1:1:rw:Hall:0"), 3);
    ASSERT_TRUE(listed(QStringLiteral("c2")));
    auto stream = openStream(server->admin().token, "/api/v1/clients/c2/workspaces?subscribe=true");
    // The stream is open once the model has a subscriber.
    ASSERT_TRUE(TestSupport::waitFor([&] { return server->calloway().registry().subscribers().size() == 1; }));
    // Saving switched on leaves the client connected and its document held.
    document->changeDocumentState(Korrin::ActiveAutosave, Korrin::NoStateChangeFlags);
    ASSERT_EQ(200, asAdmin("GET", "/api/v1/clients/c2/video-outputs").status);
    document->changeDocumentState(Korrin::Archived, Korrin::NoStateChangeFlags);
    ASSERT_TRUE(TestSupport::waitFor([&] { return stream.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto response = stream.get();
    const auto texts = streamTexts(response.body);
    ASSERT_GE(texts.size(), 2u) << response.body.constData();
    EXPECT_EQ(QJsonArray(), texts[0].toArray()) << response.body.constData();
    EXPECT_EQ((QJsonArray{QJsonObject{{"index", 3}, {"state", "deleted"}}}), texts[1].toArray())
        << response.body.constData();
    // The model ended the stream itself: nothing follows the deletion objects.
    EXPECT_EQ(2u, texts.size()) << response.body.constData();
    const auto after = asAdmin("GET", "/api/v1/clients/c2/workspaces");
    EXPECT_EQ(404, after.status) << after.body.constData();
}

// Checks of the workspace actions that answer before anything is written.
TEST_F(ClientStateDocumentsTest, WorkspaceActionsAreRefusedBeforeAnyChange)
{
    asAdmin("GET", "/api/v1/clients");
    publish("client-state-3", QStringLiteral("c3:1:1:ro:Kiosk:0"), 0);
    publish("client-state-4", QStringLiteral("c4:1:1:rw:Desk:0"), 0);
    ASSERT_TRUE(listed(QStringLiteral("c3")));
    ASSERT_TRUE(listed(QStringLiteral("c4")));
    struct Case {
        const char* method;
        const char* target;
        QByteArray body;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {"PATCH", "/api/v1/clients/c3/workspaces/0", R"({"pinned":true})", 403, "Client is read-only"},
        {"POST", "/api/v1/clients/c3/workspaces/0/open-canvas", R"({"canvas_id":"cv"})", 403, "Client is read-only"},
        {"PATCH", "/api/v1/clients/c4/workspaces/x", R"({"pinned":true})", 400, "Workspace id is not integer"},
        {"PATCH", "/api/v1/clients/c4/workspaces/9", R"({"pinned":true})", 404, "Workspace not found"},
        {"POST", "/api/v1/clients/c4/workspaces/0/open-canvas", R"({"user_email":"a@b.c"})", 400,
         "canvas_id is mandatory"},
        {"PATCH", "/api/v1/clients/c4/video-outputs/x", R"({"suspended":true})", 400, "Output id is not integer"},
        {"PATCH", "/api/v1/clients/c4/video-outputs/5", R"({"suspended":true})", 400,
         "Can't find client-state connection for the acting user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const auto response = asAdmin(c.method, c.target, c.body);
        EXPECT_EQ(c.status, response.status) << response.body.constData();
        EXPECT_TRUE(response.body.contains(c.text)) << response.body.constData();
    }
}

// A workspace whose size the client has told is listed, read alone, and changed through the sync server.
TEST_F(ClientStateDocumentsTest, AKnownWorkspaceIsListedReadAndChanged)
{
    asAdmin("GET", "/api/v1/clients");
    publish("client-state-5", QStringLiteral("c5:1:1:rw:Wall:0"), 2, true);
    ASSERT_TRUE(listed(QStringLiteral("c5")));
    const auto list = asAdmin("GET", "/api/v1/clients/c5/workspaces");
    ASSERT_EQ(1, jsonArray(list).size()) << list.body.constData();
    const QJsonObject workspace = jsonArray(list)[0].toObject();
    EXPECT_EQ(2, workspace.value("index").toInt());
    EXPECT_EQ((QJsonObject{{"width", 1920}, {"height", 1080}}), workspace.value("size").toObject());
    EXPECT_EQ(workspace, jsonObject(asAdmin("GET", "/api/v1/clients/c5/workspaces/2")));
    // Nothing to change: answered at once with the workspace as it is.
    const auto same = asAdmin("PATCH", "/api/v1/clients/c5/workspaces/2", R"({"workspace_name":"Wall"})");
    EXPECT_EQ(200, same.status) << same.body.constData();
    EXPECT_EQ(workspace, jsonObject(same));

    const auto changed = asAdmin("PATCH", "/api/v1/clients/c5/workspaces/2",
                                 R"({"workspace_name":"Renamed","pinned":true,"info_panel_visible":true})");
    ASSERT_EQ(200, changed.status) << changed.body.constData();
    EXPECT_EQ("Renamed", jsonObject(changed).value("workspace_name").toString()) << changed.body.constData();
    EXPECT_TRUE(jsonObject(changed).value("pinned").toBool()) << changed.body.constData();
    EXPECT_TRUE(jsonObject(changed).value("info_panel_visible").toBool()) << changed.body.constData();

    // The requested rectangle's corner lands on the workspace's origin and its width fills the workspace.
    const auto viewed = asAdmin("PATCH", "/api/v1/clients/c5/workspaces/2",
                                R"({"view_rectangle":{"x":10,"y":20,"width":2000,"height":1000}})");
    ASSERT_EQ(200, viewed.status) << viewed.body.constData();
    const QJsonObject view = jsonObject(viewed).value("view_rectangle").toObject();
    EXPECT_NEAR(10, view.value("x").toDouble(), 1e-3) << viewed.body.constData();
    EXPECT_NEAR(20, view.value("y").toDouble(), 1e-3) << viewed.body.constData();
    EXPECT_NEAR(2000, view.value("width").toDouble(), 1e-2) << viewed.body.constData();
    const auto none = asAdmin("PATCH", "/api/v1/clients/c5/workspaces/2",
                              R"({"view_rectangle":{"x":0,"y":0,"width":-1,"height":-1}})");
    EXPECT_EQ(400, none.status) << none.body.constData();

    const auto open = asAdmin("POST", "/api/v1/clients/c5/workspaces/2/open-canvas",
                              R"({"user_email":"a@b.c","canvas_id":"cv-1","server_id":"srv"})");
    EXPECT_EQ(200, open.status) << open.body.constData();
    // A colon in a field makes a command the server refuses.
    const auto colon = asAdmin("POST", "/api/v1/clients/c5/workspaces/2/open-canvas", R"({"canvas_id":"cv:1"})");
    EXPECT_EQ(500, colon.status) << colon.body.constData();
}

// A stream of one workspace gets the workspace again after each change and its deletion object when
// the client goes offline; a list stream beside it gets the same changes as one-element arrays.
TEST_F(ClientStateDocumentsTest, WorkspaceStreamsFollowChanges)
{
    asAdmin("GET", "/api/v1/clients");
    const auto document = publish("client-state-6", QStringLiteral("c6:1:1:rw:Wall:0"), 4, true);
    ASSERT_TRUE(listed(QStringLiteral("c6")));
    auto one = openStream(server->admin().token, "/api/v1/clients/c6/workspaces/4?subscribe=true");
    auto list = openStream(server->admin().token, "/api/v1/clients/c6/workspaces?subscribe=true");
    ASSERT_TRUE(TestSupport::waitFor([&] { return server->calloway().registry().subscribers().size() == 2; }));
    ASSERT_EQ(200, asAdmin("PATCH", "/api/v1/clients/c6/workspaces/4", R"({"workspace_name":"First"})").status);
    ASSERT_EQ(200, asAdmin("PATCH", "/api/v1/clients/c6/workspaces/4", R"({"workspace_name":"Second"})").status);
    document->changeDocumentState(Korrin::Archived, Korrin::NoStateChangeFlags);
    ASSERT_TRUE(TestSupport::waitFor([&] { return one.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    ASSERT_TRUE(TestSupport::waitFor([&] { return list.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));

    const auto oneBody = one.get().body;
    std::vector<QString> names;
    for (const QJsonValue& text : streamTexts(oneBody)) {
        const QJsonObject object = text.toObject();
        names.push_back(object.value("state").toString() == "deleted" ? "deleted"
                                                                       : object.value("workspace_name").toString());
    }
    EXPECT_EQ((std::vector<QString>{"Wall", "First", "Second", "deleted"}), names) << oneBody.constData();

    const auto listBody = list.get().body;
    std::vector<QString> listed;
    for (const QJsonValue& text : streamTexts(listBody)) {
        for (const QJsonValue& entry : text.toArray()) {
            const QJsonObject object = entry.toObject();
            listed.push_back(object.value("state").toString() == "deleted"
                                 ? "deleted"
                                 : object.value("workspace_name").toString());
        }
    }
    EXPECT_EQ((std::vector<QString>{"Wall", "First", "Second", "deleted"}), listed) << listBody.constData();
}

namespace {

// A model built straight on a connection of its own, so that the test acts between the model's construction
// and the moment the documents it found then are held: nothing moves on the connection before the test
// returns to the event loop.
class ClientStateReadinessTest : public ClientStateDocumentsTest {
protected:
    std::shared_ptr<Calloway::ConnectionOwner> ownConnection()
    {
        const QString token = server->admin().token;
        const Korrin::UserAndToken identity = server->await(server->server().authHandler()->validateToken(token));
        return server->await(server->calloway().connectionManager().connect(
            Korrin::PlainUserToken{identity.token, token}, QByteArrayLiteral("127.0.0.7")));
    }

    static bool knows(const Calloway::ConnectionOwner& owner, const QByteArray& documentId)
    {
        return owner.connection()->documents()->findDocumentInfoById(documentId) != nullptr;
    }

    std::shared_ptr<Calloway::ClientStateModel> model(const std::shared_ptr<Calloway::ConnectionOwner>& owner)
    {
        return std::make_shared<Calloway::ClientStateModel>(server->calloway(), owner, server->admin().user,
                                                            QStringLiteral("c7"));
    }
};

} // namespace

// A second document of the client that arrives, and is held, while the first is still being subscribed is
// followed once the model is ready: archiving it lets its workspace go.
TEST_F(ClientStateReadinessTest, ADocumentAddedBeforeTheModelIsReadyIsFollowed)
{
    publish("client-state-7a", QStringLiteral("c7:1:1:rw:Wall:0"), 1);
    const auto owner = ownConnection();
    ASSERT_TRUE(TestSupport::waitFor([&] { return knows(*owner, "client-state-7a"); }));

    // The second document's subscription is asked before the model asks for the first, so that it is held
    // first; the connection lists the document only after the model has been built.
    const auto second = publish("client-state-7b", QStringLiteral("c7:1:1:rw:Desk:0"), 2);
    auto info = std::make_shared<Korrin::DocumentInfo>();
    info->setDocumentId("client-state-7b");
    info->setDocumentType("client-state");
    auto subscribed = owner->connection()->subscribeDocument(info, QString(), Korrin::MainPassword, true);
    const auto clientState = model(owner);
    ASSERT_FALSE(knows(*owner, "client-state-7b"));

    ASSERT_TRUE(TestSupport::waitFor([&] { return clientState->getWorkspaces().size() == 2; }));
    second->changeDocumentState(Korrin::Archived, Korrin::NoStateChangeFlags);
    ASSERT_TRUE(TestSupport::waitFor([&] { return clientState->getWorkspaces().size() == 1; }));
    EXPECT_EQ(1, clientState->getWorkspaces()[0]->workspaceIndex.value());
    EXPECT_FALSE(clientState->hasBeenArchived());
    EXPECT_TRUE(subscribed.isReady());
}

// A document removed while the model is still subscribing it is not held afterwards: the model, left
// without documents, reports itself archived.
TEST_F(ClientStateReadinessTest, ADocumentRemovedBeforeTheModelIsReadyIsForgotten)
{
    publish("client-state-7c", QStringLiteral("c7:1:1:rw:Wall:0"), 1);
    const auto owner = ownConnection();
    ASSERT_TRUE(TestSupport::waitFor([&] { return knows(*owner, "client-state-7c"); }));
    const auto clientState = model(owner);
    Ferrow::BinaryData removed;
    removed.writeString(QByteArrayLiteral("client-state-7c"));
    owner->connection()->documents()->eventSend("document-removed", removed);

    ASSERT_TRUE(TestSupport::waitFor([&] { return clientState->hasBeenArchived(); }));
    EXPECT_TRUE(clientState->getWorkspaces().empty());
    EXPECT_FALSE(clientState->getROClientState());
}

} // namespace CallowayServerModelsTest

namespace CallowayServerModelsTest {

// A workspace the client deletes while it stays online: the list stream gets its deletion object in an
// array, the stream of that workspace gets the object alone and then ends ("Workspace not found").
TEST_F(ClientStateDocumentsTest, ADeletedWorkspaceIsReportedAndEndsItsOwnStream)
{
    asAdmin("GET", "/api/v1/clients");
    const auto document = publish("client-state-8", QStringLiteral("c8:1:1:rw:Wall:0"), 2, true);
    ASSERT_TRUE(listed(QStringLiteral("c8")));
    auto one = openStream(server->admin().token, "/api/v1/clients/c8/workspaces/2?subscribe=true");
    auto list = openStream(server->admin().token, "/api/v1/clients/c8/workspaces?subscribe=true");
    ASSERT_TRUE(TestSupport::waitFor([&] { return server->calloway().registry().subscribers().size() == 2; }));

    const std::shared_ptr<Korrin::ServerNode> workspace = document->rootNode()->childNode("ws-client-state-8");
    ASSERT_TRUE(workspace);
    document->runOnBehalfOf(nullptr, [&] {
        document->rootNode()->removeChildNode(workspace->name);
        document->nodeDeleted(workspace);
    });
    ASSERT_TRUE(TestSupport::waitFor([&] { return one.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto oneBody = one.get().body;
    const auto oneTexts = streamTexts(oneBody);
    ASSERT_EQ(2u, oneTexts.size()) << oneBody.constData();
    EXPECT_EQ("Wall", oneTexts[0].toObject().value("workspace_name").toString()) << oneBody.constData();
    EXPECT_EQ((QJsonObject{{"index", 2}, {"state", "deleted"}}), oneTexts[1].toObject()) << oneBody.constData();

    // The client is still online, without the workspace.
    EXPECT_TRUE(jsonArray(asAdmin("GET", "/api/v1/clients/c8/workspaces")).isEmpty());
    const auto gone = asAdmin("GET", "/api/v1/clients/c8/workspaces/2");
    EXPECT_EQ(404, gone.status) << gone.body.constData();
    EXPECT_TRUE(gone.body.contains("Workspace not found")) << gone.body.constData();
    ASSERT_TRUE(TestSupport::waitFor([&] { return server->calloway().registry().subscribers().size() == 1; }));

    document->changeDocumentState(Korrin::Archived, Korrin::NoStateChangeFlags);
    ASSERT_TRUE(TestSupport::waitFor([&] { return list.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto listBody = list.get().body;
    const auto listTexts = streamTexts(listBody);
    // The archiving that ended it had no workspace left to report.
    ASSERT_EQ(3u, listTexts.size()) << listBody.constData();
    EXPECT_EQ(1, listTexts[0].toArray().size()) << listBody.constData();
    EXPECT_EQ((QJsonArray{QJsonObject{{"index", 2}, {"state", "deleted"}}}), listTexts[1].toArray())
        << listBody.constData();
    EXPECT_EQ(QJsonArray(), listTexts[2].toArray()) << listBody.constData();
}

// The video outputs and inputs are read, never streamed: a subscription is answered at once with the
// not-implemented status, which the front end gives as 500.
TEST_F(ClientStateDocumentsTest, VideoListAndElementSubscriptionsAreNotImplemented)
{
    asAdmin("GET", "/api/v1/clients");
    publish("client-state-9", QStringLiteral("c9:1:1:rw:Wall:0"), 0);
    ASSERT_TRUE(listed(QStringLiteral("c9")));
    for (const char* target : {"/api/v1/clients/c9/video-outputs?subscribe=true",
                               "/api/v1/clients/c9/video-inputs?subscribe=true",
                               "/api/v1/clients/c9/video-outputs/0?subscribe=true"}) {
        SCOPED_TRACE(target);
        const auto response = asAdmin("GET", target);
        EXPECT_EQ(500, response.status) << response.body.constData();
        EXPECT_EQ((QJsonObject{{"msg", "Not implemented"}}), jsonObject(response)) << response.body.constData();
    }
    EXPECT_TRUE(server->calloway().registry().subscribers().empty());
    EXPECT_EQ(200, asAdmin("GET", "/api/v1/clients/c9/video-outputs").status);
}

} // namespace CallowayServerModelsTest
