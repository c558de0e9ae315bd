/*
 * Translates between SDP text and structured RTP, DTLS and ICE parameters. Reading an offer takes
 * the first video section: its m= line creates the codecs, the attribute lines fill them in, and
 * the SSRC lines yield at most one encoding. The DTLS parameters are read separately, from the
 * whole text. In the other direction, the public builders differ only in the media direction they
 * pass to buildChecked(), which requires codecs and fingerprints before buildSdpCommon() writes
 * the text. Failures come back as a Result with a message, and most unreadable attributes are
 * skipped without failing the whole offer.
 */
#include "video/SdpTranslator.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>

namespace Korrin {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The magnitude and sign of a decimal number at the start of text (white space and one sign allowed,
// digits up to the first other character); nothing without digits or beyond 64 bits.
std::optional<std::pair<bool, uint64_t>> readMagnitude(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t firstDigit = i;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = uint64_t(text[i] - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161, the digit 5 still
        // fits and gives the 64-bit maximum 18446744073709551615, while the digit 6 is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (i == firstDigit)
        return std::nullopt;
    return std::make_pair(negative, value);
}

// Like readMagnitude(), it ignores what follows the digits, so "96abc" gives 96. Values outside
// the 32-bit range give nothing instead of being cut.
std::optional<int32_t> readSigned(const std::string& text)
{
    const auto read = readMagnitude(text);
    if (!read)
        return std::nullopt;
    const auto [negative, magnitude] = *read;
    // The negative range is larger by one: "-2147483648" is accepted, "2147483648" is not.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int32_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int32_t>::max());
    if (magnitude > limit)
        return std::nullopt;
    // The negation is done in 64 bits, since 2147483648 does not fit into int32_t before its sign
    // is applied.
    return negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
}

// Read as an unsigned 64-bit value (a minus sign negates modulo 2^64) and kept in its low 32 bits.
std::optional<uint32_t> readUnsigned(const std::string& text)
{
    const auto read = readMagnitude(text);
    if (!read)
        return std::nullopt;
    // "-1" becomes 2^64 - 1 and then 4294967295; "4294967297" becomes 1.
    const uint64_t value = read->first ? uint64_t(0) - read->second : read->second;
    return uint32_t(value & 0xffffffffu);
}

std::string toLowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

// Finds the codec that an attribute line refers to. The result is null for text without a number
// and for a payload type the m= line did not list. The pointer goes into the vector, so it is
// valid only until codecs are added or removed.
SdpTranslator::Codec* codecFor(std::vector<SdpTranslator::Codec>& codecs, const std::string& payloadTypeText)
{
    const auto payloadType = readSigned(payloadTypeText);
    if (!payloadType)
        return nullptr;
    const auto found = std::find_if(codecs.begin(), codecs.end(),
                                    [&](const SdpTranslator::Codec& c) { return c.payloadType == *payloadType; });
    return found == codecs.end() ? nullptr : &*found;
}

} // namespace

// Accepts both "\n" and "\r\n" endings. Empty lines inside the text are kept, but a final line
// break does not add an empty line at the end.
std::vector<std::string> SdpTranslator::splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::move(line));
            // A moved-from string has an unspecified content, so it is cleared before it is used
            // again.
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

// Keeps empty pieces: "a//b" split at '/' gives "a", "" and "b". Empty text gives one empty piece,
// so callers may read the first element without checking.
std::vector<std::string> SdpTranslator::split(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c == delimiter) {
            pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    pieces.push_back(std::move(piece));
    return pieces;
}

std::string SdpTranslator::trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// Codecs must exist before their attributes are read, and they are pruned only after the whole
// section has been seen. Missing SSRCs leave the encodings empty and are no error; a missing video
// section or a lack of usable codecs is.
SdpTranslator::Result<SdpTranslator::RtpParameters> SdpTranslator::offerToRtpParameters(const std::string& sdp)
{
    if (sdp.empty())
        return Result<RtpParameters>::failure("SDP is empty");
    const std::vector<std::string> lines = splitLines(sdp);
    const auto mLine = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return startsWith(l, "m=video"); });
    if (mLine == lines.end())
        return Result<RtpParameters>::failure("No video m= section found in SDP");
    // The section ends at the next m= line or at the end of the text, so attributes of other media
    // and those at session level stay out of the result.
    const auto sectionEnd =
        std::find_if(mLine + 1, lines.end(), [](const std::string& l) { return startsWith(l, "m="); });

    RtpParameters rtp;
    const std::vector<std::string> formats = split(*mLine, ' ');
    // In "m=video 9 UDP/TLS/RTP/SAVPF 96 97" the pieces 0 to 2 are media, port and protocol, so
    // the payload types start at index 3. Their order is kept, because in SDP it expresses
    // preference.
    for (size_t i = 3; i < formats.size(); ++i) {
        if (formats[i].empty())
            continue;
        if (const auto payloadType = readSigned(formats[i])) {
            Codec codec;
            codec.payloadType = *payloadType;
            rtp.codecs.push_back(std::move(codec));
        }
    }

    // Holds each SSRC once, in order of first appearance; the fallback below depends on that
    // order.
    std::vector<uint32_t> ssrcs;
    std::map<uint32_t, std::string> cnames;
    std::optional<std::pair<uint32_t, uint32_t>> fid;

    for (auto it = mLine + 1; it != sectionEnd; ++it) {
        const std::string& line = *it;
        if (!startsWith(line, "a="))
            continue;
        // The search starts behind "a=". For "a=rtpmap:96 VP8/90000" the colon is at 8, which
        // gives the name "rtpmap", the head "96" and the rest "VP8/90000". Flags without a colon,
        // such as a=rtcp-mux, are skipped.
        const size_t colon = line.find(':', 2);
        if (colon == std::string::npos)
            continue;
        const std::string name = line.substr(2, colon - 2);
        const std::string value = line.substr(colon + 1);
        const size_t space = value.find(' ');
        const std::string head = space == std::string::npos ? value : value.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : value.substr(space + 1);

        if (name == "mid") {
            rtp.mid = trim(value);
        } else if (name == "rtpmap") {
            Codec* codec = space == std::string::npos ? nullptr : codecFor(rtp.codecs, head);
            if (!codec)
                continue;
            const std::vector<std::string> pieces = split(rest, '/');
            // "VP8" becomes "video/VP8" with its case kept, while any spelling of rtx becomes
            // "video/rtx", so later comparisons need only one form.
            codec->mimeType = toLowerAscii(pieces[0]) == "rtx" ? std::string("video/rtx") : "video/" + pieces[0];
            if (pieces.size() >= 2) {
                if (const auto clockRate = readUnsigned(pieces[1]))
                    codec->clockRate = *clockRate;
            }
        } else if (name == "fmtp") {
            Codec* codec = space == std::string::npos ? nullptr : codecFor(rtp.codecs, head);
            if (!codec)
                continue;
            for (const std::string& rawPiece : split(rest, ';')) {
                const std::string piece = trim(rawPiece);
                if (piece.empty())
                    continue;
                // Splits at the first '=' only, so a value may contain further ones, as base64
                // padding does. A piece without '=' is stored with an empty value, and
                // buildSdpCommon() writes it back without the sign.
                const size_t equals = piece.find('=');
                if (equals == std::string::npos)
                    codec->parameters.push_back({piece, std::string()});
                else
                    codec->parameters.push_back({piece.substr(0, equals), piece.substr(equals + 1)});
            }
        } else if (name == "rtcp-fb") {
            Codec* codec = space == std::string::npos ? nullptr : codecFor(rtp.codecs, head);
            if (!codec)
                continue;
            const std::string feedback = trim(rest);
            // "nack pli" is stored as type "nack" with parameter "pli"; a plain "nack" gets an
            // empty parameter.
            const size_t typeEnd = feedback.find(' ');
            if (typeEnd == std::string::npos)
                codec->rtcpFeedback.push_back({feedback, std::string()});
            else
                codec->rtcpFeedback.push_back({feedback.substr(0, typeEnd), trim(feedback.substr(typeEnd + 1))});
        } else if (name == "extmap") {
            if (space == std::string::npos)
                continue;
            // The id may carry a direction, as in "3/sendonly", which is cut off here. Without a
            // slash, find() returns npos and the whole head is read.
            const auto id = readSigned(head.substr(0, head.find('/')));
            std::string uri = trim(rest);
            if (!id || uri.empty())
                continue;
            rtp.headerExtensions.push_back({std::move(uri), *id});
        } else if (name == "ssrc") {
            if (space == std::string::npos)
                continue;
            const auto ssrc = readUnsigned(head);
            if (!ssrc)
                continue;
            // An SSRC usually has several attribute lines, so repeated ones must not be added
            // again.
            if (std::find(ssrcs.begin(), ssrcs.end(), *ssrc) == ssrcs.end())
                ssrcs.push_back(*ssrc);
            const std::string attribute = trim(rest);
            const size_t attributeColon = attribute.find(':');
            if (attributeColon != std::string::npos && attribute.substr(0, attributeColon) == "cname")
                cnames[*ssrc] = trim(attribute.substr(attributeColon + 1));
        } else if (name == "ssrc-group") {
            const std::vector<std::string> pieces = split(value, ' ');
            // FID pairs a media stream with its retransmission stream: "FID 1111 2222" gives media
            // 1111 and retransmission 2222. Other group kinds are skipped, and a later readable
            // FID group replaces an earlier one.
            if (pieces.size() < 3 || pieces[0] != "FID")
                continue;
            const auto media = readUnsigned(pieces[1]);
            const auto retransmission = readUnsigned(pieces[2]);
            if (media && retransmission)
                fid = std::make_pair(*media, *retransmission);
        }
    }

    std::optional<Encoding> candidate;
    // An FID group states the roles and therefore wins over the order of lines. Without one, the
    // first SSRC counts as media and the second, if present, as its retransmission: 1111 and 2222
    // give the same encoding as the group above.
    if (fid) {
        candidate = Encoding{fid->first, fid->second};
    } else if (!ssrcs.empty()) {
        candidate = Encoding{ssrcs[0], std::nullopt};
        if (ssrcs.size() >= 2)
            candidate->rtxSsrc = ssrcs[1];
    }
    // Zero is treated as no SSRC, so it produces no encoding.
    if (candidate && candidate->ssrc != 0) {
        rtp.encodings.push_back(*candidate);
        if (const auto cname = cnames.find(candidate->ssrc); cname != cnames.end())
            rtp.cname = cname->second;
    }
    // Falls back to the CNAME of the first listed SSRC when the encoding supplied none.
    if (rtp.cname.empty() && !ssrcs.empty()) {
        if (const auto cname = cnames.find(ssrcs[0]); cname != cnames.end())
            rtp.cname = cname->second;
    }
    rtp.reducedSize = true;

    // Removes codecs that never received an rtpmap. This also drops a payload type listed twice in
    // the m= line: codecFor() returns the first entry, so the second keeps an empty MIME type.
    rtp.codecs.erase(std::remove_if(rtp.codecs.begin(), rtp.codecs.end(),
                                    [](const Codec& c) { return c.mimeType.empty(); }),
                     rtp.codecs.end());
    if (rtp.codecs.empty())
        return Result<RtpParameters>::failure("No codecs parsed from SDP video section");
    return Result<RtpParameters>::success(std::move(rtp));
}

// Goes through all lines, not just the video section, because SDP allows these attributes at
// session level as well as in a media section. Several fingerprints are collected in order, while
// the last setup line decides the role.
SdpTranslator::Result<SdpTranslator::DtlsParameters> SdpTranslator::extractDtlsFromSdp(const std::string& sdp)
{
    if (sdp.empty())
        return Result<DtlsParameters>::failure("SDP is empty");
    DtlsParameters dtls;
    for (const std::string& line : splitLines(sdp)) {
        if (startsWith(line, "a=fingerprint:")) {
            // 14 is the length of "a=fingerprint:"; the text up to the space is the algorithm and
            // the remainder the value.
            const std::string rest = line.substr(14);
            const size_t space = rest.find(' ');
            if (space == std::string::npos)
                continue;
            std::string value = trim(rest.substr(space + 1));
            if (!value.empty())
                dtls.fingerprints.push_back({rest.substr(0, space), std::move(value)});
        } else if (startsWith(line, "a=setup:")) {
            const std::string setup = trim(line.substr(8));
            // The active side starts the DTLS handshake and is therefore the client. Anything
            // else, including actpass, becomes "auto"; buildSdpCommon() maps the roles back.
            dtls.role = setup == "active" ? "client" : setup == "passive" ? "server" : "auto";
        }
    }
    if (dtls.fingerprints.empty())
        return Result<DtlsParameters>::failure("No DTLS fingerprint in SDP");
    return Result<DtlsParameters>::success(std::move(dtls));
}

// The direction is seen from the side the SDP describes: here that side sends and the consumer
// receives.
SdpTranslator::Result<std::string> SdpTranslator::offerForConsumer(const RtpParameters& rtp, const DtlsParameters& dtls,
                                                                   const IceParameters& ice,
                                                                   const std::vector<IceCandidate>& candidates)
{
    return buildChecked(rtp, dtls, ice, candidates, "sendonly");
}

// The described side receives what the producer sends, hence "recvonly".
SdpTranslator::Result<std::string> SdpTranslator::answerForProducer(const RtpParameters& rtp,
                                                                    const DtlsParameters& dtls,
                                                                    const IceParameters& ice,
                                                                    const std::vector<IceCandidate>& candidates)
{
    return buildChecked(rtp, dtls, ice, candidates, "recvonly");
}

SdpTranslator::Result<std::string> SdpTranslator::answerFromConsumeResponse(
    const RtpParameters& rtp, const DtlsParameters& dtls, const IceParameters& ice,
    const std::vector<IceCandidate>& candidates)
{
    return answerForProducer(rtp, dtls, ice, candidates);
}

// Codecs and fingerprints are the only inputs checked here; empty candidates or encodings just
// leave their lines out.
SdpTranslator::Result<std::string> SdpTranslator::buildChecked(const RtpParameters& rtp, const DtlsParameters& dtls,
                                                               const IceParameters& ice,
                                                               const std::vector<IceCandidate>& candidates,
                                                               const char* direction)
{
    if (rtp.codecs.empty())
        return Result<std::string>::failure("RtpParameters has no codecs");
    if (dtls.fingerprints.empty())
        return Result<std::string>::failure("DtlsParameters has no fingerprints");
    return Result<std::string>::success(buildSdpCommon(rtp, dtls, ice, candidates, direction));
}

// The order of lines matters: everything before m= applies to the session, and everything after it
// to the single video section.
std::string SdpTranslator::buildSdpCommon(const RtpParameters& rtp, const DtlsParameters& dtls,
                                          const IceParameters& ice, const std::vector<IceCandidate>& candidates,
                                          const std::string& direction)
{
    std::string sdp;
    sdp.reserve(1024);
    const auto line = [&sdp](const std::string& text) {
        sdp += text;
        sdp += "\r\n";
    };
    line("v=0");
    line("o=- 1 1 IN IP4 127.0.0.1");
    line("s=-");
    line("t=0 0");
    // Names the same mid as the a=mid line below; the two have to agree for the section to belong
    // to the bundle.
    line("a=group:BUNDLE " + rtp.mid);
    line("a=msid-semantic: WMS");
    // ice-lite is a session-level attribute, so it has to be written before the m= line.
    if (ice.iceLite)
        line("a=ice-lite");
    std::string mLine = "m=video 9 UDP/TLS/RTP/SAVPF";
    for (const Codec& codec : rtp.codecs)
        mLine += " " + std::to_string(codec.payloadType);
    line(mLine);
    line("c=IN IP4 0.0.0.0");
    line("a=rtcp:9 IN IP4 0.0.0.0");
    line("a=mid:" + rtp.mid);
    line("a=" + direction);
    line("a=rtcp-mux");
    if (rtp.reducedSize)
        line("a=rtcp-rsize");
    for (const HeaderExtension& extension : rtp.headerExtensions)
        line("a=extmap:" + std::to_string(extension.id) + " " + extension.uri);
    // Reverses the mapping of extractDtlsFromSdp(): "client" gives active, "server" gives passive,
    // and other roles leave the choice open with actpass.
    line(std::string("a=setup:") + (dtls.role == "client" ? "active" : dtls.role == "server" ? "passive" : "actpass"));
    for (const DtlsFingerprint& fingerprint : dtls.fingerprints)
        line("a=fingerprint:" + fingerprint.algorithm + " " + fingerprint.value);
    line("a=ice-ufrag:" + ice.usernameFragment);
    line("a=ice-pwd:" + ice.password);
    line("a=ice-options:trickle");
    for (const IceCandidate& candidate : candidates) {
        char buffer[256];
        // The component is fixed at 1, the RTP component; with rtcp-mux, RTCP travels over it too.
        std::snprintf(buffer, sizeof buffer, "a=candidate:%s 1 %s %u %s %u typ %s", candidate.foundation.c_str(),
                      candidate.protocol.c_str(), unsigned(candidate.priority), candidate.ip.c_str(),
                      unsigned(candidate.port), candidate.type.c_str());
        line(buffer);
    }
    for (const Codec& codec : rtp.codecs) {
        const std::string payloadType = std::to_string(codec.payloadType);
        // An rtpmap names the encoding without the media type, so "video/VP8" is written as "VP8".
        // The size test keeps a bare "video/", which is 6 characters long, from becoming an empty
        // name.
        const bool prefixed = codec.mimeType.size() > 6 && startsWith(codec.mimeType, "video/");
        line("a=rtpmap:" + payloadType + " " + (prefixed ? codec.mimeType.substr(6) : codec.mimeType) + "/" +
             std::to_string(codec.clockRate));
        for (const RtcpFeedback& feedback : codec.rtcpFeedback)
            line("a=rtcp-fb:" + payloadType + " " + feedback.type +
                 (feedback.parameter.empty() ? std::string() : " " + feedback.parameter));
        // Without parameters there is nothing to put after the payload type, so the fmtp line is
        // left out.
        if (codec.parameters.empty())
            continue;
        std::string fmtp = "a=fmtp:" + payloadType + " ";
        for (size_t i = 0; i < codec.parameters.size(); ++i) {
            const CodecParameter& parameter = codec.parameters[i];
            if (i > 0)
                fmtp += ";";
            fmtp += parameter.value.empty() ? parameter.name : parameter.name + "=" + parameter.value;
        }
        line(fmtp);
    }
    for (const Encoding& encoding : rtp.encodings) {
        if (encoding.ssrc != 0)
            line("a=ssrc:" + std::to_string(encoding.ssrc) + " cname:" + rtp.cname);
        if (encoding.rtxSsrc && *encoding.rtxSsrc != 0) {
            line("a=ssrc:" + std::to_string(*encoding.rtxSsrc) + " cname:" + rtp.cname);
            // The FID line ties the two streams together and is written only when both SSRCs are
            // nonzero; offerToRtpParameters() reads this form back into the same pair.
            if (encoding.ssrc != 0)
                line("a=ssrc-group:FID " + std::to_string(encoding.ssrc) + " " + std::to_string(*encoding.rtxSsrc));
        }
    }
    return sdp;
}

} // namespace Korrin
