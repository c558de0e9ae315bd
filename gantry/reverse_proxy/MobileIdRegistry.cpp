#include "reverse_proxy/MobileIdRegistry.h"

#include "locking/ScopedLock.h"
#include "reverse_proxy/SecureRandom.h"

namespace Gantry {

mobileIDRegistry::mobileIDRegistry(size_t maxEntries, std::chrono::seconds ttl, Clock now)
    : m_maxEntries(maxEntries), m_ttl(ttl), m_now(std::move(now))
{
}

mobileIDRegistry::mobileIDRecord* mobileIDRegistry::live(const std::string& id)
{
    const auto it = m_records.find(id);
    if (it == m_records.end())
        return nullptr;
    if (m_now() > it->second.validUntil) {
        eraseLocked(id);
        return nullptr;
    }
    return &it->second;
}

void mobileIDRegistry::eraseLocked(const std::string& id)
{
    m_records.erase(id);
    m_expiry.erase(id);
}

std::optional<std::string> mobileIDRegistry::mint(const std::string& ownerSessionID, const std::string& group)
{
    Locking::ScopedLock lock(m_mutex);
    const auto now = m_now();
    for (const std::string& id : m_expiry.takeExpired(now))
        m_records.erase(id);
    if (m_expiry.groupSize(group) >= kPerAddress)
        eraseLocked(*m_expiry.oldestOf(group));
    if (m_records.size() >= m_maxEntries)
        return std::nullopt;
    std::string id = SecureRandom::newMobileID();
    m_records[id] = mobileIDRecord{ownerSessionID, std::nullopt, now + m_ttl};
    m_expiry.insert(id, now + m_ttl, group);
    return id;
}

bool mobileIDRegistry::isOwner(const std::string& id, const std::string& sessionID)
{
    Locking::ScopedLock lock(m_mutex);
    const mobileIDRecord* r = live(id);
    return r && r->ownerSessionID == sessionID;
}

bool mobileIDRegistry::setDeposit(const std::string& id, const std::string& token, const sessionUser& user)
{
    Locking::ScopedLock lock(m_mutex);
    mobileIDRecord* r = live(id);
    if (!r)
        return false;
    r->deposit = depositPayload{token, user};
    return true;
}

bool mobileIDRegistry::hasDeposit(const std::string& id, const std::string& sessionID)
{
    Locking::ScopedLock lock(m_mutex);
    const mobileIDRecord* r = live(id);
    return r && r->ownerSessionID == sessionID && r->deposit;
}

std::optional<mobileIDRegistry::depositPayload> mobileIDRegistry::consumeDeposit(const std::string& id,
                                                                                 const std::string& sessionID)
{
    Locking::ScopedLock lock(m_mutex);
    mobileIDRecord* r = live(id);
    if (!r || r->ownerSessionID != sessionID || !r->deposit)
        return std::nullopt;
    std::optional<depositPayload> deposit = std::move(r->deposit);
    eraseLocked(id);
    return deposit;
}

} // namespace Gantry
