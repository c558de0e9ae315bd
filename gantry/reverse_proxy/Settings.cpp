/*
 * Turns the server core's JSON text into a reverseProxySettings, or into an error text.
 * parseCSettings walks the document's keys and looks each one up, lowercased, in the static table
 * of fields(), which pairs a name with a reader bound to one struct member. A reader checks the
 * JSON type before it assigns and throws WrongType on a mismatch, which parseCSettings catches and
 * returns as the error.
 */
#include "reverse_proxy/Settings.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Gantry {

namespace json = boost::json;

std::string reverseProxySettings::authApiBaseURL() const
{
    if (!ApiBaseURL.empty())
        return ApiBaseURL;
    return "http://" + (RestapiHost.empty() ? std::string("127.0.0.1") : RestapiHost) + ":" +
        std::to_string(RestapiPort);
}

namespace {

// A type of its own, so that the catch in parseCSettings takes only type mismatches and lets other
// exceptions, such as a failed allocation, pass through.
struct WrongType : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

std::string lower(std::string_view s)
{
    std::string out(s);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

[[noreturn]] void wrong(std::string_view key, std::string_view want, const json::value& v)
{
    throw WrongType("json: cannot unmarshal " + json::serialize(v) + " into field " + std::string(key) + " of type " +
                    std::string(want));
}

void readText(std::string& out, std::string_view key, const json::value& v)
{
    if (!v.is_string())
        wrong(key, "string", v);
    out = std::string(v.get_string());
}

void readFlag(bool& out, std::string_view key, const json::value& v)
{
    if (!v.is_bool())
        wrong(key, "bool", v);
    out = v.get_bool();
}

// The JSON parser stores an integer as int64 when it fits and as uint64 only above that, so an
// ordinary 8090 comes through the second branch. Negative numbers are refused, and so is 8090.0,
// which parses as a double.
void readUnsigned(uint64_t& out, std::string_view key, const json::value& v)
{
    if (v.is_uint64())
        out = v.get_uint64();
    else if (v.is_int64() && v.get_int64() >= 0)
        out = uint64_t(v.get_int64());
    else
        wrong(key, "uint", v);
}

void readSigned(int64_t& out, std::string_view key, const json::value& v)
{
    // No range is checked here, so negative values reach the settings, where some fields give them
    // a meaning. The limit in the second branch keeps the cast from wrapping: 9223372036854775808
    // is refused.
    if (v.is_int64())
        out = v.get_int64();
    else if (v.is_uint64() && v.get_uint64() <= uint64_t(std::numeric_limits<int64_t>::max()))
        out = int64_t(v.get_uint64());
    else
        wrong(key, "int", v);
}

using Reader = std::function<void(reverseProxySettings&, const json::value&)>;

// T ties the member to its reader, so pairing a bool member with readText does not compile. The
// lambda keeps the name pointer itself, which must therefore outlive the table, as string literals
// do; errors show this spelling even when the document wrote "PORT".
template <typename T>
std::pair<std::string, Reader> field(const char* name, T reverseProxySettings::*member,
                                     void (*read)(T&, std::string_view, const json::value&))
{
    return {lower(name), [=](reverseProxySettings& s, const json::value& v) { read(s.*member, name, v); }};
}

const std::vector<std::pair<std::string, Reader>>& fields()
{
    using S = reverseProxySettings;
    // Built once, on the first call. A struct member without an entry here cannot be set from
    // JSON: its key counts as unknown and the default stays.
    static const std::vector<std::pair<std::string, Reader>> table{
        field("BindAddress", &S::BindAddress, readText),
        field("Port", &S::Port, readUnsigned),
        field("RedirectHost", &S::RedirectHost, readText),
        field("SSLEnabled", &S::SSLEnabled, readFlag),
        field("HTTPRedirectEnabled", &S::HTTPRedirectEnabled, readFlag),
        field("HTTPRedirectPort", &S::HTTPRedirectPort, readUnsigned),
        field("SslCertFile", &S::SslCertFile, readText),
        field("SslKeyFile", &S::SslKeyFile, readText),
        field("SslChainFile", &S::SslChainFile, readText),
        field("BreviaServerHost", &S::BreviaServerHost, readText),
        field("BreviaServerPort", &S::BreviaServerPort, readUnsigned),
        field("RestapiHost", &S::RestapiHost, readText),
        field("RestapiPort", &S::RestapiPort, readUnsigned),
        field("DashboardURL", &S::DashboardURL, readText),
        field("StaticPath", &S::StaticPath, readText),
        field("SessionSecret", &S::SessionSecret, readText),
        field("ApiBaseURL", &S::ApiBaseURL, readText),
        field("ExternalURL", &S::ExternalURL, readText),
        field("BreviaMediaURL", &S::BreviaMediaURL, readText),
        field("SamlEnabled", &S::SamlEnabled, readFlag),
        field("IdpTargetURL", &S::IdpTargetURL, readText),
        field("SpEntityID", &S::SpEntityID, readText),
        field("AcsURL", &S::AcsURL, readText),
        field("BackendResponseHeaderTimeoutSec", &S::BackendResponseHeaderTimeoutSec, readSigned),
        field("BackendRequestTimeoutSec", &S::BackendRequestTimeoutSec, readSigned),
        field("InflightWarnThreshold", &S::InflightWarnThreshold, readSigned),
        field("ClientHeaderTimeoutSec", &S::ClientHeaderTimeoutSec, readSigned),
        field("ClientKeepAliveTimeoutSec", &S::ClientKeepAliveTimeoutSec, readSigned),
        field("ClientBodyTimeoutSec", &S::ClientBodyTimeoutSec, readSigned),
        field("MaxConnectionsPerAddress", &S::MaxConnectionsPerAddress, readSigned),
        field("MaxConnections", &S::MaxConnections, readSigned),
        field("HeldBodyBudgetKiB", &S::HeldBodyBudgetKiB, readSigned),
        field("MaxSessions", &S::MaxSessions, readSigned),
    };
    return table;
}

} // namespace

ParsedSettings parseCSettings(std::string_view text)
{
    ParsedSettings result;
    boost::system::error_code ec;
    const json::value v = json::parse(text, ec);
    if (ec) {
        result.error = ec.message();
        return result;
    }
    if (!v.is_object()) {
        result.error = "json: cannot unmarshal " + json::serialize(v) + " into the settings object";
        return result;
    }
    auto settings = std::make_shared<reverseProxySettings>();
    try {
        // Keys that differ only in case are applied in document order, so {"port":1,"PORT":2}
        // leaves Port at 2.
        for (const auto& [key, value] : v.get_object()) {
            // Skipped before the lookup, because every reader would reject a null.
            if (value.is_null())
                continue;
            const std::string k = lower(key);
            for (const auto& [name, read] : fields())
                if (name == k)
                    read(*settings, value);
        }
    } catch (const WrongType& e) {
        result.error = e.what();
        return result;
    }
    // Reached only when every key was read, so a half-filled object is never handed out.
    result.settings = std::move(settings);
    return result;
}

} // namespace Gantry
