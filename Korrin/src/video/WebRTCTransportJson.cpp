/*
 * Reads the transport descriptions of a JSON reply into the SdpTranslator records and writes local
 * DTLS fingerprints back as JSON. The remote readers take each member through getField, getString
 * or getInteger, so a missing or wrongly typed member becomes a default rather than an exception.
 * Nothing is kept between calls.
 */
#include "video/WebRTCTransportJson_p.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstring>

namespace Korrin {

// The result points into value, so it is valid only while that value lives unchanged.
const boost::json::value* WebRTCTransportJson::getField(const boost::json::value& value, const char* key)
{
    const boost::json::object* object = value.if_object();
    return object ? object->if_contains(key) : nullptr;
}

std::string WebRTCTransportJson::getString(const boost::json::value& value, const char* key)
{
    const boost::json::value* field = getField(value, key);
    if (!field || !field->is_string())
        return {};
    const boost::json::string& text = field->get_string();
    // Stops at an embedded NUL: a five-character "ab\0cd" yields "ab". The size bounds the search
    // when there is none.
    return std::string(text.data(), strnlen(text.data(), text.size()));
}

std::optional<int64_t> WebRTCTransportJson::getInteger(const boost::json::value& value, const char* key)
{
    const boost::json::value* field = getField(value, key);
    if (!field)
        return std::nullopt;
    // The kind is tested, not the numeric value: 5 is accepted, while 5.0 is stored as a double
    // and gives nothing.
    if (field->is_int64())
        return field->get_int64();
    if (field->is_uint64())
        return int64_t(field->get_uint64());
    return std::nullopt;
}

SdpTranslator::DtlsParameters WebRTCTransportJson::remoteDtls(const boost::json::value& dtlsParameters)
{
    SdpTranslator::DtlsParameters dtls;
    // Fixed whatever role the JSON names; it pairs with the "client" that connectDtlsParameters
    // writes.
    dtls.role = "server";
    const boost::json::value* fingerprints = getField(dtlsParameters, "fingerprints");
    if (!fingerprints || !fingerprints->is_array())
        return dtls;
    for (const boost::json::value& element : fingerprints->get_array()) {
        std::string algorithm = getString(element, "algorithm");
        std::string value = getString(element, "value");
        if (!algorithm.empty() && !value.empty())
            dtls.fingerprints.push_back({std::move(algorithm), std::move(value)});
    }
    return dtls;
}

SdpTranslator::IceParameters WebRTCTransportJson::remoteIce(const boost::json::value& iceParameters)
{
    SdpTranslator::IceParameters ice;
    ice.usernameFragment = getString(iceParameters, "usernameFragment");
    ice.password = getString(iceParameters, "password");
    const boost::json::value* lite = getField(iceParameters, "iceLite");
    // Only a real boolean false turns this off; the string "false" or a missing member leaves it
    // true.
    ice.iceLite = lite && lite->is_bool() ? lite->get_bool() : true;
    return ice;
}

std::vector<SdpTranslator::IceCandidate> WebRTCTransportJson::remoteCandidates(const boost::json::value& iceCandidates)
{
    std::vector<SdpTranslator::IceCandidate> candidates;
    if (!iceCandidates.is_array())
        return candidates;
    // No element is dropped: one with only a port of 40000 still yields a candidate, with empty
    // texts and priority 0.
    for (const boost::json::value& element : iceCandidates.get_array()) {
        SdpTranslator::IceCandidate candidate;
        candidate.foundation = getString(element, "foundation");
        candidate.ip = getString(element, "ip");
        candidate.type = getString(element, "type");
        candidate.protocol = getString(element, "protocol");
        candidate.priority = uint32_t(getInteger(element, "priority").value_or(0));
        candidate.port = uint16_t(getInteger(element, "port").value_or(0));
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

boost::json::value WebRTCTransportJson::connectDtlsParameters(const SdpTranslator::DtlsParameters& local)
{
    boost::json::array fingerprints;
    for (const SdpTranslator::DtlsFingerprint& fingerprint : local.fingerprints)
        fingerprints.push_back(boost::json::object{{"algorithm", fingerprint.algorithm}, {"value", fingerprint.value}});
    return boost::json::object{{"role", "client"}, {"fingerprints", std::move(fingerprints)}};
}

} // namespace Korrin
