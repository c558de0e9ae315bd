#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

class StubMediaService;

// The media end of a stand-in media service: one send transport for a producer and one receive
// transport for a consumer, each a UDP socket on 127.0.0.1 that answers ICE checks as an ICE-lite agent
// (libnice's STUN usage functions), runs a DTLS server, and speaks SRTP. The producer's H.264 packets
// are forwarded to the consumer under the consumer's SSRC and payload type once it is resumed. A share
// of the producer's packets can be dropped on arrival; each dropped packet is asked for again with a NACK
// and forwarded when its retransmission (RFC 4588) arrives. It runs on a thread of its own.
class StubMediaEnd
{
public:
    struct Options {
        double lossRate = 0;            // share of the producer's media packets dropped once
        uint8_t consumerPayloadType = 96;
        uint32_t consumerSsrc = 0x5eed0001;
    };

    struct Counters {
        uint64_t producerPackets = 0;  // media packets received from the producer, retransmissions left out
        uint64_t dropped = 0;
        uint64_t recovered = 0;        // dropped packets whose retransmission arrived
        uint64_t forwarded = 0;
        uint64_t keyframeRequests = 0; // PLIs sent
    };

    explicit StubMediaEnd(Options options);
    StubMediaEnd();
    ~StubMediaEnd();
    StubMediaEnd(const StubMediaEnd&) = delete;
    StubMediaEnd& operator=(const StubMediaEnd&) = delete;

    // Scripts join-room, create-transport, connect-transport, produce, consume and consumer-resume on the
    // service, answering with this end's transports.
    void installOn(StubMediaService& service);

    // The reply data of create-transport for a direction ("send" or "recv").
    boost::json::object transportParameters(const std::string& direction) const;

    // Sends a picture loss indication to the producer.
    void requestKeyframe();
    bool waitForConnected(const std::string& direction, std::chrono::milliseconds timeout) const;
    Counters counters() const;
    // The producer's decrypted media packets in arrival order, retransmissions put back in place.
    std::vector<std::vector<uint8_t>> producerPackets() const;

    class Impl;

private:
    std::shared_ptr<Impl> d;
};

} // namespace TestSupport
