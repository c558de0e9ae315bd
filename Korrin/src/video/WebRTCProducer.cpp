/*
 * Publishes one H.264 track to the media service and sends it the encoded frames given to
 * pushFrame. Replies drive the setup: join-room, create-transport, then a peer connection whose
 * local offer is translated into the parameters of the produce request; the reply to that lets the
 * matching answer be built locally. The public class forwards to Impl, whose base holds the mutex,
 * the flags, the transport, the connection and the track. Steps and getters share these under the
 * mutex, and requests and callbacks run without it.
 */
#include "video/WebRTCProducer.h"

#include "video/MediaSoupRpcClientInterface.h"
#include "video/SdpTranslator.h"
#include "video/WebRTCSession_p.h"
#include "video/WebRTCTransportJson_p.h"
#include "video/rtc/H264RtpPacketizer.h"
#include "video/rtc/PeerConnection.h"
#include "video/rtc/PliHandler.h"
#include "video/rtc/RtcpNackResponder.h"
#include "video/rtc/RtcpSrReporter.h"

#include "ferrow/Trace.h"
#include "locking/ScopedLock.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace Korrin {

namespace {

using Json = WebRTCTransportJson;

// The offer's media section and the packetizer chain both take their values from these constants
// and must agree, so change them here and not at a single use.
constexpr int H264PayloadType = 96;
constexpr int RtxPayloadType = 97;
constexpr uint32_t ClockRate = 90000;
constexpr int TransportCcExtensionId = 3;
const char* const H264Format = "profile-level-id=42e01f;packetization-mode=1;level-asymmetry-allowed=1";
const char* const CanonicalName = "brevia-video";
const char* const TransportCcUri = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// Draws from 1 to 4294967295. 0 is left out, the value that the consumer's parser gives to a
// missing SSRC.
uint32_t generateSsrc()
{
    std::random_device device;
    std::mt19937 generator(device());
    return std::uniform_int_distribution<uint32_t>(1, 4294967295u)(generator);
}

// A whole base-10 signed 64-bit number: white space and a sign before the digits, nothing after them.
std::optional<int64_t> wholeInteger(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    // strtoll leaves errno alone on success, so an ERANGE from an earlier call would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The whole text has to be used up: "42e01f" stops at the e and is refused, and so is "12 "
    // with its trailing blank.
    if (errno == ERANGE || end == text.c_str() || *end != '\0')
        return std::nullopt;
    // What strtoll skips as white space depends on the locale. This second pass admits only blanks
    // and the characters from tab to carriage return, then one optional sign, and then demands a
    // digit: " -5" passes.
    const char* digit = text.c_str();
    while (*digit == ' ' || (*digit >= '\t' && *digit <= '\r'))
        ++digit;
    if (*digit == '+' || *digit == '-')
        ++digit;
    if (*digit < '0' || *digit > '9')
        return std::nullopt;
    return int64_t(value);
}

// Numeric parameters become JSON numbers, so packetization-mode "1" is sent as 1. profile-level-id
// is exempt because it is hexadecimal text that may consist of decimal digits alone: "420029"
// would otherwise turn into the number 420029.
boost::json::value parameterValue(const SdpTranslator::CodecParameter& parameter)
{
    if (parameter.name != "profile-level-id") {
        if (const auto number = wholeInteger(parameter.value))
            return *number;
    }
    return boost::json::string(parameter.value);
}

// Writes the JSON form that the consumer side reads back with readRtpParameters, using the same
// field names. When a codec repeats a parameter name, the last value wins, since the parameters
// are stored as object members.
boost::json::object rtpParametersJson(const SdpTranslator::RtpParameters& rtp)
{
    boost::json::array codecs;
    for (const SdpTranslator::Codec& codec : rtp.codecs) {
        boost::json::object parameters;
        for (const SdpTranslator::CodecParameter& parameter : codec.parameters)
            parameters[parameter.name] = parameterValue(parameter);
        boost::json::array feedback;
        for (const SdpTranslator::RtcpFeedback& entry : codec.rtcpFeedback)
            feedback.push_back(boost::json::object{{"type", entry.type}, {"parameter", entry.parameter}});
        codecs.push_back(boost::json::object{{"mimeType", codec.mimeType},
                                             {"payloadType", codec.payloadType},
                                             {"clockRate", codec.clockRate},
                                             {"parameters", std::move(parameters)},
                                             {"rtcpFeedback", std::move(feedback)}});
    }
    boost::json::array extensions;
    for (const SdpTranslator::HeaderExtension& extension : rtp.headerExtensions)
        extensions.push_back(boost::json::object{{"uri", extension.uri}, {"id", extension.id}});
    boost::json::array encodings;
    for (const SdpTranslator::Encoding& encoding : rtp.encodings) {
        boost::json::object entry{{"ssrc", encoding.ssrc}};
        // The rtx member is left out, not written as 0 or null, when the encoding has no
        // retransmission SSRC.
        if (encoding.rtxSsrc)
            entry["rtx"] = boost::json::object{{"ssrc", *encoding.rtxSsrc}};
        encodings.push_back(std::move(entry));
    }
    return boost::json::object{{"mid", rtp.mid},
                               {"codecs", std::move(codecs)},
                               {"headerExtensions", std::move(extensions)},
                               {"encodings", std::move(encodings)},
                               {"rtcp", boost::json::object{{"cname", rtp.cname}, {"reducedSize", rtp.reducedSize}}}};
}

} // namespace

class WebRTCProducer::Impl : public WebRTCSession<WebRTCProducer, WebRTCProducer::State>
{
public:
    Impl(Config config, std::shared_ptr<MediaSoupRpcClientInterface> rpc)
        : WebRTCSession("WebRTCProducer", std::move(rpc))
        , config(std::move(config))
    {
    }

    void stepJoinRoom(const std::shared_ptr<WebRTCProducer>& self);
    void stepCreateTransport(const std::shared_ptr<WebRTCProducer>& self, const boost::json::value& reply);
    void stepSetupPeerConnection(const std::shared_ptr<WebRTCProducer>& self, const boost::json::value& reply);
    void stepProduce(const std::shared_ptr<WebRTCProducer>& self);
    void stepFinaliseAnswer(const std::shared_ptr<WebRTCProducer>& self, const SdpTranslator::RtpParameters& rtp,
                            const boost::json::value& reply);
    void keyframeRequested();

    const Config config;
    std::function<void()> onKeyframeRequested;
    // This and currentProducers stay null until the join-room reply supplies them. They are
    // guarded by the mutex, as the public getters may read them during the setup.
    boost::json::value routerRtpCapabilities;
    boost::json::value currentProducers;
    std::string producerId;
};

void WebRTCProducer::Impl::stepJoinRoom(const std::shared_ptr<WebRTCProducer>& self)
{
    request(self, "join-room", {{"canvasId", config.canvasId}, {"peerId", config.peerId}, {"role", "producer"}},
            "join-room failed: ", [this](const auto& producer, const boost::json::value& reply) {
                stepCreateTransport(producer, reply);
            });
}

void WebRTCProducer::Impl::stepCreateTransport(const std::shared_ptr<WebRTCProducer>& self,
                                               const boost::json::value& reply)
{
    {
        // Both fields are optional here: a reply without them leaves the members null and the
        // setup goes on. The block ends the lock before the next request is sent.
        Locking::ScopedLock lock(mutex);
        if (const auto* capabilities = Json::getField(reply, "routerRtpCapabilities"))
            routerRtpCapabilities = *capabilities;
        if (const auto* producers = Json::getField(reply, "currentProducers"))
            currentProducers = *producers;
    }
    request(self, "create-transport", {{"direction", "send"}}, "create-transport failed: ",
            [this](const auto& producer, const boost::json::value& result) {
                stepSetupPeerConnection(producer, result);
            });
}

void WebRTCProducer::Impl::stepSetupPeerConnection(const std::shared_ptr<WebRTCProducer>& self,
                                                   const boost::json::value& reply)
{
    // Without a transport id the later produce request would have nothing to refer to, so the
    // session fails before a connection is built.
    if (storeTransport(reply).empty()) {
        fail("create-transport: missing transportId");
        return;
    }

    Rtc::PeerConnection::Configuration configuration;
    configuration.iceServers = config.iceServers;
    configuration.bindAddress = config.bindAddress;
    auto pc = std::make_shared<Rtc::PeerConnection>(configuration);
    watch(*pc, self, [this](const auto& producer, const boost::json::value&) { stepProduce(producer); });

    const uint32_t mediaSsrc = generateSsrc();
    const uint32_t rtxSsrc = generateSsrc();
    Rtc::VideoDescription media("video", Rtc::VideoDescription::Direction::SendOnly);
    media.addH264Codec(H264PayloadType, H264Format);
    media.setBitrate(config.bitrateKbps);
    media.addRtcpFeedback(H264PayloadType, "transport-cc");
    // Retransmissions get their own payload type and SSRC. The same pair is handed to the NACK
    // responder below, so that what it resends matches what the offer announces.
    media.addRtxCodec(RtxPayloadType, H264PayloadType, ClockRate);
    media.addSsrc(mediaSsrc, CanonicalName);
    media.addSsrc(rtxSsrc, CanonicalName);
    // Ties the two streams together, the media SSRC first and its retransmission second: 1111 and
    // 2222 give "ssrc-group:FID 1111 2222".
    media.addAttribute("ssrc-group:FID " + std::to_string(mediaSsrc) + " " + std::to_string(rtxSsrc));
    media.addExtMap(TransportCcExtensionId, TransportCcUri);
    auto videoTrack = pc->addTrack(std::move(media));

    // One configuration object is shared by the packetizer and the sender reporter, so both work
    // with the same SSRC, name and clock rate.
    auto packetization =
        std::make_shared<Rtc::RtpPacketizationConfig>(mediaSsrc, CanonicalName, uint8_t(H264PayloadType), ClockRate);
    auto packetizer = std::make_shared<Rtc::H264RtpPacketizer>(packetization);
    packetizer->addToChain(std::make_shared<Rtc::RtcpSrReporter>(packetization));
    packetizer->addToChain(std::make_shared<Rtc::RtcpNackResponder>(
        Rtc::RtcpNackResponder::DefaultMaxSize, Rtc::RtcpNackResponder::Retransmission{uint8_t(RtxPayloadType), rtxSsrc}));
    // Weak, because the producer owns the track that holds this handler chain; a strong pointer
    // would keep the producer alive through its own track.
    std::weak_ptr<WebRTCProducer> weak = self;
    packetizer->addToChain(std::make_shared<Rtc::PliHandler>([weak] {
        if (const auto producer = weak.lock())
            producer->d->keyframeRequested();
    }));
    videoTrack->setMediaHandler(packetizer);

    {
        Locking::ScopedLock lock(mutex);
        if (stopped)
            return; // the connection built here is dropped with this scope
        peerConnection = pc;
        track = videoTrack;
    }
    // Starts the offer only after the connection and track are stored. stepFinaliseAnswer takes
    // the connection from the member and applies no answer when it is null.
    pc->setLocalDescription(Rtc::PeerConnection::DescriptionType::Offer);
}

// Reached from the handler chain when the receiving side asks for a keyframe. The callback is
// copied under the lock and called without it, so it may call back into the producer, for example
// pushFrame, which takes the same mutex.
void WebRTCProducer::Impl::keyframeRequested()
{
    if (stopped)
        return;
    std::function<void()> callback;
    {
        Locking::ScopedLock lock(mutex);
        callback = onKeyframeRequested;
    }
    if (callback)
        callback();
}

// Runs once watch reports that the connection is ready for it. The parameters are read back from
// the local offer, so the service is told what the peer connection really offers, including the
// SSRCs drawn earlier.
void WebRTCProducer::Impl::stepProduce(const std::shared_ptr<WebRTCProducer>& self)
{
    std::string sdp;
    std::string id;
    {
        Locking::ScopedLock lock(mutex);
        sdp = localSdp;
        id = transportId;
    }
    const auto rtp = SdpTranslator::offerToRtpParameters(sdp);
    if (!rtp.ok()) {
        fail("offerToRtpParameters failed: " + rtp.error());
        return;
    }
    const std::string nodeId = config.nodeId.toStdString();
    request(self, "produce",
            {{"transportId", id},
             {"kind", "video"},
             {"rtpParameters", rtpParametersJson(rtp.value())},
             {"appData", boost::json::object{{"nodeId", nodeId}}}},
            "produce failed: ",
            [this, kept = rtp.value()](const auto& producer, const boost::json::value& reply) {
                stepFinaliseAnswer(producer, kept, reply);
            });
}

// The reply brings only an id, so the answer is put together here from the announced parameters
// and the remote transport's DTLS and ICE values. The id is stored first, so producerId() already
// returns it while the answer is being applied.
void WebRTCProducer::Impl::stepFinaliseAnswer(const std::shared_ptr<WebRTCProducer>&,
                                              const SdpTranslator::RtpParameters& rtp, const boost::json::value& reply)
{
    const std::string id = Json::getString(reply, "producerId");
    if (id.empty()) {
        fail("produce: missing producerId");
        return;
    }
    {
        Locking::ScopedLock lock(mutex);
        producerId = id;
    }
    const RemoteTransport remote = remoteTransport();
    const auto answer = SdpTranslator::answerForProducer(rtp, remote.dtls, remote.ice, remote.candidates);
    if (!answer.ok()) {
        fail("answerForProducer failed: " + answer.error());
        return;
    }
    // The shared pointer is copied under the lock and keeps the connection alive during the call
    // that follows, which is made without the lock.
    std::shared_ptr<Rtc::PeerConnection> pc;
    {
        Locking::ScopedLock lock(mutex);
        pc = peerConnection;
    }
    if (pc && !stopped)
        applyRemoteDescription(*pc, answer.value(), Rtc::PeerConnection::DescriptionType::Answer);
}

WebRTCProducer::WebRTCProducer(Config config, std::shared_ptr<MediaSoupRpcClientInterface> rpc)
{
    if (!rpc)
        throw std::invalid_argument("WebRTCProducer: the RPC client is null");
    // Created only after the null test. A constructor that throws is not followed by the
    // destructor, which can therefore use d untested.
    d = std::make_unique<Impl>(std::move(config), std::move(rpc));
}

WebRTCProducer::~WebRTCProducer()
{
    d->stopQuietly();
}

void WebRTCProducer::start()
{
    d->start(*this, [](const std::shared_ptr<WebRTCProducer>& self) { self->d->stepJoinRoom(self); });
}

void WebRTCProducer::stop()
{
    d->stop();
}

// Frames are dropped without a report while the session is inactive or the track is missing or not
// open, so a caller may push from the start. An encoder should not count on its first frames,
// keyframe included, having been sent.
void WebRTCProducer::pushFrame(const QByteArray& frame, uint32_t rtpTimestamp)
{
    std::shared_ptr<Rtc::Track> videoTrack;
    {
        Locking::ScopedLock lock(d->mutex);
        // The copy keeps the track alive if the session lets go of it meanwhile, and the mutex is
        // free while the frame is sent.
        videoTrack = d->track;
    }
    if (!d->active || !videoTrack || !videoTrack->isOpen())
        return;
    std::vector<uint8_t> bytes(frame.constData(), frame.constData() + frame.size());
    videoTrack->sendFrame(std::move(bytes), Rtc::FrameInfo{rtpTimestamp});
}

bool WebRTCProducer::isActive() const
{
    return d->active;
}

QByteArray WebRTCProducer::nodeId() const
{
    return d->config.nodeId;
}

WebRTCProducer::State WebRTCProducer::state() const
{
    return d->currentState();
}

std::string WebRTCProducer::producerId() const
{
    Locking::ScopedLock lock(d->mutex);
    return d->producerId;
}

// Shows the room as it was in the join-room reply; later changes are not followed. The text is
// empty when the reply had no such list.
std::string WebRTCProducer::currentProducersJson() const
{
    Locking::ScopedLock lock(d->mutex);
    return d->currentProducers.is_null() ? std::string() : boost::json::serialize(d->currentProducers);
}

std::string WebRTCProducer::routerRtpCapabilitiesJson() const
{
    Locking::ScopedLock lock(d->mutex);
    // A null value would serialize to the text null, so it is turned into an empty string that
    // callers can test for.
    return d->routerRtpCapabilities.is_null() ? std::string() : boost::json::serialize(d->routerRtpCapabilities);
}

void WebRTCProducer::setOnStateChanged(std::function<void(State)> callback)
{
    Locking::ScopedLock lock(d->mutex);
    d->onStateChanged = std::move(callback);
}

// Takes effect for the next request; a keyframe request already being handled may still call the
// previous callback, of which it holds a copy.
void WebRTCProducer::setOnKeyframeRequested(std::function<void()> callback)
{
    Locking::ScopedLock lock(d->mutex);
    d->onKeyframeRequested = std::move(callback);
}

} // namespace Korrin
