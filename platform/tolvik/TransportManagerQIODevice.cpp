#include "tolvik/TransportManagerQIODevice.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "tolvik/AcceptedSocket.h"
#include "tolvik/FrameParser.h"
#include "tolvik/LinkQueue_p.h"
#include "tolvik/PassBudget.h"
#include "tolvik/PassEnd.h"
#include "tolvik/SharedReadBuffer_p.h"
#include "tolvik/SocketWriter_p.h"
#include "tolvik/TlsSessionDevice.h"
#include "tolvik/WireFormat.h"

#include <QAbstractSocket>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QIODevice>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimerEvent>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace Tolvik {

namespace {

// Data handed to the device beyond this stays in the stream queues, where it can still be interleaved.
constexpr qint64 kDeviceHighWater = 1 << 20;
constexpr qsizetype kReadChunk = 256 * 1024;
// One pass over a link's input ends after this many bytes or milliseconds, and the rest is read from the
// event loop, so that one busy link does not keep every other link waiting.
constexpr qsizetype kReadPassBytes = 1 << 20;
constexpr qint64 kReadPassMs = 3;
// Frames written to the device at once, and the fragment size from which a batch takes its whole room.
constexpr int kWriteBatch = 256 * 1024;
constexpr qsizetype kLargeFragment = 4096;
// A socket takes no more than a pass's worth from the kernel (while reading is paused, less), whose full
// buffers then close the TCP window towards the sender: a peer that sends faster than the passes read does
// not fill memory.
constexpr qint64 kReadBuffer = kReadPassBytes;
constexpr qint64 kPausedReadBuffer = 64 * 1024;

struct Pending {
    QByteArray data;
    qsizetype offset = 0;
    quint64 seq = 0;
};

struct Fragment {
    QByteArray header;
    QByteArray source; // shares the bundle's bytes
    qsizetype offset = 0;
    qsizetype size = 0;
    int stream = -1; // -1 for control frames
};

int64_t readInt64(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<int64_t>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

uint32_t readUInt32(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<uint32_t>(reinterpret_cast<const uchar*>(bytes.constData()) + offset);
}

// "host:port", or the host alone for a URL without a port.
QByteArray hostPort(const QUrl& url)
{
    if (url.port() < 0)
        return url.host().toUtf8();
    return (url.host() + QLatin1Char(':') + QString::number(url.port())).toUtf8();
}

} // namespace

struct TransportManagerQIODevice::D : public FrameParser::Handler {
    explicit D(TransportManagerQIODevice* owner, bool server)
        : q(owner)
        , serverSide(server)
        , parser(std::make_unique<FrameParser>(Wire::kMaxBundle))
    {
        preventStarvation.fill(true);
        for (auto& count : queuedBytes)
            count = 0;
    }

    TransportManagerQIODevice* q;
    const bool serverSide;
    QIODevice* device = nullptr; // owned
    AcceptedSocket* accepted = nullptr; // the device, when it is an accepted socket served on its descriptor
    TlsSessionDevice* session = nullptr; // the device, when it is a TLS session handed over with its socket
    // Serves a plain TCP socket's writes once its link is up; TLS and other devices write through Qt.
    std::unique_ptr<SocketWriter> writer;
    std::unique_ptr<FrameParser> parser;
    uint32_t peerMaxBundle = 0;
    bool waitingForLink = false;
    // Set on a transport whose link another one adopted: input still being parsed goes there.
    std::weak_ptr<TransportManagerQIODevice> adoptedBy;
    QByteArray pendingInput;
    bool reading = false; // guards against a device signal re-entering the parser
    bool readPosted = false;
    bool readDeferred = false; // waiting for its turn among the links read in later passes
    bool endDeferred = false;  // the device's end waits for a later pass
    bool readingPaused = false;
    uint32_t incomingLimit = Wire::kMaxBundle;
    // Read by send() on any thread; the overflow flag is set once, by the send that passed the limit.
    std::atomic<qint64> queueLimit{0};
    std::atomic<bool> queueOverflow{false};

    // Guarded by mutex: the outgoing queues, touched by send() from any thread. A Locking::Mutex, whose
    // hand-overs ThreadSanitizer sees (QMutex's slow path is in the uninstrumented QtCore).
    mutable Locking::Mutex mutex;
    // The stream queues, made with the first bundle queued and given back when the link has been idle for a
    // ping period with nothing queued: an idle link keeps neither the queues nor their room.
    using StreamQueues = std::array<LinkQueue<Pending>, kStreamCount>;
    std::unique_ptr<StreamQueues> streams LOCKING_GUARDED_BY(mutex);
    std::array<bool, kStreamCount> preventStarvation LOCKING_GUARDED_BY(mutex){};
    LinkQueue<QByteArray> controls LOCKING_GUARDED_BY(mutex);
    quint64 nextSeq LOCKING_GUARDED_BY(mutex) = 0;
    int lastStream LOCKING_GUARDED_BY(mutex) = kStreamCount - 1;
    std::array<std::atomic<qint64>, kStreamCount> queuedBytes;
    std::atomic<bool> pumpPosted{false};
    // Sends on the own thread are written at the pass's end; set while such a write is posted.
    bool writesAtPassEnd = false;
    bool passEndPosted = false;

    bool pumping = false;
    bool pumpAgain = false;

    // Both fire on the transport itself (timerEvent), which costs a link no timer objects of its own.
    QBasicTimer pingTimer;
    // Ends the link after pingTimeout without input. Input restarts only the stopwatch: the timer is started
    // when armed and re-armed for the rest of the time when it fires early, so a read costs no timer change.
    QBasicTimer timeoutTimer;
    QElapsedTimer silence;
    double pingInterval = 10.0;
    double pingTimeout = 20.0;
    int64_t clockShift = 0;
    int64_t serverOffset = 0;

    bool onOwnThread() const { return QThread::currentThread() == q->thread(); }
    bool linkUp() const { return device && q->state() == STATE_CONNECTED; }
    bool readingByParts = false; // the last data payload read was a large frame's

    void attachDevice(QIODevice* dev);
    void bindWriter();
    void write(const QByteArray& bytes);
    qint64 deviceBytesToWrite() const;
    void detachDevice(bool graceful);
    void startLink();
    void sendPreamble();
    // Reads a pass of the input (everything when whole is set) and posts the rest of it.
    // whole: everything that arrived now, ignoring the limits of a pass (the link is ending). turn: the
    // link's turn among those deferred has come.
    void readInput(bool whole = false, bool turn = false);
    // The rest of the input waits: for the link's turn among the deferred ones where the thread's pass budget
    // applies, else for a queued read of its own.
    void deferRead();
    void postRead();
    void applyReadLimit();
    void consume(const char* data, qsizetype size);
    // turn: the ending's deferred turn has come, so it runs whatever the pass has spent.
    void deviceEnded(const QString& reason, bool turn = false);
    void closeForQueue(qint64 queued, qint64 limit);

    void schedulePump();
    void pump();
    bool writeFrames();
    bool nextFragment(Fragment& fragment) LOCKING_REQUIRES(mutex);
    void writeControlNow(const QByteArray& payload);
    void queueControl(const QByteArray& payload);
    LinkQueue<Pending>& queueOf(int stream) LOCKING_REQUIRES(mutex);
    void dropPartialBundles() LOCKING_REQUIRES(mutex);
    void clearQueues() LOCKING_REQUIRES(mutex);

    void sendPing();
    void restartTimeout();
    int timeoutMs() const { return std::max(1, int(pingTimeout * 1000)); }
    void silenceTimerFired();

    bool preambleReceived(const FrameParser::Preamble& preamble) override;
    bool bundleReceived(int channel, const QByteArray& bundle) override;
    bool controlReceived(const QByteArray& payload) override;
};

void TransportManagerQIODevice::D::attachDevice(QIODevice* dev)
{
    device = dev;
    accepted = qobject_cast<AcceptedSocket*>(dev);
    session = qobject_cast<TlsSessionDevice*>(dev);
    if (!device)
        return;
    if (accepted) {
        // An accepted socket calls the link straight, which costs the link no signal connections; it reports
        // every end of its link, the peer's FIN too, as onEnded.
        accepted->onReadable = [this] { readInput(); };
        accepted->onRoom = [this] { pump(); };
        accepted->onEnded = [this](const QString& text) { deviceEnded(text); };
        applyReadLimit();
        return;
    }
    if (session) {
        // As an accepted socket, a TLS session calls the link straight for its reads and its room.
        session->onReadable = [this] { readInput(); };
        session->onRoom = [this] { pump(); };
    } else {
        QObject::connect(device, &QIODevice::readyRead, q, [this] { readInput(); });
        QObject::connect(device, &QIODevice::bytesWritten, q, [this] { pump(); });
    }
    applyReadLimit();
    bindWriter();
    QObject::connect(device, &QIODevice::readChannelFinished, q,
                     [this] { deviceEnded(QStringLiteral("Connection closed by peer")); });
    if (auto* socket = qobject_cast<QAbstractSocket*>(device)) {
        QObject::connect(socket, &QAbstractSocket::errorOccurred, q,
                         [this, socket] { deviceEnded(socket->errorString()); });
        QObject::connect(socket, &QAbstractSocket::disconnected, q,
                         [this] { deviceEnded(QStringLiteral("Connection closed by peer")); });
        // A plain socket that is still connecting starts the link when it connects; an accepted one already
        // has, and a TLS socket starts it when encrypted, so neither keeps a connection for it.
        if (socket->state() != QAbstractSocket::ConnectedState && !qobject_cast<QSslSocket*>(device)) {
            QObject::connect(socket, &QAbstractSocket::connected, q, [this] {
                if (waitingForLink)
                    startLink();
            });
        }
    }
    if (session)
        QObject::connect(session, &TlsSessionDevice::failed, q, [this](const QString& text) { deviceEnded(text); });
    if (auto* ssl = qobject_cast<QSslSocket*>(device))
        QObject::connect(ssl, &QSslSocket::encrypted, q, [this] {
            if (waitingForLink)
                startLink();
        });
}

void TransportManagerQIODevice::D::bindWriter()
{
    if (!writer)
        return;
    writer->onRoom = [this] { pump(); };
    writer->onFailure = [this](const QString& text) {
        // From the event loop: the write that failed may run inside a caller's loop over its links.
        std::weak_ptr<TransportManager> weak = q->weak_from_this();
        QMetaObject::invokeMethod(
            q,
            [weak, this, text] {
                if (const std::shared_ptr<TransportManager> self = weak.lock())
                    deviceEnded(text);
            },
            Qt::QueuedConnection);
    };
}

void TransportManagerQIODevice::D::write(const QByteArray& bytes)
{
    if (writer)
        writer->write(bytes);
    else if (accepted)
        accepted->send(bytes);
    else if (session)
        session->send(bytes);
    else
        device->write(bytes);
}

qint64 TransportManagerQIODevice::D::deviceBytesToWrite() const
{
    return device->bytesToWrite() + (writer ? writer->bytesToWrite() : 0);
}

void TransportManagerQIODevice::D::detachDevice(bool graceful)
{
    pingTimer.stop();
    timeoutTimer.stop();
    waitingForLink = false;
    if (!device)
        return;
    QIODevice* dev = std::exchange(device, nullptr);
    AcceptedSocket* acceptedSocket = std::exchange(accepted, nullptr);
    QObject::disconnect(dev, nullptr, q, nullptr);
    if (TlsSessionDevice* tls = std::exchange(session, nullptr)) {
        tls->onReadable = nullptr;
        tls->onRoom = nullptr;
    }
    if (acceptedSocket) {
        acceptedSocket->onReadable = nullptr;
        acceptedSocket->onRoom = nullptr;
        acceptedSocket->onEnded = nullptr;
        // As a socket's graceful close: what waits goes out (the CLOSE frame last), then the descriptor closes.
        if (graceful) {
            acceptedSocket->closeWhenWritten();
        } else {
            acceptedSocket->abort();
            acceptedSocket->deleteLater();
        }
        return;
    }
    auto* socket = qobject_cast<QAbstractSocket*>(dev);
    if (graceful && socket && socket->state() == QAbstractSocket::ConnectedState) {
        if (writer)
            writer->handOver();
        writer.reset();
        // Let the socket write out what it holds (the CLOSE frame last) before it goes.
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        return;
    }
    writer.reset();
    if (socket)
        socket->abort();
    else if (graceful)
        dev->close();
    dev->deleteLater();
}

void TransportManagerQIODevice::D::startLink()
{
    waitingForLink = false;
    if (auto* socket = qobject_cast<QAbstractSocket*>(device))
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto* tcp = qobject_cast<QTcpSocket*>(device);
    if (!writer && tcp && !qobject_cast<QSslSocket*>(device) && tcp->socketDescriptor() >= 0) {
        writer = std::make_unique<SocketWriter>(tcp);
        bindWriter();
    }
    sendPreamble();
}

void TransportManagerQIODevice::D::sendPreamble()
{
    // The preamble is the first write of the link, a single write sent before anything is awaited.
    write(Wire::preamble());
    q->setState(STATE_HANDSHAKE);
    restartTimeout();
    if (!pendingInput.isEmpty() || device->bytesAvailable() > 0)
        QMetaObject::invokeMethod(q, [this] { readInput(); }, Qt::QueuedConnection);
}

void TransportManagerQIODevice::D::postRead()
{
    if (readPosted)
        return;
    readPosted = true;
    std::weak_ptr<TransportManager> weak = q->weak_from_this();
    QMetaObject::invokeMethod(
        q,
        [weak, this] {
            // Held for the whole read: what it delivers may drop the link's last other reference.
            const std::shared_ptr<TransportManager> self = weak.lock();
            if (!self)
                return;
            readPosted = false;
            readInput();
        },
        Qt::QueuedConnection);
}

void TransportManagerQIODevice::D::deferRead()
{
    if (!PassBudget::applies()) {
        postRead();
        return;
    }
    if (readDeferred)
        return;
    readDeferred = true;
    std::weak_ptr<TransportManager> weak = q->weak_from_this();
    PassBudget::later([weak, this] {
        // Held for the whole read: what it delivers may drop the link's last other reference.
        const std::shared_ptr<TransportManager> self = weak.lock();
        if (!self)
            return;
        readDeferred = false;
        readInput(false, true);
    });
}

void TransportManagerQIODevice::D::readInput(bool whole, bool turn)
{
    if (reading)
        return;
    // While links wait for their turn, one with new input queues behind them instead of going first.
    if (!whole && !turn && (readDeferred || PassBudget::waiting())) {
        deferRead();
        return;
    }
    const std::shared_ptr<TransportManager> keepAlive = q->weak_from_this().lock();
    reading = true;
    bool received = false;
    QElapsedTimer pass;
    pass.start();
    qsizetype taken = 0;
    if (!pendingInput.isEmpty()) {
        const QByteArray input = std::exchange(pendingInput, QByteArray());
        received = true;
        consume(input.constData(), input.size());
    }
    // Taken at the first read that needs it: a pass of payload reads alone takes none.
    std::optional<SharedReadBuffer> readBuffer;
    // A bundle delivered here may pause reading; the check comes before each further read. A data payload
    // is read straight into its bundle, other input in the device's own block or the thread's shared room.
    // After a large frame the reads end where the part being parsed ends (a header, a control frame), so
    // that the next large payload starts a read of its own; small frames are read many at once.
    while (device && !readingPaused && q->state() != STATE_CLOSED) {
        const qint64 held = device->bytesAvailable();
        // Amid a large payload a TLS session's records are read straight into the bundle, so what is still
        // encrypted counts as arrived.
        const bool straight = session && held < parser->partLeft() && parser->frameSize() >= kLargeFragment;
        const qint64 available = straight ? session->bytesArrived() : held;
        if (available <= 0)
            break;
        // One link reads for a few milliseconds at most, and all links together for the thread's share of
        // the pass (a link whose turn has come reads at least once): the rest waits for a later read, after the
        // loop has run its timers and writes.
        const bool passSpent = PassBudget::spent() && !(turn && taken == 0);
        if (!whole && (taken >= kReadPassBytes || pass.hasExpired(kReadPassMs) || passSpent)) {
            deferRead();
            break;
        }
        const bool taking = q->state() == STATE_HANDSHAKE || q->state() == STATE_CONNECTED;
        qsizetype room = 0;
        if (char* space = taking ? parser->payloadSpace(std::min<qint64>(available, kReadChunk), room) : nullptr) {
            readingByParts = parser->frameSize() >= kLargeFragment;
            const qint64 n = device->read(space, room);
            parser->payloadWritten(n > 0 ? n : 0, *this);
            if (n <= 0)
                break;
            received = true;
            taken += n;
            continue;
        }
        if (!readingByParts && held > 0 && available <= kReadChunk) {
            // The device hands over its own block when that holds just what arrived: no copy, and an idle
            // socket keeps no block of its input. A TLS session hands over the block it decrypted into.
            const QByteArray bytes = session ? session->takeInput() : device->read(available);
            if (bytes.isEmpty())
                break;
            received = true;
            taken += bytes.size();
            consume(bytes.constData(), bytes.size());
            continue;
        }
        const qsizetype part = readingByParts ? parser->partLeft() : 0;
        const qsizetype want = qsizetype(std::min<qint64>({part > 0 ? part : kReadChunk, kReadChunk, available}));
        if (!readBuffer)
            readBuffer.emplace();
        char* space = readBuffer->space(want);
        const qint64 n = device->read(space, want);
        if (n <= 0)
            break;
        received = true;
        taken += n;
        consume(space, n);
    }
    if (session)
        session->setReadsStraight(!readingPaused && parser->partLeft() > 0 && parser->frameSize() >= kLargeFragment);
    // The silence time-out starts again once per pass over what arrived; silence is expected while paused.
    if (readingPaused)
        timeoutTimer.stop();
    else if (received && device && (q->state() == STATE_HANDSHAKE || q->state() == STATE_CONNECTED))
        restartTimeout();
    reading = false;
}

void TransportManagerQIODevice::D::applyReadLimit()
{
    if (accepted)
        accepted->setReadNotifications(!readingPaused);
    else if (auto* socket = qobject_cast<QAbstractSocket*>(device))
        socket->setReadBufferSize(readingPaused ? kPausedReadBuffer : kReadBuffer);
    else if (session)
        session->setReadBufferSize(readingPaused ? kPausedReadBuffer : kReadBuffer);
}

void TransportManagerQIODevice::D::consume(const char* data, qsizetype size)
{
    if (q->state() != STATE_HANDSHAKE && q->state() != STATE_CONNECTED)
        return;
    FrameParser* active = parser.get();
    const qsizetype used = active->feed(data, size, *this);
    if (active->failed()) {
        q->protocolFailure(active->errorString());
        return;
    }
    if (used >= size || device)
        return;
    // A receiver handed this link to another transport mid-input: the rest of the bytes are its.
    if (const auto adopter = adoptedBy.lock()) {
        adopter->d->pendingInput.append(data + used, size - used);
        QMetaObject::invokeMethod(adopter.get(), [a = adopter.get()] { a->d->readInput(); }, Qt::QueuedConnection);
    }
}

void TransportManagerQIODevice::D::deviceEnded(const QString& reason, bool turn)
{
    const int state = q->state();
    if (state == STATE_LOST || state == STATE_CLOSED || state == STATE_UNINITIALIZED)
        return;
    // Thousands of links that end together would hold the thread for all their endings in one pass: once the
    // pass has had its share, the rest end in later passes.
    if (endDeferred)
        return;
    if (!turn && PassBudget::spent()) {
        endDeferred = true;
        std::weak_ptr<TransportManager> weak = q->weak_from_this();
        PassBudget::later([weak, this, reason] {
            if (const std::shared_ptr<TransportManager> self = weak.lock()) {
                endDeferred = false;
                deviceEnded(reason, true);
            }
        });
        return;
    }
    const std::shared_ptr<TransportManager> keepAlive = q->weak_from_this().lock();
    // Bytes that arrived with the end of the link still count (for instance a CLOSE or a refusal text).
    readInput(true);
    if (q->state() == STATE_LOST || q->state() == STATE_CLOSED || !device)
        return;
    if (parser->finish()) {
        q->protocolFailure(parser->errorString());
        return;
    }
    q->linkLost(reason);
}

void TransportManagerQIODevice::D::closeForQueue(qint64 queued, qint64 limit)
{
    if (q->state() == STATE_CLOSED)
        return;
    Ferrow::Trace::warning("TransportManagerQIODevice # %s (%s): %lld bytes queued for the peer exceed the limit of "
                           "%lld bytes, closing the connection",
                           qPrintable(q->transportName()), q->peerAddress().constData(),
                           static_cast<long long>(queued), static_cast<long long>(limit));
    q->setErrorString(QStringLiteral("Too much data queued for the peer"));
    {
        Locking::ScopedLock lock(mutex);
        clearQueues();
    }
    // A peer that does not read would hold a graceful close open: the link is aborted.
    detachDevice(false);
    q->setState(STATE_CLOSED);
}

void TransportManagerQIODevice::D::schedulePump()
{
    if (onOwnThread() && writesAtPassEnd) {
        if (!passEndPosted) {
            passEndPosted = true;
            std::weak_ptr<TransportManager> weak = q->weak_from_this();
            PassEnd::post(PassEnd::Write, [weak, this] {
                if (const std::shared_ptr<TransportManager> self = weak.lock()) {
                    passEndPosted = false;
                    pump();
                }
            });
        }
        return;
    }
    if (onOwnThread()) {
        pump();
        return;
    }
    if (!pumpPosted.exchange(true))
        QMetaObject::invokeMethod(q, [this] {
            pumpPosted = false;
            pump();
        }, Qt::QueuedConnection);
}

void TransportManagerQIODevice::D::pump()
{
    // The device and the pump flags belong to the transport's thread; send() from elsewhere posts here.
    FERROW_ASSERT_THREAD(q);
    if (pumping) {
        pumpAgain = true;
        return;
    }
    const std::shared_ptr<TransportManager> keepAlive = q->weak_from_this().lock();
    pumping = true;
    do {
        pumpAgain = false;
        const bool wroteStream9 = writeFrames();
        if (wroteStream9 && queuedBytes[9] < kWriteWindow / 2)
            q->windowEvent.raise(kWriteWindow);
    } while (pumpAgain && linkUp());
    pumping = false;
}

bool TransportManagerQIODevice::D::writeFrames()
{
    bool wroteStream9 = false;
    Fragment fragment;
    // Frames go to the device in batches of whole frames: the device keeps a batch as it is (no copy of its
    // own) and hands it to the socket in one write, where a header and its payload written apart would be
    // two writes and two packets.
    QByteArray batch;
    while (linkUp() && deviceBytesToWrite() + batch.size() < kDeviceHighWater) {
        {
            Locking::ScopedLock lock(mutex);
            if (!nextFragment(fragment))
                break;
        }
        // Room for a whole batch once a large fragment comes; small frames alone stay small.
        if (fragment.size >= kLargeFragment && batch.capacity() < kWriteBatch)
            batch.reserve(int(kWriteBatch + Wire::kHeaderSize + Wire::kMaxFragment));
        batch.append(fragment.header);
        if (fragment.size > 0)
            batch.append(fragment.source.constData() + fragment.offset, int(fragment.size));
        wroteStream9 |= fragment.stream == 9;
        if (batch.size() >= kWriteBatch)
            write(std::exchange(batch, QByteArray()));
    }
    if (!batch.isEmpty() && device)
        write(batch);
    return wroteStream9;
}

bool TransportManagerQIODevice::D::nextFragment(Fragment& fragment)
{
    if (!controls.empty()) {
        fragment.source = std::move(controls.front());
        popFront(controls);
        fragment.header = Wire::frameHeader(uint32_t(fragment.source.size()), Wire::kControlChannel, true);
        fragment.offset = 0;
        fragment.size = fragment.source.size();
        fragment.stream = -1;
        return true;
    }
    if (!streams)
        return false;
    StreamQueues& queues = *streams;
    for (;;) {
        // A stream without starvation prevention waits until nothing queued before it remains anywhere.
        quint64 oldest = std::numeric_limits<quint64>::max();
        for (const auto& queue : queues)
            if (!queue.empty())
                oldest = std::min(oldest, queue.front().seq);
        if (oldest == std::numeric_limits<quint64>::max())
            return false;
        int stream = -1;
        for (int step = 1; step <= kStreamCount && stream < 0; ++step) {
            const int s = (lastStream + step) % kStreamCount;
            if (!queues[s].empty() && (preventStarvation[s] || queues[s].front().seq == oldest))
                stream = s;
        }
        Pending& head = queues[stream].front();
        if (head.offset == 0 && uint64_t(head.data.size()) > peerMaxBundle) {
            Ferrow::Trace::error("TransportManagerQIODevice::send # %s: bundle of %lld bytes on stream %d exceeds the "
                                 "peer's limit of %u bytes, dropped",
                                 qPrintable(q->transportName()), static_cast<long long>(head.data.size()), stream,
                                 peerMaxBundle);
            queuedBytes[stream] -= head.data.size();
            popFront(queues[stream]);
            continue;
        }
        lastStream = stream;
        const qsizetype size = std::min<qsizetype>(head.data.size() - head.offset, Wire::kMaxFragment);
        const bool end = head.offset + size == head.data.size();
        fragment.header = Wire::frameHeader(uint32_t(size), uint8_t(stream), end);
        fragment.source = head.data;
        fragment.offset = head.offset;
        fragment.size = size;
        fragment.stream = stream;
        head.offset += size;
        queuedBytes[stream] -= size;
        if (end)
            popFront(queues[stream]);
        return true;
    }
}

void TransportManagerQIODevice::D::writeControlNow(const QByteArray& payload)
{
    if (!device)
        return;
    write(Wire::frameHeader(uint32_t(payload.size()), Wire::kControlChannel, true) + payload);
}

void TransportManagerQIODevice::D::queueControl(const QByteArray& payload)
{
    {
        Locking::ScopedLock lock(mutex);
        controls.push_back(payload);
    }
    pump();
}

LinkQueue<Pending>& TransportManagerQIODevice::D::queueOf(int stream)
{
    if (!streams)
        streams = std::make_unique<StreamQueues>();
    return (*streams)[size_t(stream)];
}

void TransportManagerQIODevice::D::dropPartialBundles()
{
    // Their first fragments went out on a link that is gone; the rest would corrupt the next link.
    for (int s = 0; s < kStreamCount && streams; ++s) {
        auto& queue = (*streams)[size_t(s)];
        if (!queue.empty() && queue.front().offset > 0) {
            queuedBytes[s] -= queue.front().data.size() - queue.front().offset;
            popFront(queue);
        }
    }
    release(controls);
}

void TransportManagerQIODevice::D::clearQueues()
{
    streams.reset();
    for (auto& count : queuedBytes)
        count = 0;
    release(controls);
}

void TransportManagerQIODevice::D::sendPing()
{
    // The ping's period is the TLS session's measure of how busy the link is.
    if (session)
        session->reviewBuffers();
    {
        Locking::ScopedLock lock(mutex);
        if (streams && std::all_of(streams->begin(), streams->end(), [](const auto& queue) { return queue.empty(); }))
            streams.reset();
    }
    if (linkUp())
        queueControl(Wire::pingPayload(Ferrow::TimeStamp::currentTime().raw()));
}

void TransportManagerQIODevice::D::restartTimeout()
{
    // Silence is expected while this side does not read.
    if (pingTimeout <= 0 || readingPaused)
        return;
    silence.start();
    if (!timeoutTimer.isActive())
        timeoutTimer.start(timeoutMs(), q);
}

void TransportManagerQIODevice::D::silenceTimerFired()
{
    const qint64 quiet = silence.isValid() ? silence.elapsed() : qint64(timeoutMs());
    if (quiet < timeoutMs()) {
        timeoutTimer.start(int(timeoutMs() - quiet), q);
        return;
    }
    q->linkLost(QStringLiteral("Connection timed out"));
}

bool TransportManagerQIODevice::D::preambleReceived(const FrameParser::Preamble& preamble)
{
    peerMaxBundle = std::min(preamble.maxBundle, Wire::kMaxBundle);
    if (pingInterval > 0)
        pingTimer.start(std::max(1, int(pingInterval * 1000)), q);
    q->setState(STATE_CONNECTED);
    if (!linkUp())
        return false;
    pump();
    return linkUp();
}

bool TransportManagerQIODevice::D::bundleReceived(int channel, const QByteArray& bundle)
{
    if (!q->deliver(channel, bundle))
        return false;
    return linkUp();
}

bool TransportManagerQIODevice::D::controlReceived(const QByteArray& payload)
{
    if (payload.isEmpty())
        return true;
    switch (uint8_t(payload[0])) {
    case Wire::CONTROL_PING:
        if (payload.size() >= 9)
            queueControl(Wire::pongPayload(readInt64(payload, 1), Ferrow::TimeStamp::currentTime().raw() + clockShift));
        break;
    case Wire::CONTROL_PONG:
        if (payload.size() >= 17) {
            const int64_t sent = readInt64(payload, 1);
            const int64_t remote = readInt64(payload, 9);
            const int64_t now = Ferrow::TimeStamp::currentTime().raw();
            serverOffset = remote - (sent + (now - sent) / 2);
        }
        break;
    case Wire::CONTROL_CLOSE: {
        const uint32_t reason = payload.size() >= 5 ? readUInt32(payload, 1) : Wire::CLOSE_NORMAL;
        const uint32_t length = payload.size() >= 9 ? readUInt32(payload, 5) : 0;
        const QString text = QString::fromUtf8(payload.mid(9, int(std::min<uint32_t>(length, payload.size() - 9))));
        q->setProtocolErrorFlag(reason == Wire::CLOSE_PROTOCOL_ERROR);
        q->setErrorString(text.isEmpty() ? QStringLiteral("Connection closed by peer") : text);
        {
            Locking::ScopedLock lock(mutex);
            clearQueues();
        }
        detachDevice(false);
        q->setState(STATE_CLOSED);
        return false;
    }
    default:
        break; // kinds added by later minor versions
    }
    return true;
}

TransportManagerQIODevice::TransportManagerQIODevice(const QString& name, bool serverSide)
    : TransportManager(name)
    , d(std::make_unique<D>(this, serverSide))
{
}

TransportManagerQIODevice::~TransportManagerQIODevice()
{
    d->detachDevice(false);
}

bool TransportManagerQIODevice::serverSide() const
{
    return d->serverSide;
}

void TransportManagerQIODevice::setDevice(QIODevice* device)
{
    FERROW_ASSERT_THREAD(this);
    if (device == d->device)
        return;
    d->detachDevice(false);
    if (device)
        device->setParent(nullptr);
    d->attachDevice(device);
}

QIODevice* TransportManagerQIODevice::device() const
{
    return d->device;
}

void TransportManagerQIODevice::startHandShake()
{
    FERROW_ASSERT_THREAD(this);
    if (!d->device || (state() != STATE_UNINITIALIZED && state() != STATE_CONNECTING))
        return;
    bool linked = d->device->isOpen();
    if (auto* socket = qobject_cast<QAbstractSocket*>(d->device))
        linked = socket->state() == QAbstractSocket::ConnectedState;
    if (auto* ssl = qobject_cast<QSslSocket*>(d->device); ssl && ssl->mode() != QSslSocket::UnencryptedMode)
        linked = ssl->isEncrypted();
    if (linked) {
        d->startLink();
        return;
    }
    d->waitingForLink = true;
    setState(STATE_CONNECTING);
}

void TransportManagerQIODevice::setPingParameters(double intervalSeconds, double timeoutSeconds)
{
    d->pingInterval = intervalSeconds;
    d->pingTimeout = timeoutSeconds;
    if (d->pingTimer.isActive())
        d->pingTimer.start(std::max(1, int(intervalSeconds * 1000)), this);
    if (d->timeoutTimer.isActive()) {
        // The new time-out counts from now, as it did from the last input before.
        d->timeoutTimer.stop();
        d->restartTimeout();
    }
}

void TransportManagerQIODevice::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == d->pingTimer.timerId()) {
        d->sendPing();
    } else if (event->timerId() == d->timeoutTimer.timerId()) {
        // One firing per start: a silence cut short starts it again for the rest.
        d->timeoutTimer.stop();
        d->silenceTimerFired();
    } else {
        TransportManager::timerEvent(event);
    }
}

void TransportManagerQIODevice::setClockShiftOffset(Ferrow::TimeStamp offset)
{
    d->clockShift = offset.raw();
}

void TransportManagerQIODevice::setPeerAddress(const QUrl& url)
{
    setPeerAddressBytes(hostPort(url));
}

void TransportManagerQIODevice::send(int stream, const QByteArray& bundle)
{
    if (!validStream(stream)) {
        Ferrow::Trace::error("TransportManagerQIODevice::send # %s: invalid stream %d", qPrintable(transportName()),
                             stream);
        return;
    }
    if (state() == STATE_CLOSED)
        return;
    if (uint64_t(bundle.size()) > Wire::kMaxBundle) {
        Ferrow::Trace::error("TransportManagerQIODevice::send # %s: bundle of %lld bytes on stream %d exceeds %u bytes, "
                             "dropped",
                             qPrintable(transportName()), static_cast<long long>(bundle.size()), stream,
                             Wire::kMaxBundle);
        return;
    }
    if (d->queueOverflow)
        return;
    qint64 queued = 0;
    {
        Locking::ScopedLock lock(d->mutex);
        d->queueOf(stream).push_back(Pending{bundle, 0, d->nextSeq++});
        d->queuedBytes[stream] += bundle.size();
        for (const auto& count : d->queuedBytes)
            queued += count;
    }
    const qint64 limit = d->queueLimit;
    if (limit > 0 && queued > limit && !d->queueOverflow.exchange(true)) {
        std::weak_ptr<TransportManager> weak = weak_from_this();
        QMetaObject::invokeMethod(
            this,
            [weak, this, queued, limit] {
                // Held for the whole close: the state change may drop the link's last other reference.
                if (const std::shared_ptr<TransportManager> self = weak.lock())
                    d->closeForQueue(queued, limit);
            },
            Qt::QueuedConnection);
        return;
    }
    d->schedulePump();
}

void TransportManagerQIODevice::setIncomingBundleLimit(uint32_t bytes)
{
    d->incomingLimit = bytes == 0 ? Wire::kMaxBundle : std::min(bytes, Wire::kMaxBundle);
    d->parser->setMaxBundle(d->incomingLimit);
}

void TransportManagerQIODevice::setQueueLimit(qint64 bytes)
{
    d->queueLimit = bytes;
}

void TransportManagerQIODevice::setWritesAtPassEnd(bool atPassEnd)
{
    FERROW_ASSERT_THREAD(this);
    d->writesAtPassEnd = atPassEnd;
    if (!atPassEnd && d->passEndPosted)
        d->pump();
}

void TransportManagerQIODevice::flush()
{
    d->pump();
    if (d->writer)
        d->writer->flush();
    if (d->accepted)
        d->accepted->flushWrites();
    if (auto* socket = qobject_cast<QAbstractSocket*>(d->device))
        socket->flush();
}

void TransportManagerQIODevice::close()
{
    FERROW_ASSERT_THREAD(this);
    const int old = state();
    if (old == STATE_CLOSED)
        return;
    if (d->linkUp()) {
        // Everything queued goes out first, then the CLOSE; the socket drains before it disconnects.
        Locking::ScopedLock lock(d->mutex);
        Fragment fragment;
        while (d->nextFragment(fragment))
            d->write(fragment.header + fragment.source.mid(int(fragment.offset), int(fragment.size)));
    }
    if (old == STATE_HANDSHAKE || old == STATE_CONNECTED)
        d->writeControlNow(Wire::closePayload(Wire::CLOSE_NORMAL, QString()));
    {
        Locking::ScopedLock lock(d->mutex);
        d->clearQueues();
    }
    d->detachDevice(true);
    setState(STATE_CLOSED);
}

Ferrow::TimeStamp TransportManagerQIODevice::currentServerTime() const
{
    return Ferrow::TimeStamp::currentTime() + Ferrow::TimeStamp(d->serverOffset);
}

void TransportManagerQIODevice::setPreventStarvation(int stream, bool prevent)
{
    if (!validStream(stream))
        return;
    Locking::ScopedLock lock(d->mutex);
    d->preventStarvation[stream] = prevent;
}

qint64 TransportManagerQIODevice::bytesInWriteStream(int stream) const
{
    return validStream(stream) ? d->queuedBytes[stream].load() : 0;
}

qint64 TransportManagerQIODevice::dropQueuedBundles(int stream, const std::function<bool(const QByteArray&)>& drop)
{
    if (!validStream(stream))
        return 0;
    Locking::ScopedLock lock(d->mutex);
    if (!d->streams)
        return 0;
    qint64 dropped = 0;
    auto& queue = (*d->streams)[size_t(stream)];
    // A bundle begun on the link stays: its other fragments must follow. One pass keeps the others in order.
    const auto kept = std::remove_if(queue.begin(), queue.end(), [&](const Pending& pending) {
        if (pending.offset != 0 || !drop(pending.data))
            return false;
        dropped += pending.data.size();
        return true;
    });
    queue.erase(kept, queue.end());
    d->queuedBytes[stream] -= dropped;
    return dropped;
}

void TransportManagerQIODevice::applyReadingPaused(bool paused)
{
    if (d->readingPaused == paused)
        return;
    d->readingPaused = paused;
    d->applyReadLimit();
    if (paused) {
        d->timeoutTimer.stop();
        return;
    }
    if (d->device && (state() == STATE_HANDSHAKE || state() == STATE_CONNECTED))
        d->restartTimeout();
    // What the device buffered meanwhile raises no new signal: read it from the event loop.
    std::weak_ptr<TransportManager> weak = weak_from_this();
    QMetaObject::invokeMethod(
        this,
        [weak, this] {
            // Held for the whole read: what it delivers may drop the link's last other reference.
            if (const std::shared_ptr<TransportManager> self = weak.lock())
                d->readInput();
        },
        Qt::QueuedConnection);
}

bool TransportManagerQIODevice::readingPaused() const
{
    return d->readingPaused;
}

void TransportManagerQIODevice::protocolFailure(const QString& text)
{
    if (state() == STATE_CLOSED)
        return;
    Ferrow::Trace::warning("TransportManagerQIODevice::protocolFailure # %s (%s): %s", qPrintable(transportName()),
                           peerAddress().constData(), qPrintable(text));
    setProtocolErrorFlag(true);
    setErrorString(text);
    if (state() == STATE_HANDSHAKE || state() == STATE_CONNECTED)
        d->writeControlNow(Wire::closePayload(Wire::CLOSE_PROTOCOL_ERROR, text));
    {
        Locking::ScopedLock lock(d->mutex);
        d->clearQueues();
    }
    d->detachDevice(true);
    setState(STATE_CLOSED);
}

void TransportManagerQIODevice::linkLost(const QString& text)
{
    if (state() == STATE_LOST || state() == STATE_CLOSED)
        return;
    Ferrow::Trace::info("TransportManagerQIODevice::linkLost # %s (%s): %s", qPrintable(transportName()),
                        peerAddress().constData(), qPrintable(text));
    recordConnectionFailure(peerAddress());
    setErrorString(text);
    {
        Locking::ScopedLock lock(d->mutex);
        d->dropPartialBundles();
    }
    d->detachDevice(false);
    setState(STATE_LOST);
}

bool TransportManagerQIODevice::adopt(std::shared_ptr<TransportManager> other, const QByteArray& firstBundle)
{
    FERROW_ASSERT_THREAD(this);
    auto source = std::dynamic_pointer_cast<TransportManagerQIODevice>(other);
    if (!source || source.get() == this || source->state() != STATE_CONNECTED || !source->d->device
        || (state() != STATE_CONNECTED && state() != STATE_LOST) || uint64_t(firstBundle.size()) > Wire::kMaxBundle) {
        return false;
    }
    D& from = *source->d;
    d->detachDevice(false);
    {
        Locking::ScopedLock lock(d->mutex, from.mutex);
        d->dropPartialBundles();
        // The source's unsent data continues its link first (its bundles may be half written), then the first
        // bundle, then what was queued here; sequence numbers are renewed in that order.
        std::vector<std::pair<int, Pending>> order;
        auto collect = [&order](std::unique_ptr<D::StreamQueues>& queues) {
            if (!queues)
                return;
            std::vector<std::pair<int, Pending>> items;
            for (int s = 0; s < kStreamCount; ++s)
                for (Pending& p : (*queues)[size_t(s)])
                    items.emplace_back(s, std::move(p));
            std::stable_sort(items.begin(), items.end(),
                             [](const auto& a, const auto& b) { return a.second.seq < b.second.seq; });
            for (auto& item : items)
                order.push_back(std::move(item));
            queues.reset();
        };
        collect(from.streams);
        if (!firstBundle.isEmpty())
            order.emplace_back(0, Pending{firstBundle, 0, 0});
        collect(d->streams);
        d->nextSeq = 0;
        for (int s = 0; s < kStreamCount; ++s) {
            d->queuedBytes[s] = 0;
            from.queuedBytes[s] = 0;
        }
        for (auto& [stream, pending] : order) {
            pending.seq = d->nextSeq++;
            d->queuedBytes[stream] += pending.data.size() - pending.offset;
            d->queueOf(stream).push_back(std::move(pending));
        }
        d->controls = std::move(from.controls);
        release(from.controls);
    }
    QIODevice* dev = std::exchange(from.device, nullptr);
    from.accepted = nullptr;
    from.session = nullptr;
    QObject::disconnect(dev, nullptr, source.get(), nullptr);
    d->writer = std::move(from.writer);
    from.pingTimer.stop();
    from.timeoutTimer.stop();
    d->parser = std::exchange(from.parser, std::make_unique<FrameParser>(Wire::kMaxBundle));
    d->parser->setMaxBundle(d->incomingLimit);
    d->peerMaxBundle = from.peerMaxBundle;
    d->pendingInput = std::exchange(from.pendingInput, QByteArray());
    from.adoptedBy = std::static_pointer_cast<TransportManagerQIODevice>(weak_from_this().lock());
    source->setStateSilently(STATE_CLOSED);

    d->attachDevice(dev);
    setProtocolErrorFlag(false);
    setErrorString(QString());
    if (d->pingInterval > 0)
        d->pingTimer.start(std::max(1, int(d->pingInterval * 1000)), this);
    d->restartTimeout();
    setState(STATE_CONNECTED);
    QMetaObject::invokeMethod(this, [this] { d->readInput(); }, Qt::QueuedConnection);
    d->pump();
    return true;
}

} // namespace Tolvik
