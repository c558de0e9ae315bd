#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Korrin {

// 805 on stream 9: the sender's end of the transfer of one asset failed.
class MessageAssetDataChunkError : public MessageObject
{
public:
    enum ErrorCode : uint32_t {
        Failure = 0,
        DuplicateWriter = 1, // another transfer is writing the item
    };
    static constexpr uint32_t kMaxTextLength = 65536;

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray hash;
    uint32_t code = Failure;
    QString text;
};

} // namespace Korrin
