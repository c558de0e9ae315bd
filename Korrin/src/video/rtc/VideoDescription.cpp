/*
 * Collects the parts of a video section in lists and writes them out as SDP text. The add methods
 * append in call order, and generate() keeps that order, so codecs belong in order of preference.
 * Strings are written as given, and generate() changes nothing, so it can be called repeatedly.
 */
#include "video/rtc/VideoDescription.h"

namespace Korrin::Rtc {

VideoDescription::VideoDescription(std::string mid, Direction direction)
    : m_mid(std::move(mid))
    , m_direction(direction)
{
}

void VideoDescription::addH264Codec(int payloadType, std::string format)
{
    addCodec({payloadType, "H264", 90000, std::move(format), {"nack", "nack pli"}});
}

void VideoDescription::addRtxCodec(int payloadType, int originalPayloadType, uint32_t clockRate)
{
    // The apt parameter names the payload type being retransmitted: (97, 96, 90000) gives
    // "a=rtpmap:97 rtx/90000" and "a=fmtp:97 apt=96".
    addCodec({payloadType, "rtx", clockRate, "apt=" + std::to_string(originalPayloadType), {}});
}

void VideoDescription::addCodec(Codec codec)
{
    m_codecs.push_back(std::move(codec));
}

void VideoDescription::addRtcpFeedback(int payloadType, std::string feedback)
{
    // Reaches only codecs already added; an unknown payload type changes nothing.
    for (Codec& codec : m_codecs) {
        if (codec.payloadType == payloadType)
            codec.feedback.push_back(feedback);
    }
}

void VideoDescription::setBitrate(int kbps)
{
    m_bitrateKbps = kbps;
}

void VideoDescription::addSsrc(uint32_t ssrc, std::string cname)
{
    m_streams.push_back({ssrc, std::move(cname)});
}

void VideoDescription::addAttribute(std::string attribute)
{
    m_attributes.push_back(std::move(attribute));
}

void VideoDescription::addExtMap(int id, std::string uri)
{
    m_extensions.push_back({id, std::move(uri)});
}

std::string VideoDescription::generate(const std::string& transportLines) const
{
    std::string text = "m=video 9 UDP/TLS/RTP/SAVPF";
    for (const Codec& codec : m_codecs)
        text += " " + std::to_string(codec.payloadType);
    text += "\r\nc=IN IP4 0.0.0.0\r\n";
    // Zero, the default, writes no limit; 2500 gives "b=AS:2500", in kilobits per second.
    if (m_bitrateKbps > 0)
        text += "b=AS:" + std::to_string(m_bitrateKbps) + "\r\n";
    text += "a=mid:" + m_mid + "\r\n";
    // Indexed by the enum's value, so the order must match Direction.
    static const char* const Directions[] = {"sendonly", "recvonly", "sendrecv", "inactive"};
    text += std::string("a=") + Directions[int(m_direction)] + "\r\n";
    text += "a=rtcp-mux\r\na=rtcp-rsize\r\n";
    // Inserted unchanged, so each of its lines must end in CRLF or the next attribute would join
    // the last one.
    text += transportLines;
    for (const Extension& extension : m_extensions)
        text += "a=extmap:" + std::to_string(extension.id) + " " + extension.uri + "\r\n";
    for (const Codec& codec : m_codecs) {
        const std::string payloadType = std::to_string(codec.payloadType);
        text += "a=rtpmap:" + payloadType + " " + codec.name + "/" + std::to_string(codec.clockRate) + "\r\n";
        for (const std::string& feedback : codec.feedback)
            text += "a=rtcp-fb:" + payloadType + " " + feedback + "\r\n";
        if (!codec.format.empty())
            text += "a=fmtp:" + payloadType + " " + codec.format + "\r\n";
    }
    for (const std::string& attribute : m_attributes)
        text += "a=" + attribute + "\r\n";
    for (const Stream& stream : m_streams)
        text += "a=ssrc:" + std::to_string(stream.ssrc) + " cname:" + stream.cname + "\r\n";
    return text;
}

} // namespace Korrin::Rtc
