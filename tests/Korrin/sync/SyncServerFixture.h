/*
 * Gives tests a running server, scripted clients that log in to it, and documents built in memory.
 * The constructor wires and starts the server, logIn adds a client, connection returns the
 * server's side of it, and subscribe links that side to a document from makeDocument. Documents
 * take their node types from one shared set, which addType extends. The destructor stops the
 * server before the members go away.
 */
#pragma once

#include "support/WaitFor.h"
#include "support/server/ServerClient.h"
#include "support/server/StorelessServer.h"
#include "support/sync/SyncTestClient.h"

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNode.h"
#include "documents/ServerNodeTypeDefinition.h"
#include "server/KorrinServer.h"
#include "server/ServerSyncWiring.h"
#include "server/ServerComponents.h"
#include "server/ServerSyncWiring.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerFlushHandler.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"
#include "sync/SyncServices.h"

#include "brisko/ValueTypeId.h"
#include "tolvik/TransportManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A started server without storage (with its documents registry) on a free loopback port whose finished handshakes become real
// client connections over the services in `services` (set them before a client logs in), and
// helpers that make documents and subscribe a client's connection to them as the document channel does.
class SyncServerFixture : public ::testing::Test
{
protected:
    using Client = TestSupport::SyncTestClient;

    // The components are set before start() so that the server starts with them, and nodeTypes is
    // created before the addType calls, which write into it.
    SyncServerFixture()
    {
        server = TestSupport::StorelessServer::create(m_root.path());
        Korrin::ServerComponents components;
        // The documents registry of a real start, without storage behind it.
        components.makeDocuments = Korrin::ServerComponents::defaults().makeDocuments;
        // Captures the fixture rather than the current services, and reads the member each time a
        // connection is made. A test can therefore replace services after construction, as long as
        // it does so before the login.
        components.makeConnection = [this](const std::shared_ptr<Korrin::KorrinServer>& s,
                                           const std::shared_ptr<Tolvik::TransportManager>& transport,
                                           const std::shared_ptr<Korrin::ServerHandShakeHandler>& handShake,
                                           uint32_t id, const Korrin::LoginUser& user) {
            return Korrin::ServerSyncWiring::connectionFactory(services)(s, transport, handShake, id, user);
        };
        server->setComponents(components);
        // The result is kept instead of asserted because GoogleTest's fatal assertions can't be
        // used in a constructor; a test can check started itself.
        started = server->start();
        nodeTypes = std::make_shared<Korrin::ServerDocumentNodeTypes>("qv-brevia");
        addType("canvas", {"title"});
        addType("note", {"text", "points"});
    }

    // The body runs before any member is destroyed, so the server stops while services, documents
    // and the temporary directory still exist.
    ~SyncServerFixture() override
    {
        if (server)
            server->stop();
    }

    uint16_t port() const { return server->tcpServer().serverPort(); }
    QUrl url() const { return TestSupport::StorelessServer::url(*server); }

    using Transport = TestSupport::ServerClient::Transport;

    // A logged-in client and its connection on the server.
    std::unique_ptr<Client> logIn(Transport transport, const QMap<QByteArray, uint32_t>& migrations = {})
    {
        // The count is taken before the login so that the wait below can tell the new connection
        // from earlier ones: with one client already present, before is 1 and the wait ends at 2.
        const size_t before = server->connections().size();
        std::unique_ptr<Client> client = transport == Transport::InProcess ? Client::inProcess(*server) : Client::tcp(url());
        // Non-fatal checks, since a function that returns a value can't use ASSERT_TRUE. After a
        // failed login the client is still returned.
        EXPECT_TRUE(client->logIn({"3.2.0"}, migrations));
        EXPECT_TRUE(TestSupport::waitFor([&] { return server->connections().size() > before; }));
        return client;
    }

    // Returns null both for an index past the end and for an entry that is not a
    // ServerToClientConnection. The index follows the server's own list, so 0 is its first entry.
    std::shared_ptr<Korrin::ServerToClientConnection> connection(size_t index = 0) const
    {
        if (index >= server->connections().size())
            return nullptr;
        return std::dynamic_pointer_cast<Korrin::ServerToClientConnection>(server->connections()[index]);
    }

    void addType(const QByteArray& name, const QList<QByteArray>& attributes, const QByteArray& module = {},
                 int32_t version = 0, bool transient = false)
    {
        Korrin::ServerNodeTypeDefinition definition;
        definition.name = name;
        definition.module = module;
        definition.version = version;
        definition.transient = transient;
        for (const QByteArray& attribute : attributes) {
            Korrin::ServerAttributeTypeDefinition a;
            a.name = attribute;
            // Each attribute gets the text type whatever its name, so "points" of the type "note"
            // is declared as text as well.
            a.typeId = Brisko::ValueTypeId::Text;
            definition.attributes.append(a);
        }
        nodeTypes->addType(definition);
    }

    // A loaded canvas with a root "root" of type "canvas".
    std::shared_ptr<Korrin::ServerDocument> makeDocument(const QByteArray& id, const QByteArray& type = "qv-brevia")
    {
        auto document = Korrin::ServerDocument::create(server->typeRegistry(), nullptr);
        document->setId(id);
        document->setDocumentType(type);
        document->setNodeTypes(nodeTypes);
        // node() derives the GUID from the name, so the root of each document made here has the
        // GUID "guid-root".
        document->setRootNode(node(*document, "root", "canvas"));
        document->setStored(true);
        // The fixture keeps a reference, so the document lives until the end of the test even if
        // the caller drops the returned pointer.
        documents.push_back(document);
        return document;
    }

    // The node is not attached to a parent; the caller does that. Because the GUID is "guid-" plus
    // the name, two nodes of one document need different names to have different GUIDs.
    static std::shared_ptr<Korrin::ServerNode> node(Korrin::ServerDocument& document, const QByteArray& name,
                                                    const QByteArray& type = "note")
    {
        auto n = std::make_shared<Korrin::ServerNode>(&document);
        n->name = name;
        n->type = type;
        n->guid = "guid-" + name;
        return n;
    }

    // Only creates the attribute; the caller attaches it to a node.
    static std::shared_ptr<Korrin::ServerAttributeSimple> text(Korrin::ServerDocument& document, const QByteArray& name,
                                                               const QString& value)
    {
        return Korrin::ServerAttributeSimple::createT<QString>(&document, name, value);
    }

    // Subscribes the connection to the document under the wire id, as a successful subscription does.
    std::shared_ptr<Korrin::ServerDocumentConnection> subscribe(Korrin::ServerToClientConnection& connection,
                                                                const std::shared_ptr<Korrin::ServerDocument>& document,
                                                                uint32_t wireId, bool viewOnly = false)
    {
        // The wire id has to be mapped to the document first, because the next call is given
        // nothing but the wire id to find it by.
        connection.documents().setDocumentWireId(wireId, document->id(), document);
        auto documentConnection = connection.nodeSyncHandler()->findOrCreateDocumentSyncHandler(wireId, viewOnly);
        document->sendDocumentToNewSubscriber(documentConnection.get());
        return documentConnection;
    }

    // Members are destroyed in reverse order, so being declared first keeps the directory in place
    // until the server and documents are gone.
    QTemporaryDir m_root;
    std::shared_ptr<Korrin::SyncServices> services = std::make_shared<Korrin::SyncServices>();
    std::shared_ptr<Korrin::KorrinServer> server;
    std::shared_ptr<Korrin::ServerDocumentNodeTypes> nodeTypes;
    std::vector<std::shared_ptr<Korrin::ServerDocument>> documents;
    bool started = false;
};
