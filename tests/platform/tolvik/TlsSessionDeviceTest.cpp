// A transport over a TLS session that another thread established and read the first bytes of: the session
// goes on where it was left, large bundles pass both ways in order while the kernel's buffers fill, and the
// ends of the link (a cut, an orderly close) reach the other side.
#include "TransportTestSupport.h"

#include "tolvik/SocketBio_p.h"
#include "tolvik/TlsSessionDevice.h"
#include "tolvik/TlsTools.h"
#include "tolvik/TransportManagerSSL.h"
#include "tolvik/WireFormat.h"

#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace TolvikTest;

// Records the handed-over session has sent; a static, as the session may outlive the fixture (its transport
// deletes the device later).
std::atomic<int> recordsSent{0};

// A listening socket whose one client's TLS handshake, and the read of its first 8 decrypted bytes, run on
// a thread of its own, as the reverse proxy does; the session is then handed to the test's thread.
struct SessionHandOver {
    SessionHandOver(const QString& certPath, const QString& keyPath)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
        context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(context, QFile::encodeName(certPath).constData(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context, QFile::encodeName(keyPath).constData(), SSL_FILETYPE_PEM);
        handshake = std::thread([this] {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            SSL* ssl = fd >= 0 ? SSL_new(context) : nullptr;
            char head[8];
            size_t got = 0;
            if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1 && SSL_read_ex(ssl, head, sizeof head, &got) == 1) {
                // Counts the records the session sends from now on.
                SSL_set_msg_callback(ssl, [](int written, int, int type, const void*, size_t, SSL*, void*) {
                    if (written && type == SSL3_RT_HEADER)
                        recordsSent.fetch_add(1, std::memory_order_relaxed);
                });
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                descriptor = fd;
                session = ssl;
                decrypted = QByteArray(head, int(got));
            } else {
                if (ssl)
                    SSL_free(ssl);
                if (fd >= 0)
                    ::close(fd);
            }
            done.store(true, std::memory_order_release);
        });
    }
    ~SessionHandOver()
    {
        if (handshake.joinable())
            handshake.join();
        if (session)
            SSL_free(session);
        if (descriptor >= 0)
            ::close(descriptor);
        if (context)
            SSL_CTX_free(context);
        if (listener >= 0)
            ::close(listener);
    }
    // The server's end of the link over the handed-over session, once the handshake thread has finished.
    std::shared_ptr<Tolvik::TransportManagerQIODevice> take()
    {
        if (!waitFor([this] { return done.load(std::memory_order_acquire); }))
            return nullptr;
        handshake.join();
        if (!session)
            return nullptr;
        auto transport = std::make_shared<Tolvik::TransportManagerQIODevice>("tls-session", true);
        handed = session;
        transport->setDevice(new Tolvik::TlsSessionDevice(std::exchange(descriptor, -1), std::exchange(session, nullptr),
                                                          decrypted));
        transport->startHandShake();
        return transport;
    }

    int listener = -1;
    uint16_t port = 0;
    SSL_CTX* context = nullptr;
    std::thread handshake;
    std::atomic<bool> done{false};
    int descriptor = -1;
    SSL* session = nullptr;
    SSL* handed = nullptr; // the session once the device owns it: for the test's own thread only
    QByteArray decrypted;
};

struct TlsSession : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString keyPath = dir.filePath("key.pem"), certPath = dir.filePath("cert.pem");
        ASSERT_TRUE(Tolvik::TlsTools::createSelfSignedCert(keyPath, certPath, "127.0.0.1"));
        QFile certFile(certPath);
        ASSERT_TRUE(certFile.open(QIODevice::ReadOnly));
        const auto certs = QSslCertificate::fromData(certFile.readAll());
        ASSERT_EQ(certs.size(), 1);
        handOver = std::make_unique<SessionHandOver>(certPath, keyPath);
        ASSERT_NE(handOver->port, 0);
        client = std::make_shared<Tolvik::TransportManagerSSL>("tls-client", false);
        client->setCaCertificates({certs[0]});
        ASSERT_TRUE(client->init(QUrl(QStringLiteral("ssl://127.0.0.1:%1").arg(handOver->port))));
        server = handOver->take();
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(waitFor([&] { return server->state() == 3 && client->state() == 3; }));
        server->setAllReceivers(&atServer);
        client->setAllReceivers(&atClient);
    }

    // Bundles far larger than the kernel's buffers, with small ones between them, both ways at once: every
    // byte arrives, each stream in order, the server's writes waiting for room where the kernel took only part.
    // whileWaiting: looks at the link each time the test checks for the bundles.
    void exchangeLargeAndSmallBundles(const std::function<void()>& whileWaiting = {})
    {
        const QByteArray large = pattern(6 * 1024 * 1024, 3);
        for (int i = 0; i < 3; ++i) {
            client->send(4, large);
            client->send(5, QByteArray::number(i));
            server->send(4, large);
            server->send(5, QByteArray::number(i));
        }
        ASSERT_TRUE(waitFor(
            [&] {
                if (whileWaiting)
                    whileWaiting();
                return atServer.received.size() == 6 && atClient.received.size() == 6;
            },
            std::chrono::seconds(60)));
        for (const Recorder* at : {&atServer, &atClient}) {
            const auto larges = at->on(4);
            ASSERT_EQ(larges.size(), 3u);
            for (const QByteArray& bundle : larges)
                EXPECT_EQ(bundle, large);
            EXPECT_EQ(at->on(5), (std::vector<QByteArray>{"0", "1", "2"}));
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<SessionHandOver> handOver;
    std::shared_ptr<Tolvik::TransportManagerSSL> client;
    std::shared_ptr<Tolvik::TransportManagerQIODevice> server;
    Recorder atServer, atClient;
};

TEST_F(TlsSession, LargeAndSmallBundlesPassBothWaysInOrder)
{
    exchangeLargeAndSmallBundles();
}

// The server pings every few milliseconds, and each ping weighs whether the session keeps its record buffers:
// it keeps them while the transfer runs, the switches falling amid records half written or half read, and the
// stream stays whole; once the link is quiet it gives them back, and takes the link up again after.
TEST_F(TlsSession, ABusyLinkKeepsItsBuffersAndAQuietOneGivesThemBack)
{
    auto* session = qobject_cast<Tolvik::TlsSessionDevice*>(server->device());
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->keepsBuffers());
    server->setPingParameters(0.005, 60);
    bool keptAmidTransfer = false;
    exchangeLargeAndSmallBundles([&] { keptAmidTransfer |= session->keepsBuffers(); });
    EXPECT_TRUE(keptAmidTransfer);
    ASSERT_TRUE(waitFor([&] { return !session->keepsBuffers(); }));
    server->send(5, "after");
    client->send(5, "after");
    ASSERT_TRUE(waitFor([&] { return atServer.on(5).size() == 4 && atClient.on(5).size() == 4; }));
    EXPECT_EQ(atServer.on(5).back(), "after");
    EXPECT_EQ(atClient.on(5).back(), "after");
}

// A link not yet found busy sends each bundle as a record of its own at once. Once it is busy, a burst of
// bundles leaves in fewer records than bundles, by the device's own timer with nothing written after it,
// every bundle whole and in order.
TEST_F(TlsSession, ABusyLinkGathersABurstIntoFewRecordsAndAQuietOneWritesAtOnce)
{
    auto* session = qobject_cast<Tolvik::TlsSessionDevice*>(server->device());
    ASSERT_NE(session, nullptr);
    ASSERT_FALSE(session->keepsBuffers());
    std::vector<QByteArray> sent;
    for (int i = 0; i < 200; ++i) {
        const int before = recordsSent.load();
        sent.push_back("quiet " + QByteArray::number(i));
        server->send(5, sent.back());
        EXPECT_EQ(session->bytesToWrite(), 0);
        EXPECT_EQ(recordsSent.load(), before + 1);
    }
    session->reviewBuffers();
    ASSERT_TRUE(session->keepsBuffers());
    const int beforeBurst = recordsSent.load();
    for (int i = 0; i < 20; ++i) {
        sent.push_back("burst " + QByteArray::number(i) + ' ' + pattern(100 * i, i));
        server->send(5, sent.back());
    }
    ASSERT_TRUE(waitFor([&] { return atClient.on(5).size() == sent.size(); }));
    EXPECT_EQ(atClient.on(5), sent);
    EXPECT_LT(recordsSent.load() - beforeBurst, 20);
    EXPECT_EQ(session->bytesToWrite(), 0);
}

// Writes of one record and of many, each followed at once by a small one before the event loop runs: every
// bundle arrives whole and in order, the long ones as the records they need, and nothing is left waiting.
TEST_F(TlsSession, WritesOfManyRecordsArriveWholeAndInOrderWithWhatFollowsThem)
{
    auto* session = qobject_cast<Tolvik::TlsSessionDevice*>(server->device());
    ASSERT_NE(session, nullptr);
    const int before = recordsSent.load();
    std::vector<QByteArray> sent;
    int longBytes = 0;
    for (const int size : {100, 16 * 1024 - 64, 16 * 1024 + 1, 100 * 1000, 700 * 1000}) {
        sent.push_back(pattern(size, size % 251));
        server->send(4, sent.back());
        server->send(4, "after " + QByteArray::number(size));
        sent.push_back("after " + QByteArray::number(size));
        longBytes += size;
    }
    ASSERT_TRUE(waitFor([&] { return atClient.on(4).size() == sent.size(); }, std::chrono::seconds(30)));
    EXPECT_EQ(atClient.on(4), sent);
    EXPECT_GE(recordsSent.load() - before, longBytes / (16 * 1024));
    EXPECT_EQ(session->bytesToWrite(), 0);
    // The link goes on both ways after them.
    client->send(5, "reply");
    ASSERT_TRUE(waitFor([&] { return atServer.on(5).size() == 1; }));
    EXPECT_EQ(atServer.on(5).front(), "reply");
}

// A busy link whose peer stops reading: writes of many records and small ones, interleaved, stay kept and
// waiting, a key update comes between them, and once the peer reads again every bundle arrives whole and in
// order. The store of kept records keeps a few records' worth of memory while the link is busy, none once
// it is quiet.
TEST_F(TlsSession, KeptRecordsOfABusyLinkLeaveInOrderAroundAKeyUpdate)
{
    auto* session = qobject_cast<Tolvik::TlsSessionDevice*>(server->device());
    ASSERT_NE(session, nullptr);
    BIO* socket = SSL_get_wbio(handOver->handed);
    // Only the test reviews the buffers.
    server->setPingParameters(600, 1200);
    std::vector<QByteArray> sent;
    for (int i = 0; i < 200; ++i) {
        sent.push_back("warm " + QByteArray::number(i));
        server->send(5, sent.back());
    }
    session->reviewBuffers();
    ASSERT_TRUE(session->keepsBuffers());
    ASSERT_TRUE(waitFor([&] { return atClient.on(5).size() == sent.size(); }));

    client->setReadingPaused(true);
    // Sizes of one record, just over one, several, and far beyond the kernel's buffers.
    const std::vector<int> sizes = {100, 16 * 1024 + 1, 40 * 1000, 3 * 16 * 1024 + 7, 300 * 1000, 4 * 1000 * 1000};
    bool keptSeen = false;
    for (int round = 0; round < 2; ++round) {
        for (const int size : sizes) {
            sent.push_back(pattern(size, char(size % 251 + round)));
            server->send(5, sent.back());
            sent.push_back("small " + QByteArray::number(round) + ' ' + QByteArray::number(size));
            server->send(5, sent.back());
            keptSeen |= session->bytesToWrite() > 0;
        }
        if (round == 0) {
            ASSERT_EQ(SSL_key_update(handOver->handed, SSL_KEY_UPDATE_REQUESTED), 1);
        }
    }
    EXPECT_TRUE(keptSeen);
    client->setReadingPaused(false);
    ASSERT_TRUE(waitFor([&] { return atClient.on(5).size() == sent.size() || server->state() != 3; },
                        std::chrono::seconds(60)));
    EXPECT_EQ(server->state(), 3);
    EXPECT_EQ(atClient.on(5), sent);
    EXPECT_EQ(SSL_get_key_update_type(handOver->handed), SSL_KEY_UPDATE_NONE);
    ASSERT_TRUE(waitFor([&] { return session->bytesToWrite() == 0; }));
    // A write of a few records once nothing waits: the store keeps its room for the next one.
    sent.push_back(pattern(40 * 1000, 9));
    server->send(5, sent.back());
    ASSERT_TRUE(waitFor([&] { return atClient.on(5).size() == sent.size(); }));
    EXPECT_EQ(atClient.on(5).back(), sent.back());
    EXPECT_GE(Tolvik::socketBioStoreCapacity(socket), size_t(40 * 1000));
    EXPECT_LE(Tolvik::socketBioStoreCapacity(socket), size_t(4 * (16 * 1024 + 256)));

    // Quiet from now on: the store gives its memory back, and the link goes on both ways.
    session->reviewBuffers();
    session->reviewBuffers();
    EXPECT_FALSE(session->keepsBuffers());
    EXPECT_LT(Tolvik::socketBioStoreCapacity(socket), size_t(64));
    server->send(5, "after");
    client->send(5, "reply");
    ASSERT_TRUE(waitFor([&] { return atClient.on(5).size() == sent.size() + 1 && atServer.on(5).size() == 1; }));
    EXPECT_EQ(atClient.on(5).back(), "after");
    EXPECT_EQ(atServer.on(5).front(), "reply");
}

// The client's bundles, from one byte to many records, small ones sharing records with the ends of large ones,
// while the server's session updates its keys and asks the client to do the same between rounds, and while
// the server's reads are paused, the session's decrypted blocks piling up to their limit: every bundle
// arrives whole and in order, and the link goes on both ways.
TEST_F(TlsSession, ClientBundlesAcrossRecordsAndKeyUpdatesArriveWholeAndInOrder)
{
    auto* session = qobject_cast<Tolvik::TlsSessionDevice*>(server->device());
    ASSERT_NE(session, nullptr);
    const std::vector<int> sizes = {1, 100, 16 * 1024 - 40, 16 * 1024, 16 * 1024 + 1, 40 * 1000, 300 * 1000,
                                    2 * 1000 * 1000};
    std::vector<QByteArray> sent;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const bool paused = round == 1;
        server->setReadingPaused(paused);
        for (const int size : sizes) {
            sent.push_back(pattern(size, char(size % 251 + round)));
            client->send(5, sent.back());
            sent.push_back("small " + QByteArray::number(round) + ' ' + QByteArray::number(size));
            client->send(5, sent.back());
        }
        if (paused) {
            ASSERT_TRUE(waitFor([&] { return session->bytesAvailable() >= 64 * 1024; }));
            EXPECT_LT(atServer.on(5).size(), sent.size());
            server->setReadingPaused(false);
        }
        ASSERT_EQ(SSL_key_update(handOver->handed, SSL_KEY_UPDATE_REQUESTED), 1);
        server->send(5, "update " + QByteArray::number(round));
    }
    ASSERT_TRUE(waitFor([&] { return atServer.on(5).size() == sent.size() || server->state() != 3; },
                        std::chrono::seconds(60)));
    EXPECT_EQ(server->state(), 3);
    EXPECT_EQ(atServer.on(5), sent);
    ASSERT_TRUE(waitFor([&] { return atClient.on(5).size() == 3; }));
    EXPECT_EQ(SSL_get_key_update_type(handOver->handed), SSL_KEY_UPDATE_NONE);
    EXPECT_EQ(session->bytesAvailable(), 0);
    client->send(5, "after");
    ASSERT_TRUE(waitFor([&] { return atServer.on(5).size() == sent.size() + 1; }));
    EXPECT_EQ(atServer.on(5).back(), "after");
}

// Other code on the thread may leave errors in OpenSSL's queue (here each bundle the server receives leaves
// one): the session's own reads and writes are not taken for failures because of them, and the link carries
// every bundle both ways.
TEST_F(TlsSession, ErrorsThatOtherCodeLeavesInTheThreadsQueueDoNotEndTheLink)
{
    atServer.hook = [&](int stream, const QByteArray& bundle) {
        ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
        server->send(stream, "echo " + bundle);
    };
    std::vector<QByteArray> sent, echoed;
    for (int i = 0; i < 50; ++i) {
        sent.push_back(QByteArray::number(i));
        echoed.push_back("echo " + sent.back());
        client->send(5, sent.back());
    }
    ASSERT_TRUE(waitFor([&] { return atClient.on(5).size() == sent.size() || server->state() != 3; }));
    EXPECT_EQ(server->state(), 3);
    EXPECT_EQ(atServer.on(5), sent);
    EXPECT_EQ(atClient.on(5), echoed);
    ERR_clear_error();
}

// An orderly close from the server: the client sees the link closed, its CLOSE frame having come through
// the session.
TEST_F(TlsSession, AnOrderlyCloseIsClosed)
{
    client->send(4, "before");
    ASSERT_TRUE(waitFor([&] { return atServer.received.size() == 1; }));
    server->close();
    ASSERT_TRUE(waitFor([&] { return client->state() == 5; }));
}

// The client's connection cut with a reset: the server's end sees the link lost.
TEST_F(TlsSession, ACutLinkIsLost)
{
    auto* socket = qobject_cast<QAbstractSocket*>(client->device());
    ASSERT_NE(socket, nullptr);
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    socket->abort();
    ASSERT_TRUE(waitFor([&] { return server->state() == 4; }));
}

// The same on a busy link whose records wait in the store for a peer that stopped reading.
TEST_F(TlsSession, ACutLinkWithRecordsKeptIsLost)
{
    auto* session = qobject_cast<Tolvik::TlsSessionDevice*>(server->device());
    ASSERT_NE(session, nullptr);
    for (int i = 0; i < 200; ++i)
        server->send(5, "warm " + QByteArray::number(i));
    session->reviewBuffers();
    ASSERT_TRUE(session->keepsBuffers());
    client->setReadingPaused(true);
    for (int i = 0; i < 8 && session->bytesToWrite() == 0; ++i)
        server->send(4, pattern(1000 * 1000, char(i)));
    ASSERT_GT(session->bytesToWrite(), 0);
    auto* socket = qobject_cast<QAbstractSocket*>(client->device());
    ASSERT_NE(socket, nullptr);
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    socket->abort();
    ASSERT_TRUE(waitFor([&] { return server->state() == 4; }));
}

// A client of the session's own, on a bare socket, whose bytes on the wire the test controls.
struct RawTlsClient {
    explicit RawTlsClient(uint16_t port)
    {
        fd = connectToLoopback(port);
        context = SSL_CTX_new(TLS_client_method());
        ssl = SSL_new(context);
        connected = fd >= 0 && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1;
    }
    ~RawTlsClient()
    {
        SSL_free(ssl);
        SSL_CTX_free(context);
        if (fd >= 0)
            ::close(fd);
    }
    // One write of the session: records of up to 16 KB, the last one holding what is left.
    bool write(const QByteArray& bytes) { return SSL_write(ssl, bytes.constData(), int(bytes.size())) == int(bytes.size()); }
    // Ends the link with a reset, or else with a FIN.
    bool end(bool reset)
    {
        if (!reset)
            return ::shutdown(fd, SHUT_WR) == 0;
        const linger now{1, 0};
        const bool set = ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now) == 0;
        ::close(std::exchange(fd, -1));
        return set;
    }

    int fd = -1;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    bool connected = false;
};

// The frames of one bundle on a stream, in fragments of the most a frame carries.
QByteArray framesOf(const QByteArray& bundle, uint8_t stream)
{
    QByteArray frames;
    for (qsizetype at = 0; at == 0 || at < bundle.size(); at += Tolvik::Wire::kMaxFragment) {
        const QByteArray fragment = bundle.mid(at, Tolvik::Wire::kMaxFragment);
        frames += Tolvik::Wire::frameHeader(uint32_t(fragment.size()), stream, at + fragment.size() >= bundle.size()) + fragment;
    }
    return frames;
}

// A large bundle arrives while the server's end is amid its payload, which it then reads straight from the
// session's records. Its last record also carries two small bundles, which the session holds once the payload
// is out of it and which no socket notifier tells of: they arrive all the same while the peer stays silent,
// and before an end that follows them. A peer that ends amid such a payload leaves the link lost, with
// nothing made of the partial bundle.
TEST(TlsSessionEnd, APayloadReadStraightFromTheRecordsLeavesNothingBehindAndEndsWhereThePeerEnds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString keyPath = dir.filePath("key.pem"), certPath = dir.filePath("cert.pem");
    ASSERT_TRUE(Tolvik::TlsTools::createSelfSignedCert(keyPath, certPath, "127.0.0.1"));
    enum class End { None, Closed, Fin, Reset };
    struct Case {
        const char* name;
        bool whole; // all of the large bundle and the small ones, else the large bundle's first 150,000 bytes
        End end;
    };
    const QByteArray large = pattern(300 * 1000, 7);
    const QByteArray stream = Tolvik::Wire::preamble() + framesOf(large, 5);
    const QByteArray smalls = framesOf("one", 5) + framesOf("two", 5);
    constexpr qsizetype kFirst = 100 * 1000; // the server reads this much before the rest is sent
    constexpr qsizetype kTail = 1000;        // the large bundle's last bytes, in one record with the small ones
    for (const Case& c : {Case{"whole, then silent", true, End::None}, Case{"whole, then closed", true, End::Closed},
                          Case{"cut amid the payload, FIN", false, End::Fin},
                          Case{"cut amid the payload, reset", false, End::Reset}}) {
        SCOPED_TRACE(c.name);
        SessionHandOver handOver(certPath, keyPath);
        ASSERT_NE(handOver.port, 0);
        RawTlsClient peer(handOver.port);
        ASSERT_TRUE(peer.connected);
        ASSERT_TRUE(peer.write(stream.left(kFirst)));
        std::shared_ptr<Tolvik::TransportManagerQIODevice> server = handOver.take();
        ASSERT_NE(server, nullptr);
        auto* session = qobject_cast<Tolvik::TlsSessionDevice*>(server->device());
        ASSERT_NE(session, nullptr);
        Recorder atServer;
        server->setAllReceivers(&atServer);
        ASSERT_TRUE(waitFor([&] { return server->state() == 3 && session->bytesArrived() == 0; }));

        if (c.whole) {
            ASSERT_TRUE(peer.write(stream.mid(kFirst, stream.size() - kFirst - kTail)));
            ASSERT_TRUE(peer.write(stream.right(kTail) + smalls));
        } else {
            ASSERT_TRUE(peer.write(stream.mid(kFirst, 50 * 1000)));
        }
        if (c.end == End::Closed) {
            ASSERT_EQ(SSL_shutdown(peer.ssl), 0);
        }
        if (c.end != End::None) {
            ASSERT_TRUE(peer.end(c.end == End::Reset));
        }

        if (c.whole) {
            ASSERT_TRUE(waitFor([&] { return atServer.on(5).size() == 3; }));
            EXPECT_EQ(atServer.on(5), (std::vector<QByteArray>{large, "one", "two"}));
        }
        if (c.end == End::None) {
            EXPECT_EQ(server->state(), 3);
            EXPECT_EQ(session->bytesArrived(), 0);
        } else {
            ASSERT_TRUE(waitFor([&] { return server->state() != 3; }));
            EXPECT_EQ(server->state(), 4);
            EXPECT_EQ(atServer.received.size(), c.whole ? 3u : 0u);
        }
        server->close();
    }
}

// A client of the session's own, on a bare socket, whose bytes on the wire the test controls: it sends the
// sync preamble and one bundle in whole records, then the first part of another record, and its link ends
// (a FIN or a reset) before the rest of that record. The server's end delivers the bundle and is lost, with
// nothing made of the partial record.
TEST(TlsSessionEnd, APeerThatEndsMidRecordIsLostAfterWhatCameWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString keyPath = dir.filePath("key.pem"), certPath = dir.filePath("cert.pem");
    ASSERT_TRUE(Tolvik::TlsTools::createSelfSignedCert(keyPath, certPath, "127.0.0.1"));
    struct Case {
        const char* name;
        size_t cut;  // bytes of the last record that reach the server
        bool reset;
    };
    for (const Case& c : {Case{"in the header, FIN", 3, false}, Case{"in the body, FIN", 5 + 10, false},
                          Case{"in the header, reset", 3, true}, Case{"in the body, reset", 5 + 10, true}}) {
        SCOPED_TRACE(c.name);
        SessionHandOver handOver(certPath, keyPath);
        ASSERT_NE(handOver.port, 0);
        RawTlsClient peer(handOver.port);
        ASSERT_TRUE(peer.connected);
        SSL* ssl = peer.ssl;
        const QByteArray whole = Tolvik::Wire::preamble() + Tolvik::Wire::frameHeader(5, 5, true) + "whole";
        ASSERT_TRUE(peer.write(whole));

        std::shared_ptr<Tolvik::TransportManagerQIODevice> server = handOver.take();
        ASSERT_NE(server, nullptr);
        Recorder atServer;
        server->setAllReceivers(&atServer);
        ASSERT_TRUE(waitFor([&] { return atServer.received.size() == 1; }));
        EXPECT_EQ(atServer.received.front().bundle, "whole");

        // The next record is made in memory, and only its first bytes are sent.
        BIO* memory = BIO_new(BIO_s_mem());
        SSL_set0_wbio(ssl, memory);
        const QByteArray next = Tolvik::Wire::frameHeader(4, 5, true) + "lost";
        ASSERT_EQ(SSL_write(ssl, next.constData(), int(next.size())), int(next.size()));
        char* record = nullptr;
        const long recordSize = BIO_get_mem_data(memory, &record);
        ASSERT_GT(recordSize, long(c.cut));
        ASSERT_EQ(::send(peer.fd, record, c.cut, MSG_NOSIGNAL), ssize_t(c.cut));
        ASSERT_TRUE(peer.end(c.reset));
        ASSERT_TRUE(waitFor([&] { return server->state() != 3; }));
        EXPECT_EQ(server->state(), 4);
        EXPECT_EQ(atServer.received.size(), 1u);
        server->close();
    }
}

} // namespace
