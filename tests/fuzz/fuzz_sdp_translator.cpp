// Feeds arbitrary text to the SDP readers; whatever they accept is written again as an answer, which
// must read back with the same payload types and fingerprints.
#include "video/SdpTranslator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using Korrin::SdpTranslator;
    const std::string sdp(reinterpret_cast<const char*>(data), size);
    const auto rtp = SdpTranslator::offerToRtpParameters(sdp);
    const auto dtls = SdpTranslator::extractDtlsFromSdp(sdp);
    if (!rtp.ok() || !dtls.ok())
        return 0;
    const auto answer = SdpTranslator::answerForProducer(rtp.value(), dtls.value(), {"u", "p", true},
                                                         {{"1", 1, "127.0.0.1", 9, "host", "udp"}});
    if (!answer.ok())
        abort();
    const auto rtpBack = SdpTranslator::offerToRtpParameters(answer.value());
    const auto dtlsBack = SdpTranslator::extractDtlsFromSdp(answer.value());
    if (!rtpBack.ok() || !dtlsBack.ok() || dtlsBack.value().fingerprints != dtls.value().fingerprints)
        abort();
    if (rtpBack.value().codecs.size() != rtp.value().codecs.size())
        abort();
    for (size_t i = 0; i < rtp.value().codecs.size(); ++i) {
        if (rtpBack.value().codecs[i].payloadType != rtp.value().codecs[i].payloadType)
            abort();
    }
    return 0;
}
