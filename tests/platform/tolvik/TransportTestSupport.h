/*
 * Supplies the fixtures for transport tests: loopback sockets, a pair of transports, recorders for
 * bundles and states, and an in-memory input device. A TcpPair points its client at its own
 * Listener, accepts the resulting socket and hands it to the server transport; connect() then
 * waits for both ends. Recorder and StateLog collect what the transports report, and tests read
 * their lists afterwards.
 */
#pragma once

#include "ferrow/BinaryData.h"
#include "tolvik/TransportManagerTCP.h"
#include "tolvik/TransportReceiver.h"

#include "support/WaitFor.h"

#include <QIODevice>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace TolvikTest {

using TestSupport::waitFor;

// A blocking socket connected to the port on 127.0.0.1; its descriptor, or -1 when the connect failed.
inline int connectToLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // On success the caller owns the descriptor and has to close it; on failure it is closed
    // below, so -1 leaves nothing to release.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

struct Received {
    int stream;
    QByteArray bundle;
    QThread* thread;
};

// Records every bundle; optionally runs a hook or throws on delivery.
class Recorder : public Tolvik::TransportReceiver
{
public:
    void receiveData(int stream, const QByteArray& bundle) override
    {
        // Stored before the hook and the throw, so a hook sees its own bundle in the list and a
        // bundle that throws is still counted.
        received.push_back({stream, bundle, QThread::currentThread()});
        if (hook)
            hook(stream, bundle);
        if (throwOnReceive)
            throw std::runtime_error("broken bundle");
    }
    std::vector<QByteArray> on(int stream) const
    {
        std::vector<QByteArray> out;
        for (const Received& r : received)
            if (r.stream == stream)
                out.push_back(r.bundle);
        return out;
    }
    std::vector<Received> received;
    std::function<void(int, const QByteArray&)> hook;
    bool throwOnReceive = false;
};

// Records the states sent with "state-changed".
struct StateLog {
    explicit StateLog(Tolvik::TransportManager& transport)
    {
        transport.eventAddListener("state-changed", nullptr, Ostrel::Node::SYNCHRONOUS,
                                   [this](const Ferrow::BinaryData& data) {
                                       // The event data is const, so the state is read from a
                                       // copy.
                                       Ferrow::BinaryData copy = data;
                                       bool ok = false;
                                       states.push_back(copy.readInt32(&ok));
                                   });
    }
    std::vector<int> states;
};

// A listening socket on 127.0.0.1, port 0.
struct Listener {
    // Port 0 lets the system pick a free port, which url() then reads back from the server.
    Listener() { server.listen(QHostAddress::LocalHost, 0); }
    QUrl url(const char* scheme = "tcp") const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(server.serverPort()));
    }
    QTcpSocket* accept()
    {
        waitFor([this] { return server.hasPendingConnections(); });
        // Null when no connection arrived before the wait ran out.
        return server.nextPendingConnection();
    }
    QTcpServer server;
};

// A connected client/server pair of TCP transports.
struct TcpPair {
    TcpPair()
    {
        client = std::make_shared<Tolvik::TransportManagerTCP>("client", false);
        // The client must start first, because accept() waits for its connection.
        client->init(listener.url());
        server = std::make_shared<Tolvik::TransportManagerTCP>("server", true);
        server->init(listener.accept());
    }
    bool connect()
    {
        return waitFor([this] { return client->state() == 3 && server->state() == 3; });
    }
    Listener listener;
    std::shared_ptr<Tolvik::TransportManagerTCP> client;
    std::shared_ptr<Tolvik::TransportManagerTCP> server;
};

// A device whose whole input is there at once, as a socket's after a flood; what is written is dropped.
class InputDevice : public QIODevice
{
public:
    InputDevice() { open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }
    // The base class adds bytes it holds itself, such as those put back with ungetChar().
    qint64 bytesAvailable() const override { return m_input.size() - m_at + QIODevice::bytesAvailable(); }
    void supply(const QByteArray& bytes) { m_input += bytes; }

protected:
    qint64 readData(char* data, qint64 size) override
    {
        // Limits the read to what is left: with 10 bytes supplied and 6 read, a request for 8
        // yields 4. A drained device yields 0, not an error, so more can be supplied later.
        const qint64 n = std::min<qint64>(size, m_input.size() - m_at);
        std::memcpy(data, m_input.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char*, qint64 size) override { return size; }

private:
    QByteArray m_input;
    qint64 m_at = 0;
};

inline QByteArray pattern(int size, char seed)
{
    QByteArray out(size, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes; i >> 12 shifts each 4096-byte block by one, so
    // misplaced blocks show up. With seed 3, byte 0 is 3, byte 1 is 10 and byte 4096 is 4. The
    // whole pattern repeats after 1 MiB.
    for (int i = 0; i < size; ++i)
        out[i] = char(seed + i * 7 + (i >> 12));
    return out;
}

} // namespace TolvikTest
