/*
 * Counts the bytes of held bodies against a fixed capacity. A successful reserve returns a Hold
 * that gives its bytes back when released or destroyed, and shares ownership of the budget until
 * then.
 */
#include "restapi_frontend/HeldBodyBudget.h"

#include "locking/ScopedLock.h"

namespace Gantry {

uint64_t HeldBodyBudget::gatewayLimit(std::string_view target)
{
    // Without a question mark, find gives npos and the whole target is kept.
    const std::string_view path = target.substr(0, target.find('?'));
    return path == "/auth/saml/callback" || path == "/users/login/saml/callback" ? kSamlLimit : kJsonLimit;
}

std::shared_ptr<HeldBodyBudget> HeldBodyBudget::create(uint64_t capacity)
{
    return std::shared_ptr<HeldBodyBudget>(new HeldBodyBudget(capacity > 0 ? capacity : kDefaultCapacity));
}

HeldBodyBudget::HeldBodyBudget(uint64_t capacity) : m_capacity(capacity) {}

HeldBodyBudget::Hold HeldBodyBudget::reserve(uint64_t bytes)
{
    {
        Locking::ScopedLock lock(m_mutex);
        // Since m_held never exceeds m_capacity, the subtraction cannot wrap, whereas m_held +
        // bytes could. With capacity 100 and 70 held, 30 fits and 31 gets an empty Hold at once,
        // without waiting.
        if (bytes > m_capacity - m_held)
            return Hold();
        m_held += bytes;
    }
    return Hold(shared_from_this(), bytes);
}

uint64_t HeldBodyBudget::held() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_held;
}

HeldBodyBudget::Hold::Hold(std::shared_ptr<HeldBodyBudget> budget, uint64_t bytes)
    : m_budget(std::move(budget)), m_bytes(bytes)
{
}

HeldBodyBudget::Hold::Hold(Hold&& other) noexcept : m_budget(std::move(other.m_budget)), m_bytes(other.m_bytes)
{
    other.m_bytes = 0;
}

HeldBodyBudget::Hold& HeldBodyBudget::Hold::operator=(Hold&& other) noexcept
{
    if (this != &other) {
        release();
        m_budget = std::move(other.m_budget);
        m_bytes = other.m_bytes;
        other.m_bytes = 0;
    }
    return *this;
}

HeldBodyBudget::Hold::~Hold() { release(); }

void HeldBodyBudget::Hold::release()
{
    if (!m_budget)
        return;
    {
        Locking::ScopedLock lock(m_budget->m_mutex);
        m_budget->m_held -= m_bytes;
    }
    // Dropped only after the lock's scope ends, as this may destroy the budget and its mutex.
    m_budget.reset();
    m_bytes = 0;
}

} // namespace Gantry
