/*
 * Runs a real server over a temporary folder and connects real clients to it through in-process
 * transports, so that tests can change the server index on one side and look at a client's replica
 * on the other. Edits to existing index nodes go through IndexServer::change, which runs them on
 * the index document as one unit. IndexClient moves only when it is pumped: its waits call the
 * connection manager's update before each check. A test starts the server, creates an account,
 * builds a client with its token and calls subscribe before it reads index() or document().
 */
#include "support/serverindex/IndexServerFixture.h"

#include "support/MainThreadDrain.h"
#include "support/WaitFor.h"
#include "support/server/JsonStoreServer.h"

#include "quillon/elements/AssetFile.h"
#include "quillon/serverindex/ServerIndex.h"

#include "accounts/ActingUser.h"
#include "accounts/PermissionManager.h"
#include "accounts/UserManager.h"
#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"

#include "tolvik/TransportManagerThreadToThread.h"
#include "varnet/MainThread.h"

#include <QCoreApplication>
#include <QEvent>

namespace IndexTest {

namespace {

// Waits until the future is ready and then moves the result out, so the future passed in is used
// up.
template <typename T>
T await(Futures::Future<T>&& future)
{
    TestSupport::waitFor([&] { return future.isReady(); });
    return std::move(future).get();
}

const QString kPassword = QStringLiteral("correct horse battery");

} // namespace

IndexServer::IndexServer()
{
    // The store lives in m_root, which is declared before m_server and therefore removed after the
    // server object is released.
    m_server = TestSupport::JsonStoreServer::create(m_root.path());
    // A failed start leaves m_adminId at 0 and m_started false, so a test has to check started()
    // before it uses the rest.
    if (!m_server->start())
        return;
    // This administrator is the one addCanvas acts as when it files a canvas.
    m_adminId = createUser(QStringLiteral("Index Admin"), true).id;
    m_started = m_adminId > 0;
}

IndexServer::~IndexServer()
{
    // The server stops here, while the temporary folder still exists; the members are destroyed
    // only after this body.
    if (m_server)
        m_server->stop();
}

Account IndexServer::createUser(const QString& name, bool admin)
{
    // The counter rises before it is used, so the constructor's administrator is user1 and the
    // first account of a test is user2. Two accounts may share a display name and still have
    // different e-mails.
    const QString email = QStringLiteral("user%1@example.org").arg(++m_nextUser);
    return TestSupport::TestAccount::create(*m_server, name, email, kPassword, admin);
}

int IndexServer::createGroup(const QString& name)
{
    Korrin::GroupFields fields;
    fields.name = name;
    return await(m_server->userManager()->createGroup(fields)).id;
}

void IndexServer::addToGroup(int userId, int groupId)
{
    // Waits for the result, so the membership request has been answered when a test goes on to
    // check permissions.
    await(m_server->userManager()->addUserToGroup(userId, groupId));
}

std::shared_ptr<Korrin::ServerNode> IndexServer::root() const
{
    return m_server->serverIndex()->rootFolder();
}

std::shared_ptr<Korrin::ServerNode> IndexServer::homeFolder(int userId) const
{
    return m_server->serverIndex()->homeFolder(userId);
}

std::shared_ptr<Korrin::ServerNode> IndexServer::addFolder(const std::shared_ptr<Korrin::ServerNode>& parent,
                                                           const QByteArray& name, const QString& folderName, int owner)
{
    // The folder gets its name and owner attributes before it joins the tree, so it is added
    // complete and in one change.
    const std::shared_ptr<Korrin::ServerNode> folder = makeFolder(name, folderName, owner);
    change([&] { parent->addChildNode(folder, true); });
    return folder;
}

std::shared_ptr<Korrin::ServerNode> IndexServer::makeFolder(const QByteArray& name, const QString& folderName, int owner)
{
    const std::shared_ptr<Korrin::ServerDocument> index = m_server->serverIndex()->document();
    // The node and its attributes are created for the index document, so the result can only be
    // hung into this server's index.
    auto folder = std::make_shared<Korrin::ServerNode>(index.get());
    folder->guid = Korrin::generateUuid();
    folder->name = name;
    folder->type = "server_index_folder";
    folder->addChildAttribute(Korrin::ServerAttributeSimple::createT<QString>(index.get(), "folder-name", folderName), false);
    // With owner 0 the attribute is left out altogether; it is not stored as 0.
    if (owner)
        folder->addChildAttribute(Korrin::ServerAttributeSimple::createT<int>(index.get(), "owner", owner), false);
    return folder;
}

std::shared_ptr<Korrin::ServerNode> IndexServer::addCanvas(const std::shared_ptr<Korrin::ServerNode>& folder,
                                                           const QString& name, bool listed,
                                                           const TestSupport::JsonStoreServer::Fill& fill)
{
    const auto canvas = TestSupport::JsonStoreServer::storeDocument(
        *m_server, "qv-brevia", name, [&fill](Korrin::ServerDocument& document, Korrin::ServerNode& root) {
            // The type is set before fill runs, so fill sees a root of type "node" and may still
            // replace it.
            root.type = "node";
            if (fill)
                fill(document, root);
        });
    // Filing needs an acting user, so the administrator is looked up by id. Permission checks are
    // skipped as well, so the grants a test has put on the folder do not decide whether the canvas
    // can be filed.
    Korrin::ActingUser admin;
    admin.user = await(m_server->userManager()->findUserById(m_adminId));
    const auto filed = m_server->serverIndex()->createCanvasDocument(
        canvas, admin, folder->guid,
        Korrin::ServerIndex::CreateFlags(Korrin::ServerIndex::CreateFlag::SkipPermissionCheck));
    // Null tells the caller that the index did not take the canvas, and nothing is sent to the
    // clients then.
    if (!filed.hasValue())
        return nullptr;
    // Comes after the filing, so the index entry exists before any client hears of the canvas.
    // With listed false a test can do this step later through list().
    if (listed)
        m_server->documents()->distributeDocumentInfo(canvas);
    return filed.value();
}

void IndexServer::list(const Korrin::ServerNode& entry)
{
    // Takes the canvas id from the entry and looks the document up by it, so the entry must be one
    // that addCanvas returned or another with a "canvas-id".
    m_server->documents()->distributeDocumentInfo(m_server->documents()->findDocumentById(canvasIdOf(entry)));
}

QByteArray IndexServer::canvasIdOf(const Korrin::ServerNode& entry)
{
    // An entry without the attribute, such as a folder from makeFolder, gives an empty id.
    return entry.stringAttribute("canvas-id").value_or(QString()).toUtf8();
}

void IndexServer::grantUser(const std::shared_ptr<Korrin::ServerNode>& node, int userId, Korrin::Permission level)
{
    change([&] { m_server->permissionManager()->setUserPermissionOverride(userId, node, level); });
}

void IndexServer::grantGroup(const std::shared_ptr<Korrin::ServerNode>& node, int groupId, Korrin::Permission level)
{
    change([&] { m_server->permissionManager()->setGroupPermissionOverride(groupId, node, level); });
}

void IndexServer::setLink(const std::shared_ptr<Korrin::ServerNode>& node, const QString& text)
{
    change([&] { node->setAttributeValue<QString>("link-permission", text); });
}

void IndexServer::setOwner(const std::shared_ptr<Korrin::ServerNode>& node, int userId)
{
    change([&] { m_server->permissionManager()->setOwner(userId, node); });
}

void IndexServer::move(const std::shared_ptr<Korrin::ServerNode>& node, const std::shared_ptr<Korrin::ServerNode>& newParent)
{
    change([&] { node->changeParentNode(newParent); });
}

void IndexServer::remove(const std::shared_ptr<Korrin::ServerNode>& node)
{
    // The parent is fetched before the change, because the node is taken out of it there. The node
    // must have a parent, so the root cannot be removed this way.
    const std::shared_ptr<Korrin::ServerNode> parent = node->parent();
    // Taking the node out of its parent and reporting the deletion to the document belong to one
    // change, so subscribers do not see one without the other.
    change([&] {
        parent->removeChildNode(node->name);
        m_server->serverIndex()->document()->nodeDeleted(node);
    });
}

void IndexServer::change(const std::function<void()>& change)
{
    // The null argument means that no client is named as the source of the change.
    m_server->serverIndex()->document()->runOnBehalfOf(nullptr, change);
}

IndexClient::IndexClient(IndexServer& server, const QString& token)
    : m_server(server)
    , m_manager(std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{}))
    , m_clientEnd(Tolvik::TransportManagerThreadToThread::create(QStringLiteral("index-client")))
    , m_serverEnd(Tolvik::TransportManagerThreadToThread::create(QStringLiteral("index-server")))
{
    // The factory and the asset type are registered before the connection opens, so they are in
    // place when the index arrives. The factory is what makes the root a Quillon::ServerIndex, the
    // class index() casts to.
    m_manager->setElementFactory(Quillon::ServerIndex::documentType(), Quillon::ServerIndex::elementFactory());
    Quillon::AssetFile::registerType(m_manager->typeRegistry());
    // The two ends are joined and the server has its end before openConnection runs, so the
    // client's first messages have somewhere to go.
    m_clientEnd->setPeer(m_serverEnd);
    server.server().connectTransport(m_serverEnd);
    m_connection = m_manager->openConnection(m_clientEnd, false, false, token);
}

IndexClient::~IndexClient()
{
    // Goes from the inside out: the document, then its connection, then the manager. Either
    // pointer may be null when subscribe was not called or failed.
    if (m_document)
        m_document->close();
    m_document.reset();
    if (m_connection)
        m_connection->close();
    m_connection.reset();
    m_manager.reset();
    // Runs what the closing left on the main thread while m_driver still exists, since that member
    // is destroyed last.
    TestSupport::drainMainThread();
}

bool IndexClient::pump(const std::function<bool()>& done)
{
    // Updates the manager before each check, so done sees the newest state. False means the time
    // ran out.
    return TestSupport::waitFor([&] {
        m_manager->update();
        return done();
    });
}

void IndexClient::settle()
{
    // Something that must not happen gives no condition to wait for, so this runs a fixed 20
    // rounds and leaves the check to the caller.
    for (int round = 0; round < 20; ++round) {
        m_manager->update();
        Varnet::mainThread()->run(0.005, 0.005);
        QCoreApplication::processEvents();
    }
}

bool IndexClient::subscribe()
{
    // Each step needs the one before it: a connected state, then the document list, then the
    // subscription. The first that fails or times out ends the attempt with false.
    if (!pump([this] { return m_connection->state() == Korrin::Connected; }))
        return false;
    auto listed = m_connection->requestListOfAllDocumentsFromServer();
    if (!pump([&] { return listed.isReady(); }) || !listed.hasValue())
        return false;
    auto info = std::make_shared<Korrin::DocumentInfo>();
    info->setDocumentType(Quillon::ServerIndex::documentType());
    // The id is read straight from the server object in the same process, so the index need not be
    // searched for in the list received above.
    info->setDocumentId(m_server.server().serverIndex()->document()->id());
    auto future = m_connection->subscribeDocument(info);
    if (!pump([&] { return future.isReady(); }) || !future.hasValue())
        return false;
    m_document = future.value();
    // A complete document is not enough: index() must also find a root of the right class, so a
    // missing element factory shows up here as a timeout.
    return m_document && pump([this] { return m_document->isComplete() && index(); });
}

Quillon::ServerIndex* IndexClient::index() const
{
    // Null until subscribe has stored the document, and also when the root is of another class.
    return m_document ? dynamic_cast<Quillon::ServerIndex*>(m_document->documentRoot()) : nullptr;
}

} // namespace IndexTest
