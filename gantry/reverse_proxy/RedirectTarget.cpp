#include "reverse_proxy/RedirectTarget.h"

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

std::string RedirectTarget::headerHost(std::string_view value)
{
    if (!value.empty() && value.front() == '[') {
        const size_t close = value.find(']');
        return close == std::string_view::npos ? std::string() : std::string(value.substr(1, close - 1));
    }
    return std::string(value.substr(0, value.find(':')));
}

std::string RedirectTarget::urlHost(std::string_view url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    return headerHost(authority);
}

std::string RedirectTarget::host(const ProxyRequest& request, const std::string& redirectHost,
                                 const std::string& externalURL, const std::string& localAddress)
{
    if (!redirectHost.empty())
        return redirectHost;
    if (std::string external = urlHost(externalURL); !external.empty())
        return external;
    std::string named = headerHost(std::string_view(request[boost::beast::http::field::host].data(),
                                                    request[boost::beast::http::field::host].size()));
    return namesThisServer(named, localAddress) ? named : std::string();
}

} // namespace Gantry
