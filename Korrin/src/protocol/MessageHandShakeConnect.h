#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace Korrin {

// 500, client to server: the protocol versions the client speaks, its preference first.
class MessageHandShakeConnect : public MessageObject
{
public:
    static constexpr unsigned int kMaxProtocols = 100;

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    // The first protocol as text (up to its first zero byte), a null text when there is none.
    QString newestProtocol() const;

    QList<QByteArray> protocols;
};

} // namespace Korrin
