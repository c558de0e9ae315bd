/*
 * Prepares a server program on a seeded store, runs it as a child process, and encodes and reads
 * the sync messages its clients exchange with it. The starting path picks the store settings,
 * stores a document through a short-lived in-process server, saves an ini file and then launches
 * the program on that file. A restart goes through the launch step alone, so it keeps the store,
 * the ini file and the public port. The Program object carries the state between these steps: data
 * folder, optional database, ports, document id and child process. The bundle helpers at the end
 * touch none of that state and work on bytes alone.
 */
#include "FanOutProgram.h"

#include "ProgramPath.h"
#include "server-app/CoreComponents.h"
#include "support/PgTestDatabase.h"
#include "support/server/JsonStoreServer.h"
#include "support/server/PostgresStoreServer.h"

#include "core/QuadrelleRoot.h"
#include "documents/ServerDocument.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageDocumentSubscribeResponse.h"
#include "protocol/MessageHandShakeConfig.h"
#include "protocol/MessageHandShakeConnectResponse.h"
#include "protocol/MessageHandShakeSetConnectionId.h"
#include "protocol/MessageHandShakeSetToken.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageType.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"
#include "server/KorrinServer.h"
#include "storage/sql/CoreMigrations.h"

#include "brisko/BundleCore.h"
#include "ferrow/TCPServerSocket.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <functional>

namespace FanOutProgram {

namespace {

// The node tests' document type, whose tables come with the checkout's data folder.
constexpr const char* kNodeTestDocumentType = "001_node_test_tables";

// Every log file of the folder, in name order.
QByteArray logText(const QString& folder)
{
    // A folder that does not exist yet lists no files and gives empty text, so polling may begin
    // before the program has created its logs. A file that cannot be opened is left out.
    QByteArray text;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += file.readAll();
    }
    return text;
}

// The store's settings on the program's data folder: the JSON store, or a new database of the cluster with the
// data model's document types and the node tests' ones.
Korrin::Settings storeSettings(Program& program)
{
    if (qgetenv("BENCH_STORE") != "postgres")
        return TestSupport::JsonStoreServer::settings(program.data.path());
    if (!PgTestDatabase::available())
        std::fprintf(stderr, "BENCH_STORE=postgres: %s\n", PgTestDatabase::skipMessage());
    // The program object owns the database, so it outlives a restart. Its presence also tells
    // seedingServer which store was chosen, which is why the settings must be made first.
    program.database = std::make_unique<PgTestDatabase>();
    Korrin::Settings s = TestSupport::PostgresStoreServer::settings(program.data.path(), program.database->settings());
    s.setDocumentTypeDirectory(QStringLiteral("quadrelle:server;quadrelle:server/db/node_test"));
    return s;
}

// The server that seeds the store before the program starts, with the migrations the program's store needs.
std::shared_ptr<Korrin::KorrinServer> seedingServer(const Program& program, const Korrin::Settings& s)
{
    if (!program.database)
        return TestSupport::JsonStoreServer::create(s);
    // The node test migrations are appended after the program's own lists, matching the two
    // document type directories set in storeSettings.
    Korrin::KorrinServer::MigrationLists lists = BreviaServer::CoreComponents::defaults().migrations(s);
    lists.append(Korrin::nodeTestServerMigrationsPsql());
    return TestSupport::JsonStoreServer::create(s, lists);
}

// Starts the program on the configuration written in its data folder and waits until its reverse proxy serves.
bool launch(Program& program)
{
    const QString logs = program.data.filePath(QStringLiteral("logs"));
    const QString config = program.data.filePath(QStringLiteral("qv-brevia-server.ini"));
    // Readiness is read from the log files, so standard output is dropped, while errors still
    // reach the bench's own error stream.
    program.child.process.setStandardOutputFile(QProcess::nullDevice());
    program.child.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!CanvasLoad::startPinned(program.child, program.coreVariable, Bench::programPath(),
                                 {QStringLiteral("--no-crash-reporter"), QStringLiteral("--server-config"), config})) {
        std::fprintf(stderr, "%s did not start\n", qPrintable(Bench::programPath()));
        return false;
    }
    const QRegularExpression opened(QStringLiteral("Opened TCP server at tcp://127\\.0\\.0\\.1:(\\d+)"));
    // One limit of 60 seconds covers all the waits below together: if the log takes 50 seconds,
    // the two ports share the remaining 10.
    const int64_t limit = CanvasLoad::monotonicNs() + 60 * CanvasLoad::kSecond;
    // Polls the condition until it holds; false, with the complaint, when the program ends or the time is up.
    const auto await = [&](int pauseMs, const std::function<bool()>& ready, const std::function<QString()>& complaint) {
        while (!ready()) {
            // Checked only after the condition has failed, so a condition that holds is accepted
            // even past the limit. The complaint is built before the program is stopped.
            if (program.child.process.state() == QProcess::NotRunning || CanvasLoad::monotonicNs() > limit) {
                std::fprintf(stderr, "%s\n", qPrintable(complaint()));
                stop(program);
                return false;
            }
            QThread::msleep(pauseMs);
        }
        return true;
    };
    const bool logged = await(
        20,
        [&] {
            const QString text = QString::fromUtf8(logText(logs));
            const QRegularExpressionMatch port = opened.match(text);
            if (!port.hasMatch() || !text.contains(QStringLiteral("reverse proxy started (server ready)")))
                return false;
            program.syncPort = uint16_t(port.captured(1).toUInt());
            return true;
        },
        [&] { return QStringLiteral("the program did not get ready:\n") + QString::fromUtf8(logText(logs)); });
    if (!logged)
        return false;
    // The program says its proxy is started before the proxy's thread has bound the public port.
    for (const uint16_t port : {program.publicPort, program.syncPort}) {
        // Each try uses a new socket that closes when the lambda returns, and waits up to 100 ms
        // for the connection. The program therefore sees a short connection on both ports before
        // any bench client comes.
        const bool open = await(
            5,
            [port] {
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.1"), port);
                return probe.waitForConnected(100);
            },
            [port] { return QStringLiteral("the program's port %1 did not take connections").arg(port); });
        if (!open)
            return false;
    }
    CanvasLoad::keepOffServerCore(program.child);
    return true;
}

} // namespace

Program::Program() = default;

// The body runs before the members are destroyed, so the child has been told to end before its
// data folder and database go away.
Program::~Program()
{
    stop(*this);
}

// Returns false after printing the reason as soon as a step fails. The search path is set up
// before the store settings, which name directories by the quadrelle prefix.
bool start(Program& program, const char* coreVariable)
{
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    Korrin::setupQuadrelleSearchPath();
    program.publicPort = Ferrow::TCPServerSocket::randomOpenTCPPort();
    program.coreVariable = coreVariable;
    const QString logs = program.data.filePath(QStringLiteral("logs"));
    Korrin::Settings s = storeSettings(program);
    s.setValue(QStringLiteral("system/log-path"), logs);
    s.setBackupRoot(program.data.filePath(QStringLiteral("backups")));
    s.setSslAccessEnabled(false);
    {
        // The document is stored by a server of the core library on the same store, which then stops.
        s.setTcpPort(0);
        s.setRestApiEnabled(false);
        s.setReverseProxyEnabled(false);
        auto seeding = seedingServer(program, s);
        if (!seeding->start()) {
            std::fprintf(stderr, "the store could not be seeded\n");
            return false;
        }
        // A null document leaves the id empty, which is reported below, after the seeding server
        // has been stopped.
        const auto document =
            TestSupport::JsonStoreServer::storeDocument(*seeding, kNodeTestDocumentType, QStringLiteral("fan-out"));
        program.documentId = document ? document->id() : QByteArray();
        // The optional hook runs while the seeding server is still up, so it can store more
        // documents; having no hook counts as success.
        const bool seeded = !program.seed || program.seed(*seeding);
        seeding->stop();
        if (program.documentId.isEmpty() || !seeded) {
            std::fprintf(stderr, "the documents could not be stored\n");
            return false;
        }
    }
    // The reverse proxy on the public port; the program moves the sync server and the REST API behind it.
    s.setTcpPort(program.publicPort);
    s.setReverseProxyEnabled(true);
    s.setReverseProxyAddress(QStringLiteral("127.0.0.1"));
    s.setReverseProxyPort(program.publicPort);
    s.setRestApiEnabled(true);
    // Runs last, so it can override the settings above, but the seeding server never sees its
    // changes. The proxy port has to stay publicPort, because launch probes that number.
    if (program.configure)
        program.configure(s);
    if (!s.save(program.data.filePath(QStringLiteral("qv-brevia-server.ini")))) {
        std::fprintf(stderr, "the configuration could not be written\n");
        return false;
    }
    return launch(program);
}

// The public port stays the same as the ini file is not rewritten, while syncPort is read again
// from the new log. The old log folder has to go first, or launch would match the earlier run's
// port and ready line.
bool restart(Program& program)
{
    stop(program);
    // The log of the run before stays; only this run's lines tell when it is ready.
    QDir(program.data.filePath(QStringLiteral("logs"))).removeRecursively();
    return launch(program);
}

QByteArray logText(const Program& program)
{
    return logText(program.data.filePath(QStringLiteral("logs")));
}

// Can be called repeatedly, and blocks for at most about 35 seconds: 30 after the polite signal
// and 5 after the forced kill.
void stop(Program& program)
{
    QProcess& process = program.child.process;
    // Also guards the signal below: without a running process the id is 0, and kill with 0 would
    // signal the bench's whole process group.
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The bytes hold a single subscribe message. The wire id is chosen by the caller, and the protocol
// version is the one the two readers below use.
QByteArray subscribeBundle(const QByteArray& documentId, uint32_t wireId)
{
    Brisko::BundleCore bundle;
    Korrin::MessageWriter writer(bundle, nullptr, Korrin::kProtocol_3_2_0);
    Korrin::MessageDocumentSubscribe subscribe;
    subscribe.documentId = documentId;
    subscribe.documentWireId = wireId;
    subscribe.write(writer);
    return bundle.bytes();
}

// True once a credentials response is found, whatever handshake messages precede it in the bundle.
// Empty bytes give false.
bool isLoginAnswer(const QByteArray& bytes)
{
    const Brisko::BundleCore bundle(bytes);
    Korrin::MessageReader reader(bundle, nullptr, Korrin::kProtocol_3_2_0);
    try {
        while (!reader.atEnd()) {
            // Reading the type leaves the reader at the message's body, so each case must read its
            // message in full to reach the next type. The credentials response needs no reading,
            // as the search ends there.
            switch (reader.readMessageType()) {
            case Korrin::MESSAGE_HAND_SHAKE_CREDENTIALS_RESPONSE:
                return true;
            case Korrin::MESSAGE_HAND_SHAKE_CONNECT_RESPONSE:
                Korrin::MessageHandShakeConnectResponse().read(reader);
                break;
            case Korrin::MESSAGE_HAND_SHAKE_CONFIG:
                Korrin::MessageHandShakeConfig().read(reader);
                break;
            case Korrin::MESSAGE_HAND_SHAKE_SET_CONNECTION_ID:
                Korrin::MessageHandShakeSetConnectionId().read(reader);
                break;
            case Korrin::MESSAGE_HAND_SHAKE_SET_TOKEN:
                Korrin::MessageHandShakeSetToken().read(reader);
                break;
            // The body of another type is not read here, so the search cannot go on past it.
            default:
                return false;
            }
        }
    } catch (const std::exception&) {
    }
    return false;
}

// Looks at the first message only. Bytes that are empty, start with another message or cannot be
// parsed give 0, so a caller should take 0 as no usable answer.
int32_t subscribeResult(const QByteArray& bytes)
{
    const Brisko::BundleCore bundle(bytes);
    Korrin::MessageReader reader(bundle, nullptr, Korrin::kProtocol_3_2_0);
    try {
        if (reader.atEnd() || reader.readMessageType() != Korrin::MESSAGE_DOCUMENT_SUBSCRIBE_RESPONSE)
            return 0;
        Korrin::MessageDocumentSubscribeResponse response;
        response.read(reader);
        return response.result;
    } catch (const std::exception&) {
        return 0;
    }
}

// The caller chooses only the root; the widget type and the attribute are fixed.
CanvasLoad::WidgetKind widgetKind(const QByteArray& rootGuid, const QByteArray& rootType)
{
    CanvasLoad::WidgetKind kind;
    kind.rootGuid = rootGuid;
    kind.rootType = rootType;
    kind.type = "test_node";
    kind.attribute = "label";
    return kind;
}

} // namespace FanOutProgram
