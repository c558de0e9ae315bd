#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>

namespace Korrin {

// 502, server to client: the answer to a connect or reconnect. Which fields follow the protocol depends on
// the protocol named in the message itself: the server version from 1.9.0, the identity fields from 3.0.0.
class MessageHandShakeConnectResponse : public MessageObject
{
public:
    enum Accepted : int32_t {
        Refused = 0,
        Accept = 1,
        Resumed = 2,
    };

    static constexpr unsigned int kMaxFieldLength = 100; // server version and server id
    static constexpr unsigned int kMaxEndonymLength = 100;
    static constexpr unsigned int kMaxExtensionLength = 100000;

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    int32_t accepted = Refused;
    QString message;
    QByteArray protocol;
    QByteArray serverVersion;
    QByteArray serverId;
    QString serverEndonym;
    QMap<QByteArray, QByteArray> extensions;
};

} // namespace Korrin
