#include "video/WebRTCConsumer.h"

#include "video/MediaSoupRpcClientInterface.h"
#include "video/PayloadTypeFilter_p.h"
#include "video/SdpTranslator.h"
#include "video/WebRTCTransportJson_p.h"
#include "video/rtc/H264RtpDepacketizer.h"
#include "video/rtc/PeerConnection.h"
#include "video/rtc/RtcpReceivingSession.h"

#include "ferrow/Trace.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace Korrin {

namespace {

using Json = WebRTCTransportJson;

std::string textOrJson(const boost::json::value& value)
{
    if (value.is_string())
        return std::string(value.get_string().data(), value.get_string().size());
    return boost::json::serialize(value);
}

SdpTranslator::RtpParameters readRtpParameters(const boost::json::value& rtp)
{
    SdpTranslator::RtpParameters parameters;
    parameters.mid = Json::getString(rtp, "mid");
    if (parameters.mid.empty())
        parameters.mid = "0";
    for (const boost::json::value& element : Json::getField(rtp, "codecs")->get_array()) {
        SdpTranslator::Codec codec;
        codec.mimeType = Json::getString(element, "mimeType");
        codec.payloadType = int32_t(Json::getInteger(element, "payloadType").value_or(0));
        codec.clockRate = uint32_t(Json::getInteger(element, "clockRate").value_or(0));
        if (const auto* formats = Json::getField(element, "parameters"); formats && formats->is_object()) {
            for (const auto& member : formats->get_object())
                codec.parameters.push_back({std::string(member.key()), textOrJson(member.value())});
        }
        if (const auto* feedback = Json::getField(element, "rtcpFeedback"); feedback && feedback->is_array()) {
            for (const boost::json::value& entry : feedback->get_array())
                codec.rtcpFeedback.push_back({Json::getString(entry, "type"), Json::getString(entry, "parameter")});
        }
        parameters.codecs.push_back(std::move(codec));
    }
    if (const auto* extensions = Json::getField(rtp, "headerExtensions"); extensions && extensions->is_array()) {
        for (const boost::json::value& entry : extensions->get_array())
            parameters.headerExtensions.push_back(
                {Json::getString(entry, "uri"), int32_t(Json::getInteger(entry, "id").value_or(0))});
    }
    if (const auto* encodings = Json::getField(rtp, "encodings"); encodings && encodings->is_array()) {
        for (const boost::json::value& entry : encodings->get_array()) {
            SdpTranslator::Encoding encoding;
            encoding.ssrc = uint32_t(Json::getInteger(entry, "ssrc").value_or(0));
            if (const auto* rtx = Json::getField(entry, "rtx"); rtx && rtx->is_object())
                encoding.rtxSsrc = uint32_t(Json::getInteger(*rtx, "ssrc").value_or(0));
            parameters.encodings.push_back(encoding);
        }
    }
    parameters.reducedSize = true;
    if (const auto* rtcp = Json::getField(rtp, "rtcp")) {
        parameters.cname = Json::getString(*rtcp, "cname");
        if (const auto* reduced = Json::getField(*rtcp, "reducedSize"); reduced && reduced->is_bool())
            parameters.reducedSize = reduced->get_bool();
    }
    return parameters;
}

} // namespace

class WebRTCConsumer::Impl
{
public:
    Impl(Config config, std::shared_ptr<MediaSoupRpcClientInterface> rpc)
        : config(std::move(config))
        , rpc(std::move(rpc))
    {
    }

    void setState(State s);
    void failConsumer(const std::string& text);
    void stepCreateTransport(const std::shared_ptr<WebRTCConsumer>& self);
    void stepConsume(const std::shared_ptr<WebRTCConsumer>& self, const boost::json::value& reply);
    void stepSetupPeerConnection(const std::shared_ptr<WebRTCConsumer>& self, const boost::json::value& reply);
    void stepConnectTransport(const std::shared_ptr<WebRTCConsumer>& self);
    void stepResumeConsumer(const std::shared_ptr<WebRTCConsumer>& self);
    void bindTrack(const std::shared_ptr<WebRTCConsumer>& self, const std::shared_ptr<Rtc::Track>& remoteTrack);

    void request(const std::shared_ptr<WebRTCConsumer>& self, const char* type, boost::json::object data,
                 const char* failurePrefix,
                 std::function<void(Impl&, const std::shared_ptr<WebRTCConsumer>&, const boost::json::value&)> next);

    const Config config;
    const std::shared_ptr<MediaSoupRpcClientInterface> rpc;
    mutable std::mutex mutex;
    State state = State::Idle;
    std::function<void(State)> onStateChanged;
    FrameCallback onFrame;
    std::atomic<bool> active{false};
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    std::shared_ptr<Rtc::PeerConnection> peerConnection;
    std::shared_ptr<Rtc::Track> track;
    std::string transportId;
    boost::json::value iceParameters;
    boost::json::value iceCandidates;
    boost::json::value dtlsParameters;
    std::string consumerId;
    std::atomic<uint32_t> filterPayloadType{0};
    std::string localSdp;
    std::atomic<bool> connectStarted{false};
};

void WebRTCConsumer::Impl::setState(State s)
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

void WebRTCConsumer::Impl::failConsumer(const std::string& text)
{
    Ferrow::Trace::error("WebRTCConsumer: failure: %s", text.c_str());
    setState(State::Failed);
}

void WebRTCConsumer::Impl::request(
    const std::shared_ptr<WebRTCConsumer>& self, const char* type, boost::json::object data, const char* failurePrefix,
    std::function<void(Impl&, const std::shared_ptr<WebRTCConsumer>&, const boost::json::value&)> next)
{
    std::weak_ptr<WebRTCConsumer> weak = self;
    rpc->request(type, std::move(data),
                 [weak, prefix = std::string(failurePrefix), next = std::move(next)](const boost::json::value& result,
                                                                                      const std::string& error) {
                     const auto consumer = weak.lock();
                     if (!consumer || consumer->d->stopped)
                         return;
                     if (!error.empty()) {
                         consumer->d->failConsumer(prefix + error);
                         return;
                     }
                     next(*consumer->d, consumer, result);
                 });
}

void WebRTCConsumer::Impl::stepCreateTransport(const std::shared_ptr<WebRTCConsumer>& self)
{
    if (stopped)
        return;
    request(self, "create-transport", {{"direction", "recv"}}, "create-transport failed: ",
            [](Impl& d, const auto& consumer, const boost::json::value& reply) { d.stepConsume(consumer, reply); });
}

void WebRTCConsumer::Impl::stepConsume(const std::shared_ptr<WebRTCConsumer>& self, const boost::json::value& reply)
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
        failConsumer("create-transport: missing transportId");
        return;
    }
    boost::system::error_code error;
    boost::json::value capabilities = boost::json::parse(config.routerRtpCapabilitiesJson, error);
    if (error) {
        failConsumer("failed to parse routerRtpCapabilitiesJson: " + error.message());
        return;
    }
    request(self, "consume",
            {{"transportId", id}, {"producerId", config.producerId}, {"rtpCapabilities", std::move(capabilities)}},
            "consume failed: ", [](Impl& d, const auto& consumer, const boost::json::value& result) {
                d.stepSetupPeerConnection(consumer, result);
            });
}

void WebRTCConsumer::Impl::stepSetupPeerConnection(const std::shared_ptr<WebRTCConsumer>& self,
                                                   const boost::json::value& reply)
{
    const std::string id = Json::getString(reply, "consumerId");
    if (id.empty()) {
        failConsumer("consume: missing consumerId");
        return;
    }
    const boost::json::value* rtpJson = Json::getField(reply, "rtpParameters");
    if (!rtpJson) {
        failConsumer("consume: missing rtpParameters");
        return;
    }
    if (!rtpJson->is_object()) {
        failConsumer("consume: rtpParameters is not an object");
        return;
    }
    const boost::json::value* codecs = Json::getField(*rtpJson, "codecs");
    if (!codecs || !codecs->is_array() || codecs->get_array().empty()) {
        failConsumer("consume: rtpParameters.codecs missing or empty");
        return;
    }
    const SdpTranslator::RtpParameters rtp = readRtpParameters(*rtpJson);
    for (const SdpTranslator::Codec& codec : rtp.codecs) {
        if (codec.mimeType == "video/H264") {
            filterPayloadType = uint32_t(codec.payloadType);
            break;
        }
    }
    SdpTranslator::DtlsParameters dtls;
    SdpTranslator::IceParameters ice;
    std::vector<SdpTranslator::IceCandidate> candidates;
    {
        std::lock_guard<std::mutex> lock(mutex);
        consumerId = id;
        dtls = Json::remoteDtls(dtlsParameters);
        ice = Json::remoteIce(iceParameters);
        candidates = Json::remoteCandidates(iceCandidates);
    }
    const auto offer = SdpTranslator::offerForConsumer(rtp, dtls, ice, candidates);
    if (!offer.ok()) {
        failConsumer("offerForConsumer failed: " + offer.error());
        return;
    }

    Rtc::PeerConnection::Configuration configuration;
    configuration.iceServers = config.iceServers;
    configuration.bindAddress = config.bindAddress;
    auto pc = std::make_shared<Rtc::PeerConnection>(configuration);
    std::weak_ptr<WebRTCConsumer> weak = self;
    pc->onLocalDescription([weak](const std::string& sdp, Rtc::PeerConnection::DescriptionType) {
        const auto consumer = weak.lock();
        if (!consumer || consumer->d->stopped)
            return;
        {
            std::lock_guard<std::mutex> lock(consumer->d->mutex);
            consumer->d->localSdp = sdp;
        }
        if (!consumer->d->connectStarted.exchange(true))
            consumer->d->stepConnectTransport(consumer);
    });
    pc->onTrack([weak](std::shared_ptr<Rtc::Track> remoteTrack) {
        if (const auto consumer = weak.lock(); consumer && !consumer->d->stopped)
            consumer->d->bindTrack(consumer, remoteTrack);
    });
    pc->onStateChange([weak](Rtc::PeerConnection::State state) {
        const auto consumer = weak.lock();
        if (!consumer || consumer->d->stopped)
            return;
        switch (state) {
        case Rtc::PeerConnection::State::Connected:
            consumer->d->setState(State::Connected);
            break;
        case Rtc::PeerConnection::State::Disconnected:
            consumer->d->setState(State::Disconnected);
            break;
        case Rtc::PeerConnection::State::Failed:
            consumer->d->setState(State::Failed);
            break;
        case Rtc::PeerConnection::State::Closed:
            consumer->d->active = false;
            break;
        default:
            break;
        }
    });
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped)
            return;
        peerConnection = pc;
    }
    std::string error;
    try {
        pc->setRemoteDescription(offer.value(), Rtc::PeerConnection::DescriptionType::Offer);
        return;
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "setRemoteDescription threw non-std exception";
    }
    failConsumer("setRemoteDescription failed: " + error);
}

void WebRTCConsumer::Impl::stepConnectTransport(const std::shared_ptr<WebRTCConsumer>& self)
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
        failConsumer("extractDtlsFromSdp failed: " + dtls.error());
        return;
    }
    request(self, "connect-transport",
            {{"transportId", id}, {"dtlsParameters", Json::connectDtlsParameters(dtls.value())}},
            "connect-transport failed: ",
            [](Impl& d, const auto& consumer, const boost::json::value&) { d.stepResumeConsumer(consumer); });
}

void WebRTCConsumer::Impl::stepResumeConsumer(const std::shared_ptr<WebRTCConsumer>& self)
{
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex);
        id = consumerId;
    }
    if (id.empty()) {
        failConsumer("consumer-resume: consumerId empty");
        return;
    }
    request(self, "consumer-resume", {{"consumerId", id}}, "consumer-resume failed: ",
            [](Impl&, const auto&, const boost::json::value&) {});
}

void WebRTCConsumer::Impl::bindTrack(const std::shared_ptr<WebRTCConsumer>& self,
                                     const std::shared_ptr<Rtc::Track>& remoteTrack)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopped)
            return;
        track = remoteTrack;
    }
    auto depacketizer = std::make_shared<Rtc::H264RtpDepacketizer>();
    depacketizer->addToChain(std::make_shared<PayloadTypeFilter>(filterPayloadType.load()));
    depacketizer->addToChain(std::make_shared<Rtc::RtcpReceivingSession>());
    remoteTrack->setMediaHandler(depacketizer);
    std::weak_ptr<WebRTCConsumer> weak = self;
    remoteTrack->onFrame([weak](std::vector<uint8_t> frame, Rtc::FrameInfo info) {
        const auto consumer = weak.lock();
        if (!consumer || consumer->d->stopped)
            return;
        FrameCallback callback;
        {
            std::lock_guard<std::mutex> lock(consumer->d->mutex);
            callback = consumer->d->onFrame;
        }
        if (callback)
            callback(QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size())), info.timestamp);
    });
    Ferrow::Trace::info("WebRTCConsumer: remote track received for node %s", config.nodeId.constData());
}

WebRTCConsumer::WebRTCConsumer(Config config, std::shared_ptr<MediaSoupRpcClientInterface> rpc)
{
    if (!rpc)
        throw std::invalid_argument("WebRTCConsumer: the RPC client is null");
    d = std::make_unique<Impl>(std::move(config), std::move(rpc));
}

WebRTCConsumer::~WebRTCConsumer()
{
    try {
        stop();
    } catch (const std::exception& e) {
        Ferrow::Trace::error("WebRTCConsumer: ~WebRTCConsumer swallowing stop() exception: %s", e.what());
    } catch (...) {
        Ferrow::Trace::error("WebRTCConsumer: ~WebRTCConsumer swallowing non-std exception from stop()");
    }
}

void WebRTCConsumer::start()
{
    if (d->started.exchange(true)) {
        Ferrow::Trace::info("WebRTCConsumer::start() called more than once; ignoring");
        return;
    }
    d->setState(State::Connecting);
    std::shared_ptr<WebRTCConsumer> self = shared_from_this();
    if (d->rpc->isConnected()) {
        d->stepCreateTransport(self);
        return;
    }
    d->rpc->setOnConnected([self] { self->d->stepCreateTransport(self); });
}

void WebRTCConsumer::stop()
{
    d->stopped = true;
    d->active = false;
    std::shared_ptr<Rtc::PeerConnection> pc;
    std::shared_ptr<Rtc::Track> remoteTrack;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        pc = std::move(d->peerConnection);
        remoteTrack = std::move(d->track);
    }
    if (pc) {
        try {
            pc->close();
        } catch (const std::exception& e) {
            Ferrow::Trace::error("WebRTCConsumer: pc->close threw: %s", e.what());
        } catch (...) {
            Ferrow::Trace::error("WebRTCConsumer: pc->close threw non-std exception");
        }
    }
    remoteTrack.reset();
    pc.reset();
    d->setState(State::Closed);
}

bool WebRTCConsumer::isActive() const
{
    return d->active;
}

QByteArray WebRTCConsumer::nodeId() const
{
    return d->config.nodeId;
}

WebRTCConsumer::State WebRTCConsumer::state() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->state;
}

std::string WebRTCConsumer::consumerId() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->consumerId;
}

void WebRTCConsumer::setOnStateChanged(std::function<void(State)> callback)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->onStateChanged = std::move(callback);
}

void WebRTCConsumer::setOnFrame(FrameCallback callback)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->onFrame = std::move(callback);
}

void WebRTCConsumer::testInjectEncodedFrame(const uint8_t* data, uint64_t size, uint32_t rtpTimestamp)
{
    if (d->stopped)
        return;
    FrameCallback callback;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        callback = d->onFrame;
    }
    if (callback)
        callback(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), rtpTimestamp);
}

void WebRTCConsumer::requestRouterRtpCapabilities(
    const std::shared_ptr<MediaSoupRpcClientInterface>& rpc, const std::string& canvasId, const std::string& peerId,
    std::function<void(const std::string& capabilitiesJson, const std::string& error)> callback)
{
    if (!rpc) {
        callback(std::string(), "requestRouterRtpCapabilities: rpc is null");
        return;
    }
    rpc->request("join-room", boost::json::object{{"canvasId", canvasId}, {"peerId", peerId}, {"role", "consumer"}},
                 [callback = std::move(callback)](const boost::json::value& result, const std::string& error) {
                     if (!error.empty()) {
                         callback(std::string(), "join-room failed: " + error);
                         return;
                     }
                     if (const auto* capabilities = Json::getField(result, "routerRtpCapabilities")) {
                         callback(boost::json::serialize(*capabilities), std::string());
                         return;
                     }
                     callback(std::string(), "join-room reply had no routerRtpCapabilities");
                 });
}

} // namespace Korrin
