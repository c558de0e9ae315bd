#pragma once

#include "interop/ClientLogger.h"

#include <boost/asio/ip/address.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Gantry {

// The real client address of a request behind proxies: the "X-Forwarded-For" header counts only from
// a loopback peer, and a hop is trusted when it is loopback, one of this host's own addresses, or on a
// subnet attached to this host that lies inside one of the trusted networks.
class RealAddress
{
public:
    // One interface address with its prefix length ("192.168.1.10/24").
    using InterfaceLister = std::function<std::optional<std::vector<std::string>>(std::string& error)>;

    RealAddress(const ClientLogger& logger, std::vector<std::string> trustedNetworks,
                InterfaceLister interfaces = systemInterfaces());

    std::string resolveXForwarded(std::string_view peerHost, std::string_view header) const;
    std::string parseXForwarded(std::string_view header) const;
    bool isTrustedIP(const boost::asio::ip::address& address) const;

    // The address of a text with white space trimmed and an IPv6 zone cut off.
    static std::optional<boost::asio::ip::address> parseIPZone(std::string_view text);
    // Dotted decimal for IPv4 (also when mapped into IPv6), RFC 5952 for IPv6.
    static std::string standardText(const boost::asio::ip::address& address);
    static InterfaceLister systemInterfaces();

private:
    const ClientLogger& m_logger;
    std::vector<std::string> m_trustedNetworks;
    InterfaceLister m_interfaces;
};

} // namespace Gantry
