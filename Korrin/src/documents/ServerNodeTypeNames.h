#pragma once

#include "ferrow/Mutex.h"

#include <QByteArray>

#include <set>

namespace Korrin {

// The node type names in use, each kept once for the life of the process, so that the notes of a canvas share
// one "brevia_note" text instead of carrying a copy each. Stores link loaded trees on their own threads, hence
// the mutex. Type names a client invents could fill it without end, so it keeps at most kCapacity names of at
// most kLongestName bytes; other names stay the node's own.
class ServerNodeTypeNames
{
public:
    static constexpr int kCapacity = 1024;
    static constexpr int kLongestName = 64;

    static ServerNodeTypeNames& instance();

    // The kept text equal to typeName, or typeName itself when the table does not keep it.
    QByteArray shared(const QByteArray& typeName);

private:
    Ferrow::Mutex m_mutex;
    std::set<QByteArray> m_names LOCKING_GUARDED_BY(m_mutex);
};

} // namespace Korrin
