#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Korrin {

// Translates between the SDP of a local WebRTC peer connection (one BUNDLEd video section, RTP and RTCP
// muxed, DTLS-SRTP, ICE) and the RTP, DTLS and ICE records that the media service speaks. Stateless and
// pure: it never logs, never touches the network, and may be called from any thread.
class SdpTranslator
{
public:
    // Either a value or an error text, never both; malformed input gives an error, never an exception.
    template <typename T>
    class Result
    {
    public:
        static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
        static Result failure(std::string error) { return Result(std::in_place_index<1>, std::move(error)); }

        bool ok() const { return m_content.index() == 0; }
        explicit operator bool() const { return ok(); }
        const T& value() const { return std::get<0>(m_content); }
        T& value() { return std::get<0>(m_content); }
        const std::string& error() const { return std::get<1>(m_content); }

    private:
        template <size_t I, typename A>
        Result(std::in_place_index_t<I> index, A&& content)
            : m_content(index, std::forward<A>(content))
        {
        }
        std::variant<T, std::string> m_content;
    };

    struct CodecParameter {
        std::string name;
        std::string value; // empty when the parameter had no "="
        bool operator==(const CodecParameter&) const = default;
    };

    struct RtcpFeedback {
        std::string type;
        std::string parameter;
        bool operator==(const RtcpFeedback&) const = default;
    };

    struct Codec {
        std::string mimeType; // "video/" and the SDP encoding name; "video/rtx" for retransmission
        int32_t payloadType = 0;
        uint32_t clockRate = 0;
        std::vector<CodecParameter> parameters;
        std::vector<RtcpFeedback> rtcpFeedback;
        bool operator==(const Codec&) const = default;
    };

    struct HeaderExtension {
        std::string uri;
        int32_t id = 0;
        bool operator==(const HeaderExtension&) const = default;
    };

    struct Encoding {
        uint32_t ssrc = 0;
        std::optional<uint32_t> rtxSsrc;
        bool operator==(const Encoding&) const = default;
    };

    struct RtpParameters {
        std::string mid;
        std::vector<Codec> codecs;
        std::vector<HeaderExtension> headerExtensions;
        std::vector<Encoding> encodings;
        std::string cname;
        bool reducedSize = false;
        bool operator==(const RtpParameters&) const = default;
    };

    struct DtlsFingerprint {
        std::string algorithm;
        std::string value;
        bool operator==(const DtlsFingerprint&) const = default;
    };

    struct DtlsParameters {
        std::string role = "auto"; // "auto", "client" or "server"
        std::vector<DtlsFingerprint> fingerprints;
        bool operator==(const DtlsParameters&) const = default;
    };

    struct IceParameters {
        std::string usernameFragment;
        std::string password;
        bool iceLite = false;
        bool operator==(const IceParameters&) const = default;
    };

    struct IceCandidate {
        std::string foundation;
        uint32_t priority = 0;
        std::string ip;
        uint16_t port = 0;
        std::string type;
        std::string protocol;
        bool operator==(const IceCandidate&) const = default;
    };

    SdpTranslator() = delete;

    // The parameters of the first video section of a producer's local offer.
    static Result<RtpParameters> offerToRtpParameters(const std::string& sdp);
    // The DTLS role and fingerprints of a whole local description.
    static Result<DtlsParameters> extractDtlsFromSdp(const std::string& sdp);
    // The remote offer of a consuming peer connection ("sendonly").
    static Result<std::string> offerForConsumer(const RtpParameters& rtp, const DtlsParameters& dtls,
                                                const IceParameters& ice, const std::vector<IceCandidate>& candidates);
    // The remote answer of a producing peer connection ("recvonly").
    static Result<std::string> answerForProducer(const RtpParameters& rtp, const DtlsParameters& dtls,
                                                 const IceParameters& ice, const std::vector<IceCandidate>& candidates);
    // The same text as answerForProducer.
    static Result<std::string> answerFromConsumeResponse(const RtpParameters& rtp, const DtlsParameters& dtls,
                                                         const IceParameters& ice,
                                                         const std::vector<IceCandidate>& candidates);

private:
    static Result<std::string> buildChecked(const RtpParameters& rtp, const DtlsParameters& dtls,
                                            const IceParameters& ice, const std::vector<IceCandidate>& candidates,
                                            const char* direction);
    static std::string buildSdpCommon(const RtpParameters& rtp, const DtlsParameters& dtls, const IceParameters& ice,
                                      const std::vector<IceCandidate>& candidates, const std::string& direction);
    static std::vector<std::string> splitLines(const std::string& text);
    static std::vector<std::string> split(const std::string& text, char delimiter);
    static std::string trim(const std::string& text);
};

} // namespace Korrin
