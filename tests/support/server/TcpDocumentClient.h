#pragma once

#include "support/FutureText.h"
#include "support/MainThreadDrain.h"
#include "support/WaitFor.h"

#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "client/Element.h"
#include "client/ElementFactory.h"
#include "client/NodeTransaction.h"

#include "ostrel/AttributeT.h"
#include "varnet/LimitedTimeExecutor.h"
#include "varnet/MainThread.h"
#include "varnet/MainThreadDriver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    // caDirectory: certificates ("*.cert.pem") that an "ssl://" server's may be signed by, or be.
    explicit TcpDocumentClient(const QUrl& url, const QString& caDirectory = {})
        : manager(std::make_shared<Korrin::ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{}))
    {
        auto factory = std::make_shared<Korrin::ElementFactory>();
        factory->addFactory<TcpTestNode>("test_node");
        manager->setElementFactory(kNodeTestDocumentType, factory);
        if (!caDirectory.isEmpty())
            manager->readCaCertificatesFromDirectory(caDirectory);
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

    bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return TestSupport::waitFor(
            [&] {
                manager->update();
                return done();
            },
            timeout);
    }

    bool waitConnected()
    {
        return pump([this] { return connection->state() == Korrin::Connected; });
    }

    // Connects and subscribes; true once the whole document has arrived. On false, failure() says why.
    bool subscribe(const QByteArray& documentId)
    {
        const auto replicas = subscribeAll({documentId});
        document = replicas.empty() ? nullptr : replicas.front();
        return document != nullptr;
    }

    // Connects and subscribes to every document at once; the replicas in the order of the ids once all
    // have arrived whole, or none when one failed, with failure() naming it and why.
    std::vector<std::shared_ptr<Korrin::DocumentConnection>> subscribeAll(const QByteArrayList& documentIds)
    {
        m_failure.clear();
        if (!waitConnected()) {
            m_failure = "the connection did not become connected";
            return {};
        }
        std::vector<Futures::Future<std::shared_ptr<Korrin::DocumentConnection>>> futures;
        futures.reserve(size_t(documentIds.size()));
        for (const QByteArray& id : documentIds) {
            auto info = std::make_shared<Korrin::DocumentInfo>();
            info->setDocumentType(kNodeTestDocumentType);
            info->setDocumentId(id);
            futures.push_back(connection->subscribeDocument(info));
        }
        // Many documents load one after another on the server: the wait grows with their number.
        const auto limit = std::chrono::seconds(20) + std::chrono::milliseconds(100) * documentIds.size();
        const bool answered = pump(
            [&] { return std::all_of(futures.begin(), futures.end(), [](const auto& future) { return future.isReady(); }); },
            limit);
        std::vector<std::shared_ptr<Korrin::DocumentConnection>> replicas;
        replicas.reserve(size_t(documentIds.size()));
        for (size_t i = 0; i < futures.size(); ++i) {
            const std::string id = documentIds[int(i)].toStdString();
            if (!futures[i].isReady()) {
                m_failure = "no answer to the subscription of " + id;
                return {};
            }
            if (!futures[i].hasValue()) {
                m_failure = "the subscription of " + id + " failed: " + failureText(futures[i]);
                return {};
            }
            replicas.push_back(futures[i].value());
            if (!replicas.back() || !replicas.back()->documentRoot()) {
                m_failure = "the replica of " + id + " has no root";
                return {};
            }
        }
        if (!answered || !pump([&] {
                return std::all_of(replicas.begin(), replicas.end(), [](const auto& r) { return r->isComplete(); });
            }, limit)) {
            m_failure = "not every document arrived whole";
            return {};
        }
        return replicas;
    }

    // Why the last subscription failed; empty after one that succeeded.
    const std::string& failure() const { return m_failure; }

    // A new node under the root; its monitor introduces it to the server.
    void addNode(const QByteArray& name) { addNode(*document, name); }
    static void addNode(Korrin::DocumentConnection& replica, const QByteArray& name)
    {
        auto* element = new TcpTestNode();
        element->setName(name);
        replica.documentRoot()->addAttribute(element);
    }

    // A validated commit of one new node under the replica's root; its outcome once the server answered.
    Futures::Future<Futures::Unit> commitNode(const QByteArray& name)
    {
        Futures::Future<Futures::Unit> committed = [&] {
            Korrin::NodeTransaction transaction(*document);
            addNode(name);
            return transaction.commit();
        }();
        pump([&] { return committed.isReady(); });
        return committed;
    }

    Korrin::Element* child(const QByteArray& name) const { return child(*document, name); }
    static Korrin::Element* child(const Korrin::DocumentConnection& replica, const QByteArray& name)
    {
        return dynamic_cast<Korrin::Element*>(replica.documentRoot()->attribute(name));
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

private:
    std::string m_failure;
};

} // namespace TestSupport
