#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// 26: the node with this GUID was deleted, or is no longer visible to the receiving connection.
class MessageNodeDeleteByGuid : public MessageObject
{
public:
    enum DeleteReason : uint32_t {
        Deleted = 0,
        NoLongerVisible = 1, // the node still exists; clients always send Deleted
    };

    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray guid;
    DeleteReason reason = Deleted;
};

} // namespace Korrin
