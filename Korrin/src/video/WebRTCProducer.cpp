#include "video/WebRTCProducer.h"

#include "video/MediaSoupRpcClientInterface.h"
#include "video/SdpTranslator.h"
#include "video/WebRTCTransportJson_p.h"
#include "video/rtc/H264RtpPacketizer.h"
#include "video/rtc/PeerConnection.h"
#include "video/rtc/PliHandler.h"
#include "video/rtc/RtcpNackResponder.h"
#include "video/rtc/RtcpSrReporter.h"

#include "ferrow/Trace.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>

namespace Korrin {

namespace {

using Json = WebRTCTransportJson;

constexpr int H264PayloadType = 96;
constexpr int RtxPayloadType = 97;
constexpr uint32_t ClockRate = 90000;
constexpr int TransportCcExtensionId = 3;
const char* const H264Format = "profile-level-id=42e01f;packetization-mode=1;level-asymmetry-allowed=1";
const char* const CanonicalName = "brevia-video";
const char* const TransportCcUri = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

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
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end == text.c_str() || *end != '\0')
        return std::nullopt;
    const char* digit = text.c_str();
    while (*digit == ' ' || (*digit >= '\t' && *digit <= '\r'))
        ++digit;
    if (*digit == '+' || *digit == '-')
        ++digit;
    if (*digit < '0' || *digit > '9')
        return std::nullopt;
    return int64_t(value);
}

boost::json::value parameterValue(const SdpTranslator::CodecParameter& parameter)
{
    if (parameter.name != "profile-level-id") {
        if (const auto number = wholeInteger(parameter.value))
            return *number;
    }
    return boost::json::string(parameter.value);
}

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

class WebRTCProducer::Impl
{
public:
    Impl(Config config, std::shared_ptr<MediaSoupRpcClientInterface> rpc)
        : config(std::move(config))
        , rpc(std::move(rpc))
    {
    }

    void setState(State s);
    void failProducer(const std::string& text);
    void stepJoinRoom(const std::shared_ptr<WebRTCProducer>& self);
    void stepCreateTransport(const std::shared_ptr<WebRTCProducer>& self, const boost::json::value& reply);
    void stepSetupPeerConnection(const std::shared_ptr<WebRTCProducer>& self, const boost::json::value& reply);
    void stepConnectTransport(const std::shared_ptr<WebRTCProducer>& self);
    void stepProduce(const std::shared_ptr<WebRTCProducer>& self);
    void stepFinaliseAnswer(const std::shared_ptr<WebRTCProducer>& self, const SdpTranslator::RtpParameters& rtp,
                            const boost::json::value& reply);

    // Sends one request whose reply runs next with a live, unstopped producer, or fails it with the prefix.
    void request(const std::shared_ptr<WebRTCProducer>& self, const char* type, boost::json::object data,
                 const char* failurePrefix,
                 std::function<void(Impl&, const std::shared_ptr<WebRTCProducer>&, const boost::json::value&)> next);

    const Config config;
    const std::shared_ptr<MediaSoupRpcClientInterface> rpc;
    mutable std::mutex mutex;
    State state = State::Idle;
    std::function<void(State)> onStateChanged;
    std::function<void()> onKeyframeRequested;
    std::atomic<bool> active{false};
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    std::shared_ptr<Rtc::PeerConnection> peerConnection;
    std::shared_ptr<Rtc::Track> track;
    std::string transportId;
    boost::json::value routerRtpCapabilities;
    boost::json::value currentProducers;
    boost::json::value iceParameters;
    boost::json::value iceCandidates;
    boost::json::value dtlsParameters;
    std::string localSdp;
    std::atomic<bool> connectStarted{false};
    std::string producerId;
};

void WebRTCProducer::Impl::setState(State s)
{
    std::function<void(State)> callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state == s)
            return;
        state = s;
        callback = onStateChanged;
    }
    active = s == State::Connected;
    if (callback)
        callback(s);
}

void WebRTCProducer::Impl::failProducer(const std::string& text)
{
    Ferrow::Trace::error("WebRTCProducer: failure: %s", text.c_str());
    setState(State::Failed);
}

void WebRTCProducer::Impl::request(
    const std::shared_ptr<WebRTCProducer>& self, const char* type, boost::json::object data, const char* failurePrefix,
    std::function<void(Impl&, const std::shared_ptr<WebRTCProducer>&, const boost::json::value&)> next)
{
    std::weak_ptr<WebRTCProducer> weak = self;
    rpc->request(type, std::move(data),
                 [weak, prefix = std::string(failurePrefix), next = std::move(next)](const boost::json::value& result,
                                                                                      const std::string& error) {
                     const auto producer = weak.lock();
                     if (!producer || producer->d->stopped)
                         return;
                     if (!error.empty()) {
                         producer->d->failProducer(prefix + error);
                         return;
                     }
                     next(*producer->d, producer, result);
                 });
}

void WebRTCProducer::Impl::stepJoinRoom(const std::shared_ptr<WebRTCProducer>& self)
{
    if (stopped)
        return;
    request(self, "join-room", {{"canvasId", config.canvasId}, {"peerId", config.peerId}, {"role", "producer"}},
            "join-room failed: ", [](Impl& d, const auto& producer, const boost::json::value& reply) {
                d.stepCreateTransport(producer, reply);
            });
}

void WebRTCProducer::Impl::stepCreateTransport(const std::shared_ptr<WebRTCProducer>& self,
                                               const boost::json::value& reply)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto* capabilities = Json::getField(reply, "routerRtpCapabilities"))
            routerRtpCapabilities = *capabilities;
        if (const auto* producers = Json::getField(reply, "currentProducers"))
            currentProducers = *producers;
    }
    request(self, "create-transport", {{"direction", "send"}}, "create-transport failed: ",
            [](Impl& d, const auto& producer, const boost::json::value& result) {
                d.stepSetupPeerConnection(producer, result);
            });
}

void WebRTCProducer::Impl::stepSetupPeerConnection(const std::shared_ptr<WebRTCProducer>& self,
                                                   const boost::json::value& reply)
{
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex);
        transportId = Json::getString(reply, "transportId");
        id = transportId;
        if (const auto* value = Json::getField(reply, "iceParameters"))
            iceParameters = *value;
        if (const auto* value = Json::getField(reply, "iceCandidates"))
            iceCandidates = *value;
        if (const auto* value = Json::getField(reply, "dtlsParameters"))
            dtlsParameters = *value;
    }
    if (id.empty()) {
        failProducer("create-transport: missing transportId");
        return;
    }

    Rtc::PeerConnection::Configuration configuration;
    configuration.iceServers = config.iceServers;
    configuration.bindAddress = config.bindAddress;
    auto pc = std::make_shared<Rtc::PeerConnection>(configuration);
    std::weak_ptr<WebRTCProducer> weak = self;
    pc->onLocalDescription([weak](const std::string& sdp, Rtc::PeerConnection::DescriptionType) {
        const auto producer = weak.lock();
        if (!producer || producer->d->stopped)
            return;
        {
            std::lock_guard<std::mutex> lock(producer->d->mutex);
            producer->d->localSdp = sdp;
        }
        if (!producer->d->connectStarted.exchange(true))
            producer->d->stepConnectTransport(producer);
    });
    pc->onStateChange([weak](Rtc::PeerConnection::State state) {
        const auto producer = weak.lock();
        if (!producer || producer->d->stopped)
            return;
        switch (state) {
        case Rtc::PeerConnection::State::Connected:
            producer->d->setState(State::Connected);
            break;
        case Rtc::PeerConnection::State::Disconnected:
            producer->d->setState(State::Disconnected);
            break;
        case Rtc::PeerConnection::State::Failed:
            producer->d->setState(State::Failed);
            break;
        case Rtc::PeerConnection::State::Closed:
            producer->d->active = false;
            break;
        default:
            break;
        }
    });

    const uint32_t mediaSsrc = generateSsrc();
    const uint32_t rtxSsrc = generateSsrc();
    Rtc::VideoDescription media("video", Rtc::VideoDescription::Direction::SendOnly);
    media.addH264Codec(H264PayloadType, H264Format);
    media.setBitrate(config.bitrateKbps);
    media.addRtcpFeedback(H264PayloadType, "transport-cc");
    media.addRtxCodec(RtxPayloadType, H264PayloadType, ClockRate);
    media.addSsrc(mediaSsrc, CanonicalName);
    media.addSsrc(rtxSsrc, CanonicalName);
    media.addAttribute("ssrc-group:FID " + std::to_string(mediaSsrc) + " " + std::to_string(rtxSsrc));
    media.addExtMap(TransportCcExtensionId, TransportCcUri);
    auto videoTrack = pc->addTrack(std::move(media));

    auto packetization =
        std::make_shared<Rtc::RtpPacketizationConfig>(mediaSsrc, CanonicalName, uint8_t(H264PayloadType), ClockRate);
    auto packetizer = std::make_shared<Rtc::H264RtpPacketizer>(packetization);
    packetizer->addToChain(std::make_shared<Rtc::RtcpSrReporter>(packetization));
    packetizer->addToChain(std::make_shared<Rtc::RtcpNackResponder>(
        Rtc::RtcpNackResponder::DefaultMaxSize, Rtc::RtcpNackResponder::Retransmission{uint8_t(RtxPayloadType), rtxSsrc}));
    packetizer->addToChain(std::make_shared<Rtc::PliHandler>([weak] {
        const auto producer = weak.lock();
        if (!producer || producer->d->stopped)
            return;
        std::function<void()> callback;
        {
            std::lock_guard<std::mutex> lock(producer->d->mutex);
            callback = producer->d->onKeyframeRequested;
        }
        if (callback)
            callback();
    }));
    videoTrack->setMediaHandler(packetizer);

    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped)
            return; // the connection built here is dropped with this scope
        peerConnection = pc;
        track = videoTrack;
    }
    pc->setLocalDescription(Rtc::PeerConnection::DescriptionType::Offer);
}

void WebRTCProducer::Impl::stepConnectTransport(const std::shared_ptr<WebRTCProducer>& self)
{
    std::string sdp;
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex);
        sdp = localSdp;
        id = transportId;
    }
    const auto dtls = SdpTranslator::extractDtlsFromSdp(sdp);
    if (!dtls.ok()) {
        failProducer("extractDtlsFromSdp failed: " + dtls.error());
        return;
    }
    request(self, "connect-transport",
            {{"transportId", id}, {"dtlsParameters", Json::connectDtlsParameters(dtls.value())}},
            "connect-transport failed: ",
            [](Impl& d, const auto& producer, const boost::json::value&) { d.stepProduce(producer); });
}

void WebRTCProducer::Impl::stepProduce(const std::shared_ptr<WebRTCProducer>& self)
{
    std::string sdp;
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex);
        sdp = localSdp;
        id = transportId;
    }
    const auto rtp = SdpTranslator::offerToRtpParameters(sdp);
    if (!rtp.ok()) {
        failProducer("offerToRtpParameters failed: " + rtp.error());
        return;
    }
    const std::string nodeId = config.nodeId.toStdString();
    request(self, "produce",
            {{"transportId", id},
             {"kind", "video"},
             {"rtpParameters", rtpParametersJson(rtp.value())},
             {"appData", boost::json::object{{"nodeId", nodeId}}}},
            "produce failed: ",
            [kept = rtp.value()](Impl& d, const auto& producer, const boost::json::value& reply) {
                d.stepFinaliseAnswer(producer, kept, reply);
            });
}

void WebRTCProducer::Impl::stepFinaliseAnswer(const std::shared_ptr<WebRTCProducer>&,
                                              const SdpTranslator::RtpParameters& rtp, const boost::json::value& reply)
{
    const std::string id = Json::getString(reply, "producerId");
    if (id.empty()) {
        failProducer("produce: missing producerId");
        return;
    }
    SdpTranslator::DtlsParameters dtls;
    SdpTranslator::IceParameters ice;
    std::vector<SdpTranslator::IceCandidate> candidates;
    {
        std::lock_guard<std::mutex> lock(mutex);
        producerId = id;
        dtls = Json::remoteDtls(dtlsParameters);
        ice = Json::remoteIce(iceParameters);
        candidates = Json::remoteCandidates(iceCandidates);
    }
    const auto answer = SdpTranslator::answerForProducer(rtp, dtls, ice, candidates);
    if (!answer.ok()) {
        failProducer("answerForProducer failed: " + answer.error());
        return;
    }
    std::shared_ptr<Rtc::PeerConnection> pc;
    {
        std::lock_guard<std::mutex> lock(mutex);
        pc = peerConnection;
    }
    if (!pc || stopped)
        return;
    std::string error;
    try {
        pc->setRemoteDescription(answer.value(), Rtc::PeerConnection::DescriptionType::Answer);
        return;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "setRemoteDescription threw non-std exception";
    }
    failProducer("setRemoteDescription failed: " + error);
}

WebRTCProducer::WebRTCProducer(Config config, std::shared_ptr<MediaSoupRpcClientInterface> rpc)
{
    if (!rpc)
        throw std::invalid_argument("WebRTCProducer: the RPC client is null");
    d = std::make_unique<Impl>(std::move(config), std::move(rpc));
}

WebRTCProducer::~WebRTCProducer()
{
    try {
        stop();
    } catch (const std::exception& e) {
        Ferrow::Trace::error("WebRTCProducer: ~WebRTCProducer swallowing stop() exception: %s", e.what());
    } catch (...) {
        Ferrow::Trace::error("WebRTCProducer: ~WebRTCProducer swallowing non-std exception from stop()");
    }
}

void WebRTCProducer::start()
{
    if (d->started.exchange(true)) {
        Ferrow::Trace::info("WebRTCProducer::start() called more than once; ignoring");
        return;
    }
    d->setState(State::Connecting);
    std::shared_ptr<WebRTCProducer> self = shared_from_this();
    if (d->rpc->isConnected()) {
        d->stepJoinRoom(self);
        return;
    }
    d->rpc->setOnConnected([self] { self->d->stepJoinRoom(self); });
}

void WebRTCProducer::stop()
{
    d->stopped = true;
    d->active = false;
    std::shared_ptr<Rtc::PeerConnection> pc;
    std::shared_ptr<Rtc::Track> videoTrack;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        pc = std::move(d->peerConnection);
        videoTrack = std::move(d->track);
    }
    if (pc) {
        try {
            pc->close();
        } catch (const std::exception& e) {
            Ferrow::Trace::error("WebRTCProducer: pc->close threw: %s", e.what());
        } catch (...) {
            Ferrow::Trace::error("WebRTCProducer: pc->close threw non-std exception");
        }
    }
    videoTrack.reset();
    pc.reset();
    d->setState(State::Closed);
}

void WebRTCProducer::pushFrame(const QByteArray& frame, uint32_t rtpTimestamp)
{
    std::shared_ptr<Rtc::Track> videoTrack;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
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
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->state;
}

std::string WebRTCProducer::producerId() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->producerId;
}

std::string WebRTCProducer::currentProducersJson() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->currentProducers.is_null() ? std::string() : boost::json::serialize(d->currentProducers);
}

std::string WebRTCProducer::routerRtpCapabilitiesJson() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->routerRtpCapabilities.is_null() ? std::string() : boost::json::serialize(d->routerRtpCapabilities);
}

void WebRTCProducer::setOnStateChanged(std::function<void(State)> callback)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->onStateChanged = std::move(callback);
}

void WebRTCProducer::setOnKeyframeRequested(std::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->onKeyframeRequested = std::move(callback);
}

} // namespace Korrin
