#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Korrin::Rtc {

// The video media section of a session description: its codecs with their formats and feedback, its
// streams and extensions. A peer connection writes it into its local description.
class VideoDescription
{
public:
    enum class Direction { SendOnly, RecvOnly, SendRecv, Inactive };

    struct Codec {
        int payloadType = 0;
        std::string name; // the encoding name: "H264", "rtx"
        uint32_t clockRate = 90000;
        std::string format; // the fmtp line's parameters
        std::vector<std::string> feedback;
    };

    struct Stream {
        uint32_t ssrc = 0;
        std::string cname;
    };

    struct Extension {
        int id = 0;
        std::string uri;
    };

    VideoDescription(std::string mid, Direction direction);

    // H.264 with the feedback a sender answers: NACKs and picture loss indications.
    void addH264Codec(int payloadType, std::string format);
    void addRtxCodec(int payloadType, int originalPayloadType, uint32_t clockRate);
    void addCodec(Codec codec);
    void addRtcpFeedback(int payloadType, std::string feedback);
    void setBitrate(int kbps);
    void addSsrc(uint32_t ssrc, std::string cname);
    void addAttribute(std::string attribute);
    void addExtMap(int id, std::string uri);

    const std::string& mid() const { return m_mid; }
    Direction direction() const { return m_direction; }
    const std::vector<Codec>& codecs() const { return m_codecs; }
    const std::vector<Stream>& streams() const { return m_streams; }
    int bitrate() const { return m_bitrateKbps; }

    // The section's lines from its m= line to its last attribute, each ending in CRLF; the transport's
    // ICE, DTLS and candidate lines are given by the peer connection.
    std::string generate(const std::string& transportLines) const;

private:
    std::string m_mid;
    Direction m_direction;
    std::vector<Codec> m_codecs;
    int m_bitrateKbps = 0;
    std::vector<Stream> m_streams;
    std::vector<std::string> m_attributes;
    std::vector<Extension> m_extensions;
};

} // namespace Korrin::Rtc
