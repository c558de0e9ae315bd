#pragma once

#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "client/ElementFactory.h"
#include "server/KorrinServer.h"

#include "ferrow/VersionString.h"
#include "tolvik/TransportManagerThreadToThread.h"
#include "varnet/MainThreadDriver.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace Korrin {
class AssetStorage;
class ServerDocument;
}

namespace CanvasTest {

// The document type of canvases, as the server's definition files name it.
inline constexpr const char* kCanvasType = "qv-brevia";

// A real server on the JSON store in a temporary folder with one stored canvas, filed in the server
// index, whose root is a plain "node" (or of the given type) unless fill builds it, and an administrator
// account for the clients. The server may pose as an older version, to test what elements attach for it.
class CanvasServer
{
public:
    // Makes the server, not started, on a data root folder of the fixture's.
    using MakeServer = std::function<std::shared_ptr<Korrin::KorrinServer>(const QString& root)>;
    // Builds the stored canvas's tree before the server has the canvas.
    using Fill = std::function<void(Korrin::ServerDocument&, Korrin::ServerNode& root)>;

    explicit CanvasServer(const Ferrow::VersionString& version = {}, const QByteArray& rootType = "node");
    explicit CanvasServer(const Fill& fill);
    // The same on a server of the caller's making (another store, say).
    CanvasServer(const QByteArray& rootType, MakeServer make);
    ~CanvasServer();

    // Stops the server and starts a new one of the same making on the same data, where the canvas is
    // stored but not loaded: the next subscription loads it from storage. Clients made before it are
    // left behind; false when it does not start.
    bool restart();

    bool started() const { return m_started; }
    // The root folder of the server's data.
    QString rootPath() const { return m_root.path(); }
    Korrin::KorrinServer& server() { return *m_server; }
    const QByteArray& canvasId() const { return m_canvasId; }
    // The login token of an administrator, with which the clients connect.
    const QString& token() const { return m_token; }

private:
    CanvasServer(MakeServer make, const Fill& fill);
    void stopServer();
    bool login();

    QTemporaryDir m_root;
    MakeServer m_make;
    std::shared_ptr<Korrin::KorrinServer> m_server;
    std::shared_ptr<Korrin::ServerDocument> m_canvas;
    QByteArray m_canvasId;
    QString m_token;
    bool m_started = false;
};

// One real client of the server over an in-process transport pair: its own connection manager (with an
// optional asset store) and element factory for canvases, and the replica of the stored canvas once
// subscribed. The caller registers its element classes in factory before subscribe. Main thread.
class CanvasClient
{
public:
    explicit CanvasClient(CanvasServer& server, std::shared_ptr<Korrin::AssetStorage> assets = nullptr);
    ~CanvasClient();

    // Connects and subscribes the server's canvas; true once the whole document has arrived.
    bool subscribe();
    // The same for another document of the server, whose type's element factory the caller registered
    // with manager().
    bool subscribe(const QByteArray& documentType, const QByteArray& documentId);
    // Runs the client's main-thread work until done holds (bounded wait).
    bool pump(const std::function<bool()>& done);
    // Commits what change does inside one transaction of the replica; true once the server accepted it.
    bool commit(const std::function<void()>& change);

    Korrin::Element* root() const { return m_document ? m_document->documentRoot() : nullptr; }
    Korrin::DocumentConnection& document() { return *m_document; }
    Korrin::ConnectionManager& manager() { return *m_manager; }

    std::shared_ptr<Korrin::ElementFactory> factory = std::make_shared<Korrin::ElementFactory>();

private:
    // First, so that it ends last: it drives the platform's main-thread executor.
    Varnet::MainThreadDriver m_driver;
    CanvasServer& m_server;
    std::shared_ptr<Korrin::ConnectionManager> m_manager;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> m_clientEnd;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> m_serverEnd;
    std::shared_ptr<Korrin::ClientToServerConnection> m_connection;
    std::shared_ptr<Korrin::DocumentConnection> m_document;
};

} // namespace CanvasTest
