#pragma once

#include "protocol/MessageObject.h"

#include <cstdint>

namespace Korrin {

// 801, server to client: whether and from where the client uploads the file of its asset set.
class MessageAssetSetResponse : public MessageObject
{
public:
    enum Status : uint32_t { NothingToUpload = 0, UploadFromOffset = 1, Refused = 2 };

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    uint32_t sequenceNumber = 0;
    uint64_t offset = 0;
    uint32_t status = Refused;
};

} // namespace Korrin
