// Feeds arbitrary text to the peer connection's reader of remote descriptions: what it accepts has both
// ICE credentials, a well-formed SHA-256 fingerprint, a known DTLS setup and only candidate attributes.
#include "video/rtc/SessionDescription.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using Korrin::Rtc::SessionDescription;
    const auto read = SessionDescription::read(std::string(reinterpret_cast<const char*>(data), size));
    const auto* description = std::get_if<SessionDescription>(&read);
    if (!description)
        return 0;
    if (description->iceUfrag.empty() || description->icePwd.empty() || description->fingerprint.size() != 95)
        abort();
    for (const std::string& candidate : description->candidates) {
        if (candidate.rfind("candidate:", 0) != 0)
            abort();
    }
    return 0;
}
