#pragma once

#include "ferrow/TimeStamp.h"
#include "ostrel/Event.h"
#include "ostrel/Node.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace Tolvik {

class TransportReceiver;

// One connection carrying bundles on streams 0-10; each bundle arrives whole and in order on its stream.
// Always held by std::shared_ptr. Receivers are called and "state-changed" (payload: the new state as an
// int32) is sent on the transport's thread. send() and bytesInWriteStream() may be called from any thread;
// everything else belongs to the transport's thread (checked where the device transport touches its device).
class TransportManager : public QObject, public Ostrel::Node, public std::enable_shared_from_this<TransportManager>
{
    Q_OBJECT
public:
    enum State {
        STATE_UNINITIALIZED = 0,
        STATE_CONNECTING = 1,
        STATE_HANDSHAKE = 2,
        STATE_CONNECTED = 3,
        STATE_LOST = 4,   // the link broke; another transport's link may be adopted
        STATE_CLOSED = 5, // closed by either side or after a protocol failure
    };
    static constexpr int kStreamCount = 11;
    // The window announced by the window event for stream 9.
    static constexpr int kWriteWindow = 262144;

    explicit TransportManager(const QString& name);
    ~TransportManager() override;

    // The name given at construction, kept once: as the node's name.
    QString transportName() const { return QString::fromUtf8(name()); }

    // Queues a bundle on a stream (0-10); bundles on other streams are refused with an error log.
    virtual void send(int stream, const QByteArray& bundle) = 0;
    // Pushes queued data towards the link without waiting for the event loop.
    virtual void flush();
    // Closes the link; the peer ends in STATE_CLOSED.
    virtual void close() = 0;

    void setReceiver(int stream, TransportReceiver* receiver);
    TransportReceiver* receiver(int stream) const;
    void setAllReceivers(TransportReceiver* receiver);

    int state() const { return m_state.load(); }
    bool protocolError() const { return m_protocolError; }
    QString errorString() const { return m_errorString; }
    QByteArray peerAddress() const { return m_peerAddress; }

    // The peer's clock as last measured by pinging; the local clock where no measurement exists.
    virtual Ferrow::TimeStamp currentServerTime() const;
    // Streams with prevention off never overtake data queued earlier on any stream. Does nothing here.
    virtual void setPreventStarvation(int stream, bool prevent);
    // Takes over the link of other, which is left closed; firstBundle (if not empty) goes out on stream 0
    // before anything queued. Refused (false) here.
    virtual bool adopt(std::shared_ptr<TransportManager> other, const QByteArray& firstBundle);
    // Payload bytes queued on a stream and not yet written to the link; 0 here.
    virtual qint64 bytesInWriteStream(int stream) const;
    // The largest bundle taken from the peer; a larger one ends the link as a protocol failure. 0 restores
    // the wire's maximum. Does nothing here.
    virtual void setIncomingBundleLimit(uint32_t bytes);
    // Once more than this many bytes wait for the peer on all streams together, the link is closed (and
    // logged) instead of queueing further; 0: no limit. Does nothing here.
    virtual void setQueueLimit(qint64 bytes);
    // When on, bundles sent on the transport's own thread are written at the end of the event-loop pass
    // (PassEnd's write phase) instead of at once, so that what a pass sends to this peer leaves in one write.
    // Off by default. Does nothing here.
    virtual void setWritesAtPassEnd(bool atPassEnd);
    // Removes the bundles queued on a stream, none of whose bytes has been written, for which drop answers
    // true; the bytes removed. Nothing here.
    virtual qint64 dropQueuedBundles(int stream, const std::function<bool(const QByteArray&)>& drop);
    // While paused, nothing more is taken from the link: what the peer sends waits in its own queues and,
    // on a socket, in the kernel's buffers, so that a receiver whose disk is slower than the link holds the
    // sender back instead of queueing without end. The silence time-out does not run meanwhile. Bundles
    // already read are still delivered. May be called from any thread: the change is made on the transport's.
    void setReadingPaused(bool paused);

    // Raised with kWriteWindow whenever the bytes queued on stream 9 drop below half of it.
    Ostrel::Event<int> windowEvent;

    // Class-wide memory of peers whose links failed (EOF or error without a CLOSE, time-outs).
    static bool hasConnectionFailure(const QByteArray& peer);
    static void clearConnectionFailure(const QByteArray& peer);

protected:
    // Changes the state and sends "state-changed" when it differs.
    void setState(int state);
    // Changes the state without an event, for a transport whose link moved into another one.
    void setStateSilently(int state) { m_state.store(state); }
    void setErrorString(const QString& text) { m_errorString = text; }
    void setProtocolErrorFlag(bool on) { m_protocolError = on; }
    // Kept in as many bytes as it takes, for the link's whole life.
    void setPeerAddressBytes(const QByteArray& peer)
    {
        m_peerAddress = peer;
        m_peerAddress.squeeze();
    }
    static void recordConnectionFailure(const QByteArray& peer);

    // Hands a bundle to the stream's receiver. Returns false when the receiver threw; the transport has then
    // been closed with the protocol-error flag set by protocolFailure().
    bool deliver(int stream, const QByteArray& bundle);
    // Ends the connection after a protocol failure: flag set, errorString = text, state 5.
    virtual void protocolFailure(const QString& text) = 0;
    // setReadingPaused on the transport's own thread. Does nothing here.
    virtual void applyReadingPaused(bool paused);

    static bool validStream(int stream) { return stream >= 0 && stream < kStreamCount; }

private:
    std::array<TransportReceiver*, kStreamCount> m_receivers{};
    QByteArray m_peerAddress;
    QString m_errorString;
    // Read by senders on other threads (an asset reader on the pool) while the owner thread closes.
    std::atomic<int> m_state{STATE_UNINITIALIZED};
    bool m_protocolError = false;
};

} // namespace Tolvik
