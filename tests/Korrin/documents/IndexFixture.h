#pragma once

#include "DocumentFixture.h"

#include "support/StubDocumentHost.h"
#include "support/TraceCapture.h"
#include "support/WaitFor.h"

#include "accounts/AccountHost.h"
#include "accounts/AttributeResourcePermissions.h"
#include "accounts/PermissionManager.h"
#include "accounts/User.h"
#include "accounts/UserFields.h"
#include "accounts/GroupFields.h"
#include "accounts/UserManager.h"
#include "accounts/ActingUser.h"
#include "core/MainThreadExecutor.h"
#include "core/Uuid.h"
#include "documents/ServerDocumentHost.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerIndex.h"
#include "documents/ServerIndexHost.h"
#include "ferrow/TemporaryDir.h"
#include "config/Settings.h"
#include "storage/sql/CoreMigrations.h"
#include "sql/SqliteConnection.h"

#include <QDir>

#include <memory>
#include <stdexcept>

namespace IndexTests {

// The server as the index, the registry and the account services see it: one main-thread executor
// driven by the test, the real registry with the installed definition files, a recording storage,
// and the real user and permission managers on a SQLite account database. Index look-ups the
// account services make go to the index under test.
class TestServer;

// The account services' view of the test server; index look-ups go to the index under test.
class TestAccountHost : public Korrin::AccountHost
{
public:
    explicit TestAccountHost(TestServer& server) : m_server(server) {}
    Korrin::Settings settings() const override { return {}; }
    Futures::Executor* mainThreadExecutor() const override;
    Korrin::AuditLog* auditLog() const override { return nullptr; }
    bool hasServerDocuments() const override { return true; }
    bool hasServerIndex() const override;
    bool hasHomeFolder(int userId) const override;
    void createHomeFolder(const Korrin::User& user) override;
    void renameHomeFolder(const Korrin::User& user) override;
    void deleteUserContent(int userId) override;
    std::shared_ptr<Korrin::PermissionNode> findIndexNode(const QByteArray& nodeId) const override;
    std::shared_ptr<Korrin::PermissionNode> findIndexNodeForCanvas(const QByteArray& canvasId) const override;

private:
    TestServer& m_server;
};

class TestServer : public Korrin::ServerIndexHost,
                   public TestSupport::StubDocumentHost,
                   public std::enable_shared_from_this<TestServer>
{
public:
    TestServer(Brisko::TypeRegistry& registry, std::shared_ptr<Korrin::DocumentStorage> storage)
        : m_registry(registry), m_storage(std::move(storage))
    {
    }
    ~TestServer() override { stopAccounts(); }

    // Called once the object is owned by a shared pointer.
    void start(bool withAccounts)
    {
        documents = std::make_shared<Korrin::ServerDocuments>(shared_from_this());
        QDir::addSearchPath(QStringLiteral("quadrelle"), QStringLiteral(BREVIA_DATA_DIR "/BreviaAssets"));
        if (!documents->loadDocumentTypes(QStringLiteral("quadrelle:server")))
            throw std::runtime_error("TestServer: the definition files did not load");
        if (!withAccounts)
            return;
        auto connection = std::make_shared<Korrin::SqliteConnection>(m_dir.path() + QStringLiteral("/users.db"));
        if (!connection->init(Korrin::SqlSettings(), {Korrin::coreServerMigrationsSqlite()}))
            throw std::runtime_error("TestServer: the SQLite account database did not start");
        m_connection = connection;
        users = std::make_unique<Korrin::UserManager>(accounts, m_connection.get());
        permissions = std::make_unique<Korrin::PermissionManager>(accounts, *users, m_connection.get());
        permissions->waitForLoad();
    }
    void stopAccounts()
    {
        permissions.reset();
        users.reset();
        if (m_connection)
            m_connection->stop();
        m_connection.reset();
    }

    // Drives the main-thread executor until the future is ready.
    template <typename T>
    T settle(Futures::Future<T> future)
    {
        if (!TestSupport::waitFor([&] {
                mainThread.run();
                return future.isReady();
            }))
            throw std::runtime_error("TestServer: a future did not complete");
        return std::move(future).get();
    }
    // Runs what the main thread has queued until nothing is left.
    void drain()
    {
        TestSupport::waitFor([&] { return mainThread.drain() == 0; });
    }

    // ServerIndexHost, and the documents' view of the executor, registry and storage
    Futures::Executor* mainThreadExecutor() const override { return &mainThread; }
    const Brisko::TypeRegistry& typeRegistry() const override { return m_registry; }
    std::shared_ptr<Korrin::ServerDocumentHost> documentHost() const override
    {
        return std::const_pointer_cast<TestServer>(shared_from_this());
    }
    std::shared_ptr<Korrin::DocumentStorage> documentStorage() const override { return m_storage; }
    std::shared_ptr<Korrin::ServerDocuments> serverDocuments() const override { return documents; }
    Korrin::UserManager* userManager() const override { return users.get(); }
    Korrin::PermissionManager* permissionManager() const override { return permissions.get(); }
    bool isInternalServer() const override { return internal; }
    bool hasAuthentication() const override { return !internal; }
    bool passwordProtectedCanvasesAllowed() const override { return passwordsAllowed; }
    Korrin::AssetMigration* assetMigration() const override { return nullptr; }

    mutable Korrin::MainThreadExecutor mainThread;
    TestAccountHost accounts{*this};
    std::shared_ptr<Korrin::ServerDocuments> documents;
    std::unique_ptr<Korrin::UserManager> users;
    std::unique_ptr<Korrin::PermissionManager> permissions;
    Korrin::ServerIndex* index = nullptr;
    bool internal = false;
    bool passwordsAllowed = true;

private:
    Brisko::TypeRegistry& m_registry;
    std::shared_ptr<Korrin::DocumentStorage> m_storage;
    Ferrow::TemporaryDir m_dir;
    std::shared_ptr<Korrin::SqlConnection> m_connection;
};

inline Futures::Executor* TestAccountHost::mainThreadExecutor() const
{
    return &m_server.mainThread;
}
inline bool TestAccountHost::hasServerIndex() const
{
    return m_server.index != nullptr;
}
inline bool TestAccountHost::hasHomeFolder(int userId) const
{
    return m_server.index && m_server.index->homeFolder(userId);
}
inline void TestAccountHost::createHomeFolder(const Korrin::User& user)
{
    if (m_server.index)
        m_server.index->createHomeFolder(user);
}
inline void TestAccountHost::renameHomeFolder(const Korrin::User& user)
{
    if (m_server.index)
        m_server.index->renameHomeFolder(user);
}
inline void TestAccountHost::deleteUserContent(int userId)
{
    if (m_server.index)
        m_server.index->deleteUserContent(userId);
}
inline std::shared_ptr<Korrin::PermissionNode> TestAccountHost::findIndexNode(const QByteArray& nodeId) const
{
    return m_server.index ? m_server.index->findNodeByGuid(nodeId) : nullptr;
}
inline std::shared_ptr<Korrin::PermissionNode> TestAccountHost::findIndexNodeForCanvas(const QByteArray& canvasId) const
{
    return m_server.index ? m_server.index->findNodeForCanvas(canvasId) : nullptr;
}

// A server with accounts and a freshly created, ready server index.
class IndexFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Korrin::AttributeResourcePermissions::registerType(registry);
        Korrin::ServerDocumentPassword::setHashComplexity(4);
        server = std::make_shared<TestServer>(registry, storage);
        server->start(withAccounts());
        index = Korrin::ServerIndex::create(server);
        server->index = index.get();
        server->drain();
    }
    void TearDown() override
    {
        server->drain();
        server->index = nullptr;
        index.reset();
        server->stopAccounts();
        Korrin::ServerDocumentPassword::setHashComplexity(12);
    }
    virtual bool withAccounts() const { return true; }

    Korrin::User createUser(const QString& name, const QString& email = {})
    {
        Korrin::UserFields fields;
        fields.fullName = name;
        fields.email = email.isEmpty() ? name.toLower() + QStringLiteral("@example.org") : email;
        Korrin::User user = server->settle(server->users->createUser(fields));
        server->drain();
        return user;
    }
    // A registered canvas document with that name, stored and without a tree.
    std::shared_ptr<Korrin::ServerDocument> addCanvas(const QString& name, const QByteArray& id = {})
    {
        auto canvas = Korrin::ServerDocument::create(registry, server);
        canvas->setId(id.isEmpty() ? Korrin::generateUuid() : id);
        canvas->setName(name);
        canvas->setDocumentType("qv-brevia");
        canvas->setStorage(storage);
        canvas->setStored(true);
        server->documents->addDocument(canvas, false);
        return canvas;
    }
    // A folder below parent, owned by owner.
    std::shared_ptr<Korrin::ServerNode> addFolder(const std::shared_ptr<Korrin::ServerNode>& parent, const QString& folderName,
                                                  int owner, const QByteArray& name = {})
    {
        auto folder = std::make_shared<Korrin::ServerNode>(index->document().get());
        folder->guid = Korrin::generateUuid();
        folder->type = "server_index_folder";
        folder->name = name.isEmpty() ? folder->guid : name;
        folder->setAttributeValue<QString>("folder-name", folderName);
        folder->setAttributeValue<int>("owner", owner);
        parent->addChildNode(folder, true);
        return folder;
    }
    std::shared_ptr<Korrin::ServerNode> file(const std::shared_ptr<Korrin::ServerDocument>& canvas,
                                             const std::shared_ptr<Korrin::ServerNode>& folder, int owner = 1,
                                             Korrin::ServerIndex::CreateFlags flags =
                                                 Korrin::ServerIndex::CreateFlag::SkipPermissionCheck)
    {
        Korrin::ActingUser acting;
        acting.user.id = owner;
        auto entry = index->createCanvasDocument(canvas, acting, folder ? folder->guid : QByteArray(), flags);
        return entry.value();
    }
    Korrin::ActingUser acting(const Korrin::User& user) const
    {
        Korrin::ActingUser actor;
        actor.user = user;
        return actor;
    }

    Brisko::TypeRegistry registry;
    std::shared_ptr<TestSupport::RecordingDocumentStorage> storage =
        std::make_shared<TestSupport::RecordingDocumentStorage>();
    std::shared_ptr<TestServer> server;
    std::unique_ptr<Korrin::ServerIndex> index;
};

// The fixture with stored index documents built by hand, as an older server left them.
class StoredIndexFixture : public IndexFixture
{
protected:
    // A stored index document whose tree the storage has not loaded yet.
    std::shared_ptr<Korrin::ServerDocument> storedIndex(const QByteArray& id)
    {
        auto document = Korrin::ServerDocument::create(registry, server);
        document->setId(id);
        document->setDocumentType("server-index");
        document->setStorage(storage);
        document->setStored(true);
        server->documents->addDocument(document, false);
        return document;
    }
    std::shared_ptr<Korrin::ServerNode> rootFor(const std::shared_ptr<Korrin::ServerDocument>& document)
    {
        auto root = std::make_shared<Korrin::ServerNode>(document.get());
        root->type = "server_index";
        root->guid = Korrin::generateUuid();
        root->name = root->guid;
        root->setAttributeValue<int>("owner", 1);
        return root;
    }
    std::shared_ptr<Korrin::ServerNode> folderIn(const std::shared_ptr<Korrin::ServerNode>& parent, const QString& folderName, int owner,
                                         const QByteArray& name = {})
    {
        auto folder = std::make_shared<Korrin::ServerNode>(parent->document().get());
        folder->guid = Korrin::generateUuid();
        folder->name = name.isEmpty() ? folder->guid : name;
        folder->type = "server_index_folder";
        folder->setAttributeValue<QString>("folder-name", folderName);
        folder->setAttributeValue<int>("owner", owner);
        parent->addChildNode(folder, false);
        return folder;
    }
    std::shared_ptr<Korrin::ServerNode> entryIn(const std::shared_ptr<Korrin::ServerNode>& parent, const QByteArray& canvasId, int owner)
    {
        auto entry = std::make_shared<Korrin::ServerNode>(parent->document().get());
        entry->guid = Korrin::generateUuid();
        entry->name = entry->guid;
        entry->type = "canvas_document";
        entry->setAttributeValue<QString>("canvas-id", QString::fromUtf8(canvasId));
        entry->setAttributeValue<int>("owner", owner);
        parent->addChildNode(entry, false);
        return entry;
    }
    // Replaces the fixture's index by one opened on the document.
    void reopen(const std::shared_ptr<Korrin::ServerDocument>& document)
    {
        server->index = nullptr;
        index = Korrin::ServerIndex::open(server, document);
        server->index = index.get();
    }
};

} // namespace IndexTests
