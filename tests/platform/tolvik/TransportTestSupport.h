#pragma once

#include "ferrow/BinaryData.h"
#include "tolvik/TransportManagerTCP.h"
#include "tolvik/TransportReceiver.h"

#include "support/WaitFor.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace TolvikTest {

using TestSupport::waitFor;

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
                                       Ferrow::BinaryData copy = data;
                                       bool ok = false;
                                       states.push_back(copy.readInt32(&ok));
                                   });
    }
    std::vector<int> states;
};

// A listening socket on 127.0.0.1, port 0.
struct Listener {
    Listener() { server.listen(QHostAddress::LocalHost, 0); }
    QUrl url(const char* scheme = "tcp") const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(server.serverPort()));
    }
    QTcpSocket* accept()
    {
        waitFor([this] { return server.hasPendingConnections(); });
        return server.nextPendingConnection();
    }
    QTcpServer server;
};

// A connected client/server pair of TCP transports.
struct TcpPair {
    TcpPair()
    {
        client = std::make_shared<Tolvik::TransportManagerTCP>("client", false);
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

inline QByteArray pattern(int size, char seed)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char(seed + i * 7 + (i >> 12));
    return out;
}

} // namespace TolvikTest
