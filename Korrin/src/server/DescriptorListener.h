#pragma once

#include <QTcpServer>

#include <functional>

namespace Korrin {

// A TCP listener that hands each accepted connection over as its bare descriptor, so that the link is served
// without a QTcpSocket and its buffers. A connection accepted while nobody takes it is closed.
class DescriptorListener : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

    // Called on the listener's thread with each accepted descriptor, whose ownership it takes.
    std::function<void(int descriptor)> onAccepted;

protected:
    void incomingConnection(qintptr descriptor) override;
};

} // namespace Korrin
