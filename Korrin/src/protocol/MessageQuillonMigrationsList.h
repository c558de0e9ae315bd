#pragma once

#include "protocol/MessageObject.h"

#include <QByteArray>
#include <QMap>

#include <cstdint>

namespace Korrin {

// 510, client to server: the newest migration version of each of the client's data-model modules.
class MessageQuillonMigrationsList : public MessageObject
{
public:
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QMap<QByteArray, uint32_t> migrations;
};

} // namespace Korrin
