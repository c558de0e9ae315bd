/*
 * Splits a media service address by plain string searches and builds from its parts the request
 * target and Host header of the WebSocket handshake. parse() does not throw on an unusable address
 * but sets error, which has to be tested before the other parts are used.
 */
#include "video/MediaServiceUrl.h"

namespace Korrin {

MediaServiceUrl MediaServiceUrl::parse(const std::string& url)
{
    MediaServiceUrl parsed;
    std::string rest;
    if (url.rfind("wss://", 0) == 0) {
        parsed.tls = true;
        rest = url.substr(6);
    } else if (url.rfind("ws://", 0) == 0) {
        rest = url.substr(5);
    } else {
        parsed.error = Error::BadScheme;
        return parsed;
    }
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    parsed.path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
    const size_t colon = authority.rfind(':');
    if (colon == std::string::npos) {
        parsed.host = authority;
        parsed.port = parsed.tls ? "443" : "80";
    } else {
        parsed.host = authority.substr(0, colon);
        parsed.port = authority.substr(colon + 1);
    }
    if (parsed.host.empty())
        parsed.error = Error::MissingHost;
    return parsed;
}

std::string MediaServiceUrl::percentEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded.push_back(char(c));
        } else {
            encoded.push_back('%');
            // The high four bits give the first digit: a space, 0x20, becomes "%20". The byte must
            // be unsigned, or values from 0x80 up would index before the table.
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 15]);
        }
    }
    return encoded;
}

std::string MediaServiceUrl::targetForPeer(const std::string& peerId) const
{
    return path.substr(0, path.find('?')) + "?peerId=" + percentEncode(peerId);
}

std::string MediaServiceUrl::hostHeader() const
{
    return port == (tls ? "443" : "80") ? host : host + ":" + port;
}

} // namespace Korrin
