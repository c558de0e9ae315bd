#pragma once

#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QString>

#include <functional>

struct bio_st;
struct ssl_st;
class QSocketNotifier;

namespace Tolvik {

// A stream over a TLS session that this process established elsewhere on a connected socket (the reverse
// proxy's handshake): the session reads and writes its records on the descriptor itself and goes on where
// it was left, with no second handshake. A write is encrypted and sent at once while the kernel takes it, its
// records in one send as a plain socket's write; only what it does not take waits, watched by a write notifier. On a busy link, a write that follows the
// previous one closely is held for at most a millisecond (or until a record's worth has gathered), so that
// several writes leave as one record, which costs the session one encryption instead of several. Belongs
// to the thread that made it; the session must have been handed to that thread with a happens-before, and
// no other thread touches it after.
class TlsSessionDevice : public QIODevice
{
    Q_OBJECT
public:
    // Takes the non-blocking descriptor and the session (an OpenSSL SSL* on it), and their ownership.
    // decrypted: bytes the session handed out that nobody has read yet; they are read first.
    TlsSessionDevice(int descriptor, ssl_st* session, const QByteArray& decrypted);
    ~TlsSessionDevice() override;
    TlsSessionDevice(const TlsSessionDevice&) = delete;
    TlsSessionDevice& operator=(const TlsSessionDevice&) = delete;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    // Sends what waits as far as the kernel takes it now and the session's closing alert, then closes.
    void close() override;
    // As write, for a caller that knows the device open: the bytes go to the session without QIODevice's
    // checks of the open mode, which a link pays on every write otherwise.
    void send(const QByteArray& bytes) { writeData(bytes.constData(), bytes.size()); }
    // Decrypted bytes held ahead of the reader at most: the socket is left unread beyond them.
    void setReadBufferSize(qint64 bytes);
    // The socket's peer address as text, IPv4 addresses without their IPv6 mapping; empty when unknown.
    QString peerAddress() const;
    // Called now and then (the transport's ping): a session that has written often since the last call keeps
    // its record buffers from one record to the next; a quieter one frees them after each record and now,
    // so an idle link holds none.
    void reviewBuffers();
    // Whether the session keeps its record buffers between records (the last review found the link busy).
    // A busy link also gathers writes that come close together into one record.
    bool keepsBuffers() const;
    // The decrypted bytes held, all of them: the block the session decrypted into, handed over without a copy
    // where it holds nothing already read.
    QByteArray takeInput();
    // What a read can give now at most: the bytes held, and those the session and the socket still hold
    // encrypted (a record's framing counted as payload). Asks the kernel, unlike bytesAvailable.
    qint64 bytesArrived() const;
    // For a reader amid a large payload: a readable socket is reported to it before anything is decrypted,
    // and its read takes the records straight into its own memory. What it leaves is decrypted ahead as usual.
    void setReadsStraight(bool on) { m_readsStraight = on; }

    // Where set, these are called in place of the signals readyRead and bytesWritten, which costs a link no
    // signal connections. Set and cleared on the device's thread.
    std::function<void()> onReadable;
    std::function<void()> onRoom;

signals:
    // The link failed (a reset, a TLS error): nothing more is read or written. Raised from the event loop.
    void failed(const QString& text);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;
    // The gathering time is up: what was held is written.
    void timerEvent(QTimerEvent* event) override;

private:
    // Decrypts what the socket and the session hold, up to the read buffer's size, straight into m_input.
    void readSession();
    // Reports a readable socket to a reader that reads straight; true when it took bytes, or the link ended.
    bool offerStraight();
    // Decrypts the session's records straight into data, up to size bytes, until it would have to wait.
    qint64 readStraight(char* data, qint64 size);
    // The session holds bytes that no notifier will tell of: they are read from the event loop.
    void readHeldLater();
    // The reader took input: a full buffer left the socket and the session unread, they go on once there is room.
    void inputTaken(bool wasFull);
    void writeWaiting();
    // Offers the waiting bytes to the session as far as the kernel takes them; returns how many it took.
    qint64 sendWaiting();
    // Offers the bytes to the session until it has taken them all or has to wait (wantsWrite says for what);
    // returns how many it took. failure: why the link cannot go on, empty while it can.
    qint64 writeRecords(const char* data, qint64 size, bool& wantsWrite, QString& failure);
    // Records made by the session that the kernel has not taken yet.
    size_t keptRecords() const;
    void readReady();
    void writeReady();
    void updateNotifiers();
    void enableNotifiers(bool read, bool write);
    // What a failed call of the session means: empty when it only has to wait (wantsWrite says for what).
    QString callFailure(int result, int systemError, bool& wantsWrite, bool& ended);
    // Ends the link with the text, raised later from the event loop.
    void failLater(const QString& text);
    // Frees the session and closes the descriptor.
    void releaseSession();

    int m_descriptor;
    ssl_st* m_session;
    bio_st* m_socket = nullptr;   // the session's BIO on the descriptor, owned by the session
    QSocketNotifier* m_readNotifier;
    QSocketNotifier* m_writeNotifier;
    QByteArray m_input;           // decrypted, from m_inputOffset on not yet read
    qsizetype m_inputOffset = 0;
    QByteArray m_waiting;         // to write, from m_waitingOffset on; the session has seen its first bytes
    qsizetype m_waitingOffset = 0;
    qint64 m_readLimit;
    qint64 m_writesSinceReview = 0; // writes of the session since the last review of its buffers
    QElapsedTimer m_sinceReview;
    QElapsedTimer m_sinceWrite;   // since the last write handed to the device
    QBasicTimer m_gatherTimer;    // active while m_waiting is held back to gather writes, not for the kernel
    bool m_readWantsWrite = false; // a read waits for room to write (the session's own records)
    bool m_writeWantsRead = false; // a write waits for input (the session's own records)
    bool m_ended = false;          // the peer ended its stream
    bool m_readsStraight = false;
    bool m_heldReadPosted = false;
    qint64 m_straightBytes = 0;    // bytes read straight so far
    bool m_failed = false;
    bool m_readEnabled = true;     // the notifiers' states, as last set
    bool m_writeEnabled = false;
};

} // namespace Tolvik
