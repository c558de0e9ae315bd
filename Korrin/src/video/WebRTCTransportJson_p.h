#pragma once

#include "video/SdpTranslator.h"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <vector>

namespace Korrin {

// The readers of the media service's replies that the WebRTC producer and consumer share: members of
// objects, texts and integers that count only when they have the right JSON kind, and the remote
// transport's DTLS, ICE and candidate records.
class WebRTCTransportJson
{
public:
    WebRTCTransportJson() = delete;

    // The member named key of an object; nothing for any other value or a missing member.
    static const boost::json::value* getField(const boost::json::value& value, const char* key);
    // A string member's text up to its first NUL; empty otherwise.
    static std::string getString(const boost::json::value& value, const char* key);
    // An integer member (signed or unsigned); nothing for any other kind, floating point included.
    static std::optional<int64_t> getInteger(const boost::json::value& value, const char* key);

    // Role "server", with each fingerprint whose algorithm and value are both non-empty.
    static SdpTranslator::DtlsParameters remoteDtls(const boost::json::value& dtlsParameters);
    // "iceLite" counts as true unless a boolean says otherwise.
    static SdpTranslator::IceParameters remoteIce(const boost::json::value& iceParameters);
    static std::vector<SdpTranslator::IceCandidate> remoteCandidates(const boost::json::value& iceCandidates);
    // The fingerprints of a local description as the connect-transport request carries them.
    static boost::json::value connectDtlsParameters(const SdpTranslator::DtlsParameters& local);
};

} // namespace Korrin
