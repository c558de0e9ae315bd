#include "reverse_proxy/RedirectTarget.h"

#include "reverse_proxy/HostAndPort.h"

#include <boost/algorithm/string/predicate.hpp>

#include <unistd.h>

#include <climits>

namespace Gantry {

namespace {

std::string machineName()
{
    char name[HOST_NAME_MAX + 1] = {};
    return ::gethostname(name, sizeof name) == 0 ? std::string(name) : std::string();
}

bool namesThisServer(const std::string& host, const std::string& localAddress)
{
    if (host.empty())
        return false;
    const std::string machine = machineName();
    return host == localAddress || boost::iequals(host, "localhost") ||
        (!machine.empty() && boost::iequals(host, machine));
}

} // namespace

std::string RedirectTarget::host(const ProxyRequest& request, const std::string& redirectHost,
                                 const std::string& externalURL, const std::string& localAddress)
{
    if (!redirectHost.empty())
        return redirectHost;
    if (const auto external = HostAndPort::ofUrl(externalURL)) {
        if (const std::string_view host = HostAndPort::parse(external->authority).host; !host.empty())
            return std::string(host);
    }
    const auto field = request[boost::beast::http::field::host];
    const std::string named(HostAndPort::parse(std::string_view(field.data(), field.size())).host);
    return namesThisServer(named, localAddress) ? named : std::string();
}

} // namespace Gantry
