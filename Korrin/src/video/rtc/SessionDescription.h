#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Korrin::Rtc {

// What a peer connection needs of a remote session description: the ICE credentials and candidates, the
// DTLS role and SHA-256 fingerprint, and the media id of the first video section. Read from a peer's
// text: every field is checked, and a description without credentials, fingerprint or video section
// reads as an error text.
struct SessionDescription {
    std::string iceUfrag;
    std::string icePwd;
    bool iceLite = false;
    std::string setup; // "active", "passive", "actpass" or empty
    std::string fingerprint; // SHA-256, "AB:CD:..."
    std::vector<std::string> candidates; // "candidate:..." attribute values
    std::string videoMid;

    static std::variant<SessionDescription, std::string> read(const std::string& sdp);
};

} // namespace Korrin::Rtc
