#pragma once

// Map fields of the handshake messages: a u32 count, then each entry in ascending key order.

#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

#include <QByteArray>
#include <QMap>

#include <cstdint>
#include <limits>

namespace Korrin::ByteStringMap {

inline constexpr uint32_t kUnlimited = std::numeric_limits<uint32_t>::max();

inline void write(MessageWriter& writer, const QMap<QByteArray, QByteArray>& map, uint32_t max)
{
    auto& out = writer.bundleWriter();
    out.write(static_cast<uint32_t>(map.size()));
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        out.write(it.key(), max);
        out.write(it.value(), max);
    }
}

// Every entry takes at least 8 bytes, so a forged count ends at the bundle's end, never in a long loop.
inline QMap<QByteArray, QByteArray> read(MessageReader& reader, uint32_t max)
{
    auto& in = reader.bundleReader();
    QMap<QByteArray, QByteArray> map;
    const uint32_t count = in.readUInt32();
    for (uint32_t i = 0; i < count; ++i) {
        QByteArray key;
        QByteArray value;
        in.readString(key, max);
        in.readString(value, max);
        map.insert(key, value);
    }
    return map;
}

} // namespace Korrin::ByteStringMap
