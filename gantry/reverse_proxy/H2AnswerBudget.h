#pragma once

#include "locking/Mutex.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

namespace Gantry {

// The answer bytes that HTTP/2 streams of all connections together hold ahead of their clients:
// taken from the handlers, not yet handed to nghttp2. A stream takes more only while the total is
// within the limit; a session whose streams wait for room is woken once some is given back.
// Shared by the sessions of every thread.
class H2AnswerBudget
{
public:
    using Waker = std::function<void()>;

    explicit H2AnswerBudget(size_t limit) : m_limit(limit) {}
    // The budget of the process.
    static H2AnswerBudget& instance();

    // How much more may be held now.
    size_t available() const;
    // Moves the bytes held by one stream from `before` to `after`; a total that falls wakes the
    // sessions waiting for room.
    void change(size_t before, size_t after);
    // The session `id` waits for room: the waker runs once, on any thread, when bytes are given
    // back. False, and nothing waits, when there is room now.
    bool await(uint64_t id, Waker waker);
    void forget(uint64_t id);
    size_t held() const;

private:
    const size_t m_limit;
    mutable Locking::Mutex m_mutex; // guards the total and the waiting sessions
    size_t m_held LOCKING_GUARDED_BY(m_mutex) = 0;
    std::map<uint64_t, Waker> m_waiting LOCKING_GUARDED_BY(m_mutex);
};

} // namespace Gantry
