/*
 * Carries a map of names to numbers as a count followed by name and value pairs. read fills a
 * local map first, so one that throws midway leaves migrations unchanged; a repeated name keeps
 * its last value. write goes in key order.
 */
#include "protocol/MessageQuillonMigrationsList.h"

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

namespace Korrin {

void MessageQuillonMigrationsList::read(MessageReader& reader)
{
    auto& in = reader.bundleReader();
    QMap<QByteArray, uint32_t> map;
    const uint32_t count = in.readUInt32();
    for (uint32_t i = 0; i < count; ++i) {
        QByteArray name;
        in.read(name);
        map.insert(name, in.readUInt32());
    }
    migrations = map;
}

void MessageQuillonMigrationsList::write(MessageWriter& writer) const
{
    writer.writeMessageType(MESSAGE_QUILLON_MIGRATIONS_LIST);
    auto& out = writer.bundleWriter();
    out.write(static_cast<uint32_t>(migrations.size()));
    for (auto it = migrations.cbegin(); it != migrations.cend(); ++it) {
        out.write(it.key());
        out.write(it.value());
    }
}

} // namespace Korrin
