/*
 * Plays the media server for a client within the test process: takes H.264 RTP on the send
 * transport and passes it back on the recv transport under the consumer's payload type and SSRC.
 * The handlers set by installOn hand out the transport parameters and create the DTLS side at
 * connect-transport. A network thread takes datagrams through onDatagram to the STUN, DTLS or RTP
 * code. Packets can be dropped on purpose, asked for again with a NACK and restored from RTX. One
 * mutex guards the state that the thread, the handlers and the tests share.
 */
#include "support/StubMediaEnd.h"

#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "locking/UniqueLock.h"
#include "support/StubMediaService.h"

#include "video/rtc/DtlsSrtpTransport.h"
#include "video/rtc/RtcpReader.h"
#include "video/rtc/RtpHeader.h"

#include <boost/json.hpp>

#include <stun/stunagent.h>
#include <stun/usages/ice.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace TestSupport {

namespace json = boost::json;
using Korrin::Rtc::DtlsSrtpTransport;
using Korrin::Rtc::RtpHeader;

namespace {

// Sender SSRC of the NACK and PLI packets built here.
constexpr uint32_t StubSsrc = 0x57ab0001;
constexpr uint8_t H264PayloadType = 96;
constexpr uint8_t RtxPayloadType = 97;

std::string randomText(size_t length)
{
    static const char Alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::mt19937 generator(std::random_device{}());
    std::string text;
    // The size of the alphabet includes its terminating zero, hence the minus one: 62 characters,
    // indexes 0 to 61.
    for (size_t i = 0; i < length; ++i)
        text += Alphabet[generator() % (sizeof Alphabet - 1)];
    return text;
}

// Returns an empty object when the payload or its data is absent or not an object, so callers can
// look up keys at once. Otherwise the reference points into the message and is valid only as long
// as that is.
const json::object& requestData(const json::object& message)
{
    static const json::object empty;
    const json::value* payload = message.if_contains("payload");
    const json::value* data = payload && payload->is_object() ? payload->get_object().if_contains("data") : nullptr;
    return data && data->is_object() ? data->get_object() : empty;
}

} // namespace

// One ICE-lite, DTLS-server, SRTP transport on its own UDP socket.
struct StubTransport {
    std::string direction;
    int socket = -1;
    uint16_t port = 0;
    std::string ufrag = randomText(8);
    std::string password = randomText(24);
    StunAgent stun;
    // Where the last accepted connectivity check came from; meaningful only once havePeer is set.
    sockaddr_in peer{};
    bool havePeer = false;
    std::unique_ptr<DtlsSrtpTransport> dtls;
    std::vector<std::vector<uint8_t>> pendingDtls; // until connect-transport names the fingerprint
};

// The state shared by the public class and the network thread. The transports are named from the
// client's side: its media arrives here on send and leaves on recv.
class StubMediaEnd::Impl
{
public:
    explicit Impl(Options options);
    ~Impl();

    void run();
    void onDatagram(StubTransport& transport, const uint8_t* data, size_t size, const sockaddr_in& from);
    void onStun(StubTransport& transport, uint8_t* data, size_t size, const sockaddr_in& from);
    void onProducerRtp(std::vector<uint8_t> packet);
    void forward(std::vector<uint8_t> packet);
    void sendRtcp(StubTransport& transport, std::vector<uint8_t> packet);
    void sendTo(StubTransport& transport, const uint8_t* data, size_t size);
    void connect(const std::string& direction, const std::string& fingerprint);
    // Every name but "send" selects the recv transport.
    StubTransport& transport(const std::string& direction) { return direction == "send" ? send : recv; }
    json::object parameters(const std::string& direction);

    const Options options;
    const std::shared_ptr<Korrin::Rtc::DtlsCertificate> certificate = Korrin::Rtc::DtlsCertificate::generate();
    // Guards both transports and everything below; the network thread holds it while it handles a datagram.
    mutable Locking::Mutex mutex;
    // Signalled after each DTLS datagram handled and after each round of the network loop, so a
    // waiter looks again even when nothing arrives.
    mutable std::condition_variable changed;
    StubTransport send;
    StubTransport recv;
    // Until consumer-resume sets this, packets are recorded but not sent to the consumer.
    bool resumed = false;
    uint32_t producerSsrc = 0;
    // Sequence numbers dropped on purpose and not yet recovered.
    std::set<uint16_t> awaitingRetransmission;
    // Unprotected packets with the producer's payload type and SSRC. A recovered packet stands
    // where its retransmission arrived, not where its sequence number belongs.
    std::vector<std::vector<uint8_t>> received;
    Counters counters;
    // The fixed seed gives the same series of loss draws in each run.
    std::mt19937 random{12345};
    // A byte written to this pipe ends the poll early when the object is destroyed.
    int wakeup[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::thread thread;
};

namespace {

void openSocket(StubTransport& transport, const std::string& direction)
{
    transport.direction = direction;
    transport.socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (transport.socket < 0 || ::bind(transport.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("StubMediaEnd: no UDP socket");
    // A key frame arrives as a burst of a hundred packets or more.
    const int bufferSize = 4 * 1024 * 1024;
    ::setsockopt(transport.socket, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);
    // The bind asked for port 0, so the system chose a free one. It is read back here for the ICE
    // candidate.
    socklen_t length = sizeof address;
    ::getsockname(transport.socket, reinterpret_cast<sockaddr*>(&address), &length);
    transport.port = ntohs(address.sin_port);
    stun_agent_init(&transport.stun, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                    StunAgentUsageFlags(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT));
}

} // namespace

StubMediaEnd::Impl::Impl(Options options)
    : options(options)
{
    openSocket(send, "send");
    openSocket(recv, "recv");
    if (::pipe(wakeup) != 0)
        throw std::runtime_error("StubMediaEnd: no pipe");
    // Started last, since the loop uses both sockets and the pipe from its first round.
    thread = std::thread([this] { run(); });
}

StubMediaEnd::Impl::~Impl()
{
    // The flag is set before the byte is written, so the woken loop sees it. The descriptors are
    // closed only after the join, because the thread polls them until it ends.
    stopping = true;
    const char byte = 0;
    (void)!::write(wakeup[1], &byte, 1);
    thread.join();
    ::close(send.socket);
    ::close(recv.socket);
    ::close(wakeup[0]);
    ::close(wakeup[1]);
}

void StubMediaEnd::Impl::run()
{
    uint8_t buffer[65536];
    while (!stopping) {
        // The poll waits 20 ms at most, so the DTLS timers below are served on a quiet connection
        // too.
        pollfd fds[3] = {{send.socket, POLLIN, 0}, {recv.socket, POLLIN, 0}, {wakeup[0], POLLIN, 0}};
        ::poll(fds, 3, 20);
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            StubTransport& from = i == 0 ? send : recv;
            // One wake-up can stand for many datagrams, so the non-blocking socket is read until
            // it has no more.
            for (;;) {
                sockaddr_in address{};
                socklen_t length = sizeof address;
                const ssize_t size = ::recvfrom(from.socket, buffer, sizeof buffer, 0,
                                                reinterpret_cast<sockaddr*>(&address), &length);
                if (size <= 0)
                    break;
                // The mutex is taken anew for each datagram, which lets tests and signalling
                // handlers in during a burst.
                onDatagram(from, buffer, size_t(size), address);
            }
        }
        Locking::ScopedLock lock(mutex);
        for (StubTransport* transport : {&send, &recv}) {
            if (transport->dtls)
                transport->dtls->handleTimeout();
        }
        changed.notify_all();
    }
}

// Discards the data while no connectivity check has named the peer. Takes no lock: the caller must
// hold the mutex.
void StubMediaEnd::Impl::sendTo(StubTransport& transport, const uint8_t* data, size_t size)
{
    if (transport.havePeer)
        ::sendto(transport.socket, data, size, 0, reinterpret_cast<const sockaddr*>(&transport.peer),
                 sizeof transport.peer);
}

// Tells the protocols sharing the socket apart by the first byte. The mutex is held throughout, so
// the methods called from here must not lock it again.
void StubMediaEnd::Impl::onDatagram(StubTransport& transport, const uint8_t* data, size_t size,
                                    const sockaddr_in& from)
{
    Locking::ScopedLock lock(mutex);
    // A STUN header has 20 bytes, and the message types met here start with 0 or 1.
    if (size >= 20 && data[0] < 2) {
        onStun(transport, const_cast<uint8_t*>(data), size, from);
        return;
    }
    if (DtlsSrtpTransport::isDtls(data, size)) {
        if (!transport.dtls) {
            // The client's handshake may arrive before connect-transport does. Its datagrams are
            // kept, and connect() replays them once the fingerprint is known.
            transport.pendingDtls.emplace_back(data, data + size);
            return;
        }
        transport.dtls->handleDatagram(data, size);
        changed.notify_all();
        return;
    }
    // RTP version 2 sets the top two bits to 10, so the first byte lies between 128 and 191. The
    // fixed header takes 12 bytes.
    if (!transport.dtls || size < 12 || data[0] < 128 || data[0] > 191)
        return;
    std::vector<uint8_t> packet(data, data + size);
    // RTCP packet types such as 200 and 206 fall in this range. The video types do not, even with
    // the marker bit: 96 becomes 224 and 97 becomes 225.
    if (data[1] >= 192 && data[1] <= 223) {
        transport.dtls->unprotectRtcp(packet); // reports of either peer are not needed here
        return;
    }
    // Media comes from the client on the send transport only; RTP arriving on recv is ignored.
    if (&transport == &send && transport.dtls->unprotectRtp(packet))
        onProducerRtp(std::move(packet));
}

void StubMediaEnd::Impl::onStun(StubTransport& transport, uint8_t* data, size_t size, const sockaddr_in& from)
{
    // The validation callback is a plain function pointer, so the lambda cannot capture. The
    // transport reaches it through the user argument.
    struct Credentials {
        const StubTransport* transport;
    } credentials{&transport};
    StunMessage request;
    const auto validity = stun_agent_validate(
        &transport.stun, &request, data, size,
        [](StunAgent*, StunMessage*, uint8_t* username, uint16_t usernameLength, uint8_t** password,
           size_t* passwordLength, void* user) -> bool {
            // The password handed back points into the transport's own string, which outlives the
            // validation.
            const StubTransport* owner = static_cast<Credentials*>(user)->transport;
            const std::string expected = owner->ufrag + ":";
            // A check's username is the receiver's fragment, a colon and the sender's fragment.
            // Only the part up to the colon is compared, since this end is never told the client's
            // fragment.
            if (usernameLength < expected.size() || std::memcmp(username, expected.data(), expected.size()) != 0)
                return false;
            *password = reinterpret_cast<uint8_t*>(const_cast<char*>(owner->password.data()));
            *passwordLength = owner->password.size();
            return true;
        },
        &credentials);
    if (validity != STUN_VALIDATION_SUCCESS)
        return;
    uint8_t reply[1024];
    size_t replyLength = sizeof reply;
    StunMessage response;
    // An ICE-lite end takes the controlled role and only answers checks.
    bool control = false;
    sockaddr_storage source{};
    std::memcpy(&source, &from, sizeof from);
    const auto result = stun_usage_ice_conncheck_create_reply(&transport.stun, &request, &response, reply, &replyLength,
                                                              &source, sizeof from, &control, 0,
                                                              STUN_USAGE_ICE_COMPATIBILITY_RFC5245);
    // On a role conflict the library has written a reply as well, and the client needs it to
    // settle the roles.
    if (result != STUN_USAGE_ICE_RETURN_SUCCESS && result != STUN_USAGE_ICE_RETURN_ROLE_CONFLICT)
        return;
    ::sendto(transport.socket, reply, replyLength, 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    // The latest accepted check wins, so outgoing data follows the client when its address or port
    // changes. The reply above went to the sender directly, as the first check arrives before any
    // peer is set.
    transport.peer = from;
    transport.havePeer = true;
}

void StubMediaEnd::Impl::onProducerRtp(std::vector<uint8_t> packet)
{
    const auto header = RtpHeader::read(packet.data(), packet.size());
    if (!header)
        return;
    // Retransmissions are handled before the loss draw below, so they are never dropped on
    // purpose.
    if (header->payloadType == RtxPayloadType) {
        if (header->payloadSize < 2)
            return;
        const uint8_t* payload = packet.data() + header->headerSize;
        // An RTX payload starts with the original sequence number in two bytes: 07 D0 means packet
        // 2000.
        const uint16_t original = Korrin::Rtc::readUint16(payload);
        // Erasing the number accepts each dropped packet once; a duplicate or unrequested
        // retransmission ends here.
        if (!awaitingRetransmission.erase(original))
            return;
        // Rebuilds the packet as first sent: video payload type, producer's SSRC, original
        // sequence number, and the payload without its two leading bytes.
        RtpHeader restored = *header;
        restored.payloadType = H264PayloadType;
        restored.ssrc = producerSsrc;
        restored.sequenceNumber = original;
        ++counters.recovered;
        forward(restored.write(payload + 2, header->payloadSize - 2));
        return;
    }
    if (header->payloadType != H264PayloadType)
        return;
    // Kept for NACKs, key frame requests and restored packets, which must name the video stream
    // and not the RTX stream.
    producerSsrc = header->ssrc;
    ++counters.producerPackets;
    // At a rate of 0.1 about one packet in ten is dropped. At 1 each first transmission is,
    // because the draw stays below 1. At 0 no random number is drawn.
    if (options.lossRate > 0 && std::uniform_real_distribution<double>(0, 1)(random) < options.lossRate) {
        ++counters.dropped;
        awaitingRetransmission.insert(header->sequenceNumber);
        // A generic NACK of 16 bytes. 0x81 is version 2 with format 1, and the length field counts
        // 32-bit words less one: 4 - 1 = 3. The last two bytes, a mask for further lost packets,
        // stay zero, so it asks for one packet.
        std::vector<uint8_t> nack(16);
        nack[0] = 0x81;
        nack[1] = Korrin::Rtc::RtcpReader::TransportFeedback;
        Korrin::Rtc::writeUint16(&nack[2], 3);
        Korrin::Rtc::writeUint32(&nack[4], StubSsrc);
        Korrin::Rtc::writeUint32(&nack[8], producerSsrc);
        Korrin::Rtc::writeUint16(&nack[12], header->sequenceNumber);
        sendRtcp(send, std::move(nack));
        return;
    }
    forward(std::move(packet));
}

void StubMediaEnd::Impl::forward(std::vector<uint8_t> packet)
{
    // Recorded before the checks below, so tests also see packets that came before the consumer
    // was ready.
    received.push_back(packet);
    if (!resumed || !recv.dtls || recv.dtls->state() != DtlsSrtpTransport::State::Connected)
        return;
    // Keeps the marker bit and swaps the payload type: 0xE0, marker with type 96, becomes 0xE6 for
    // a consumer type of 102. Sequence number and timestamp stay as the producer set them.
    packet[1] = uint8_t((packet[1] & 0x80) | options.consumerPayloadType);
    Korrin::Rtc::writeUint32(&packet[8], options.consumerSsrc);
    // Protection lengthens the packet by its authentication tag, so the size is read afterwards.
    if (recv.dtls->protectRtp(packet)) {
        ++counters.forwarded;
        sendTo(recv, packet.data(), packet.size());
    }
}

// Sends nothing before connect-transport has created the DTLS side or when protection fails. The
// caller must hold the mutex.
void StubMediaEnd::Impl::sendRtcp(StubTransport& transport, std::vector<uint8_t> packet)
{
    if (transport.dtls && transport.dtls->protectRtcp(packet))
        sendTo(transport, packet.data(), packet.size());
}

void StubMediaEnd::Impl::connect(const std::string& direction, const std::string& fingerprint)
{
    Locking::ScopedLock lock(mutex);
    StubTransport& target = transport(direction);
    // A repeated connect-transport leaves the running session alone.
    if (target.dtls)
        return;
    // The callback is used while the mutex is held, by onDatagram, by run or here, which is why
    // sendTo must not lock it. The captured transport is a member that owns this object, so the
    // reference stays valid.
    target.dtls = std::make_unique<DtlsSrtpTransport>(certificate, DtlsSrtpTransport::Role::Server, fingerprint,
                                                      [this, &target](const uint8_t* data, size_t size) {
                                                          sendTo(target, data, size);
                                                      });
    // Replayed in order of arrival, so a handshake that began early goes on without waiting for
    // the client to repeat itself.
    for (const auto& datagram : target.pendingDtls)
        target.dtls->handleDatagram(datagram.data(), datagram.size());
    target.pendingDtls.clear();
}

StubMediaEnd::StubMediaEnd(Options options)
    : d(std::make_shared<Impl>(options))
{
}

StubMediaEnd::StubMediaEnd()
    : StubMediaEnd(Options{})
{
}

StubMediaEnd::~StubMediaEnd() = default;

json::object StubMediaEnd::transportParameters(const std::string& direction) const
{
    return d->parameters(direction);
}

// The sockets, credentials and certificate never change after construction.
json::object StubMediaEnd::Impl::parameters(const std::string& direction)
{
    const StubTransport& transport = this->transport(direction);
    return json::object{
        {"transportId", direction + "-transport"},
        {"iceParameters",
         json::object{{"usernameFragment", transport.ufrag}, {"password", transport.password}, {"iceLite", true}}},
        {"iceCandidates", json::array{json::object{{"foundation", "udpcandidate"},
                                                   {"priority", 1076302079},
                                                   {"ip", "127.0.0.1"},
                                                   {"port", transport.port},
                                                   {"type", "host"},
                                                   {"protocol", "udp"}}}},
        {"dtlsParameters",
         json::object{{"role", "auto"},
                      {"fingerprints", json::array{json::object{{"algorithm", "sha-256"},
                                                                {"value", certificate->fingerprint()}}}}}}};
}

void StubMediaEnd::installOn(StubMediaService& service)
{
    // The service may keep its handlers longer than this object lives. With a weak pointer they
    // neither prolong its life nor touch it afterwards.
    std::weak_ptr<Impl> weak = d;
    service.replyWith("join-room",
                      json::object{{"routerRtpCapabilities",
                                    json::object{{"codecs", json::array{json::object{{"kind", "video"},
                                                                                     {"mimeType", "video/H264"},
                                                                                     {"clockRate", 90000}}}}}},
                                   {"currentProducers", json::array{}}});
    service.on("create-transport", [weak](const json::object& message) {
        const json::value* direction = requestData(message).if_contains("direction");
        // A missing or non-text direction gives an empty name, which selects the recv transport.
        const std::string name = direction && direction->is_string() ? std::string(direction->get_string()) : "";
        const auto impl = weak.lock();
        return impl ? std::vector<std::string>{StubMediaService::replyTo(message, impl->parameters(name))}
                    : std::vector<std::string>{};
    });
    service.on("connect-transport", [weak](const json::object& message) {
        const json::object& data = requestData(message);
        const json::value* id = data.if_contains("transportId");
        const json::value* dtls = data.if_contains("dtlsParameters");
        const json::value* fingerprints =
            dtls && dtls->is_object() ? dtls->get_object().if_contains("fingerprints") : nullptr;
        // Only the first fingerprint in the list is read.
        std::string fingerprint;
        if (fingerprints && fingerprints->is_array() && !fingerprints->get_array().empty() &&
            fingerprints->get_array()[0].is_object()) {
            const json::value* value = fingerprints->get_array()[0].get_object().if_contains("value");
            if (value && value->is_string())
                fingerprint = std::string(value->get_string());
        }
        const std::string transportId = id && id->is_string() ? std::string(id->get_string()) : "";
        // Undoes the naming in parameters(): "send-transport" leads to send, any other id to recv.
        if (const auto impl = weak.lock())
            impl->connect(transportId.rfind("send", 0) == 0 ? "send" : "recv", fingerprint);
        return std::vector<std::string>{StubMediaService::replyTo(message, json::object{})};
    });
    service.replyWith("produce", json::object{{"producerId", "producer-1"}});
    // The payload type and SSRC announced here are the ones forward() writes into each packet; if
    // they differed, the client could not match the media to its consumer.
    service.replyWith(
        "consume",
        json::object{
            {"consumerId", "consumer-1"},
            {"producerId", "producer-1"},
            {"kind", "video"},
            {"rtpParameters",
             json::object{
                 {"mid", "0"},
                 {"codecs", json::array{json::object{{"mimeType", "video/H264"},
                                                     {"payloadType", d->options.consumerPayloadType},
                                                     {"clockRate", 90000},
                                                     {"parameters", json::object{{"packetization-mode", 1},
                                                                                 {"profile-level-id", "42e01f"},
                                                                                 {"level-asymmetry-allowed", 1}}},
                                                     {"rtcpFeedback", json::array{json::object{{"type", "nack"}}}}}}},
                 {"encodings", json::array{json::object{{"ssrc", d->options.consumerSsrc}}}},
                 {"rtcp", json::object{{"cname", "stub-media-end"}, {"reducedSize", true}}}}}});
    // Packets that arrived before this are not sent later, so the consumer's stream starts with
    // the next packet forwarded.
    service.on("consumer-resume", [weak](const json::object& message) {
        if (const auto impl = weak.lock()) {
            Locking::ScopedLock lock(impl->mutex);
            impl->resumed = true;
        }
        return std::vector<std::string>{StubMediaService::replyTo(message, json::object{})};
    });
}

// Sends a picture loss indication for the producer's stream. It has 12 bytes, so its length field
// is 3 - 1 = 2 words. The request is counted even when the transport cannot send it yet.
void StubMediaEnd::requestKeyframe()
{
    Locking::ScopedLock lock(d->mutex);
    std::vector<uint8_t> pli(12);
    pli[0] = 0x81;
    pli[1] = Korrin::Rtc::RtcpReader::PayloadFeedback;
    Korrin::Rtc::writeUint16(&pli[2], 2);
    Korrin::Rtc::writeUint32(&pli[4], StubSsrc);
    Korrin::Rtc::writeUint32(&pli[8], d->producerSsrc);
    ++d->counters.keyframeRequests;
    d->sendRtcp(d->send, std::move(pli));
}

// False after the time-out. May be called before connect-transport, as a transport without a DTLS
// side just counts as not connected. The wait releases the mutex, without which the network thread
// could not finish the handshake.
bool StubMediaEnd::waitForConnected(const std::string& direction, std::chrono::milliseconds timeout) const
{
    Locking::UniqueLock lock(d->mutex);
    const StubTransport& transport = d->transport(direction);
    return d->changed.wait_for(lock.native(), timeout, [&]() LOCKING_REQUIRES(d->mutex) {
        return transport.dtls && transport.dtls->state() == DtlsSrtpTransport::State::Connected;
    });
}

StubMediaEnd::Counters StubMediaEnd::counters() const
{
    Locking::ScopedLock lock(d->mutex);
    return d->counters;
}

// A copy taken under the lock, since the network thread may append to the list at any moment.
std::vector<std::vector<uint8_t>> StubMediaEnd::producerPackets() const
{
    Locking::ScopedLock lock(d->mutex);
    return d->received;
}

} // namespace TestSupport
