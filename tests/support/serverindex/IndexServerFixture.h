#pragma once

#include "accounts/Permission.h"
#include "server/KorrinServer.h"

#include "varnet/MainThreadDriver.h"

#include "support/server/JsonStoreServer.h"
#include "support/server/TestAccount.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace Korrin {
class ClientToServerConnection;
class ConnectionManager;
class DocumentConnection;
class ServerNode;
} // namespace Korrin

namespace Tolvik {
class TransportManagerThreadToThread;
}

namespace Quillon {
class ServerIndex;
}

namespace IndexTest {

// An account of the test server and the login token its clients connect with.
using Account = TestSupport::TestAccount;

// A real server on the JSON store in a temporary folder, whose server index the tests fill and change
// directly on the server side: accounts, groups, folders, canvases and their grants. Main thread.
class IndexServer
{
public:
    IndexServer();
    ~IndexServer();

    bool started() const { return m_started; }
    Korrin::KorrinServer& server() { return *m_server; }

    Account createUser(const QString& name, bool admin = false);
    int createGroup(const QString& name);
    void addToGroup(int userId, int groupId);

    std::shared_ptr<Korrin::ServerNode> root() const;
    std::shared_ptr<Korrin::ServerNode> homeFolder(int userId) const;
    // A folder node of the index named name, with the display name and owner (0: none) set, not yet
    // added anywhere: for trees built in one change.
    std::shared_ptr<Korrin::ServerNode> makeFolder(const QByteArray& name, const QString& folderName, int owner = 0);
    // A folder named name below parent, with the display name and owner (0: none) set.
    std::shared_ptr<Korrin::ServerNode> addFolder(const std::shared_ptr<Korrin::ServerNode>& parent,
                                                  const QByteArray& name, const QString& folderName, int owner = 0);
    // A stored canvas of that name filed in the folder; its index entry. The canvas id is its "canvas-id".
    // Listed: the server sends the canvas to the document lists of the clients that may see it, as it does
    // for a canvas that a client creates.
    // fill adds to the canvas's root, a plain "node", before the server has it.
    std::shared_ptr<Korrin::ServerNode> addCanvas(const std::shared_ptr<Korrin::ServerNode>& folder, const QString& name,
                                                  bool listed = true, const TestSupport::JsonStoreServer::Fill& fill = {});
    // Sends the entry's canvas to the clients' document lists.
    void list(const Korrin::ServerNode& entry);
    static QByteArray canvasIdOf(const Korrin::ServerNode& entry);

    void grantUser(const std::shared_ptr<Korrin::ServerNode>& node, int userId, Korrin::Permission level);
    void grantGroup(const std::shared_ptr<Korrin::ServerNode>& node, int groupId, Korrin::Permission level);
    void setLink(const std::shared_ptr<Korrin::ServerNode>& node, const QString& text);
    void setOwner(const std::shared_ptr<Korrin::ServerNode>& node, int userId);
    void move(const std::shared_ptr<Korrin::ServerNode>& node, const std::shared_ptr<Korrin::ServerNode>& newParent);
    void remove(const std::shared_ptr<Korrin::ServerNode>& node);
    // Changes made by the index itself, which every subscribed client receives in one transaction.
    void change(const std::function<void()>& change);

private:
    QTemporaryDir m_root;
    std::shared_ptr<Korrin::KorrinServer> m_server;
    int m_adminId = 0;
    int m_nextUser = 0;
    bool m_started = false;
};

// One real client of the server over an in-process transport pair, logged in with a token, whose replica of
// the server index is built by the server index's own element factory. Main thread.
class IndexClient
{
public:
    IndexClient(IndexServer& server, const QString& token);
    ~IndexClient();

    // Connects, asks for the document list and subscribes the index; true once the whole index has arrived.
    bool subscribe();
    // Runs the client's main-thread work until done holds (bounded wait).
    bool pump(const std::function<bool()>& done);
    // Runs the client's work for a few rounds, for checks that something did not happen.
    void settle();

    Quillon::ServerIndex* index() const;
    Korrin::ClientToServerConnection& connection() { return *m_connection; }
    Korrin::DocumentConnection& document() { return *m_document; }

private:
    // First, so that it ends last: it drives the platform's main-thread executor.
    Varnet::MainThreadDriver m_driver;
    IndexServer& m_server;
    std::shared_ptr<Korrin::ConnectionManager> m_manager;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> m_clientEnd;
    std::shared_ptr<Tolvik::TransportManagerThreadToThread> m_serverEnd;
    std::shared_ptr<Korrin::ClientToServerConnection> m_connection;
    std::shared_ptr<Korrin::DocumentConnection> m_document;
};

} // namespace IndexTest
