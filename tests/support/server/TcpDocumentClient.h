#pragma once

#include "support/MainThreadDrain.h"
#include "support/WaitFor.h"

#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "client/Element.h"
#include "client/ElementFactory.h"

#include "ostrel/AttributeT.h"
#include "varnet/LimitedTimeExecutor.h"
#include "varnet/MainThread.h"
#include "varnet/MainThreadDriver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QUrl>

#include <functional>
#include <memory>

namespace TestSupport {

inline constexpr const char* kNodeTestDocumentType = "001_node_test_tables";

// The element class of the node tests' document type on the client.
class TcpTestNode : public Korrin::Element
{
public:
    Ostrel::AttributeT<int> count{this, "count"};
};

// A real client of the core library (its connection manager and client connection) on a server known
// only by its TCP address, such as one in another process, holding the replica of one document of the
// node tests' type. Main thread.
class TcpDocumentClient
{
public:
    explicit TcpDocumentClient(const QUrl& url)
        : manager(std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{}))
    {
        auto factory = std::make_shared<Korrin::ElementFactory>();
        factory->addFactory<TcpTestNode>("test_node");
        manager->setElementFactory(kNodeTestDocumentType, factory);
        connection = manager->openConnection(url, false, QString(), nullptr);
    }

    ~TcpDocumentClient()
    {
        document.reset();
        if (connection)
            connection->close();
        connection.reset();
        manager.reset();
        TestSupport::drainMainThread();
    }

    bool pump(const std::function<bool()>& done)
    {
        return TestSupport::waitFor([&] {
            manager->update();
            return done();
        });
    }

    bool waitConnected()
    {
        return pump([this] { return connection->state() == Korrin::Connected; });
    }

    // Connects and subscribes; true once the whole document has arrived.
    bool subscribe(const QByteArray& documentId)
    {
        if (!waitConnected())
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

    // A new node under the root; its monitor introduces it to the server.
    void addNode(const QByteArray& name)
    {
        auto* element = new TcpTestNode();
        element->setName(name);
        document->documentRoot()->addAttribute(element);
    }

    Korrin::Element* child(const QByteArray& name) const
    {
        return dynamic_cast<Korrin::Element*>(document->documentRoot()->attribute(name));
    }

    // Waits until the server has answered a flush sent after everything before it.
    bool flush()
    {
        auto future = connection->flush();
        return pump([&] { return future.isReady(); }) && future.hasValue();
    }

    // First, so that it ends last: it drives the SDK's main-thread executor.
    Varnet::MainThreadDriver driver;
    std::shared_ptr<Korrin::ConnectionManager> manager;
    std::shared_ptr<Korrin::ClientToServerConnection> connection;
    std::shared_ptr<Korrin::DocumentConnection> document;
};

} // namespace TestSupport
