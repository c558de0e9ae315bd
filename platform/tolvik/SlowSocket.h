#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QTimer>

#include <deque>

class QAbstractSocket;

namespace Tolvik::TransportTestUtils {

// A throttling wrapper around a socket for testing slow networks: written bytes reach the socket after a
// fixed delay and at most at the given bandwidth; reads pass straight through. Owns the wrapped socket.
class SlowSocket : public QIODevice
{
    Q_OBJECT
public:
    explicit SlowSocket(QAbstractSocket* socket, QObject* parent = nullptr);
    ~SlowSocket() override;

    void setDelay(double seconds);
    void setBandWidth(qint64 bytesPerSecond);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    qint64 bytesToWrite() const override;
    void close() override;

Q_SIGNALS:
    // The wrapped socket connected; the wrapper is open from then on.
    void connected();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    void release();
    void scheduleRelease();

    struct Chunk {
        qint64 dueMs;
        QByteArray bytes;
    };
    QAbstractSocket* m_socket;
    std::deque<Chunk> m_pending;
    qint64 m_pendingBytes = 0;
    qint64 m_delayMs = 0;
    qint64 m_bytesPerSecond = 0; // 0 = unlimited
    qint64 m_budgetMs = 0;       // time up to which the bandwidth budget has been spent
    QElapsedTimer m_clock;
    QTimer m_timer;
};

} // namespace Tolvik::TransportTestUtils
