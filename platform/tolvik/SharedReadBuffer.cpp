/*
 * Lends the thread's one buffer to the first user and gives a nested one its own bytes; only the
 * borrower clears the taken flag again.
 */
#include "tolvik/SharedReadBuffer_p.h"

namespace Tolvik {

namespace {

struct ThreadRoom {
    QByteArray bytes;
    bool taken = false;
};

ThreadRoom& threadRoom()
{
    thread_local ThreadRoom room;
    return room;
}

} // namespace

SharedReadBuffer::SharedReadBuffer()
{
    ThreadRoom& room = threadRoom();
    m_shared = !room.taken;
    room.taken = true;
    m_bytes = m_shared ? &room.bytes : &m_own;
}

SharedReadBuffer::~SharedReadBuffer()
{
    if (m_shared)
        threadRoom().taken = false;
}

char* SharedReadBuffer::space(qsizetype size)
{
    // Growing may move the bytes, which ends pointers from earlier calls.
    if (m_bytes->size() < size)
        m_bytes->resize(int(size));
    return m_bytes->data();
}

} // namespace Tolvik
