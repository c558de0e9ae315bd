#pragma once

// A real server on the JSON store with real clients of this library over TCP loopback: each client has
// its own connection manager, subscribes to one stored document and edits it through its replica.
#include "ClientTestSupport.h"
#include "support/server/JsonStoreServer.h"

#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "client/DocumentConnectionInternal.h"
#include "client/DocumentInfo.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "client/NodeMonitor.h"
#include "core/Uuid.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "server/KorrinServer.h"
#include "server/ServerComponents.h"
#include "storage/sql/CoreMigrations.h"

#include "ostrel/AttributeT.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

namespace ClientTest {

inline constexpr const char* kNodeTestType = "001_node_test_tables";

// The element class of the stored type's nodes on the client, with two synchronised attributes of its data model.
class TestNode : public Korrin::Element
{
public:
    Ostrel::AttributeT<int> count{this, "count"};
    Ostrel::AttributeT<float> ratio{this, "ratio"};
};

// One node as (guid, host guid, name); a tree is the set of its nodes below the root.
using NodeEntry = std::tuple<QByteArray, QByteArray, QByteArray>;
using TreeShape = std::set<NodeEntry>;

inline void addShape(const Korrin::Element& host, TreeShape& shape)
{
    for (Ostrel::Attribute* child : host.attributes()) {
        const auto* element = dynamic_cast<const Korrin::Element*>(child);
        if (!element)
            continue;
        shape.emplace(element->guid(), host.guid(), element->name());
        addShape(*element, shape);
    }
}

inline TreeShape shapeOf(const Korrin::Element* root)
{
    TreeShape shape;
    if (root)
        addShape(*root, shape);
    return shape;
}

inline void addShape(const Korrin::ServerNode& host, TreeShape& shape)
{
    for (const auto& [name, child] : host.children()) {
        shape.emplace(child->guid, host.guid, child->name);
        addShape(*child, shape);
    }
}

inline TreeShape shapeOf(const Korrin::ServerNode* root)
{
    TreeShape shape;
    if (root)
        addShape(*root, shape);
    return shape;
}

inline std::string describe(const TreeShape& shape)
{
    std::string text;
    for (const auto& [guid, host, name] : shape)
        text += name.toStdString() + "@" + host.left(8).toStdString() + " ";
    return text;
}

class RealServer
{
public:
    RealServer()
    {
        server = TestSupport::JsonStoreServer::create(m_root.path());
        started = server->start() && server->storage();
    }

    ~RealServer()
    {
        if (server)
            server->stop();
    }

    QString jsonRoot() const { return TestSupport::JsonStoreServer::storeDir(m_root.path()); }
    quint16 port() { return server->tcpServer().serverPort(); }
    QUrl url() { return QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(port())); }

    // A stored document of the test type whose root holds one child per name.
    std::shared_ptr<Korrin::ServerDocument> storeDocument(const QList<QByteArray>& childNames = {})
    {
        return TestSupport::JsonStoreServer::storeDocument(
            *server, kNodeTestType, QStringLiteral("shared"), [&](Korrin::ServerDocument& document, Korrin::ServerNode& root) {
                for (const QByteArray& name : childNames) {
                    auto child = std::make_shared<Korrin::ServerNode>(&document);
                    child->type = "test_node";
                    child->guid = Korrin::generateUuid();
                    child->name = name;
                    root.addChildNode(child, false);
                }
            });
    }

    QTemporaryDir m_root;
    std::shared_ptr<Korrin::KorrinServer> server;
    bool started = false;
};

// One real client: its own connection manager, a connection to the url, the replica of one document.
class RealClient
{
public:
    explicit RealClient(const QUrl& url, bool autoReconnect = false,
                        std::shared_ptr<Korrin::AssetStorage> assets = nullptr)
        : manager(std::make_shared<Korrin::ConnectionManager>(std::move(assets), QMap<QByteArray, unsigned int>{}))
    {
        auto factory = std::make_shared<Korrin::ElementFactory>();
        factory->addFactory<TestNode>("test_node");
        manager->setElementFactory(kNodeTestType, factory);
        connection = manager->openConnection(url, autoReconnect, QString(), nullptr);
    }

    ~RealClient()
    {
        document.reset();
        if (connection)
            connection->close();
    }

    // Runs the client's main-thread work until done holds (bounded wait).
    bool pump(const std::function<bool()>& done)
    {
        return waitFor([&] {
            manager->update();
            return done();
        });
    }

    bool waitConnected()
    {
        return pump([this] { return connection->state() == Korrin::Connected; });
    }

    // Connects if needed and subscribes; true once the whole document has arrived.
    bool subscribe(const QByteArray& documentId)
    {
        if (!waitConnected())
            return false;
        auto info = std::make_shared<Korrin::DocumentInfo>();
        info->setDocumentType(kNodeTestType);
        info->setDocumentId(documentId);
        auto future = connection->subscribeDocument(info);
        if (!waitFor([&] {
                manager->update();
                return future.isReady();
            }))
            return false;
        if (!future.hasValue())
            return false;
        document = future.value();
        return document && document->documentRoot() && pump([this] { return document->isComplete(); });
    }

    Korrin::DocumentConnectionInternal& replica() { return *document->internal(); }
    Korrin::Element* root() { return document ? document->documentRoot() : nullptr; }
    // The root's child element of that name, or null.
    Korrin::Element* child(const QByteArray& name) const
    {
        return dynamic_cast<Korrin::Element*>(document->documentRoot()->attribute(name));
    }
    std::shared_ptr<Korrin::NodeMonitor> monitorOf(const Korrin::Element& element)
    {
        return replica().objectMap().nodes.findObjectByLocalId(element.id());
    }

    // A new node under host; the host's monitor introduces it to the server.
    Korrin::Element* addNode(Korrin::Element& host, const QByteArray& name)
    {
        auto* element = new TestNode();
        element->setName(name);
        host.addAttribute(element);
        return element;
    }

    // The node's monitor sends the move and the deletion.
    void moveNode(Korrin::Element& node, Korrin::Element& newHost) { newHost.addAttribute(&node); }
    void deleteNode(Korrin::Element* node) { delete node; }

    // First, so that it ends last.
    MainThreadScope mainThread;
    std::shared_ptr<Korrin::ConnectionManager> manager;
    std::shared_ptr<Korrin::ClientToServerConnection> connection;
    std::shared_ptr<Korrin::DocumentConnection> document;
};

} // namespace ClientTest
