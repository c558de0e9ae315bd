#pragma once

#include <optional>
#include <string>

namespace Korrin {

// The parts of a media service address ("ws://" or "wss://", host, optional ":port", optional path with
// query) and the request target that names a peer, shared by every WebSocket client of the service.
struct MediaServiceUrl {
    enum class Error { BadScheme, MissingHost };

    bool tls = false;
    std::string host;
    std::string port; // "80" or "443" when the address names none
    std::string path; // from the first "/" after the authority, query included; "/" when absent
    std::optional<Error> error; // set when the address is unusable

    // The scheme is compared case-sensitively; the authority is split at its last ":".
    static MediaServiceUrl parse(const std::string& url);
    // Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%" and two upper-case hex digits.
    static std::string percentEncode(const std::string& text);

    // The path cut before its first "?", then "?peerId=" and the encoded peer id.
    std::string targetForPeer(const std::string& peerId) const;
    // The Host header: the host alone on the scheme's default port, else "host:port".
    std::string hostHeader() const;
};

} // namespace Korrin
