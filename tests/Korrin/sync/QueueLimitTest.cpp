// What the server keeps queued for one client, on a real server on the JSON store with scripted clients
// over TCP: a subscriber that stops reading is closed once its queue passes the configured limit, while
// another subscriber keeps receiving every change.
#include "support/TraceCapture.h"
#include "support/WaitFor.h"
#include "support/server/JsonStoreServer.h"
#include "support/sync/SyncTestClient.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleWriterCore.h"
#include "core/Uuid.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocuments.h"
#include "documents/ServerNode.h"
#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageTransactionBegin.h"
#include "protocol/MessageTransactionEnd.h"
#include "protocol/MessageType.h"
#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"
#include "server/KorrinServer.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerNodeSyncHandler.h"
#include "sync/ServerToClientConnection.h"
#include "tolvik/TransportManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Korrin;
using TestSupport::SyncTestClient;

namespace {

// Encodes a string as the wire does. The result serves both as the value that is sent and as the
// bytes the reader must receive.
QByteArray textBytes(const QString& value)
{
    Brisko::BundleCore bundle;
    Brisko::BundleWriterCore writer(bundle);
    writer.write(value);
    return bundle.bytes();
}

// Writes the messages in argument order into one bundle, so a document selection passed first
// applies to those behind it.
template <typename... Messages>
QByteArray bundleOf(const Messages&... messages)
{
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, kProtocol_3_2_0);
    (messages.write(writer), ...);
    return bundle.bytes();
}

// Chosen by the test and bound on the server's side below, in place of an introduction by the
// client.
constexpr uint32_t kLabelReadId = 1000;
// 4 << 20 is 4,194,304 bytes.
constexpr quint64 kLimit = 4 << 20;

// A writer, a reader and a subscriber that stops reading, all on one document; the server keeps at most
// 4 MiB queued per client.
TEST(QueueLimit, ASubscriberThatStopsReadingIsClosedAtTheLimitWhileAnotherKeepsReceiving)
{
    QTemporaryDir root;
    Settings settings = TestSupport::JsonStoreServer::settings(root.path());
    settings.setConnectionQueueLimit(kLimit);
    const std::shared_ptr<KorrinServer> server = TestSupport::JsonStoreServer::create(settings);
    ASSERT_TRUE(server->start());
    const auto document = TestSupport::JsonStoreServer::storeDocument(
        *server, "001_node_test_tables", QStringLiteral("flooded"),
        [](ServerDocument&, ServerNode& r) { r.setAttributeValue<QString>("label", QStringLiteral("start")); });

    const QUrl url(QStringLiteral("tcp://127.0.0.1:%1").arg(server->tcpServer().serverPort()));
    std::vector<std::unique_ptr<SyncTestClient>> clients;
    // The order of the logins fixes the roles: the writer is the first connection in the server's
    // list and the stalled client the last.
    for (int i = 0; i < 3; ++i) {
        clients.push_back(SyncTestClient::tcp(url));
        ASSERT_TRUE(clients.back()->logIn());
        MessageDocumentSubscribe subscribe;
        subscribe.documentId = document->id();
        subscribe.documentWireId = 1;
        clients.back()->send(8, bundleOf(subscribe));
        ASSERT_TRUE(clients.back()->waitForMessage(2, MESSAGE_DOCUMENT_END));
        // Drops the initial document, so that later waits are met only by changes.
        clients.back()->clear();
    }
    SyncTestClient& writer = *clients[0];
    SyncTestClient& reader = *clients[1];
    SyncTestClient& stalled = *clients[2];
    ASSERT_EQ(server->connections().size(), 3u);
    const auto writerConnection = std::dynamic_pointer_cast<ServerToClientConnection>(server->connections().front());
    ASSERT_TRUE(writerConnection);
    const auto label = document->rootNode()->childAttribute("label");
    // Without this binding the writer's changes would name an attribute that its link does not
    // know.
    writerConnection->nodeSyncHandler()->findDocumentSyncHandler(1)->attributeIds().addItemByReadId(
        kLabelReadId, label->id(), label);
    // Read now, because the connection leaves the server's list when it is closed.
    const QByteArray stalledName = server->connections().back()->transport()->transportName().toUtf8();
    // The connection stays open but its data is no longer taken off, so what the server sends to
    // it piles up.
    stalled.transport()->setReadingPaused(true);

    // Started before the first change, so that the closing can't be missed.
    TestSupport::TraceCapture trace;
    MessageDocumentConnectionActive active;
    active.documentWireId = 1;
    // 48 changes of about 1 MiB each are roughly twelve times the limit, which leaves ample room
    // for what the system's socket buffers absorb before the server's queue grows.
    constexpr int kChanges = 48;
    const QString filler(512 * 1024, QLatin1Char('x')); // 1 MiB as UTF-16 on the wire
    QString last;
    for (int i = 0; i < kChanges; ++i) {
        SCOPED_TRACE(i);
        // The number in front makes each value different, so the reader's wait for one change
        // can't be met by the one before.
        last = QString::number(i) + filler;
        MessageAttributeSimpleChange change;
        change.wireId = kLabelReadId;
        change.value = textBytes(last);
        // Removes the previous response, which would otherwise end the wait below too early.
        writer.clear();
        writer.send(2, bundleOf(active, MessageTransactionBegin(100 + i), change, MessageTransactionEnd(100 + i, 1)));
        ASSERT_TRUE(writer.waitForMessage(2, MESSAGE_TRANSACTION_RESPONSE));
        // The reader is kept close behind, so that only the stalled client falls behind.
        ASSERT_TRUE(TestSupport::waitFor([&] {
            for (const auto& m : reader.messages(2))
                if (m.type == MESSAGE_ATTRIBUTE_SIMPLE_CHANGE && m.bytes == change.value)
                    return true;
            return false;
        }));
        // Keeps the test from holding on to 1 MiB for each change received.
        reader.clear();
    }

    // The writer and the reader remain.
    EXPECT_TRUE(TestSupport::waitFor([&] { return server->connections().size() == 2u; }));
    // One line, naming the stalled client's link and its address.
    int closings = 0;
    for (const QByteArray& line : trace.lines())
        closings += line.contains("exceed the limit of " + QByteArray::number(kLimit)) ? 1 : 0;
    // Exactly one closing also shows that neither of the other two clients passed the limit.
    EXPECT_EQ(closings, 1) << trace.text().toStdString();
    EXPECT_EQ(trace.count(stalledName + " (127.0.0.1): "), 1) << trace.text().toStdString();
    for (const auto& connection : server->connections())
        EXPECT_EQ(connection->transport()->state(), Tolvik::TransportManager::STATE_CONNECTED);
    // The server holds the value of change 47, so the writer's changes went on being applied
    // whether the stalled client was there or not.
    EXPECT_EQ(label->asSimpleAttribute()->value<QString>(), last);
    // The references to the three clients are invalid from here on.
    clients.clear();
    server->stop();
}

} // namespace
