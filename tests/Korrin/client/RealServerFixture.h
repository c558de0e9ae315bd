#pragma once

// A real server on the JSON store and real clients of this library over TCP loopback, each with its own
// connection manager and the replica of one stored document of the node test type.
#include "ClientTestSupport.h"

#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"
#include "server/ServerComponents.h"
#include "storage/sql/CoreMigrations.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace ClientTest {

inline constexpr const char* kNodeTestDocumentType = "001_node_test_tables";

class TestNode : public Korrin::Element
{
};

class RealServerFixture
{
public:
    RealServerFixture()
    {
        const QString json = m_root.path() + QStringLiteral("/json");
        QDir().mkpath(json);
        Korrin::Settings s;
        s.setRoot(m_root.path());
        s.setTcpAddress(QStringLiteral("127.0.0.1"));
        s.setTcpPort(0);
        s.setAssetDir(m_root.path() + QStringLiteral("/assets"));
        s.setMipmapCacheDir(m_root.path() + QStringLiteral("/mipmaps"));
        s.setPasswordHashTimeCost(4);
        s.setDocumentTypeDirectory(QStringLiteral("quadrelle:server;quadrelle:server/db/node_test"));
        s.setSqlEnabled(false);
        s.setJsonStorageEnabled(true);
        s.setJsonStorageRootDir(json);
        Korrin::KorrinServer::MigrationLists lists = {Korrin::coreServerMigrationsSqlite(),
                                                      Korrin::assetMigrationsSqlite(json, s.assetDir())};
        server = Korrin::KorrinServer::create(s, lists, nullptr, nullptr);
        server->setComponents(Korrin::ServerComponents::defaults());
        started = server->start() && server->storage();
    }

    ~RealServerFixture()
    {
        if (server)
            server->stop();
    }

    QUrl url() const { return QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(server->tcpServer().serverPort())); }

    // A stored document of the test type whose root holds one child per name.
    std::shared_ptr<Korrin::ServerDocument> storeDocument(const QList<QByteArray>& childNames = {})
    {
        auto document = Korrin::ServerDocument::create(server->typeRegistry(), server->documentHost());
        document->setId(Korrin::generateUuid());
        document->setName(QStringLiteral("shared"));
        document->setDocumentType(kNodeTestDocumentType);
        document->setDocumentState(Korrin::ActiveAutosave);
        auto root = std::make_shared<Korrin::ServerNode>(document.get());
        root->type = "test_node";
        root->guid = Korrin::generateUuid();
        root->name = root->guid;
        document->setRootNode(root);
        for (const QByteArray& name : childNames) {
            auto child = std::make_shared<Korrin::ServerNode>(document.get());
            child->type = "test_node";
            child->guid = Korrin::generateUuid();
            child->name = name;
            root->addChildNode(child, false);
        }
        document->setStored(true);
        server->documents()->addDocument(document, true);
        return document;
    }

    QTemporaryDir m_root;
    std::shared_ptr<Korrin::KorrinServer> server;
    bool started = false;
};

// One real client: its own connection manager, a connection to the server, the replica of one document.
class RealServerClient
{
public:
    explicit RealServerClient(const QUrl& url)
        : manager(std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{}))
    {
        auto factory = std::make_shared<Korrin::ElementFactory>();
        factory->addFactory<TestNode>("test_node");
        manager->setElementFactory(kNodeTestDocumentType, factory);
        connection = manager->openConnection(url, false, QString(), nullptr);
    }

    ~RealServerClient()
    {
        document.reset();
        if (connection)
            connection->close();
    }

    bool pump(const std::function<bool()>& done)
    {
        return waitFor([&] {
            manager->update();
            return done();
        });
    }

    bool subscribe(const QByteArray& documentId)
    {
        if (!pump([this] { return connection->state() == Korrin::Connected; }))
            return false;
        auto info = std::make_shared<Korrin::DocumentInfo>();
        info->setDocumentType(kNodeTestDocumentType);
        info->setDocumentId(documentId);
        auto future = connection->subscribeDocument(info);
        if (!pump([&] { return future.isReady(); }) || !future.hasValue())
            return false;
        document = future.value();
        return document && document->documentRoot() && pump([this] { return document->isComplete(); });
    }

    Korrin::DocumentConnectionInternal& replica() const { return *document->internal(); }
    Korrin::Element* child(const QByteArray& name) const
    {
        return dynamic_cast<Korrin::Element*>(document->documentRoot()->attribute(name));
    }

    MainThreadScope mainThread;
    std::shared_ptr<Korrin::ConnectionManager> manager;
    std::shared_ptr<Korrin::ClientToServerConnection> connection;
    std::shared_ptr<Korrin::DocumentConnection> document;
};

} // namespace ClientTest
