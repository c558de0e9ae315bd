#include "video/rtc/H264RtpDepacketizer.h"
#include "video/rtc/H264RtpPacketizer.h"
#include "video/rtc/PeerConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace Korrin::Rtc;
using namespace std::chrono_literals;

// Polls every 2 ms, and looks at the clock only after the condition has failed, so a condition
// that already holds succeeds even with a zero timeout. The condition runs on the calling thread
// without any lock held here; it has to lock for itself.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Two peer connections on loopback: an offering sender and an answering receiver, both controlling
// ICE agents (the role conflict is settled by ICE itself), each reporting what it sees.
class PeerPair
{
public:
    PeerPair()
        : sender(configuration())
        , receiver(configuration())
    {
        // Registered before negotiate() makes the first call that produces a description, so none
        // can be missed. The string is stored under the mutex because text() copies it from the
        // test's thread.
        sender.onLocalDescription([this](const std::string& sdp, PeerConnection::DescriptionType) {
            std::lock_guard<std::mutex> lock(mutex);
            offer = sdp;
        });
        receiver.onLocalDescription([this](const std::string& sdp, PeerConnection::DescriptionType type) {
            std::lock_guard<std::mutex> lock(mutex);
            answer = sdp;
            answerType = type;
        });
        sender.onStateChange([this](PeerConnection::State state) { senderState = state; });
        receiver.onStateChange([this](PeerConnection::State state) { receiverState = state; });
        receiver.onTrack([this](std::shared_ptr<Track> track) {
            // The depacketizer goes in before the frame callback, so what reaches onFrame is whole
            // frames and not RTP packets.
            track->setMediaHandler(std::make_shared<H264RtpDepacketizer>());
            track->onFrame([this](std::vector<uint8_t> frame, FrameInfo info) {
                std::lock_guard<std::mutex> lock(mutex);
                frames.emplace_back(std::move(frame), info.timestamp);
            });
            std::lock_guard<std::mutex> lock(mutex);
            remoteTrack = track;
        });
        VideoDescription description("video", VideoDescription::Direction::SendOnly);
        description.addH264Codec(96, "packetization-mode=1");
        // SSRC 1234, the name "pair" and payload type 96 appear again in the packetizer's
        // configuration below. The two must agree, since the description announces the stream that
        // the packetizer then writes.
        description.addSsrc(1234, "pair");
        track = sender.addTrack(description);
        track->setMediaHandler(
            std::make_shared<H264RtpPacketizer>(std::make_shared<RtpPacketizationConfig>(1234, "pair", 96, 90000)));
    }

    static PeerConnection::Configuration configuration()
    {
        PeerConnection::Configuration configuration;
        configuration.bindAddress = "127.0.0.1";
        return configuration;
    }

    // The offer, then the answer; each side gets the other's description.
    void negotiate(const std::function<std::string(std::string)>& changeAnswer = {})
    {
        sender.setLocalDescription();
        // A failed ASSERT here leaves negotiate() only; the calling test carries on and fails at
        // its own next check.
        ASSERT_TRUE(eventually([&] { return !text(offer).empty(); }));
        receiver.setRemoteDescription(text(offer), PeerConnection::DescriptionType::Offer);
        ASSERT_TRUE(eventually([&] { return !text(answer).empty(); }));
        // An empty changeAnswer passes the answer through as it is. A test that sets one alters
        // what the sender sees, while the receiver keeps its own true description.
        const std::string remote = changeAnswer ? changeAnswer(text(answer)) : text(answer);
        sender.setRemoteDescription(remote, PeerConnection::DescriptionType::Answer);
    }

    std::string text(const std::string& field)
    {
        // The field comes in by reference and is copied under the lock, so the caller gets a
        // stable string. The mutex is not recursive: calling this while holding it would deadlock.
        std::lock_guard<std::mutex> lock(mutex);
        return field;
    }

    PeerConnection sender;
    PeerConnection receiver;
    std::shared_ptr<Track> track;
    // Atomic because the state callbacks write these without the mutex while the tests poll them.
    std::atomic<PeerConnection::State> senderState{PeerConnection::State::New};
    std::atomic<PeerConnection::State> receiverState{PeerConnection::State::New};
    std::mutex mutex;
    std::string offer;
    std::string answer;
    // Starts as Offer, so the check for Answer can pass only if the callback has stored the type.
    PeerConnection::DescriptionType answerType = PeerConnection::DescriptionType::Offer;
    std::shared_ptr<Track> remoteTrack;
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> frames;
};

TEST(PeerConnection, TwoPeersOnLoopbackConnectAndExchangeFrames)
{
    PeerPair pair;
    EXPECT_FALSE(pair.track->sendFrame({0, 0, 0, 1, 0x65}, FrameInfo{0})); // not open yet
    pair.negotiate();
    EXPECT_NE(pair.text(pair.offer).find("a=setup:actpass"), std::string::npos);
    EXPECT_NE(pair.text(pair.answer).find("a=setup:active"), std::string::npos);
    EXPECT_NE(pair.text(pair.answer).find("a=recvonly"), std::string::npos);
    EXPECT_EQ(pair.answerType, PeerConnection::DescriptionType::Answer);
    ASSERT_TRUE(eventually([&] {
        return pair.senderState == PeerConnection::State::Connected &&
               pair.receiverState == PeerConnection::State::Connected;
    }));
    EXPECT_EQ(pair.sender.localDescription(), pair.text(pair.offer));

    // Two NAL units: 67 42, then 65 followed by filler up to 6000 bytes in all. The second is 5990
    // bytes long and has to be fragmented. The filler 0x81 contains no zero byte, so it cannot be
    // taken for a start code.
    std::vector<uint8_t> frame = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65};
    frame.resize(6000, 0x81);
    ASSERT_TRUE(pair.track->sendFrame(frame, FrameInfo{3000}));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(pair.mutex);
        return !pair.frames.empty();
    }));
    std::lock_guard<std::mutex> lock(pair.mutex);
    EXPECT_EQ(pair.frames[0].first, frame);
    EXPECT_EQ(pair.frames[0].second, 3000u);
}

TEST(PeerConnection, AnAnswerWithAnotherFingerprintFailsTheConnection)
{
    PeerPair pair;
    pair.negotiate([](std::string answer) {
        // The searched text is 22 characters long, so this is the first hex digit of the
        // fingerprint. Swapping A for B, or anything else for A, is sure to change it and keeps
        // the line well formed.
        const size_t at = answer.find("a=fingerprint:sha-256 ") + 22;
        answer[at] = answer[at] == 'A' ? 'B' : 'A';
        return answer;
    });
    ASSERT_TRUE(eventually([&] { return pair.senderState == PeerConnection::State::Failed; }));
    // Only the sender was given a wrong fingerprint: the receiver checks the sender's true one and may well
    // finish its side of the handshake before the sender gives up, so its state says nothing here.
    EXPECT_FALSE(pair.track->sendFrame({0, 0, 0, 1, 0x65}, FrameInfo{0}));
}

TEST(PeerConnection, UnusableDescriptionsAndIceServersThrow)
{
    PeerConnection::Configuration configuration = PeerPair::configuration();
    configuration.iceServers = {"turn:example.org"};
    EXPECT_THROW(PeerConnection{configuration}, std::invalid_argument);
    configuration.iceServers = {"stun:"};
    EXPECT_THROW(PeerConnection{configuration}, std::invalid_argument);

    PeerConnection pc(PeerPair::configuration());
    // In turn: no text at all, a description with only an audio section, and a video section that
    // has ICE credentials but no fingerprint. One connection takes all three, so a refused
    // description must not change how the next is handled.
    for (const char* sdp : {"", "v=0\r\nm=audio 9 RTP/AVP 0\r\n",
                            "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=ice-ufrag:u\r\na=ice-pwd:p\r\n"})
        EXPECT_THROW(pc.setRemoteDescription(sdp, PeerConnection::DescriptionType::Answer), std::invalid_argument)
            << sdp;
    // Closing twice must be harmless and leave the state at Closed.
    pc.close();
    pc.close();
    EXPECT_EQ(pc.state(), PeerConnection::State::Closed);
}

} // namespace
