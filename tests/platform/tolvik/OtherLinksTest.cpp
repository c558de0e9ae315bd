/*
 * Runs bundles over links other than a plain direct TCP connection: TLS, a pair of ends inside one
 * process, a relay in the middle and a delayed socket. The TLS tests share a fixture that mints a
 * certificate and starts a server; how the client judges that certificate is set before init().
 * Thread-pair tests join two ends with setPeer(), send, and then wait in waitFor(), because
 * delivery is queued and needs the receiving thread's event loop. Where an end lives on a worker
 * thread, that thread is joined before the end's recorder is detached.
 */
#include "TransportTestSupport.h"

#include "tolvik/SlowSocket.h"
#include "tolvik/TlsTools.h"
#include "tolvik/TransportManagerSSL.h"
#include "tolvik/TransportManagerThreadToThread.h"

#include <QFile>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace TolvikTest;
using Tolvik::TransportManager;

namespace {

// Accepts TLS connections with the given certificate and wraps each in a server-side device transport.
class TlsServer : public QTcpServer
{
public:
    TlsServer(const QSslCertificate& cert, const QSslKey& key)
        : m_cert(cert)
        , m_key(key)
    {
        listen(QHostAddress::LocalHost, 0);
    }
    // Null until a client's TCP connection arrives, and replaced by the next one, so a test must
    // check it before use.
    std::shared_ptr<Tolvik::TransportManagerQIODevice> transport;

protected:
    // Taking the descriptor here bypasses the plain QTcpSocket that QTcpServer would make. The
    // certificate and key have to be on the socket before startServerEncryption(), and the
    // transport begins its own handshake once TLS is up.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket;
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(m_cert);
        socket->setPrivateKey(m_key);
        transport = std::make_shared<Tolvik::TransportManagerQIODevice>("tls-server", true);
        transport->setDevice(socket);
        auto* t = transport.get();
        // Connected before encryption starts so that the signal cannot be missed. The lambda holds
        // a plain pointer, with the transport as context object: a shared pointer stored in the
        // connection would keep the transport alive.
        QObject::connect(socket, &QSslSocket::encrypted, t, [t] { t->startHandShake(); });
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_cert;
    QSslKey m_key;
};

struct Tls : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString keyPath = dir.filePath("key.pem"), certPath = dir.filePath("cert.pem");
        ASSERT_TRUE(Tolvik::TlsTools::createSelfSignedCert(keyPath, certPath, "127.0.0.1"));
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(keyPath).constData(), &info), 0);
        // The mask drops the file-type bits: a regular file's 0100600 becomes 0600, read and write
        // for the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        QFile keyFile(keyPath), certFile(certPath);
        ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
        key = QSslKey(keyFile.readAll(), QSsl::Rsa);
        const auto certs = QSslCertificate::fromData(certFile.readAll());
        ASSERT_EQ(certs.size(), 1);
        cert = certs[0];
        server = std::make_unique<TlsServer>(cert, key);
        client = std::make_shared<Tolvik::TransportManagerSSL>("tls-client", false);
    }
    QUrl url() const { return QUrl(QStringLiteral("ssl://127.0.0.1:%1").arg(server->serverPort())); }

    QTemporaryDir dir;
    QSslKey key;
    QSslCertificate cert;
    std::unique_ptr<TlsServer> server;
    std::shared_ptr<Tolvik::TransportManagerSSL> client;
};

} // namespace

TEST_F(Tls, MintedCertificateHasTheRequestedShape)
{
    EXPECT_FALSE(key.isNull());
    EXPECT_EQ(key.length(), 3072);
    EXPECT_EQ(cert.version(), QByteArray("3"));
    EXPECT_EQ(cert.subjectAlternativeNames().values(QSsl::IpAddressEntry), QStringList{"127.0.0.1"});
    EXPECT_EQ(cert.effectiveDate().daysTo(cert.expiryDate()), 825);
}

TEST_F(Tls, RoundTripWithTrustedCertificate)
{
    // A self-signed certificate is its own issuer, so listing it as a CA lets verification
    // succeed; no error handler is set here to accept it instead.
    client->setCaCertificates({cert});
    ASSERT_TRUE(client->init(url()));
    ASSERT_TRUE(waitFor([&] { return server->transport && server->transport->state() == 3 && client->state() == 3; }));
    Recorder atServer, atClient;
    server->transport->setAllReceivers(&atServer);
    client->setAllReceivers(&atClient);
    // A frame of 70000 bytes is over the limit in RawPeerTest.cpp, so 200000 bytes need at least
    // three frames and must still come out as one bundle.
    const QByteArray payload = pattern(200000, 5);
    client->send(4, payload);
    ASSERT_TRUE(waitFor([&] { return atServer.received.size() == 1; }));
    EXPECT_EQ(atServer.received[0].bundle, payload);
    server->transport->send(7, "answer");
    ASSERT_TRUE(waitFor([&] { return atClient.received.size() == 1; }));
    EXPECT_EQ(atClient.received[0].bundle, QByteArray("answer"));
}

TEST_F(Tls, ErrorHandlerDecides)
{
    // No CA is set, so the self-signed certificate raises errors and the handler's answer settles
    // the outcome: true leads to STATE_CONNECTED, false to STATE_LOST. A fresh client per round
    // keeps the first answer from affecting the second.
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        client = std::make_shared<Tolvik::TransportManagerSSL>("tls-client", false);
        int calls = 0;
        client->setTlsErrorHandler([&](QList<QSslError> errors, std::function<void(bool)> decide) {
            ++calls;
            EXPECT_FALSE(errors.isEmpty());
            decide(accept);
        });
        ASSERT_TRUE(client->init(url()));
        const int expected = accept ? TransportManager::STATE_CONNECTED : TransportManager::STATE_LOST;
        ASSERT_TRUE(waitFor([&] { return client->state() == expected; }));
        EXPECT_EQ(calls, 1);
    }
}

TEST(TransportThreadToThread, DeliversOnTheReceivingThreadAndNeverInline)
{
    QThread worker;
    worker.start();
    auto clientEnd = Tolvik::TransportManagerThreadToThread::create("restapi-client");
    auto serverEnd = Tolvik::TransportManagerThreadToThread::create("restapi-server");
    serverEnd->setPeerAddress("10.0.0.7");
    // moveToThread() has to be called from the thread the object lives in, so it comes while this
    // thread still owns the end. One setPeer() call then links both directions, and both ends are
    // connected on return, without a handshake.
    serverEnd->moveToThread(&worker);
    clientEnd->setPeer(serverEnd);
    EXPECT_EQ(clientEnd->state(), TransportManager::STATE_CONNECTED);
    EXPECT_EQ(serverEnd->state(), TransportManager::STATE_CONNECTED);
    EXPECT_EQ(serverEnd->peerAddress(), QByteArray("10.0.0.7"));

    Recorder atServer, atClient;
    std::atomic<int> serverCount{0};
    atServer.hook = [&](int stream, const QByteArray& bundle) {
        serverEnd->send(stream, "echo:" + bundle);
        ++serverCount;
    };
    serverEnd->setAllReceivers(&atServer);
    clientEnd->setAllReceivers(&atClient);
    // Streams 0 to 10 take turns, so order is checked across streams too: i = 12 goes out on
    // stream 1 and its echo must sit at index 12.
    for (int i = 0; i < 50; ++i)
        clientEnd->send(i % 11, QByteArray::number(i));
    ASSERT_TRUE(waitFor([&] { return atClient.received.size() == 50; }));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(atClient.received[size_t(i)].bundle, "echo:" + QByteArray::number(i));
        EXPECT_EQ(atClient.received[size_t(i)].thread, QThread::currentThread());
        EXPECT_EQ(atServer.received[size_t(i)].thread, &worker);
    }

    // Same thread: a send returns before the receiver runs.
    auto a = Tolvik::TransportManagerThreadToThread::create("a");
    auto b = Tolvik::TransportManagerThreadToThread::create("b");
    a->setPeer(b);
    Recorder atB;
    b->setAllReceivers(&atB);
    a->send(0, "x");
    EXPECT_TRUE(atB.received.empty());
    ASSERT_TRUE(waitFor([&] { return atB.received.size() == 1; }));

    // The worker is joined first, so no delivery is under way when the receiver is cleared.
    // Clearing it matters because atServer is declared after serverEnd and is destroyed before it.
    worker.quit();
    worker.wait();
    serverEnd->setAllReceivers(nullptr);
}

TEST(TransportThreadToThread, CloseEndsPeerClosedAndDestructionEndsItLost)
{
    struct Case {
        bool close;
        int peerState;
    };
    // Both endings must let the bundle sent just before them through, and neither counts as a
    // protocol error. They differ in the state left behind: close() is an orderly end, while
    // dropping the last reference without it looks to b like a lost link.
    for (const Case c : {Case{true, TransportManager::STATE_CLOSED}, Case{false, TransportManager::STATE_LOST}}) {
        auto a = Tolvik::TransportManagerThreadToThread::create("a");
        auto b = Tolvik::TransportManagerThreadToThread::create("b");
        a->setPeer(b);
        Recorder atB;
        b->setAllReceivers(&atB);
        a->send(1, "last words");
        if (c.close)
            a->close();
        else
            a.reset();
        ASSERT_TRUE(waitFor([&] { return b->state() == c.peerState; }));
        EXPECT_EQ(atB.received.size(), 1u);
        EXPECT_FALSE(b->protocolError());
    }
}

// A paused end keeps what arrives, the peer's end included, and hands it on in order once resumed; a bundle
// that pauses reading again stops the hand-over there.
TEST(TransportThreadToThread, PausedReadingKeepsArrivalsInOrderUntilResumed)
{
    auto a = Tolvik::TransportManagerThreadToThread::create("a");
    auto b = Tolvik::TransportManagerThreadToThread::create("b");
    a->setPeer(b);
    Recorder atB;
    b->setAllReceivers(&atB);
    atB.hook = [&](int, const QByteArray& bundle) {
        if (bundle == "2")
            b->setReadingPaused(true);
    };
    b->setReadingPaused(true);
    for (int i = 0; i < 5; ++i)
        a->send(9, QByteArray::number(i));
    // The end waits behind the five bundles, so b stays connected while it is paused even though a
    // has closed.
    a->close();
    EXPECT_FALSE(waitFor([&] { return !atB.received.empty(); }, std::chrono::milliseconds(200)));
    EXPECT_EQ(b->state(), TransportManager::STATE_CONNECTED);

    // Resuming hands bundles over inside the call, which is why no wait follows. The hook pauses
    // again at "2", leaving "3", "4" and the end for the next resume.
    b->setReadingPaused(false);
    EXPECT_EQ(atB.on(9), (std::vector<QByteArray>{"0", "1", "2"}));
    EXPECT_EQ(b->state(), TransportManager::STATE_CONNECTED);
    b->setReadingPaused(false);
    EXPECT_EQ(atB.on(9), (std::vector<QByteArray>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(b->state(), TransportManager::STATE_CLOSED);
}

// One queued call takes all that waits in an end's inbox; a receiver that runs an event loop of its own
// (waiting for a later bundle) still gets the following bundles there, in order, and the end after them.
TEST(TransportThreadToThread, AnEventLoopInsideAReceiverTakesTheFollowingBundlesInOrder)
{
    auto a = Tolvik::TransportManagerThreadToThread::create("a");
    auto b = Tolvik::TransportManagerThreadToThread::create("b");
    a->setPeer(b);
    Recorder atB;
    b->setAllReceivers(&atB);
    bool waited = false;
    atB.hook = [&](int, const QByteArray& bundle) {
        // The count can reach 4 in here only if "0" was recorded before its hook ran and the
        // nested loop delivered the other three.
        if (bundle == "0")
            waited = waitFor([&] { return atB.received.size() == 4; });
    };
    // Alternates streams 10 and 2, so a hand-over sorted by stream number would give 1, 3, 0, 2
    // and fail.
    for (int i = 0; i < 4; ++i)
        a->send(i % 2 ? 2 : 10, QByteArray::number(i));
    a->close();
    ASSERT_TRUE(waitFor([&] { return b->state() == TransportManager::STATE_CLOSED; }));
    EXPECT_TRUE(waited);
    ASSERT_EQ(atB.received.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(atB.received[size_t(i)].bundle, QByteArray::number(i));
        EXPECT_EQ(atB.received[size_t(i)].stream, i % 2 ? 2 : 10);
    }
}

// A sender that waits for the window (as asset transfers do) goes on over a thread pair as over a socket:
// bytes count as queued until the peer takes them, a paused peer holds them, and once taken the window
// event comes on the sender's thread with less than half the window queued.
TEST(TransportThreadToThread, QueuedBytesCountUntilThePeerTakesThemAndTheWindowEventFollows)
{
    QThread worker;
    worker.start();
    auto sender = Tolvik::TransportManagerThreadToThread::create("sender");
    auto receiver = Tolvik::TransportManagerThreadToThread::create("receiver");
    receiver->moveToThread(&worker);
    sender->setPeer(receiver);
    Recorder received;
    std::atomic<int> taken{0};
    received.hook = [&taken](int, const QByteArray&) { ++taken; };
    receiver->setAllReceivers(&received);
    receiver->setReadingPaused(true);

    auto owner = std::make_shared<int>();
    std::vector<std::pair<QThread*, qint64>> events;
    // The listener is stored in the sender's own event; a shared pointer in it would form a cycle
    // and keep the sender alive.
    std::weak_ptr<Tolvik::TransportManagerThreadToThread> weak = sender;
    sender->windowEvent.addListener(owner, [&events, weak](int window) {
        EXPECT_EQ(window, TransportManager::kWriteWindow);
        if (const auto transport = weak.lock())
            events.emplace_back(QThread::currentThread(), transport->bytesInWriteStream(9));
    });
    const QByteArray chunk = pattern(64 * 1024, 5);
    for (int i = 0; i < 16; ++i)
        sender->send(9, chunk);
    sender->send(3, "other");
    // Counts are kept per stream: 16 chunks of 65536 bytes make 1048576 on stream 9, and "other"
    // makes 5 on stream 3.
    EXPECT_EQ(sender->bytesInWriteStream(9), 16 * chunk.size());
    EXPECT_EQ(sender->bytesInWriteStream(3), 5);
    EXPECT_FALSE(waitFor([&] { return !events.empty(); }, std::chrono::milliseconds(200)));
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(sender->bytesInWriteStream(9), 16 * chunk.size()) << "a paused peer's bundles were counted as taken";

    receiver->setReadingPaused(false);
    // The receiver's hook runs before the sender's count of that bundle drops, so the last bundle, on stream
    // 3, may still be counted for a moment after the hook saw it: wait for both.
    ASSERT_TRUE(waitFor([&] {
        return taken == 17 && sender->bytesInWriteStream(9) == 0 && sender->bytesInWriteStream(3) == 0
               && !events.empty();
    }));
    EXPECT_EQ(sender->bytesInWriteStream(3), 0);
    // The number of events is left open, but the wait above ensures at least one, so the loop
    // cannot pass by being empty.
    for (const auto& [thread, queued] : events) {
        EXPECT_EQ(thread, QThread::currentThread());
        EXPECT_LT(queued, TransportManager::kWriteWindow / 2);
    }

    worker.quit();
    worker.wait();
    receiver->setAllReceivers(nullptr);
}

TEST(TransportProxy, EightBytePeekAndReplayReachesTheServer)
{
    // A stand-in for the front end: classify by the first 8 bytes, then replay them and relay both ways.
    Listener backend, front;
    std::shared_ptr<Tolvik::TransportManagerTCP> server;
    QTcpSocket* outside = nullptr;
    QTcpSocket inside;
    QByteArray peeked;

    auto client = std::make_shared<Tolvik::TransportManagerTCP>("client", false);
    client->init(front.url());
    outside = front.accept();
    ASSERT_TRUE(waitFor([&] { return outside->bytesAvailable() >= 8; }));
    // peek() leaves the bytes in the socket's buffer, so the first readAll() returns them again
    // and the server sees an unbroken stream.
    peeked = outside->peek(8);
    ASSERT_TRUE(peeked.startsWith("tolvik"));
    inside.connectToHost(QHostAddress::LocalHost, backend.server.serverPort());
    server = std::make_shared<Tolvik::TransportManagerTCP>("server", true);
    server->init(backend.accept());
    ASSERT_TRUE(waitFor([&] { return inside.state() == QAbstractSocket::ConnectedState; }));
    QObject::connect(outside, &QTcpSocket::readyRead, &inside, [&] { inside.write(outside->readAll()); });
    QObject::connect(&inside, &QTcpSocket::readyRead, outside, [&] { outside->write(inside.readAll()); });
    // Bytes already buffered raise no further readyRead by themselves, so they are forwarded by
    // hand once the relays are connected; without this the server could miss the client's preamble
    // and the handshake would stall.
    inside.write(outside->readAll());

    ASSERT_TRUE(waitFor([&] { return client->state() == 3 && server->state() == 3; }));
    Recorder atServer;
    server->setAllReceivers(&atServer);
    client->send(0, "through the proxy");
    ASSERT_TRUE(waitFor([&] { return atServer.received.size() == 1; }));
    EXPECT_EQ(atServer.received[0].bundle, QByteArray("through the proxy"));
}

TEST(TransportSlowSocket, DelayedConnectionStillDeliversInOrder)
{
    Listener listener;
    auto client = std::make_shared<Tolvik::TransportManagerQIODevice>("delayed", false);
    auto* socket = new QTcpSocket;
    auto* slow = new Tolvik::TransportTestUtils::SlowSocket(socket);
    slow->setDelay(0.02);
    slow->setBandWidth(2 * 1024 * 1024);
    client->setDevice(slow);
    // Connected before connectToHost(), and to the wrapper's signal instead of the raw socket's,
    // so the handshake starts when the delayed side reports the connection.
    QObject::connect(slow, &Tolvik::TransportTestUtils::SlowSocket::connected, client.get(),
                     [c = client.get()] { c->startHandShake(); });
    socket->connectToHost(QHostAddress::LocalHost, listener.server.serverPort());
    auto server = std::make_shared<Tolvik::TransportManagerTCP>("server", true);
    server->init(listener.accept());
    Recorder atServer;
    server->setAllReceivers(&atServer);
    const QByteArray payload = pattern(300000, 2);
    // No wait for STATE_CONNECTED comes before these sends, so the transport has to keep bundles
    // given to it early. Both use stream 1, and the short "tail" must not overtake the 300000
    // bytes ahead of it.
    client->send(1, payload);
    client->send(1, "tail");
    ASSERT_TRUE(waitFor([&] { return atServer.received.size() == 2; }));
    EXPECT_EQ(atServer.received[0].bundle, payload);
    EXPECT_EQ(atServer.received[1].bundle, QByteArray("tail"));
}
