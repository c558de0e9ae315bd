/*
 * Limits how many connections are open in total and per client address. Admission raises both
 * counts under one mutex and returns a slot that stands for that place; an empty slot means
 * refusal. Destroying or overwriting the slot lowers both counts again, exactly once. Each filled
 * slot shares ownership of the counters, so they outlive the last connection.
 */
#include "reverse_proxy/ConnectionCaps.h"

#include "locking/ScopedLock.h"

#include <boost/asio/ip/address.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace Gantry {

namespace {

// Each HTTP connection may hold a descriptor to the client, one to a back end and one more while a
// request switches connections; a few hundred stay for the listeners, the sync relay's start and the logs.
std::size_t totalFromDescriptors()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_max == RLIM_INFINITY)
        return 16384;
    // A hard limit of 4096 gives (4096 - 512) / 3 = 1194 connections; one of 768 or less gives 256
    // / 3 = 85.
    const rlim_t usable = files.rlim_max > 768 ? files.rlim_max - 512 : 256;
    return std::clamp<std::size_t>(std::size_t(usable / 3), 64, 16384);
}

// Negative means no limit, zero takes the fallback, and a positive value stands as it is.
std::size_t resolve(int64_t value, std::size_t fallback)
{
    if (value < 0)
        return std::numeric_limits<std::size_t>::max();
    return value == 0 ? fallback : std::size_t(value);
}

} // namespace

std::shared_ptr<ConnectionCaps> ConnectionCaps::create(int64_t perAddress, int64_t total)
{
    return std::shared_ptr<ConnectionCaps>(
        new ConnectionCaps(resolve(perAddress, kDefaultPerAddress), resolve(total, totalFromDescriptors())));
}

ConnectionCaps::ConnectionCaps(std::size_t perAddress, std::size_t total) : m_perAddress(perAddress), m_total(total) {}

std::string ConnectionCaps::keyOf(const std::string& ip)
{
    boost::system::error_code ec;
    const boost::asio::ip::address a = boost::asio::ip::make_address(ip, ec);
    // IPv4 addresses, and text that does not parse, are their own key.
    if (ec || !a.is_v6())
        return ip;
    auto bytes = a.to_v6().to_bytes();
    // One IPv6 client often commands a whole /64, so the lower 8 bytes are cleared: fe80::1 and
    // fe80::2 both count under fe80::/64.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

ConnectionCaps::Slot ConnectionCaps::admit(const std::string& ip)
{
    std::string key = keyOf(ip);
    {
        Locking::ScopedLock lock(m_mutex);
        // Tested before the map is touched, so a refusal here leaves no entry behind.
        if (m_open >= m_total)
            return Slot();
        std::size_t& n = m_byAddress[key];
        if (n >= m_perAddress) {
            // A count of zero gets here only when the cap itself is zero; the entry that the
            // lookup just created is removed again.
            if (n == 0)
                m_byAddress.erase(key);
            return Slot();
        }
        ++n;
        ++m_open;
    }
    return Slot(shared_from_this(), std::move(key));
}

std::size_t ConnectionCaps::open() const
{
    Locking::ScopedLock lock(m_mutex);
    return m_open;
}

ConnectionCaps::Slot::Slot(std::shared_ptr<ConnectionCaps> caps, std::string key)
    : m_caps(std::move(caps)), m_key(std::move(key))
{
}

ConnectionCaps::Slot& ConnectionCaps::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        // The place held so far is given back first, or its counts would never drop. Moving the
        // pointer out of other then leaves it empty, so its destructor releases nothing.
        release();
        m_caps = std::move(other.m_caps);
        m_key = std::move(other.m_key);
    }
    return *this;
}

ConnectionCaps::Slot::~Slot() { release(); }

void ConnectionCaps::Slot::release()
{
    if (!m_caps)
        return;
    {
        Locking::ScopedLock lock(m_caps->m_mutex);
        const auto it = m_caps->m_byAddress.find(m_key);
        // Dropping entries at zero keeps the map as small as the set of addresses with open
        // connections.
        if (it != m_caps->m_byAddress.end() && --it->second == 0)
            m_caps->m_byAddress.erase(it);
        --m_caps->m_open;
    }
    // Done after the lock's scope has ended, since this may be the last reference and would
    // destroy the mutex with the counters.
    m_caps.reset();
}

} // namespace Gantry
