#pragma once

#include "locking/Mutex.h"
#include "reverse_proxy/ExpiryIndex.h"
#include "reverse_proxy/SessionStore.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace Gantry {

// Short-lived mobile sign-in ids: a waiting browser mints one bound to its session, an approving
// session deposits its login on it, and only the owner may see that the deposit is ready and
// claim it, once. Each operation holds the mutex for its whole duration and checks liveness and
// ownership itself, so a claim racing with expiry or another claim succeeds once or not at all.
// Expired ids leave in the order they expire as later mints pass.
class mobileIDRegistry
{
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    struct depositPayload
    {
        std::string Token;
        sessionUser User;
    };

    // One client's group of addresses (sessionStore::addressGroup) holds at most this many live ids.
    static constexpr size_t kPerAddress = 64;

    mobileIDRegistry(size_t maxEntries, std::chrono::seconds ttl, Clock now = std::chrono::system_clock::now);

    // None when the registry is full of live ids. A group at its bound loses its oldest id, so that
    // no client fills the registry for the others.
    std::optional<std::string> mint(const std::string& ownerSessionID, const std::string& group);
    bool isOwner(const std::string& id, const std::string& sessionID);
    bool setDeposit(const std::string& id, const std::string& token, const sessionUser& user);
    bool hasDeposit(const std::string& id, const std::string& sessionID);
    std::optional<depositPayload> consumeDeposit(const std::string& id, const std::string& sessionID);

private:
    struct mobileIDRecord
    {
        std::string ownerSessionID;
        std::optional<depositPayload> deposit;
        std::chrono::system_clock::time_point validUntil;
    };
    mobileIDRecord* live(const std::string& id) LOCKING_REQUIRES(m_mutex);
    void eraseLocked(const std::string& id) LOCKING_REQUIRES(m_mutex);

    Locking::Mutex m_mutex;
    std::map<std::string, mobileIDRecord> m_records LOCKING_GUARDED_BY(m_mutex);
    ExpiryIndex m_expiry LOCKING_GUARDED_BY(m_mutex);
    const size_t m_maxEntries;
    const std::chrono::seconds m_ttl;
    Clock m_now;
};

} // namespace Gantry
