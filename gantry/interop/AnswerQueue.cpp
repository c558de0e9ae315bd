/*
 * Hands one request's answers from the dispatcher to the reading task under one mutex. Closing
 * refuses later pushes but leaves queued answers for pop, and finished turns true once they are
 * read. Pushes and closes end in wake, which releases the mutex before it calls the waker.
 */
#include "interop/AnswerQueue.h"

#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"

namespace Gantry {

bool AnswerQueue::push(Answer answer)
{
    Locking::UniqueLock lock(m_mutex);
    if (m_closed)
        return false;
    const size_t size = answer.text().size() + answer.status.Message.size();
    // An empty queue takes an answer of whatever size, so one above the limit still gets through.
    // With a limit of 10 and 6 bytes held, 5 more make 11 and overflow.
    if (m_bytes + size > m_byteLimit && !m_answers.empty()) {
        m_answers.push_back(Answer{Answer::Kind::Overflow, {}, {}, {}});
        m_closed = true;
        wake(lock);
        return false;
    }
    m_bytes += size;
    m_answers.push_back(std::move(answer));
    wake(lock);
    return true;
}

void AnswerQueue::closeWith(Answer last)
{
    Locking::UniqueLock lock(m_mutex);
    if (m_closed)
        return;
    m_answers.push_back(std::move(last));
    m_closed = true;
    wake(lock);
}

void AnswerQueue::close()
{
    Locking::UniqueLock lock(m_mutex);
    if (m_closed)
        return;
    m_closed = true;
    wake(lock);
}

std::optional<Answer> AnswerQueue::pop()
{
    Locking::ScopedLock lock(m_mutex);
    if (m_answers.empty())
        return std::nullopt;
    Answer a = std::move(m_answers.front());
    m_answers.pop_front();
    m_bytes -= a.text().size() + a.status.Message.size();
    return a;
}

bool AnswerQueue::finished() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_closed && m_answers.empty();
}

void AnswerQueue::setWaker(std::function<void()> waker)
{
    Locking::UniqueLock lock(m_mutex);
    m_waker = std::move(waker);
    // Answers or a close may precede the waker, so it is told at once.
    if (!m_answers.empty() || m_closed)
        wake(lock);
}

void AnswerQueue::wake(Locking::UniqueLock& lock)
{
    // The waker runs without the lock, so it may read the queue at once.
    std::function<void()> waker = m_waker;
    lock.unlock();
    if (waker)
        waker();
}

} // namespace Gantry
