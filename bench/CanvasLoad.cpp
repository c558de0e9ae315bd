/*
 * Holds both sides of a canvas load run. The server side builds a KorrinServer without SQL or JSON
 * storage, makes canvas documents for it and prints a port on stdout before entering the event
 * loop. The load side starts that process, reads the port from its output, moves to other cores
 * when it can, and writes and reads node-sync bundles. Both rely on fixed wire ids: 1 for the
 * document and its root, 2 for the widget, 3 for its attribute. A widgetBundle therefore has to go
 * out before a changeBundle or transactionBundle, which name only id 3.
 */
#include "CanvasLoad.h"

#include "documents/ServerDocument.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNode.h"
#include "documents/ServerNodeTypeDefinition.h"
#include "protocol/MessageAttributeIntroduceOnlyId.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageAttributeSimpleIntroduce.h"
#include "protocol/MessageAttributeVectorIntroduceFull.h"
#include "protocol/MessageAttributeVectorIntroduceOnlyId.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageTransactionResponse.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"
#include "server/KorrinServer.h"
#include "server/ServerComponents.h"
#include "server/ServerSyncWiring.h"
#include "support/server/HandShakePeer.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"
#include "sync/SyncServices.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"
#include "brisko/ValueTypeId.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

using namespace Korrin;

namespace CanvasLoad {

// Seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * kSecond + ts.tv_nsec;
}

std::shared_ptr<KorrinServer> startServer(const QTemporaryDir& root)
{
    Settings settings;
    settings.setRoot(root.path());
    settings.setTcpAddress(QStringLiteral("127.0.0.1"));
    // Port 0 lets the system choose a free port, which serve() later asks of the TCP server and
    // prints.
    settings.setTcpPort(0);
    settings.setSqlEnabled(false);
    settings.setJsonStorageEnabled(false);
    auto server = KorrinServer::create(settings, {}, nullptr, nullptr);
    auto services = std::make_shared<SyncServices>();
    ServerComponents components;
    // The connection factory is in place before start(), so the first client accepted already gets
    // a sync connection.
    components.makeConnection = ServerSyncWiring::connectionFactory(services);
    server->setComponents(components);
    return server->start() ? server : nullptr;
}

std::shared_ptr<ServerDocumentNodeTypes> canvasTypes()
{
    auto types = std::make_shared<ServerDocumentNodeTypes>("qv-brevia");
    for (const char* name : {"canvas", "widget"}) {
        ServerNodeTypeDefinition definition;
        definition.name = name;
        ServerAttributeTypeDefinition pos;
        pos.name = "pos";
        pos.typeId = Brisko::ValueTypeId::Text;
        definition.attributes.append(pos);
        types->addType(definition);
    }
    return types;
}

// The root's guid and type are the defaults of WidgetKind, so the root that widgetBundle
// introduces by default names this node. The document type is the one canvasTypes() is made for.
std::shared_ptr<ServerDocument> canvas(KorrinServer& server, const std::shared_ptr<ServerDocumentNodeTypes>& types,
                                       const QByteArray& id)
{
    auto document = ServerDocument::create(server.typeRegistry(), nullptr);
    document->setId(id);
    document->setDocumentType("qv-brevia");
    document->setNodeTypes(types);
    auto root = std::make_shared<ServerNode>(document.get());
    root->name = "root";
    root->type = "canvas";
    root->guid = "guid-root";
    document->setRootNode(root);
    document->setStored(true);
    return document;
}

// The document is entered under wire id 1 first, then the sync handler is asked for by that same
// id and handed to the document as its new subscriber. A client's bundles name the document by
// this id too.
void subscribe(ServerToClientConnection& connection, const std::shared_ptr<ServerDocument>& document)
{
    connection.documents().setDocumentWireId(1, document->id(), document);
    auto link = connection.nodeSyncHandler()->findOrCreateDocumentSyncHandler(1, false);
    document->sendDocumentToNewSubscriber(link.get());
}

int serve(KorrinServer& server, int seconds)
{
    return serve(server, seconds, server.tcpServer().serverPort());
}

// Blocks until the timer quits the event loop, then stops the server and returns the loop's exit
// code. The timer is set beforehand but can fire only once exec() runs.
int serve(KorrinServer& server, int seconds, uint16_t port)
{
    QTimer::singleShot(seconds * 1000, [] { QCoreApplication::quit(); });
    std::printf("port %u\n", unsigned(port));
    // Stdout is a pipe under startServerChild and so is buffered in blocks; without the flush the
    // parent would wait for the port line until its timeout.
    std::fflush(stdout);
    const int rc = QCoreApplication::exec();
    server.stop();
    return rc;
}

QByteArray textValue(const QString& text)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    writer.write(text);
    return bundle.bytes();
}

namespace {

// Wire id 3 is the one widgetBundle gives the attribute; the change carries no name or node, only
// this id and the new value.
void writeChange(MessageWriter& writer, const QByteArray& value)
{
    MessageAttributeSimpleChange change;
    change.wireId = 3;
    change.value = value;
    change.write(writer);
}

} // namespace

// A single change outside a transaction, so the bundle carries no transaction id for a
// MessageTransactionResponse to name.
QByteArray changeBundle(const QByteArray& value)
{
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, kProtocol_3_2_0);
    writeChange(writer, value);
    return bundle.bytes();
}

// Begin and end carry the same id around the change, and readNodeSync hands the id of the answer
// to transactionResponse, which lets a client match answers to what it sent.
QByteArray transactionBundle(uint64_t transactionId, const QByteArray& value)
{
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, kProtocol_3_2_0);
    MessageTransactionBegin(transactionId).write(writer);
    writeChange(writer, value);
    // Validated: the server checks the transaction and answers it.
    MessageTransactionEnd(transactionId, 1).write(writer);
    return bundle.bytes();
}

QByteArray widgetBundle(const QByteArray& guid, const QByteArray& name, const QByteArray& value)
{
    return widgetBundle(WidgetKind(), guid, name, value);
}

// Messages go from the outside in, because each refers to ids introduced before it: the widget
// names its host as 1, the attribute names its node as 2. The attribute takes 3, the id
// writeChange uses.
QByteArray widgetBundle(const WidgetKind& kind, const QByteArray& guid, const QByteArray& name, const QByteArray& value)
{
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, kProtocol_3_2_0);
    MessageDocumentConnectionActive active;
    active.documentWireId = 1;
    active.write(writer);
    MessageNodeIntroduce root;
    root.type = MESSAGE_NODE_INTRODUCE_ROOT;
    root.guid = kind.rootGuid;
    root.wireId = 1;
    root.typeName = kind.rootType;
    root.name = "root";
    root.write(writer);
    MessageNodeIntroduce widget;
    widget.guid = guid;
    widget.wireId = 2;
    widget.hostWireId = 1;
    widget.typeName = kind.type;
    widget.name = name;
    widget.write(writer);
    MessageAttributeSimpleIntroduce pos;
    pos.wireId = 3;
    pos.nodeWireId = 2;
    pos.typeId = Brisko::ValueTypeId::Text;
    pos.name = kind.attribute;
    pos.value = value;
    pos.write(writer);
    return bundle.bytes();
}

namespace {

// Reading a message also moves the reader past its body, so messages nobody listens to are read as
// well; otherwise the next type would be taken from the middle of a body.
template <typename M>
M readMessage(MessageReader& reader)
{
    M message;
    message.read(reader);
    return message;
}

bool readOne(uint32_t type, MessageReader& reader, const NodeSyncEvents& events)
{
    switch (type) {
    case MESSAGE_NODE_INTRODUCE_ROOT: {
        const auto m = readMessage<MessageNodeIntroduce>(reader);
        // Events a client leaves unset are empty functions. Calling one would throw, and
        // readNodeSync would end the bundle there, so each is tested first.
        if (events.root)
            events.root(m.guid, m.typeName);
        return true;
    }
    case MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT:
    case MESSAGE_NODE_INTRODUCE:
        readMessage<MessageNodeIntroduce>(reader);
        return true;
    case MESSAGE_ATTRIBUTE_SIMPLE_INTRODUCE: {
        const auto m = readMessage<MessageAttributeSimpleIntroduce>(reader);
        // The flag tells an introduced value (false) from a later change (true), so a client can
        // count only the changes as traffic.
        if (events.value)
            events.value(m.value, false);
        return true;
    }
    case MESSAGE_ATTRIBUTE_INTRODUCE_ONLY_ID:
        readMessage<MessageAttributeIntroduceOnlyId>(reader);
        return true;
    // A canvas root's lists (its colour presets).
    case MESSAGE_ATTRIBUTE_VECTOR_INTRODUCE_FULL:
        readMessage<MessageAttributeVectorIntroduceFull>(reader);
        return true;
    case MESSAGE_ATTRIBUTE_VECTOR_INTRODUCE_ONLY_ID:
        readMessage<MessageAttributeVectorIntroduceOnlyId>(reader);
        return true;
    case MESSAGE_ATTRIBUTE_SIMPLE_CHANGE: {
        const auto m = readMessage<MessageAttributeSimpleChange>(reader);
        if (events.value)
            events.value(m.value, true);
        return true;
    }
    case MESSAGE_TRANSACTION_BEGIN:
        readMessage<MessageTransactionBegin>(reader);
        return true;
    case MESSAGE_TRANSACTION_END:
        readMessage<MessageTransactionEnd>(reader);
        return true;
    case MESSAGE_TRANSACTION_RESPONSE: {
        const auto m = readMessage<MessageTransactionResponse>(reader);
        if (events.transactionResponse)
            events.transactionResponse(m.transactionId, m.status);
        return true;
    }
    case MESSAGE_DOCUMENT_CONNECTION_ACTIVE:
        readMessage<MessageDocumentConnectionActive>(reader);
        return true;
    case MESSAGE_DOCUMENT_BEGIN:
        return true;
    case MESSAGE_DOCUMENT_END:
        if (events.documentEnd)
            events.documentEnd();
        return true;
    // The body of an unknown type cannot be skipped, as its layout is not known here, so false
    // ends the reading of the bundle.
    default:
        return false;
    }
}

} // namespace

// Events are called while the bundle is being read. If the third message is cut short, the events
// of the first two have already been delivered and the exception just ends the reading.
void readNodeSync(const QByteArray& bytes, const NodeSyncEvents& events)
{
    const Brisko::BundleCore bundle(bytes);
    MessageReader reader(bundle, nullptr, kProtocol_3_2_0);
    try {
        while (!reader.atEnd() && readOne(reader.readMessageType(), reader, events)) {
        }
    } catch (const std::exception&) {
    }
}

// Built once at the first call and shared by all guest connections, so opening many of them does
// not repeat the work. The version offered matches the kProtocol_3_2_0 of the bundles above.
const QByteArray& guestLogin()
{
    static const QByteArray script =
        TestSupport::HandShakePeer::Script().initKey().connect({"3.2.0"}).credentials({}).bytes();
    return script;
}

namespace {

// A client's transport to the port with the handshake queued.
std::shared_ptr<Tolvik::TransportManagerTCP> connectWith(const QString& name, uint16_t port,
                                                         Tolvik::TransportReceiver* receiver, const QByteArray& script)
{
    // The receiver is set before init(), so it is in place before anything can arrive. The script
    // goes out on stream 0, the handshake's.
    auto transport = std::make_shared<Tolvik::TransportManagerTCP>(name, false);
    transport->setAllReceivers(receiver);
    transport->init(QUrl(QStringLiteral("tcp://127.0.0.1:%1").arg(port)));
    transport->send(0, script);
    return transport;
}

} // namespace

std::shared_ptr<Tolvik::TransportManagerTCP> connectGuest(const QString& name, uint16_t port,
                                                          Tolvik::TransportReceiver* receiver)
{
    return connectWith(name, port, receiver, guestLogin());
}

std::shared_ptr<Tolvik::TransportManagerTCP> connectWithToken(const QString& name, uint16_t port,
                                                              Tolvik::TransportReceiver* receiver, const QString& token)
{
    return connectWith(name, port, receiver,
                       TestSupport::HandShakePeer::Script().initKey().connect({"3.2.0"}).credentials({}, token).bytes());
}

// Raises the soft limit to the hard one, which needs no privileges. Child processes inherit limits
// at their start, so this belongs before startServerChild.
void raiseFileLimit()
{
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

bool startPinned(ServerChild& child, const char* coreVariable, const QString& program, const QStringList& arguments)
{
    cpu_set_t given;
    CPU_ZERO(&given);
    std::vector<int> cores;
    // Reads the affinity as it stands now. After keepOffServerCore has narrowed it, another call
    // would choose among the load cores only.
    if (sched_getaffinity(0, sizeof(given), &given) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &given))
                cores.push_back(c);
        }
    }
    // The server's core: the last one given by default (the first tends to take the machine's interrupts).
    const int serverCore = qEnvironmentVariableIsSet(coreVariable) ? qEnvironmentVariableIntValue(coreVariable)
                                                                    : (cores.empty() ? 0 : cores.back());
    // Given cores 0 to 3 and no variable, the server gets 3 and the load 0, 1 and 2. The list is
    // appended to, so each call needs a new ServerChild.
    for (int c : cores) {
        if (c != serverCore)
            child.loadCores.push_back(c);
    }
    // With a single core nothing is left for the load, so the server runs unpinned and both share
    // it. The same holds without taskset.
    child.pinned = !child.loadCores.empty() && !QStandardPaths::findExecutable(QStringLiteral("taskset")).isEmpty();
    if (!child.pinned)
        child.loadCores = cores;
    // taskset replaces itself with the program, so the QProcess id is the server's own and fits
    // sample().
    if (child.pinned)
        child.process.start(QStringLiteral("taskset"),
                            QStringList{QStringLiteral("-c"), QString::number(serverCore), program} + arguments);
    else
        child.process.start(program, arguments);
    return child.process.waitForStarted(30000);
}

// Id 0 means the calling thread. Threads it starts later inherit the set, while those already
// running keep theirs, so this comes before the load's threads.
void keepOffServerCore(const ServerChild& child)
{
    if (!child.pinned)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : child.loadCores)
        CPU_SET(c, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

bool startServerChild(ServerChild& child, int seconds, const char* coreVariable, const QStringList& extra)
{
    // Only stderr is forwarded; stdout stays with the QProcess, where the port line is read.
    child.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList args = QStringList{QStringLiteral("server"), QString::number(seconds)} + extra;
    if (!startPinned(child, coreVariable, QCoreApplication::applicationFilePath(), args))
        return false;
    if (!child.process.waitForReadyRead(30000))
        return false;
    // "port 40123" without its first five characters gives 40123. Text that is no number gives 0,
    // which counts as a failed start.
    child.port = uint16_t(child.process.readLine().trimmed().mid(5).toUInt());
    if (child.port == 0)
        return false;
    // The load keeps off the server's core.
    keepOffServerCore(child);
    return true;
}

// CPU time is the total since the process started, so a load figure is the difference of two
// samples. What cannot be read stays 0.
ProcessSample sample(qint64 pid)
{
    ProcessSample s;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // The program name stands in parentheses and may itself hold spaces or a parenthesis, so
        // counting starts after the last one. From there, 11 and 12 are user and system time in
        // clock ticks: 250 and 50 at 100 ticks a second make 3 s.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 13)
            s.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                s.rssKb = line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return s;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

double percentile(std::vector<int64_t>& values, double p)
{
    if (values.empty())
        return 0;
    // Of 200 values, p = 0.5 picks index 100, and p = 1 would pick 200 and is held to 199. The
    // empty case has returned above, as size() - 1 would wrap around.
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    // Puts only the wanted value in its sorted place, which is cheaper than a full sort.
    std::nth_element(values.begin(), values.begin() + long(at), values.end());
    return double(values[at]) / 1e6;
}

} // namespace CanvasLoad
