/*
 * Runs a real server on a temporary folder and connects real clients to it inside the test
 * process. The public server constructors all lead to one that makes and starts the server, stores
 * the canvas, creates the account and files the canvas; started() tells whether that went through.
 * A client takes its token from the server at construction and must subscribe before it can
 * commit. Its waits go through pump, which is where the connection manager's update is called.
 */
#include "CanvasServerFixture.h"

#include "support/MainThreadDrain.h"
#include "support/WaitFor.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/TestAccount.h"

#include "quillon/elements/AssetFile.h"

#include "client/ClientToServerConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "accounts/ActingUser.h"
#include "accounts/UserManager.h"
#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"
#include "documents/json/JSONStorageDocument.h"

#include "varnet/MainThread.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

namespace CanvasTest {

namespace {

template <typename T>
T await(Futures::Future<T>&& future)
{
    TestSupport::waitFor([&] { return future.isReady(); });
    return std::move(future).get();
}

const QString kTesterEmail = QStringLiteral("tester@example.org");
const QString kTesterPassword = QStringLiteral("correct horse");

} // namespace

CanvasServer::CanvasServer(const Ferrow::VersionString& version, const QByteArray& rootType)
    : CanvasServer(
          [version](const QString& root) {
              // version is captured by value, since m_make keeps this lambda and restart() calls
              // it again after the constructor's arguments are gone. An empty version leaves the
              // server's own in place.
              auto server = TestSupport::JsonStoreServer::create(root);
              if (!version.str().isEmpty())
                  server->overrideServerVersion(version);
              return server;
          },
          [rootType](Korrin::ServerDocument&, Korrin::ServerNode& root) { root.type = rootType; })
{
}

CanvasServer::CanvasServer(const Fill& fill)
    : CanvasServer([](const QString& root) { return TestSupport::JsonStoreServer::create(root); }, fill)
{
}

CanvasServer::CanvasServer(const QByteArray& rootType, MakeServer make)
    : CanvasServer(std::move(make), [rootType](Korrin::ServerDocument&, Korrin::ServerNode& root) { root.type = rootType; })
{
}

CanvasServer::CanvasServer(MakeServer make, const Fill& fill) : m_make(std::move(make))
{
    m_server = m_make(m_root.path());
    // Returning here leaves m_started false and the canvas id and token empty, so started() has to
    // be checked before a client is made.
    if (!m_server->start())
        return;
    m_canvas = TestSupport::JsonStoreServer::storeDocument(
        *m_server, kCanvasType, QStringLiteral("canvas"), [&fill](Korrin::ServerDocument& document, Korrin::ServerNode& root) {
            // At the current version of canvases, as the server creates them, so that no restart migrates it.
            document.setVersion(Korrin::JSONStorageDocument::currentJSONVersion(kCanvasType));
            if (fill)
                fill(document, root);
        });
    // Kept apart from m_canvas, which stopServer() releases and restart() does not fetch again.
    m_canvasId = m_canvas->id();
    // The clients log in as an administrator, who may open every canvas.
    const TestSupport::TestAccount tester = TestSupport::TestAccount::create(
        *m_server, QStringLiteral("Canvas Tester"), kTesterEmail, kTesterPassword, true);
    m_token = tester.token;
    Korrin::ActingUser admin;
    admin.user = await(m_server->userManager()->findUserById(tester.id));
    // Canvases are reached through the server index, which also holds their rights.
    const auto filed = m_server->serverIndex()->createCanvasDocument(
        m_canvas, admin, QByteArray(), Korrin::ServerIndex::CreateFlags(Korrin::ServerIndex::CreateFlag::SkipPermissionCheck));
    m_started = filed.hasValue() && !m_token.isEmpty();
}

bool CanvasServer::login()
{
    m_token = TestSupport::TestAccount::login(*m_server, kTesterEmail, kTesterPassword);
    return !m_token.isEmpty();
}

CanvasServer::~CanvasServer()
{
    stopServer();
}

// Lets go of the document before the server is stopped. Both pointers are null afterwards, so a
// second call does nothing.
void CanvasServer::stopServer()
{
    m_canvas.reset();
    if (m_server)
        m_server->stop();
    m_server.reset();
}

bool CanvasServer::restart()
{
    stopServer();
    m_server = m_make(m_root.path());
    m_started = m_server->start() && login();
    return m_started;
}

CanvasClient::CanvasClient(CanvasServer& server, std::shared_ptr<Korrin::AssetStorage> assets)
    : m_server(server)
    , m_manager(std::make_shared<Korrin::ConnectionManager>(std::move(assets), QMap<QByteArray, unsigned int>{}))
    , m_clientEnd(Tolvik::TransportManagerThreadToThread::create(QStringLiteral("canvas-client")))
    , m_serverEnd(Tolvik::TransportManagerThreadToThread::create(QStringLiteral("canvas-server")))
{
    m_manager->setElementFactory(kCanvasType, factory);
    Quillon::AssetFile::registerType(m_manager->typeRegistry());
    m_clientEnd->setPeer(m_serverEnd);
    server.server().connectTransport(m_serverEnd);
    m_connection = m_manager->openConnection(m_clientEnd, false, false, server.token());
}

CanvasClient::~CanvasClient()
{
    // Teardown runs from the replica outwards: document, connection, manager. The final drain
    // comes while m_driver, the member destroyed last, is still alive.
    m_document.reset();
    if (m_connection)
        m_connection->close();
    m_connection.reset();
    m_manager.reset();
    TestSupport::drainMainThread();
}

bool CanvasClient::pump(const std::function<bool()>& done)
{
    // update() runs before each check of done, so done sees the state after the latest client
    // work. False means the wait ran out.
    return TestSupport::waitFor([&] {
        m_manager->update();
        return done();
    });
}

bool CanvasClient::subscribe()
{
    return subscribe(kCanvasType, m_server.canvasId());
}

bool CanvasClient::subscribe(const QByteArray& documentType, const QByteArray& documentId)
{
    if (!pump([this] { return m_connection->state() == Korrin::Connected; }))
        return false;
    auto info = std::make_shared<Korrin::DocumentInfo>();
    info->setDocumentType(documentType);
    info->setDocumentId(documentId);
    auto future = m_connection->subscribeDocument(info);
    if (!pump([&] { return future.isReady(); }) || !future.hasValue())
        return false;
    m_document = future.value();
    // Having a document is only a start: its content may arrive later, so this also waits for
    // completeness and a root.
    return m_document && pump([this] { return m_document->isComplete() && m_document->documentRoot(); });
}

// Needs an earlier successful subscribe(), which sets m_document. change must finish its edits
// before it returns, because the transaction is committed right after. A refusal by the server and
// a wait that runs out both give false.
bool CanvasClient::commit(const std::function<void()>& change)
{
    Korrin::DocumentConnectionInternal& replica = *m_document->internal();
    const uint64_t id = replica.beginTransaction();
    change();
    auto committed = replica.commitTransaction(id);
    return pump([&] { return committed.isReady(); }) && committed.hasValue();
}

} // namespace CanvasTest
