// Feeds arbitrary client bundles to a server client connection's node-sync (stream 2) and flush
// (stream 10) receivers, as the transport delivers them, with one subscribed canvas selected as the
// active document of a started server without storage. The first byte picks the stream; the rest is the
// bundle. A bad bundle must stop the connection with a reason or be refused with an exception; any crash
// or sanitizer report is a finding.

#include "FuzzApplication.h"
#include "FuzzBundle.h"
#include "FuzzSeeds.h"

#include "documents/ServerDocument.h"
#include "documents/ServerNode.h"
#include "protocol/MessageAssetDownload.h"
#include "protocol/MessageAssetSet.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageDocumentEnd.h"
#include "protocol/MessageFlush.h"
#include "protocol/MessageNodeDeleteByGuid.h"
#include "protocol/MessageNodeHostChange.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageNodeRepeatHostQuery.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageWriter.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncHandler.h"
#include "server/KorrinServer.h"
#include "sync/ServerToClientConnection.h"
#include "sync/SyncServices.h"

#include "brisko/BundleCore.h"
#include "brisko/TypeRegistry.h"
#include "tolvik/TransportManagerThreadToThread.h"
#include "tolvik/TransportReceiver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace {

using namespace Korrin;

using FuzzBundle::bundleOf;

// Every wire id and host id comes from the caller, so one seed can build a small tree: node 2
// names host 1, which the message before it introduced. Introductions that hang under nothing,
// such as the roots, pass host 0.
MessageNodeIntroduce introduction(MessageType type, const QByteArray& guid, uint32_t id, uint32_t host,
                                  const QByteArray& typeName, const QByteArray& name)
{
    MessageNodeIntroduce message;
    message.type = type;
    message.guid = guid;
    message.wireId = id;
    message.hostWireId = host;
    message.typeName = typeName;
    message.name = name;
    return message;
}

// One started server for the whole run: every input gets its own connection and document.
KorrinServer& server()
{
    // Declared before the server handle, so at exit it is destroyed after it and the directory is
    // still there while that handle is released.
    static QTemporaryDir root;
    static const std::shared_ptr<KorrinServer> instance = [] {
        Settings settings;
        settings.setRoot(root.path());
        settings.setTcpAddress(QStringLiteral("127.0.0.1"));
        settings.setTcpPort(0);
        settings.setSqlEnabled(false);
        settings.setJsonStorageEnabled(false);
        auto s = KorrinServer::create(settings, {}, nullptr, nullptr);
        // A server that did not start would leave every later input running against the wrong
        // state, so the run ends here.
        if (!s->start())
            std::abort();
        return s;
    }();
    return *instance;
}

// Each seed has the layout that LLVMFuzzerTestOneInput takes apart: one selector byte, then the
// bundle.
void writeSeeds(const QString& dir)
{
    QDir().mkpath(dir);
    auto save = [&](const char* name, char mode, const QByteArray& bundle) {
        QFile file(dir + QLatin1Char('/') + QLatin1String(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(1, mode) + bundle);
    };
    MessageDocumentConnectionActive active;
    // Must equal the wire id under which the fuzz target registers its document; with another
    // number the seeds would not select that canvas.
    active.documentWireId = 1;
    MessageAssetDownload download;
    download.requestId = 4;
    download.hash = QByteArray(32, 'h');
    MessageAssetSet set;
    set.sequenceNumber = 1;
    set.attributeReadId = 3;
    set.originalFilename = QStringLiteral("a.png");
    set.privateHash = QByteArray(32, 'p');
    set.size = 10;
    save("select_and_end", 0, bundleOf(active, MessageDocumentEnd()));
    save("asset_requests", 0, bundleOf(active, download, set));
    save("flush", 1, bundleOf(MessageFlush(1), MessageFlush(2)));
    // The guid is the one the target gives its own root node, so this introduction meets a root
    // that already exists on the server side.
    const MessageNodeIntroduce root = introduction(MESSAGE_NODE_INTRODUCE_ROOT, "root-guid", 1, 0, "canvas", "root");
    const MessageNodeIntroduce node = introduction(MESSAGE_NODE_INTRODUCE, "node-guid", 2, 1, "note", "n");
    MessageNodeHostChange move;
    move.wireId = 2;
    move.hostWireId = 1;
    MessageNodeDeleteByGuid removal;
    removal.guid = "node-guid";
    MessageNodeRepeatHostQuery query;
    // Asks about a hosted node, a root and a guid that no seed introduces. The query goes out
    // before the removal, while node-guid has not yet been deleted.
    query.guids = {"node-guid", "root-guid", "unknown"};
    save("nodes", 0, bundleOf(active, root, node, move, query, removal));
    // The begin and end messages carry the same number, 5, around the node operations.
    save("commit", 0,
         bundleOf(active, root, MessageTransactionBegin(5), node, move, removal, MessageTransactionEnd(5, 1)));
    // The last node names wire id 4 as its host, so it has to follow the client transient node
    // that introduces 4.
    save("transient", 0,
         bundleOf(active, introduction(MESSAGE_NODE_INTRODUCE_DOCUMENT_TRANSIENT_ROOT, "t-root", 3, 0, "t", "t"),
                  introduction(MESSAGE_NODE_INTRODUCE_CLIENT_TRANSIENT_NODE, "t-node", 4, 0, "note", "mine"),
                  introduction(MESSAGE_NODE_INTRODUCE, "t-child", 5, 4, "note", "c")));
}

} // namespace

// Starting the server here keeps its start-up out of the first input's run.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    FuzzApplication::application();
    server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a first byte there is no stream to pick, and size - 1 would wrap around.
    if (size < 1)
        return 0;
    // Only the lowest bit counts: 0x00 and 0x02 give stream 2, 0x01 and 0x03 give stream 10.
    const int stream = (data[0] & 1) ? 10 : 2;
    const QByteArray bundle(reinterpret_cast<const char*>(data + 1), int(size - 1));

    // Built once and shared by the documents of all inputs, each of which it outlives.
    static const Brisko::TypeRegistry registry;
    auto clientEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("fuzz-client"));
    auto serverEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("fuzz-server"));
    clientEnd->setPeer(serverEnd);
    {
        // The connection gets a fresh SyncServices, so that object carries nothing from one input
        // to the next.
        auto connection = ServerToClientConnection::create(server().syncHost(), serverEnd, nullptr, 1, User(),
                                                           std::make_shared<SyncServices>());
        auto document = ServerDocument::create(registry, nullptr);
        document->setId("fuzz-doc");
        document->setDocumentType("qv-brevia");
        auto root = std::make_shared<ServerNode>(document.get());
        root->name = "root";
        root->type = "canvas";
        root->guid = "root-guid";
        document->setRootNode(root);
        // Wire id 1 ties the document to the sync handler requested below and to the seeds' active
        // message; the three must stay equal.
        connection->documents().setDocumentWireId(1, document->id(), document);
        auto link = connection->nodeSyncHandler()->findOrCreateDocumentSyncHandler(1, false);
        link->enableNodeSync();
        try {
            if (auto* receiver = serverEnd->receiver(stream))
                receiver->receiveData(stream, bundle);
        } catch (const std::exception&) {
            // Refused bundles go back to the transport as exceptions.
        }
        // Reached after a refused bundle too, because the catch above swallows the exception. The
        // local document handle is still held at this point.
        connection->finish();
    }
    // Runs events still queued after the connection and document handles are gone, so a failure in
    // them is reported against this input and not the next.
    QCoreApplication::processEvents();
    return 0;
}
