/*
 * Runs a DTLS client and server against each other in memory and checks the SRTP protection that
 * results. Each transport's send callback fills a queue, and the handshake loop empties the queues
 * into the opposite side. The tests cover a good handshake, a mismatched fingerprint on either
 * side, and garbage input.
 */
#include "video/rtc/DtlsSrtpTransport.h"
#include "video/rtc/RtpHeader.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using Korrin::Rtc::DtlsCertificate;
using Korrin::Rtc::DtlsSrtpTransport;

// Two transports whose datagrams are handed over in memory, one flight at a time.
struct Pair {
    // An empty expectation means the other side's real fingerprint. The callbacks capture this, so
    // a Pair has to stay where it was constructed; in a copy they would still fill the first
    // object's queues.
    explicit Pair(const std::string& clientExpects = {}, const std::string& serverExpects = {})
        : clientCertificate(DtlsCertificate::generate())
        , serverCertificate(DtlsCertificate::generate())
        , client(clientCertificate, DtlsSrtpTransport::Role::Client,
                 clientExpects.empty() ? serverCertificate->fingerprint() : clientExpects,
                 [this](const uint8_t* data, size_t size) { toServer.emplace_back(data, data + size); })
        , server(serverCertificate, DtlsSrtpTransport::Role::Server,
                 serverExpects.empty() ? clientCertificate->fingerprint() : serverExpects,
                 [this](const uint8_t* data, size_t size) { toClient.emplace_back(data, data + size); })
    {
    }

    void handshake()
    {
        client.start();
        // Ends when both queues are empty. The limit of 20 rounds stops two sides that keep
        // answering each other. Success is not reported, so callers check the states.
        for (int round = 0; round < 20 && (!toServer.empty() || !toClient.empty()); ++round) {
            while (!toServer.empty()) {
                const auto datagram = std::move(toServer.front());
                toServer.pop_front();
                server.handleDatagram(datagram.data(), datagram.size());
            }
            while (!toClient.empty()) {
                const auto datagram = std::move(toClient.front());
                toClient.pop_front();
                client.handleDatagram(datagram.data(), datagram.size());
            }
        }
    }

    std::shared_ptr<DtlsCertificate> clientCertificate;
    std::shared_ptr<DtlsCertificate> serverCertificate;
    // The certificates and queues are declared before the transports, which read the fingerprints
    // and may use the queues through their callbacks.
    std::deque<std::vector<uint8_t>> toServer;
    std::deque<std::vector<uint8_t>> toClient;
    DtlsSrtpTransport client;
    DtlsSrtpTransport server;
};

TEST(DtlsSrtpTransport, HandshakeKeysSrtpBothWays)
{
    Pair pair;
    pair.handshake();
    ASSERT_EQ(pair.client.state(), DtlsSrtpTransport::State::Connected) << pair.client.error();
    ASSERT_EQ(pair.server.state(), DtlsSrtpTransport::State::Connected) << pair.server.error();

    Korrin::Rtc::RtpHeader header;
    header.payloadType = 96;
    header.ssrc = 42;
    const std::vector<uint8_t> payload(300, 0xab);
    const std::vector<uint8_t> plain = header.write(payload.data(), payload.size());
    std::vector<uint8_t> packet = plain;
    ASSERT_TRUE(pair.client.protectRtp(packet));
    EXPECT_NE(packet, plain);
    std::vector<uint8_t> tampered = packet;
    // Byte 40 lies beyond the 12-byte fixed RTP header. The altered copy must go first: after the
    // genuine packet, replay protection could reject it for its repeated sequence number, and the
    // test would prove nothing about authentication.
    tampered[40] ^= 1;
    EXPECT_FALSE(pair.server.unprotectRtp(tampered));
    ASSERT_TRUE(pair.server.unprotectRtp(packet));
    EXPECT_EQ(packet, plain);

    // A picture loss indication: length field 2 means three 32-bit words, 12 bytes, and the last
    // word names media SSRC 42. It travels from server to client, so the opposite direction's keys
    // are exercised.
    std::vector<uint8_t> rtcp = {0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 42};
    const std::vector<uint8_t> rtcpPlain = rtcp;
    ASSERT_TRUE(pair.server.protectRtcp(rtcp));
    ASSERT_TRUE(pair.client.unprotectRtcp(rtcp));
    EXPECT_EQ(rtcp, rtcpPlain);
}

TEST(DtlsSrtpTransport, ACertificateOtherThanTheAnnouncedOneFailsTheHandshake)
{
    const std::string other = DtlsCertificate::generate()->fingerprint();
    for (const bool clientChecks : {true, false}) {
        // Just one side gets the foreign fingerprint, and only that side's state is checked.
        Pair pair(clientChecks ? other : std::string(), clientChecks ? std::string() : other);
        pair.handshake();
        DtlsSrtpTransport& checking = clientChecks ? pair.client : pair.server;
        EXPECT_EQ(checking.state(), DtlsSrtpTransport::State::Failed) << clientChecks;
        EXPECT_EQ(checking.error(), "DTLS: the peer's certificate does not match its fingerprint");
        std::vector<uint8_t> packet(20, 0x80);
        EXPECT_FALSE(checking.protectRtp(packet));
    }
}

TEST(DtlsSrtpTransport, GarbageDatagramsNeitherConnectNorCrash)
{
    Pair pair;
    // A lone content type byte, a 13-byte DTLS 1.2 record header announcing 65535 bytes that do
    // not follow, and a full-size datagram with an invalid version.
    const std::vector<std::vector<uint8_t>> garbage = {
        {22}, {22, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, std::vector<uint8_t>(1500, 22)};
    for (const auto& datagram : garbage)
        pair.server.handleDatagram(datagram.data(), datagram.size());
    EXPECT_NE(pair.server.state(), DtlsSrtpTransport::State::Connected);
    std::vector<uint8_t> packet(40, 0x80);
    // Without a completed handshake there are no SRTP keys, so unprotecting has to fail.
    EXPECT_FALSE(pair.server.unprotectRtp(packet));
}

} // namespace
