#pragma once

#include "locking/Mutex.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Gantry {

// Caps the HTTP connections open at once from one client address and in all. IPv6 clients count
// by their /64, which one subscriber holds whole. Shared by every connection task.
class ConnectionCaps : public std::enable_shared_from_this<ConnectionCaps>
{
public:
    static constexpr std::size_t kDefaultPerAddress = 512;

    // Counts one connection until it goes; empty when a cap was reached.
    class Slot
    {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept = default;
        Slot& operator=(Slot&& other) noexcept;
        ~Slot();
        explicit operator bool() const { return m_caps != nullptr; }

    private:
        friend class ConnectionCaps;
        Slot(std::shared_ptr<ConnectionCaps> caps, std::string key);
        void release();

        std::shared_ptr<ConnectionCaps> m_caps;
        std::string m_key;
    };

    // A cap of 0 takes its default (the whole one from the descriptors the process may open), a
    // negative one means no cap.
    static std::shared_ptr<ConnectionCaps> create(int64_t perAddress, int64_t total);

    // The client's address as ClientSocket gives it (IPv4 dotted, IPv6 plain).
    Slot admit(const std::string& ip);
    std::size_t open() const;

    std::size_t perAddress() const { return m_perAddress; }
    std::size_t total() const { return m_total; }

private:
    ConnectionCaps(std::size_t perAddress, std::size_t total);
    static std::string keyOf(const std::string& ip);

    const std::size_t m_perAddress;
    const std::size_t m_total;
    mutable Locking::Mutex m_mutex; // guards the counts
    std::map<std::string, std::size_t> m_byAddress LOCKING_GUARDED_BY(m_mutex);
    std::size_t m_open LOCKING_GUARDED_BY(m_mutex) = 0;
};

} // namespace Gantry
