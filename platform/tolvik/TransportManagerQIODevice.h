#pragma once

#include "tolvik/TransportManager.h"

#include <QUrl>

#include <memory>

class QIODevice;

namespace Tolvik {

// A transport over a Qt I/O device (a socket or anything that behaves like one), framed as the wire v1.0:
// a 16-byte preamble from each side, then 8-byte-header fragments of at most 65,536 bytes, interleaved
// round-robin between streams, plus PING/PONG/CLOSE control frames. The device belongs to the transport.
class TransportManagerQIODevice : public TransportManager
{
    Q_OBJECT
public:
    TransportManagerQIODevice(const QString& name, bool serverSide);
    ~TransportManagerQIODevice() override;

    bool serverSide() const;

    // Takes ownership of the device; a device set earlier is deleted.
    void setDevice(QIODevice* device);
    QIODevice* device() const;
    // Sends the preamble as soon as the device is connected (at once when it already is).
    void startHandShake();

    // Interval between PINGs and silence after which the link counts as lost, in seconds (10 and 20).
    void setPingParameters(double intervalSeconds, double timeoutSeconds);
    // Added to the local clock in the time this side reports in its PONGs.
    void setClockShiftOffset(Ferrow::TimeStamp offset);
    void setPeerAddress(const QUrl& url);

    void send(int stream, const QByteArray& bundle) override;
    void flush() override;
    void close() override;
    Ferrow::TimeStamp currentServerTime() const override;
    void setPreventStarvation(int stream, bool prevent) override;
    bool adopt(std::shared_ptr<TransportManager> other, const QByteArray& firstBundle) override;
    qint64 bytesInWriteStream(int stream) const override;
    qint64 dropQueuedBundles(int stream, const std::function<bool(const QByteArray&)>& drop) override;
    void setIncomingBundleLimit(uint32_t bytes) override;
    void setQueueLimit(qint64 bytes) override;
    void setWritesAtPassEnd(bool atPassEnd) override;
    bool readingPaused() const;

protected:
    void timerEvent(QTimerEvent* event) override;
    void protocolFailure(const QString& text) override;
    void applyReadingPaused(bool paused) override;
    // The link ended without a CLOSE: state 4, failure recorded for the peer.
    void linkLost(const QString& text);

private:
    struct D;
    std::unique_ptr<D> d;
};

} // namespace Tolvik
