#include "video/rtc/SessionDescription.h"

#include <cctype>

namespace Korrin::Rtc {

namespace {

std::string trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// 32 bytes as colon-separated hexadecimal pairs.
bool isSha256Fingerprint(const std::string& value)
{
    if (value.size() != 32 * 3 - 1)
        return false;
    for (size_t i = 0; i < value.size(); ++i) {
        const bool colon = i % 3 == 2;
        if (colon ? value[i] != ':' : !std::isxdigit(static_cast<unsigned char>(value[i])))
            return false;
    }
    return true;
}

} // namespace

std::variant<SessionDescription, std::string> SessionDescription::read(const std::string& sdp)
{
    SessionDescription description;
    bool inVideo = false;
    bool sawVideo = false;
    size_t start = 0;
    while (start < sdp.size()) {
        size_t end = sdp.find('\n', start);
        if (end == std::string::npos)
            end = sdp.size();
        const std::string line = trim(sdp.substr(start, end - start));
        start = end + 1;
        if (line.rfind("m=", 0) == 0) {
            inVideo = line.rfind("m=video", 0) == 0 && !sawVideo;
            sawVideo = sawVideo || inVideo;
            continue;
        }
        if (line.rfind("a=", 0) != 0)
            continue;
        const size_t colon = line.find(':');
        const std::string name = line.substr(2, colon == std::string::npos ? std::string::npos : colon - 2);
        const std::string value = colon == std::string::npos ? std::string() : trim(line.substr(colon + 1));
        if (name == "ice-ufrag" && description.iceUfrag.empty()) {
            description.iceUfrag = value;
        } else if (name == "ice-pwd" && description.icePwd.empty()) {
            description.icePwd = value;
        } else if (name == "ice-lite") {
            description.iceLite = true;
        } else if (name == "setup" && description.setup.empty()) {
            description.setup = value;
        } else if (name == "fingerprint" && description.fingerprint.empty()) {
            const size_t space = value.find(' ');
            if (space != std::string::npos && lower(value.substr(0, space)) == "sha-256") {
                const std::string fingerprint = trim(value.substr(space + 1));
                if (isSha256Fingerprint(fingerprint))
                    description.fingerprint = fingerprint;
            }
        } else if (name == "candidate" && !value.empty()) {
            description.candidates.push_back("candidate:" + value);
        } else if (name == "mid" && inVideo && description.videoMid.empty()) {
            description.videoMid = value;
        }
    }
    if (!sawVideo)
        return std::string("remote description has no video section");
    if (description.iceUfrag.empty() || description.icePwd.empty())
        return std::string("remote description has no ICE credentials");
    if (description.fingerprint.empty())
        return std::string("remote description has no SHA-256 fingerprint");
    if (description.setup != "active" && description.setup != "passive" && description.setup != "actpass" &&
        !description.setup.empty())
        return std::string("remote description has an unknown DTLS setup \"" + description.setup + "\"");
    return description;
}

} // namespace Korrin::Rtc
