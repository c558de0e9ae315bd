#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace Gantry {

// A status of the back end: a code of FxErrorCodeEnum and its message.
struct Status
{
    int32_t Code = 0;
    std::string Message;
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
    void wake(std::unique_lock<std::mutex>& lock);

    mutable std::mutex m_mutex;
    std::deque<Answer> m_answers;
    size_t m_bytes = 0;
    const size_t m_byteLimit;
    bool m_closed = false;
    std::function<void()> m_waker;
};

} // namespace Gantry
