/*
 * Turns the settings JSON into a FrontendSettings record or an error text. Parsing starts from the
 * defaults and overwrites a field for each recognised key, so absent keys keep their default and
 * unknown keys are ignored. The first value of a wrong type ends the parse, and no partly filled
 * record is returned.
 */
#include "restapi_frontend/FrontendSettings.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <limits>

namespace Gantry {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string typeError(std::string_view key)
{
    return "json: cannot unmarshal value of the wrong type into field " + std::string(key);
}

bool readString(const boost::json::value& v, std::string& out)
{
    if (!v.is_string())
        return false;
    out = std::string(v.get_string());
    return true;
}

// Integral JSON numbers only, as an integer field takes them.
template <typename T>
bool readInteger(const boost::json::value& v, T& out)
{
    // The upper bound is compared as unsigned, and only for positive values, so a negative number
    // is not mistaken for a huge one. For a uint32_t field, -1 fails the lower bound and
    // 4294967296 the upper.
    if (v.is_int64()) {
        const int64_t i = v.get_int64();
        if (i < int64_t(std::numeric_limits<T>::min()) || (i > 0 && uint64_t(i) > uint64_t(std::numeric_limits<T>::max())))
            return false;
        out = T(i);
        return true;
    }
    // The parser uses this form only for numbers above the int64_t maximum, so they are refused
    // for both field types used here.
    if (v.is_uint64()) {
        const uint64_t u = v.get_uint64();
        if (u > uint64_t(std::numeric_limits<T>::max()))
            return false;
        out = T(u);
        return true;
    }
    // Numbers with a fraction or exponent are stored as doubles and end here, so even 15.0 is
    // refused.
    return false;
}

} // namespace

std::variant<FrontendSettings, std::string> FrontendSettings::parse(const std::string& text)
{
    boost::system::error_code ec;
    const boost::json::value doc = boost::json::parse(text, ec);
    if (ec)
        return ec.message();
    if (!doc.is_object())
        return std::string("json: cannot unmarshal non-object into settings");
    FrontendSettings s;
    for (const auto& kv : doc.get_object()) {
        // Keys that differ only in case, such as Port and port, set the same field, and the later
        // one wins.
        const std::string key = lower(kv.key());
        const boost::json::value& v = kv.value();
        if (v.is_null())
            continue; // a null keeps the field as it is
        bool ok = true;
        if (key == "bindaddress")
            ok = readString(v, s.BindAddress);
        else if (key == "port")
            ok = readInteger(v, s.Port);
        else if (key == "keepalive")
            ok = readInteger(v, s.KeepAlive);
        else if (key == "trustedproxynetworks") {
            ok = v.is_array();
            if (ok) {
                // The list replaces the default network instead of adding to it, so an empty array
                // leaves none. One element that is not a string refuses the whole document.
                std::vector<std::string> nets;
                for (const auto& e : v.get_array()) {
                    std::string n;
                    if (!readString(e, n)) {
                        ok = false;
                        break;
                    }
                    nets.push_back(std::move(n));
                }
                s.TrustedProxyNetworks = std::move(nets);
            }
        } else if (key == "samlenabled") {
            ok = v.is_bool();
            if (ok)
                s.SamlEnabled = v.get_bool();
        } else if (key == "idpentityid")
            ok = readString(v, s.IdpEntityID);
        else if (key == "idpcertsha256fingerprint")
            ok = readString(v, s.IdpCertSHA256Fingerprint);
        else if (key == "acsurl")
            ok = readString(v, s.AcsURL);
        else if (key == "spentityid")
            ok = readString(v, s.SpEntityID);
        else if (key == "idpcertpem")
            ok = readString(v, s.IdpCertPEM);
        else if (key == "clientbodytimeoutsec")
            ok = readInteger(v, s.ClientBodyTimeoutSec);
        else if (key == "heldbodybudgetkib")
            ok = readInteger(v, s.HeldBodyBudgetKiB);
        // The message names the key as the document spells it, not in lower case.
        if (!ok)
            return typeError(kv.key());
    }
    return s;
}

} // namespace Gantry
