#pragma once

// What the canvas load programs share: a sync server with canvases of widgets that each have a text attribute
// "pos", run in a child process pinned to one core; load clients that log in as guests over TCP, introduce a
// widget once their canvas has arrived and send changes of its "pos"; and the figures taken of the server.

#include "tolvik/TransportManagerTCP.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <sched.h>
#include <vector>

class QTemporaryDir;

namespace Korrin {
class KorrinServer;
class ServerDocument;
class ServerDocumentNodeTypes;
class ServerToClientConnection;
} // namespace Korrin

namespace CanvasLoad {

constexpr int64_t kSecond = 1000000000;

// CLOCK_MONOTONIC, shared by the load and the server process.
int64_t monotonicNs();

// ---- server process ----

// A started server on 127.0.0.1 (any port) with the sync channel and no stores; null when it did not start.
std::shared_ptr<Korrin::KorrinServer> startServer(const QTemporaryDir& root);
// The node types "canvas" and "widget", each with a text attribute "pos".
std::shared_ptr<Korrin::ServerDocumentNodeTypes> canvasTypes();
// A stored canvas document with its root, not yet subscribed to.
std::shared_ptr<Korrin::ServerDocument> canvas(Korrin::KorrinServer& server,
                                               const std::shared_ptr<Korrin::ServerDocumentNodeTypes>& types,
                                               const QByteArray& id);
// Subscribes the connection to the document under wire id 1 and sends it the document, as the document
// channel would.
void subscribe(Korrin::ServerToClientConnection& connection, const std::shared_ptr<Korrin::ServerDocument>& document);
// Prints "port <n>" for the load, runs the event loop for the given time and stops the server.
int serve(Korrin::KorrinServer& server, int seconds);
// The same with another port printed: the one the clients are to use.
int serve(Korrin::KorrinServer& server, int seconds, uint16_t port);

// ---- load process ----

// A text value as its bundle bytes.
QByteArray textValue(const QString& text);
// Bundles of node-sync messages (stream 2), as a client writes them.
QByteArray changeBundle(const QByteArray& value);
QByteArray transactionBundle(uint64_t transactionId, const QByteArray& value);
// The client's widget under the canvas root, with "pos" set to the value: wire ids 1 (root), 2 (widget) and
// 3 ("pos"), which the changes use.
QByteArray widgetBundle(const QByteArray& guid, const QByteArray& name, const QByteArray& value);
// The same under another root, as a node of the type with the value in the named text attribute.
struct WidgetKind
{
    QByteArray rootGuid = "guid-root";
    QByteArray rootType = "canvas";
    QByteArray type = "widget";
    QByteArray attribute = "pos";
};
QByteArray widgetBundle(const WidgetKind& kind, const QByteArray& guid, const QByteArray& name, const QByteArray& value);

// What a load client hears of a node-sync bundle.
struct NodeSyncEvents
{
    // The value of an attribute introduced or changed, and whether it was a change.
    std::function<void(const QByteArray& value, bool change)> value;
    // The answer to a transaction of this client's.
    std::function<void(uint64_t transactionId, int32_t status)> transactionResponse;
    // The whole canvas has arrived.
    std::function<void()> documentEnd;
    // The document's root as introduced: its guid and its type's name.
    std::function<void(const QByteArray& guid, const QByteArray& typeName)> root;
};
// Reads every message of the bundle (stops at an unknown one).
void readNodeSync(const QByteArray& bytes, const NodeSyncEvents& events);

// The handshake bundle (stream 0) of a guest login.
const QByteArray& guestLogin();
// A guest client's transport to the port, with the handshake and login queued.
std::shared_ptr<Tolvik::TransportManagerTCP> connectGuest(const QString& name, uint16_t port,
                                                          Tolvik::TransportReceiver* receiver);
// The same for a user's client that logs in with the plain text of a login or API token.
std::shared_ptr<Tolvik::TransportManagerTCP> connectWithToken(const QString& name, uint16_t port,
                                                              Tolvik::TransportReceiver* receiver, const QString& token);

// Lets this process open as many descriptors as it may (the server child inherits the limit).
void raiseFileLimit();

// The server child: "<program> server <seconds> [extra arguments]", pinned to one core of those this process was given (the
// last one, or the one named by the environment variable), with the load kept on the others.
struct ServerChild
{
    QProcess process;
    uint16_t port = 0;
    bool pinned = false;
    // The cores left for the load (all of this process's when the server could not be pinned apart).
    std::vector<int> loadCores;
};
// Starts the program with the arguments pinned to the server's core; false when it did not start.
bool startPinned(ServerChild& child, const char* coreVariable, const QString& program, const QStringList& arguments);
// Moves this process to the load cores.
void keepOffServerCore(const ServerChild& child);
// Starts the child and waits for its port; false when it did not start. Moves this process to the load cores.
bool startServerChild(ServerChild& child, int seconds, const char* coreVariable, const QStringList& extra = {});

struct ProcessSample
{
    double cpuSeconds = 0;
    long rssKb = 0;
};
ProcessSample sample(qint64 pid);
// The three load averages of /proc/loadavg.
QByteArray loadAverage();
// The p-th fraction of the values, in milliseconds (values in nanoseconds); reorders them.
double percentile(std::vector<int64_t>& values, double p);

} // namespace CanvasLoad
