#pragma once

#include "protocol/MessageObject.h"

#include <QString>

#include <cstdint>

namespace Korrin {

// 803, server to client: whether the asset's bytes follow. The error text travels from protocol 3.1.1 on.
class MessageAssetDownloadResponse : public MessageObject
{
public:
    enum ErrorCode : uint32_t {
        Accepted = 0,
        Refused = 1,
    };

    static constexpr unsigned int kMaxErrorTextLength = 65536;

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    // Whether a connection at this protocol version carries the error text.
    static bool hasErrorText(unsigned int protocolVersion);

    uint32_t requestId = 0;
    uint32_t errorCode = Accepted;
    QString errorText;
};

} // namespace Korrin
