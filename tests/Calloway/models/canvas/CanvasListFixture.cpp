/*
 * Starts a fresh server for each test and gives the tests two ways to act on it: HTTP requests as
 * a client, and direct edits of the server index. The edits run through the index document's
 * runOnBehalfOf or the server's own calls, and the REST back end learns of them afterwards, so
 * listWhen and subscriptions poll until it has caught up. Streams are opened with subscribe, ended
 * by a logout or by the removal of their canvas, and collected with finish, after which texts
 * splits the body into JSON values.
 */
#include "CanvasListFixture.h"

#include "Calloway/gateway/Calloway.h"
#include "Calloway/models/CanvasModels.h"
#include "Calloway/models/ServerLevelModels.h"
#include "Calloway/registry/ModelFactories.h"
#include "Calloway/registry/ModelRegistry.h"

#include "accounts/ActingUser.h"
#include "accounts/AuthHandler.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "support/WaitFor.h"
#include "support/server/JsonStoreServer.h"

#include <QJsonDocument>

namespace CanvasModelTest {

void CanvasListTest::SetUp()
{
    server.emplace(TestSupport::CallowayTestServer::Store::Postgres);
    // Returns from SetUp on failure, so no models are installed on a server that is not running. A
    // derived SetUp has to check HasFatalFailure itself.
    ASSERT_TRUE(server->started());
    Calloway::installServerLevelModels(server->calloway());
    Calloway::installCanvasModels(server->calloway());
}

void CanvasListTest::TearDown()
{
    server.reset();
}

QJsonArray CanvasListTest::listWhen(const std::function<bool(const QJsonArray&)>& done)
{
    QJsonArray list;
    TestSupport::waitFor([&] {
        const auto response = get("/api/v1/canvases");
        list = QJsonDocument::fromJson(response.body).array();
        // The status is tested first because an error body gives an empty array, which would
        // satisfy a condition such as "the canvas is gone".
        return response.status == 200 && done(list);
    });
    // After a timeout this is the last list read, whether or not it satisfies done; callers that
    // depend on the condition check the result.
    return list;
}

std::future<TestSupport::HttpTestResponse> CanvasListTest::subscribe(const QString& token, const std::string& target)
{
    // Port and token are copied into the task, so the other thread does not touch the fixture
    // while the test goes on using it.
    const uint16_t port = server->port();
    return std::async(std::launch::async, [port, target, token = token.toStdString()] {
        TestSupport::HttpTestClient http(port, 30000);
        return http.get(target, {{"Private-Token", token}});
    });
}

TestSupport::HttpTestResponse CanvasListTest::finish(std::future<TestSupport::HttpTestResponse>& stream)
{
    // A zero wait only asks whether the answer is there. Calling get() straight away would block
    // the main thread while the stream is still open.
    const bool ended = TestSupport::waitFor(
        [&] { return stream.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // get() empties the future, so each stream can be finished only once.
    return ended ? stream.get() : TestSupport::HttpTestResponse();
}

bool CanvasListTest::subscriptions(size_t count)
{
    // The count has to match exactly, so a test passes the total of its open streams, or 0 to see
    // that they are gone.
    return TestSupport::waitFor([&] { return server->calloway().registry().subscribers().size() == count; });
}

void CanvasListTest::logout(const TestSupport::CallowayTestServer::Account& account)
{
    Korrin::ActingUser acting;
    acting.user = account.user;
    server->await(server->server().authHandler()->logout(account.token, acting));
}

std::shared_ptr<Korrin::ServerNode> CanvasListTest::root()
{
    return server->server().serverIndex()->rootFolder();
}

std::shared_ptr<Korrin::ServerNode> CanvasListTest::home()
{
    return server->server().serverIndex()->homeFolder(server->admin().user.id);
}

std::shared_ptr<Korrin::ServerNode> CanvasListTest::addFolder(const std::shared_ptr<Korrin::ServerNode>& parent,
                                                              const QByteArray& name, const QString& title)
{
    const auto index = server->server().serverIndex()->document();
    auto folder = std::make_shared<Korrin::ServerNode>(index.get());
    folder->guid = Korrin::generateUuid();
    // The node name is what requests and records use as folder_id; the title goes into a separate
    // attribute.
    folder->name = name;
    folder->type = "server_index_folder";
    // Set before the node joins its parent, so the folder does not stand in the tree without a
    // title.
    folder->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(index.get(), "folder-name", title), false);
    index->runOnBehalfOf(nullptr, [&] { parent->addChildNode(folder, true); });
    return folder;
}

// Works in two steps, storing a document and then filing it in the index under the folder's guid.
// The result is the index entry, not the document, and is null when filing fails.
std::shared_ptr<Korrin::ServerNode> CanvasListTest::addCanvas(const std::shared_ptr<Korrin::ServerNode>& folder,
                                                              const QString& name)
{
    const auto canvas = TestSupport::JsonStoreServer::storeDocument(
        server->server(), "qv-brevia", name,
        [](Korrin::ServerDocument&, Korrin::ServerNode& canvasRoot) { canvasRoot.type = "node"; });
    Korrin::ActingUser admin;
    admin.user = server->admin().user;
    const auto filed = server->server().serverIndex()->createCanvasDocument(
        canvas, admin, folder->guid, Korrin::ServerIndex::CreateFlags(Korrin::ServerIndex::CreateFlag::SkipPermissionCheck));
    if (!filed.hasValue())
        return nullptr;
    // Reached only once the canvas has its index entry.
    server->server().documents()->distributeDocumentInfo(canvas);
    return filed.value();
}

void CanvasListTest::move(const std::shared_ptr<Korrin::ServerNode>& node,
                          const std::shared_ptr<Korrin::ServerNode>& parent)
{
    server->server().serverIndex()->document()->runOnBehalfOf(nullptr, [&] { node->changeParentNode(parent); });
}

void CanvasListTest::remove(const std::shared_ptr<Korrin::ServerNode>& node)
{
    const auto index = server->server().serverIndex()->document();
    // Fetched while the node is still attached, as the removal below takes it out of the parent.
    const std::shared_ptr<Korrin::ServerNode> parent = node->parent();
    index->runOnBehalfOf(nullptr, [&] {
        parent->removeChildNode(node->name);
        index->nodeDeleted(node);
    });
}

void CanvasListTest::setLink(const std::shared_ptr<Korrin::ServerNode>& node, const QString& level)
{
    server->server().serverIndex()->document()->runOnBehalfOf(
        nullptr, [&] { node->setAttributeValue<QString>("link-permission", level); });
}

// An entry without the attribute gives an empty string.
QString CanvasListTest::canvasIdOf(const Korrin::ServerNode& entry)
{
    return entry.stringAttribute("canvas-id").value_or(QString());
}

std::vector<QJsonValue> CanvasListTest::texts(const TestSupport::HttpTestResponse& response)
{
    std::vector<QJsonValue> values;
    // Relies on each JSON text standing on one line. A body of "[1]", an empty line and "{}" gives
    // two values, because the empty line does not parse and is skipped.
    for (const QByteArray& line : response.body.split('\n')) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError)
            continue;
        // The array or object kind is kept, since tests tell list records from the closing status
        // text by it.
        values.push_back(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
    }
    return values;
}

} // namespace CanvasModelTest
