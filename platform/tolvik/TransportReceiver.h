#pragma once

#include <QByteArray>

namespace Tolvik {

// Receives the bundles of one or more streams of a transport, on the transport's thread.
// An exception escaping receiveData ends the connection with the protocol-error flag set.
class TransportReceiver
{
public:
    virtual ~TransportReceiver();
    virtual void receiveData(int stream, const QByteArray& bundle) = 0;
};

} // namespace Tolvik
