/*
 * Checks the translation between SDP text and the parameter records, in both directions. Texts are
 * put together from lines with crlf(), and parse results are compared through describe(), which
 * writes a record as one line. The small functions returning parameters are shared:
 * offerParameters() is the expected result of parsing kOffer and also the input of the builders.
 * Tables of rows cover odd input, exact texts fix what the builders write, and one test reads
 * built texts back. Results carry either a value or an error text, so ok() is checked before a
 * value is used.
 */
#include "video/SdpTranslator.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Korrin::SdpTranslator;
using Rtp = SdpTranslator::RtpParameters;

// Ends every line with CR LF, the last one too; input without a final line feed has to be written
// out by hand.
std::string crlf(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// One line per record, written independently of the translator's SDP writer, so that a table row
// states the whole parse result.
std::string describe(const Rtp& rtp)
{
    // Empty parts stay visible: a parameter without a value ends in "=", as in "p:flag=", and
    // feedback without a parameter ends in a comma, as in "fb:nack,". The rtx part appears only
    // when the optional is set.
    std::ostringstream out;
    out << "mid=" << rtp.mid << " cname=" << rtp.cname << " rsize=" << rtp.reducedSize;
    for (const auto& codec : rtp.codecs) {
        out << " | " << codec.payloadType << " " << codec.mimeType << "/" << codec.clockRate;
        for (const auto& p : codec.parameters)
            out << " p:" << p.name << "=" << p.value;
        for (const auto& f : codec.rtcpFeedback)
            out << " fb:" << f.type << "," << f.parameter;
    }
    for (const auto& e : rtp.headerExtensions)
        out << " | ext " << e.id << " " << e.uri;
    for (const auto& e : rtp.encodings)
        out << " | ssrc " << e.ssrc << (e.rtxSsrc ? " rtx " + std::to_string(*e.rtxSsrc) : std::string());
    return out.str();
}

// Has to stand above kOffer: constants of one source file are initialized in the order they are
// written, and kOffer copies this one.
const std::string kSession = crlf({"v=0", "o=- 4611 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0 1",
                                   "a=setup:actpass"});

// A browser-style offer: an audio section before the video one, and a second video section after it.
const std::string kOffer =
    kSession +
    crlf({"m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=mid:a0", "a=rtpmap:111 opus/48000/2", "a=ssrc:5 cname:audio",
          "m=video 9 UDP/TLS/RTP/SAVPF 96 97", "c=IN IP4 0.0.0.0", "a=rtcp:9 IN IP4 0.0.0.0", "a=ice-ufrag:abcd",
          "a=ice-pwd:secretsecret", "a=fingerprint:sha-256 AB:CD:EF", "a=setup:actpass", "a=mid:1",
          "a=extmap:3 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",
          "a=extmap:4/sendonly urn:ietf:params:rtp-hdrext:sdes:mid", "a=sendonly", "a=msid:s t", "a=rtcp-mux",
          "a=rtcp-rsize", "a=rtpmap:96 H264/90000", "a=rtcp-fb:96 goog-remb", "a=rtcp-fb:96 nack",
          "a=rtcp-fb:96 nack pli", "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
          "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96", "a=ssrc-group:FID 1111 2222", "a=ssrc:1111 cname:camera",
          "a=ssrc:1111 msid:s t", "a=ssrc:2222 cname:camera", "m=video 9 UDP/TLS/RTP/SAVPF 100", "a=mid:2",
          "a=rtpmap:100 VP8/90000", "a=ssrc:7 cname:other"});

Rtp offerParameters()
{
    Rtp rtp;
    // Taken from the middle section of kOffer. The audio section's "a0" and the second video
    // section's "2" must not show up here, nor their codecs or cnames.
    rtp.mid = "1";
    // The MIME type joins the media kind and the encoding name from the rtpmap line. The fmtp
    // pieces and the feedback lines keep the order of the text, and "nack" and "nack pli" are two
    // entries.
    SdpTranslator::Codec h264{"video/H264", 96, 90000,
                              {{"level-asymmetry-allowed", "1"}, {"packetization-mode", "1"},
                               {"profile-level-id", "42e01f"}},
                              {{"goog-remb", ""}, {"nack", ""}, {"nack", "pli"}}};
    SdpTranslator::Codec rtx{"video/rtx", 97, 90000, {{"apt", "96"}}, {}};
    rtp.codecs = {h264, rtx};
    // The offer writes the second one as "4/sendonly"; the direction is cut off and only the id is
    // kept.
    rtp.headerExtensions = {{"http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", 3},
                            {"urn:ietf:params:rtp-hdrext:sdes:mid", 4}};
    // Media SSRC first, then its retransmission SSRC, as the FID group lists them. The two belong
    // to one encoding, not to two.
    rtp.encodings = {{1111, 2222}};
    rtp.cname = "camera";
    rtp.reducedSize = true;
    return rtp;
}

SdpTranslator::DtlsParameters serverDtls()
{
    // Two hashes, so the tests notice if a builder writes only one or changes their order.
    return {"server", {{"sha-256", "01:02:03"}, {"sha-512", "0A:0B"}}};
}

SdpTranslator::IceParameters liteIce()
{
    // The last member asks for the "a=ice-lite" line; with false, as in the edge cases below, the
    // line is left out.
    return {"ufragX", "pwdY", true};
}

std::vector<SdpTranslator::IceCandidate> candidates()
{
    // Foundation, priority, address, port, type and protocol. A candidate line orders them
    // differently and adds the component number 1, as the golden text shows.
    return {{"udpcandidate", 1076302079, "127.0.0.1", 40001, "host", "udp"},
            {"tcpcandidate", 1076276479, "127.0.0.1", 40002, "host", "tcp"}};
}

TEST(SdpTranslator, BrowserOfferYieldsTheFirstVideoSectionOnly)
{
    const auto result = SdpTranslator::offerToRtpParameters(kOffer);
    ASSERT_TRUE(result.ok()) << result.error();
    // The one-line texts come first because a difference is easy to read there; the comparison of
    // the records after it also covers the types themselves.
    EXPECT_EQ(describe(result.value()), describe(offerParameters()));
    EXPECT_EQ(result.value(), offerParameters());
}

TEST(SdpTranslator, AnswerForProducerIsTheGoldenText)
{
    // The offer's sender becomes "a=recvonly" here, and the role "server" becomes
    // "a=setup:passive". The cname is written for both SSRCs, and the FID group comes last. Any
    // change in the builder's lines or their order shows up as a difference in this text.
    const auto answer = SdpTranslator::answerForProducer(offerParameters(), serverDtls(), liteIce(), candidates());
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value(),
              crlf({"v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 1", "a=msid-semantic: WMS",
                    "a=ice-lite", "m=video 9 UDP/TLS/RTP/SAVPF 96 97", "c=IN IP4 0.0.0.0", "a=rtcp:9 IN IP4 0.0.0.0",
                    "a=mid:1", "a=recvonly", "a=rtcp-mux", "a=rtcp-rsize",
                    "a=extmap:3 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",
                    "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid", "a=setup:passive",
                    "a=fingerprint:sha-256 01:02:03", "a=fingerprint:sha-512 0A:0B", "a=ice-ufrag:ufragX",
                    "a=ice-pwd:pwdY", "a=ice-options:trickle",
                    "a=candidate:udpcandidate 1 udp 1076302079 127.0.0.1 40001 typ host",
                    "a=candidate:tcpcandidate 1 tcp 1076276479 127.0.0.1 40002 typ host", "a=rtpmap:96 H264/90000",
                    "a=rtcp-fb:96 goog-remb", "a=rtcp-fb:96 nack", "a=rtcp-fb:96 nack pli",
                    "a=fmtp:96 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                    "a=rtpmap:97 rtx/90000", "a=fmtp:97 apt=96", "a=ssrc:1111 cname:camera",
                    "a=ssrc:2222 cname:camera", "a=ssrc-group:FID 1111 2222"}));
}

// What the builder writes reads back as the same records, for every role and both builders.
TEST(SdpTranslator, BuiltTextsReadBackAsTheirParameters)
{
    // An unknown role falls back to "auto", so "other" cannot come back as itself; the second
    // column holds what is expected after reading.
    const struct {
        std::string role;
        std::string roleReadBack;
    } roles[] = {{"client", "client"}, {"server", "server"}, {"auto", "auto"}, {"other", "auto"}};
    const auto offer = SdpTranslator::offerToRtpParameters(kOffer);
    ASSERT_TRUE(offer.ok());
    for (const auto& row : roles) {
        SCOPED_TRACE(row.role);
        SdpTranslator::DtlsParameters dtls = serverDtls();
        dtls.role = row.role;
        // The same checks run on an answer and on an offer. Reading does not depend on the
        // direction line, so offerToRtpParameters() serves for both.
        for (const auto& built : {SdpTranslator::answerForProducer(offer.value(), dtls, liteIce(), candidates()),
                                  SdpTranslator::offerForConsumer(offer.value(), dtls, liteIce(), candidates())}) {
            ASSERT_TRUE(built.ok());
            const auto back = SdpTranslator::offerToRtpParameters(built.value());
            ASSERT_TRUE(back.ok()) << back.error();
            // Holds because the source has a non-zero SSRC pair, named codecs and reduced size
            // set. Records without these, as in the edge cases below, need not survive the trip
            // unchanged.
            EXPECT_EQ(back.value(), offer.value());
            const auto dtlsBack = SdpTranslator::extractDtlsFromSdp(built.value());
            ASSERT_TRUE(dtlsBack.ok());
            EXPECT_EQ(dtlsBack.value().role, row.roleReadBack);
            EXPECT_EQ(dtlsBack.value().fingerprints, dtls.fingerprints);
        }
    }
}

TEST(SdpTranslator, OfferSectionsParseAsTheirTableRow)
{
    // No row has an "a=rtcp-rsize" line, and still 1 is expected: the parser sets reduced size
    // whether or not the offer asks for it.
    const std::string base = "mid= cname= rsize=1";
    // Some rows need their arithmetic. Numbers keep their low 32 bits: 4294967296 becomes 0, which
    // has no rtpmap and is dropped, and the clock rate 4294967297 becomes 1, while -5 is kept as a
    // payload type. Without a FID group the first two SSRCs form the pair, 10 with 20, and 30 is
    // left out. With groups the last readable one wins: "3 4" replaces "1 2", "5 x" changes
    // nothing, and SIM is not a FID group.
    const struct {
        const char* name;
        // Starts with its own m= line, since the test puts only the session lines in front of it.
        std::vector<std::string> section;
        // The complete describe() text, so a field that appears when it should not fails the row
        // as surely as a missing one.
        std::string expected;
    } rows[] = {
        {"payload type without rtpmap is dropped",
         {"m=video 9 RTP/SAVPF 96 97 98", "a=rtpmap:96 VP8/90000", "a=rtpmap:97 rtx/90000"},
         base + " | 96 video/VP8/90000 | 97 video/rtx/90000"},
        {"non-numeric payload type is skipped", {"m=video 9 RTP/SAVPF x 96", "a=rtpmap:96 VP8/90000"},
         base + " | 96 video/VP8/90000"},
        {"duplicate payload type ends up once",
         {"m=video 9 RTP/SAVPF 96 96", "a=rtpmap:96 VP8/90000", "a=rtcp-fb:96 nack", "a=fmtp:96 x=1"},
         base + " | 96 video/VP8/90000 p:x=1 fb:nack,"},
        {"RTX in capitals and h264 in small letters",
         {"m=video 9 RTP/SAVPF 96 97", "a=rtpmap:96 h264/90000", "a=rtpmap:97 RTX/90000"},
         base + " | 96 video/h264/90000 | 97 video/rtx/90000"},
        {"rtpmap without a clock rate", {"m=video 9 RTP/SAVPF 96", "a=rtpmap:96 VP8"}, base + " | 96 video/VP8/0"},
        {"unreadable clock rate keeps the name", {"m=video 9 RTP/SAVPF 96", "a=rtpmap:96 VP8/fast"},
         base + " | 96 video/VP8/0"},
        {"later rtpmap overwrites", {"m=video 9 RTP/SAVPF 96", "a=rtpmap:96 VP8/90000", "a=rtpmap:96 VP9/1000"},
         base + " | 96 video/VP9/1000"},
        {"fmtp pieces trimmed, empty ones skipped, accumulated",
         {"m=video 9 RTP/SAVPF 96", "a=rtpmap:96 H264/90000",
          "a=fmtp:96 level-asymmetry-allowed=1; packetization-mode=1 ;;profile-level-id=42e01f", "a=fmtp:96 flag"},
         base +
             " | 96 video/H264/90000 p:level-asymmetry-allowed=1 p:packetization-mode=1 p:profile-level-id=42e01f "
             "p:flag="},
        {"rtcp-fb with and without parameter, wildcard ignored",
         {"m=video 9 RTP/SAVPF 96", "a=rtpmap:96 VP8/90000", "a=rtcp-fb:96 nack pli", "a=rtcp-fb:96 nack",
          "a=rtcp-fb:* ccm fir"},
         base + " | 96 video/VP8/90000 fb:nack,pli fb:nack,"},
        {"extmap direction suffix, attributes kept, empty uri dropped",
         {"m=video 9 RTP/SAVPF 96", "a=rtpmap:96 VP8/90000", "a=extmap:4/recvonly urn:x attr", "a=extmap:5  ",
          "a=extmap:x urn:y"},
         base + " | 96 video/VP8/90000 | ext 4 urn:x attr"},
        {"two ssrcs without a group",
         {"m=video 9 RTP/SAVPF 96", "a=rtpmap:96 VP8/90000", "a=ssrc:10 cname:c10", "a=ssrc:20 cname:c20",
          "a=ssrc:30 cname:c30"},
         "mid= cname=c10 rsize=1 | 96 video/VP8/90000 | ssrc 10 rtx 20"},
        {"FID decides whatever the ssrc order",
         {"m=video 9 RTP/SAVPF 96", "a=rtpmap:96 VP8/90000", "a=ssrc:20 cname:rtx", "a=ssrc:10 cname:media",
          "a=ssrc-group:FID 10 20"},
         "mid= cname=media rsize=1 | 96 video/VP8/90000 | ssrc 10 rtx 20"},
        {"later FID replaces, unreadable FID keeps the pair",
         {"m=video 9 RTP/SAVPF 96", "a=rtpmap:96 VP8/90000", "a=ssrc-group:FID 1 2", "a=ssrc-group:FID 3 4",
          "a=ssrc-group:FID 5 x", "a=ssrc-group:SIM 7 8"},
         base + " | 96 video/VP8/90000 | ssrc 3 rtx 4"},
        {"cname of the first listed ssrc when the encoding has none",
         {"m=video 9 RTP/SAVPF 96", "a=rtpmap:96 VP8/90000", "a=ssrc:10 cname:first", "a=ssrc:30 msid:x",
          "a=ssrc-group:FID 30 40"},
         "mid= cname=first rsize=1 | 96 video/VP8/90000 | ssrc 30 rtx 40"},
        {"ssrc without attribute gives no encoding", {"m=video 9 RTP/SAVPF 96", "a=rtpmap:96 VP8/90000", "a=ssrc:10"},
         base + " | 96 video/VP8/90000"},
        {"ssrc 0 gives no encoding",
         {"m=video 9 RTP/SAVPF 96", "a=rtpmap:96 VP8/90000", "a=ssrc-group:FID 0 5", "a=ssrc:9 cname:n"},
         "mid= cname=n rsize=1 | 96 video/VP8/90000"},
        {"later mid replaces, trimmed", {"m=video 9 RTP/SAVPF 96", "a=mid:a", "a=mid: v1 ", "a=rtpmap:96 VP8/90000"},
         "mid=v1 cname= rsize=1 | 96 video/VP8/90000"},
        {"flag attributes and unknown names are ignored",
         {"m=video 9 RTP/SAVPF 96", "a=rtcp-mux", "a=RTPMAP:96 X/1", "b=AS:30", "", "a=rtpmap:96 VP8/90000"},
         base + " | 96 video/VP8/90000"},
        {"negative and oversized numbers", {"m=video 9 RTP/SAVPF -5 4294967296 96", "a=rtpmap:-5 A/1",
                                            "a=rtpmap:96 VP8/4294967297"},
         base + " | -5 video/A/1 | 96 video/VP8/1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The session lines come before the first m= line; their group and setup attributes must
        // leave no mark on the parsed section.
        const auto result = SdpTranslator::offerToRtpParameters(kSession + crlf(row.section));
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(describe(result.value()), row.expected);
    }
}

TEST(SdpTranslator, LastLineWithoutLineFeedAndBareLineFeedsAreRead)
{
    // Bare line feeds separate the lines, and the last line ends with the text itself; its codec
    // must still be found.
    const auto result = SdpTranslator::offerToRtpParameters("v=0\nm=video 9 RTP/SAVPF 96\na=rtpmap:96 VP8/90000");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(describe(result.value()), "mid= cname= rsize=1 | 96 video/VP8/90000");
    // Reading the DTLS part needs no m= section at all. The space after "AA" is trimmed, and
    // "active" means the client role.
    const auto dtls = SdpTranslator::extractDtlsFromSdp("a=setup:active\r\na=fingerprint:sha-1 AA ");
    ASSERT_TRUE(dtls.ok());
    EXPECT_EQ(dtls.value(), (SdpTranslator::DtlsParameters{"client", {{"sha-1", "AA"}}}));
}

TEST(SdpTranslator, FailuresCarryTheirTexts)
{
    // Every row fails as an offer. An empty dtlsError means that the same text does yield DTLS
    // parameters: in the second row the fingerprint stands under an audio section and still
    // counts. A fingerprint line without a value, or with only spaces after the hash name, is no
    // fingerprint, and neither is "a=Fingerprint", since attribute names are case-sensitive.
    const struct {
        std::string sdp;
        std::string offerError;
        std::string dtlsError;
    } rows[] = {
        {"", "SDP is empty", "SDP is empty"},
        {crlf({"v=0", "m=audio 9 RTP/SAVPF 0", "a=rtpmap:0 PCMU/8000", "a=fingerprint:sha-256 AA"}),
         "No video m= section found in SDP", ""},
        {crlf({"m=video 9 RTP/SAVPF 96 97", "a=rtpmap:98 VP8/90000", "a=fingerprint:sha-256", "a=fingerprint:x   "}),
         "No codecs parsed from SDP video section", "No DTLS fingerprint in SDP"},
        {crlf({"m=video 9 RTP/SAVPF", "a=Fingerprint:sha-256 AA"}), "No codecs parsed from SDP video section",
         "No DTLS fingerprint in SDP"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sdp);
        const auto offer = SdpTranslator::offerToRtpParameters(row.sdp);
        ASSERT_FALSE(offer.ok());
        EXPECT_EQ(offer.error(), row.offerError);
        const auto dtls = SdpTranslator::extractDtlsFromSdp(row.sdp);
        // Success is expected exactly when the row names no error, and error() is read only after
        // a failure.
        EXPECT_EQ(dtls.ok(), row.dtlsError.empty());
        if (!dtls.ok()) {
            EXPECT_EQ(dtls.error(), row.dtlsError);
        }
    }
}

TEST(SdpTranslator, DtlsRoleIsTheLastSetupLine)
{
    // The last setup line in the whole text decides, across m= sections and after trimming: "
    // active " still gives "client". No line at all, "actpass" and the unhandled "holdconn" each
    // give "auto".
    const struct {
        std::vector<std::string> lines;
        std::string role;
    } rows[] = {
        {{"a=setup:actpass"}, "auto"},
        {{}, "auto"},
        {{"a=setup:active", "m=video 9 X 96", "a=setup:passive"}, "server"},
        {{"a=setup:passive", "a=setup: active "}, "client"},
        {{"a=setup:holdconn"}, "auto"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> lines = row.lines;
        // Without a fingerprint the extraction would fail before a role could be checked. The line
        // is added twice to show that equal fingerprints are not merged.
        lines.push_back("a=fingerprint:sha-256 AA:BB");
        lines.push_back("a=fingerprint:sha-256 AA:BB");
        const auto dtls = SdpTranslator::extractDtlsFromSdp(crlf(lines));
        ASSERT_TRUE(dtls.ok());
        EXPECT_EQ(dtls.value().role, row.role);
        EXPECT_EQ(dtls.value().fingerprints.size(), 2u); // duplicates kept
    }
}

TEST(SdpTranslator, BuilderEdgeCases)
{
    const SdpTranslator::IceParameters ice{"u", "p", false};
    const SdpTranslator::DtlsParameters dtls{"auto", {{"sha-256", "AA"}}};
    Rtp rtp;
    // The "video/" prefix is taken off only when a name follows it: "video/" alone stays and gives
    // "video//1", and the empty type gives "/0". Another kind keeps its prefix, as in
    // "audio/opus/48000". A parameter with an empty value is written without "=".
    rtp.codecs = {{"", 100, 0, {}, {}}, {"video/", 101, 1, {}, {}}, {"audio/opus", 102, 48000, {{"flag", ""}}, {}}};
    // An SSRC of 0 is skipped on either side: the first entry writes only 5, the second only 7,
    // and the third has no retransmission SSRC to write. None has two usable numbers, so no FID
    // line appears.
    rtp.encodings = {{0, 5u}, {7, 0u}, {8, std::nullopt}};
    rtp.cname = "c";
    // The default record has no mid, header extensions or reduced size, and no candidates are
    // passed. The mid lines are still written with nothing after them, including the space behind
    // BUNDLE, while the rsize, extmap and candidate lines are absent.
    const auto built = SdpTranslator::answerForProducer(rtp, dtls, ice, {});
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built.value(),
              crlf({"v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE ", "a=msid-semantic: WMS",
                    "m=video 9 UDP/TLS/RTP/SAVPF 100 101 102", "c=IN IP4 0.0.0.0", "a=rtcp:9 IN IP4 0.0.0.0",
                    "a=mid:", "a=recvonly", "a=rtcp-mux", "a=setup:actpass", "a=fingerprint:sha-256 AA",
                    "a=ice-ufrag:u", "a=ice-pwd:p", "a=ice-options:trickle", "a=rtpmap:100 /0",
                    "a=rtpmap:101 video//1", "a=rtpmap:102 audio/opus/48000", "a=fmtp:102 flag", "a=ssrc:5 cname:c",
                    "a=ssrc:7 cname:c", "a=ssrc:8 cname:c"}));

    const auto answer = SdpTranslator::answerFromConsumeResponse(rtp, dtls, ice, {});
    ASSERT_TRUE(answer.ok());
    // For the same input the two answer builders must give the same text, byte for byte.
    EXPECT_EQ(answer.value(), built.value());
    const auto offer = SdpTranslator::offerForConsumer(rtp, dtls, ice, {});
    ASSERT_TRUE(offer.ok());
    std::string expectedOffer = built.value();
    // Offer and answer differ in the direction line alone. "a=recvonly" is 10 characters long,
    // which is the length replaced here.
    expectedOffer.replace(expectedOffer.find("a=recvonly"), 10, "a=sendonly");
    EXPECT_EQ(offer.value(), expectedOffer);
}

TEST(SdpTranslator, CandidateLinesAreCutAt255Characters)
{
    // A foundation of 300 characters makes the line too long by itself, so the cut falls inside it
    // and the address, port and type behind it are lost.
    SdpTranslator::IceCandidate candidate{std::string(300, 'f'), 1, "127.0.0.1", 9, "host", "udp"};
    const auto built =
        SdpTranslator::answerForProducer(offerParameters(), serverDtls(), liteIce(), {candidate});
    ASSERT_TRUE(built.ok());
    const std::string prefix = "a=candidate:";
    const size_t at = built.value().find(prefix);
    ASSERT_NE(at, std::string::npos);
    // The line end is looked for after the candidate's start, so this also shows that CR LF still
    // follows the cut line. The 255 characters do not include it.
    const size_t end = built.value().find("\r\n", at);
    EXPECT_EQ(end - at, 255u);
    // The prefix takes 12 characters, which leaves 243 of the 300 f's.
    EXPECT_EQ(built.value().substr(at, end - at), prefix + std::string(255 - prefix.size(), 'f'));
}

TEST(SdpTranslator, BuildersRefuseMissingCodecsBeforeMissingFingerprints)
{
    // With no codecs either, both checks could refuse; the first expectation below fixes which
    // message wins, and the second shows that the fingerprint check is reached once codecs are
    // there.
    const SdpTranslator::DtlsParameters noFingerprints{"auto", {}};
    Rtp noCodecs;
    using Builder = decltype(&SdpTranslator::answerForProducer);
    // The three builders have the same signature, so one function pointer type holds each of them.
    // Empty ICE parameters and candidates are enough, as the refusal does not depend on them.
    for (Builder build : {&SdpTranslator::answerForProducer, &SdpTranslator::offerForConsumer,
                          &SdpTranslator::answerFromConsumeResponse}) {
        EXPECT_EQ(build(noCodecs, noFingerprints, {}, {}).error(), "RtpParameters has no codecs");
        EXPECT_EQ(build(offerParameters(), noFingerprints, {}, {}).error(), "DtlsParameters has no fingerprints");
    }
}

} // namespace
