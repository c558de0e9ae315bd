#pragma once

#include <QByteArray>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace Korrin {

// The number by which names are sorted before their bytes are compared: eight bytes of the name read
// as one big-endian number, a shorter rest padded with zero bytes, so that a smaller key is a name
// earlier in byte order and equal keys leave the order to the rest of the names.
struct NameSortKey {
    // The eight bytes from offset on (an offset past the end gives zero).
    static uint64_t at(std::string_view name, size_t offset)
    {
        unsigned char bytes[8] = {};
        if (offset < name.size()) {
            const std::string_view rest = name.substr(offset, sizeof bytes);
            std::memcpy(bytes, rest.data(), rest.size());
        }
        return qFromBigEndian<quint64>(bytes);
    }

    static uint64_t of(const QByteArray& name) { return at(std::string_view(name.constData(), size_t(name.size())), 0); }
};

} // namespace Korrin
