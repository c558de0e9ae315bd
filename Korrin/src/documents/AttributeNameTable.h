#pragma once

#include "documents/ServerAttributeKey.h"

#include "ferrow/Mutex.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <set>

namespace Korrin {

// The attribute keys in use (name, value type, registry), each kept once for the life of the process:
// the ten attributes of every note of a canvas then share ten keys. Stores build attributes on their own
// threads, hence the mutex. Names a client invents could fill it without end, so it keeps at most
// kCapacity keys with names of at most kLongestName bytes; other attributes own their key.
class AttributeNameTable
{
public:
    static constexpr int kCapacity = 4096;
    static constexpr int kLongestName = 64;

    static AttributeNameTable& instance();

    // The shared key, or null when the table does not keep it.
    const ServerAttributeKey* key(const QByteArray& name, uint32_t typeId, const Brisko::TypeRegistry* registry);

private:
    // How many keys each thread remembers from its last look-ups.
    static constexpr size_t kRecentKeys = 64;

    const ServerAttributeKey* lockedKey(const QByteArray& name, uint32_t typeId, const Brisko::TypeRegistry* registry);

    Ferrow::Mutex m_mutex;
    // A set's elements keep their addresses while others come.
    std::set<ServerAttributeKey> m_keys LOCKING_GUARDED_BY(m_mutex);
};

} // namespace Korrin
