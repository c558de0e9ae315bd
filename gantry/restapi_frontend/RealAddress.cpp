/*
 * Finds the client address to report for a connection that may have come through proxies. The
 * forwarded list counts just when the TCP peer is a loopback address; it is then read from its
 * end, passing over trusted proxies up to the first address that is not one. Trust comes from the
 * machine's own interfaces combined with the configured networks. The interface list is an
 * injected function, asked anew at each test of a non-loopback address.
 */
#include "restapi_frontend/RealAddress.h"

#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace Gantry {

namespace ip = boost::asio::ip;

namespace {

ip::address unmapped(const ip::address& a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return ip::make_address_v4(ip::v4_mapped, a.to_v6());
    return a;
}

bool isLoopback(const ip::address& a)
{
    return unmapped(a).is_loopback();
}

struct Prefix
{
    ip::address address;
    unsigned length = 0;
};

// Reads "address/length"; nullopt when the slash is missing, the address is invalid, or the length
// is no number within the family's 32 or 128 bits.
std::optional<Prefix> parsePrefix(std::string_view text)
{
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    boost::system::error_code ec;
    const ip::address a = ip::make_address(std::string(text.substr(0, slash)), ec);
    if (ec)
        return std::nullopt;
    const std::string_view len = text.substr(slash + 1);
    // At most three digits, so n stays below 1000 and cannot overflow.
    if (len.empty() || len.size() > 3)
        return std::nullopt;
    unsigned n = 0;
    for (char c : len) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + unsigned(c - '0');
    }
    if (n > (a.is_v4() ? 32u : 128u))
        return std::nullopt;
    return Prefix{a, n};
}

// The address with every bit past the prefix cleared.
ip::address masked(const ip::address& a, unsigned length)
{
    if (a.is_v4())
        return ip::network_v4(a.to_v4(), length).network();
    return ip::network_v6(a.to_v6(), length).network();
}

bool contains(const Prefix& net, const ip::address& a)
{
    // Prefixes of different families never match, so callers unmap the addresses first.
    if (net.address.is_v4() != a.is_v4())
        return false;
    return masked(a, net.length) == masked(net.address, net.length);
}

} // namespace

RealAddress::RealAddress(const ClientLogger& logger, std::vector<std::string> trustedNetworks,
                         InterfaceLister interfaces)
    : m_logger(logger), m_trustedNetworks(std::move(trustedNetworks)), m_interfaces(std::move(interfaces))
{
}

// Reads an address with blanks around it and a zone behind it: " fe80::1%eth0 " gives fe80::1. The
// zone is dropped, so it plays no part in later comparisons.
std::optional<ip::address> RealAddress::parseIPZone(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    const size_t zone = text.find('%');
    if (zone != std::string_view::npos)
        text = text.substr(0, zone);
    if (text.empty())
        return std::nullopt;
    boost::system::error_code ec;
    const ip::address a = ip::make_address(std::string(text), ec);
    if (ec)
        return std::nullopt;
    return a;
}

std::string RealAddress::standardText(const ip::address& address)
{
    return unmapped(address).to_string();
}

// The lister for the real machine: "address/length" texts for its IPv4 and IPv6 interfaces, or
// nullopt with the system's message in error.
RealAddress::InterfaceLister RealAddress::systemInterfaces()
{
    return [](std::string& error) -> std::optional<std::vector<std::string>> {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        std::vector<std::string> out;
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            // getifaddrs() may report an interface without an address or netmask.
            if (!i->ifa_addr || !i->ifa_netmask)
                continue;
            unsigned length = 0;
            std::string text;
            if (i->ifa_addr->sa_family == AF_INET) {
                const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
                const auto* m = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
                length = unsigned(__builtin_popcount(m->sin_addr.s_addr));
                // The system holds the address in network order, while address_v4 takes a number
                // in host order.
                text = ip::address_v4(ntohl(a->sin_addr.s_addr)).to_string();
            } else if (i->ifa_addr->sa_family == AF_INET6) {
                const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
                const auto* m = reinterpret_cast<const sockaddr_in6*>(i->ifa_netmask);
                for (unsigned char b : m->sin6_addr.s6_addr)
                    length += unsigned(__builtin_popcount(b));
                ip::address_v6::bytes_type bytes;
                std::memcpy(bytes.data(), a->sin6_addr.s6_addr, bytes.size());
                text = ip::address_v6(bytes).to_string();
            } else {
                continue;
            }
            out.push_back(text + "/" + std::to_string(length));
        }
        // The texts are copies, so the list can go before they are returned.
        freeifaddrs(list);
        return out;
    };
}

// Trusts loopback, the machine's own addresses, and neighbours on an interface whose network
// matches a configured one. A configured network alone is not enough: the address must also lie in
// the interface's own network.
bool RealAddress::isTrustedIP(const ip::address& address) const
{
    const ip::address tested = unmapped(address);
    if (tested.is_loopback())
        return true;
    std::string error;
    const auto interfaces = m_interfaces(error);
    if (!interfaces) {
        m_logger.LogError("Failed to get the list of network interfaces: %v", {error});
        // Without the interface list nothing beyond loopback is trusted.
        return false;
    }
    for (const std::string& text : *interfaces) {
        const auto iface = parsePrefix(text);
        if (!iface)
            continue;
        const ip::address own = unmapped(iface->address);
        if (own == tested)
            return true;
        // An entry that does not parse, or is of the other family, is passed over.
        for (const std::string& trustedText : m_trustedNetworks) {
            const auto trusted = parsePrefix(trustedText);
            if (!trusted || trusted->address.is_v4() != own.is_v4())
                continue;
            const ip::address ifaceNetwork = masked(own, iface->length);
            if (masked(ifaceNetwork, trusted->length) == masked(trusted->address, trusted->length)
                && contains(Prefix{own, iface->length}, tested))
                return true;
        }
    }
    return false;
}

std::string RealAddress::parseXForwarded(std::string_view header) const
{
    std::vector<std::string_view> entries;
    for (size_t start = 0;;) {
        const size_t comma = header.find(',', start);
        // Even an empty header yields one, empty, entry, so entries.back() below is valid.
        entries.push_back(header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const auto a = parseIPZone(*it);
        if (!a) {
            m_logger.LogError("Can't parse IP in the X-Forwarded-For list: %v", {*it});
            continue;
        }
        if (!isTrustedIP(*a))
            return standardText(*a);
    }
    // No untrusted address was found: the rightmost entry is taken, or an empty string when it
    // does not parse.
    const auto last = parseIPZone(entries.back());
    return last ? standardText(*last) : std::string();
}

// Gives the address in standard text, or peerHost unchanged when that does not parse.
std::string RealAddress::resolveXForwarded(std::string_view peerHost, std::string_view header) const
{
    const auto peer = parseIPZone(peerHost);
    if (!peer) {
        m_logger.LogError("Failed to parse IP address: %v", {peerHost});
        return std::string(peerHost);
    }
    // From any other peer the header is ignored, since a client could have written it itself.
    if (isLoopback(*peer)) {
        std::string c = parseXForwarded(header);
        // An empty result means the list gave no usable address, and the peer's own is reported
        // instead.
        if (!c.empty())
            return c;
    }
    return standardText(*peer);
}

} // namespace Gantry
