#pragma once

#include "ferrow/Mutex.h"

#include <QByteArray>
#include <QSet>

namespace Korrin {

// The attribute names in use, each kept once: an attribute takes its name from here, so the nine
// attributes of every note of a canvas share nine buffers. Stores build attributes on their own
// threads, hence the mutex. Names a client invents could fill it without end, so it keeps at most
// kCapacity names of at most kLongestName bytes; other names stay the attribute's own.
class AttributeNameTable
{
public:
    static constexpr int kCapacity = 4096;
    static constexpr int kLongestName = 64;

    static AttributeNameTable& instance();

    // The shared copy of the name, or the name itself when it is not kept.
    QByteArray intern(const QByteArray& name);

private:
    Ferrow::Mutex m_mutex;
    QSet<QByteArray> m_names LOCKING_GUARDED_BY(m_mutex);
};

} // namespace Korrin
