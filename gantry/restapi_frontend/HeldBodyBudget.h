#pragma once

#include "locking/Mutex.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace Gantry {

// The bytes that one server may hold of request bodies read whole, across all its connections: a
// read reserves what it may hold before it reads, and gives it back once its request is answered.
// The proxy's front door and the REST front end each have one. What the front door's own routes may
// be sent at most is named here too. Shared by every connection task.
class HeldBodyBudget : public std::enable_shared_from_this<HeldBodyBudget>
{
public:
    // The gateway's JSON bodies: a login, a token, a mobile sign-in id.
    static constexpr uint64_t kJsonLimit = 16 * 1024;
    // A SAML response that the identity provider has the browser post, signed and with certificates.
    static constexpr uint64_t kSamlLimit = 256 * 1024;
    // A request that switches to HTTP/2: it is answered on the new protocol, so its body comes first.
    static constexpr uint64_t kUpgradeLimit = 64 * 1024;
    static constexpr uint64_t kDefaultCapacity = 32ull << 20;

    // At most limit bytes for a body of a gateway route.
    static uint64_t gatewayLimit(std::string_view target);

    // What a read holds until it goes; empty when the budget had no room for it.
    class Hold
    {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();
        explicit operator bool() const { return m_budget != nullptr; }

    private:
        friend class HeldBodyBudget;
        Hold(std::shared_ptr<HeldBodyBudget> budget, uint64_t bytes);
        void release();

        std::shared_ptr<HeldBodyBudget> m_budget;
        uint64_t m_bytes = 0;
    };

    // A capacity of 0 takes the default.
    static std::shared_ptr<HeldBodyBudget> create(uint64_t capacity);

    Hold reserve(uint64_t bytes);
    uint64_t held() const;

private:
    explicit HeldBodyBudget(uint64_t capacity);

    const uint64_t m_capacity;
    mutable Locking::Mutex m_mutex; // guards the bytes held
    uint64_t m_held LOCKING_GUARDED_BY(m_mutex) = 0;
};

} // namespace Gantry
