#include "reverse_proxy/H2AnswerBudget.h"

#include "locking/ScopedLock.h"

#include <vector>

namespace Gantry {

namespace {

// 16 connections, each with its streams' answers a full 4 MiB ahead of the client.
constexpr size_t kProcessLimit = 64u << 20;

} // namespace

H2AnswerBudget& H2AnswerBudget::instance()
{
    // Never destroyed: the proxy's threads may still close sessions, and give back their bytes, when
    // the process exits.
    static H2AnswerBudget* budget = new H2AnswerBudget(kProcessLimit);
    return *budget;
}

size_t H2AnswerBudget::available() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_held < m_limit ? m_limit - m_held : 0;
}

size_t H2AnswerBudget::held() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_held;
}

void H2AnswerBudget::change(size_t before, size_t after)
{
    if (before == after)
        return;
    std::vector<Waker> woken;
    {
        Locking::ScopedLock lock(m_mutex);
        m_held = m_held + after - before;
        if (after < before && m_held < m_limit) {
            for (auto& [id, waker] : m_waiting)
                woken.push_back(std::move(waker));
            m_waiting.clear();
        }
    }
    // Outside the lock: a waker may take from the budget at once.
    for (Waker& w : woken)
        w();
}

bool H2AnswerBudget::await(uint64_t id, Waker waker)
{
    Locking::ScopedLock lock(m_mutex);
    if (m_held < m_limit)
        return false;
    m_waiting[id] = std::move(waker);
    return true;
}

void H2AnswerBudget::forget(uint64_t id)
{
    Locking::ScopedLock lock(m_mutex);
    m_waiting.erase(id);
}

} // namespace Gantry
