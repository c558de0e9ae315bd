#pragma once

#include "interop/LentText.h"
#include "locking/Mutex.h"
#include "locking/UniqueLock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Gantry {

// A status of the back end: a code of FxErrorCodeEnum and its message; with a RetryAfter (seconds)
// above 0, a refusal for now, answered 429 whatever the code.
struct Status
{
    int32_t Code = 0;
    std::string Message;
    int32_t RetryAfter = 0;
};

// One value on a request's answer queue.
struct Answer
{
    enum class Kind {
        Data,     // a JSON text of the back end
        Status,   // a status of the back end
        Shutdown, // the front end stopped before the request ended
        Overflow  // the client read too slowly; the request ends
    };
    Kind kind = Kind::Data;
    std::string data;
    Status status;
    // A JSON text the back end lent in place of data, sent from its own bytes.
    std::shared_ptr<const LentText> lent;

    // The JSON text of a data answer, copied or lent.
    std::string_view text() const { return lent ? lent->view() : std::string_view(data); }
};

// The answers of one request, in the order the back end gave them. Bounded by the bytes it holds, so
// the back end never waits for a slow client: an answer that does not fit ends the queue with an
// Overflow value. Filled by the dispatcher, read by the request's task; the waker is told of every
// change and must not block.
class AnswerQueue
{
public:
    static constexpr size_t kDefaultByteLimit = 32u << 20;

    explicit AnswerQueue(size_t byteLimit = kDefaultByteLimit) : m_byteLimit(byteLimit) {}

    // False when the queue was already closed or the answer did not fit (the queue is then closed).
    bool push(Answer answer);
    // Ends the queue with a last value that ignores the limit (shutdown, overflow).
    void closeWith(Answer last);
    void close();
    std::optional<Answer> pop();
    // Closed and nothing left to read.
    bool finished() const;
    void setWaker(std::function<void()> waker);

private:
    // Releases the caller's lock of m_mutex before the waker runs; the analysis cannot follow a lock
    // released through a reference, so the callers still count it held to the end of their scope.
    void wake(Locking::UniqueLock& lock) LOCKING_REQUIRES(m_mutex) LOCKING_NO_THREAD_SAFETY_ANALYSIS;

    mutable Locking::Mutex m_mutex;
    std::deque<Answer> m_answers LOCKING_GUARDED_BY(m_mutex);
    size_t m_bytes LOCKING_GUARDED_BY(m_mutex) = 0;
    const size_t m_byteLimit;
    bool m_closed LOCKING_GUARDED_BY(m_mutex) = false;
    std::function<void()> m_waker LOCKING_GUARDED_BY(m_mutex);
};

} // namespace Gantry
