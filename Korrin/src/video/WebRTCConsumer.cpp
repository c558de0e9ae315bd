/*
 * Negotiates a receiving WebRTC session as a chain of RPC replies and passes the depacketized
 * H.264 frames to a callback. The reply to create-transport leads to consume, whose reply supplies
 * the parameters for a locally built offer; the peer connection answers it, and consumer-resume
 * ends the chain. A missing field or a failed conversion ends it early through fail(). The public
 * class forwards to Impl, whose base holds the mutex, the stopped flag, the track and the
 * connection that the steps, peer callbacks and getters share.
 */
#include "video/WebRTCConsumer.h"

#include "video/MediaSoupRpcClientInterface.h"
#include "video/PayloadTypeFilter_p.h"
#include "video/SdpTranslator.h"
#include "video/WebRTCSession_p.h"
#include "video/WebRTCTransportJson_p.h"
#include "video/rtc/H264RtpDepacketizer.h"
#include "video/rtc/PeerConnection.h"
#include "video/rtc/RtcpReceivingSession.h"

#include "ferrow/Trace.h"
#include "locking/ScopedLock.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <stdexcept>

namespace Korrin {

namespace {

using Json = WebRTCTransportJson;

// Serializing a string would put quotes round it, so strings are copied as they are: "42e01f"
// stays 42e01f, while the number 1 becomes the text 1.
std::string textOrJson(const boost::json::value& value)
{
    if (value.is_string())
        return std::string(value.get_string().data(), value.get_string().size());
    return boost::json::serialize(value);
}

// Converts the service's JSON into the translator's structure. The caller must have checked that
// codecs is an array. The other lists may be missing or of another type and are then left empty; a
// missing number is read as 0.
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
            // The retransmission SSRC is set only when an rtx object is present: {"ssrc": 1111,
            // "rtx": {"ssrc": 2222}} gives 1111 and 2222, and without rtx the second one stays
            // unset.
            if (const auto* rtx = Json::getField(entry, "rtx"); rtx && rtx->is_object())
                encoding.rtxSsrc = uint32_t(Json::getInteger(*rtx, "ssrc").value_or(0));
            parameters.encodings.push_back(encoding);
        }
    }
    // Stays true unless the reply holds a boolean that says otherwise; a missing rtcp object or a
    // value of another type changes nothing.
    parameters.reducedSize = true;
    if (const auto* rtcp = Json::getField(rtp, "rtcp")) {
        parameters.cname = Json::getString(*rtcp, "cname");
        if (const auto* reduced = Json::getField(*rtcp, "reducedSize"); reduced && reduced->is_bool())
            parameters.reducedSize = reduced->get_bool();
    }
    return parameters;
}

} // namespace

class WebRTCConsumer::Impl : public WebRTCSession<WebRTCConsumer, WebRTCConsumer::State>
{
public:
    Impl(Config config, std::shared_ptr<MediaSoupRpcClientInterface> rpc)
        : WebRTCSession("WebRTCConsumer", std::move(rpc))
        , config(std::move(config))
    {
    }

    void stepCreateTransport(const std::shared_ptr<WebRTCConsumer>& self);
    void stepConsume(const std::shared_ptr<WebRTCConsumer>& self, const boost::json::value& reply);
    void stepSetupPeerConnection(const std::shared_ptr<WebRTCConsumer>& self, const boost::json::value& reply);
    void stepResumeConsumer(const std::shared_ptr<WebRTCConsumer>& self);
    void bindTrack(const std::shared_ptr<WebRTCConsumer>& self, const std::shared_ptr<Rtc::Track>& remoteTrack);
    void deliver(const QByteArray& frame, uint32_t timestamp);

    const Config config;
    FrameCallback onFrame;
    std::string consumerId;
    // Atomic because it is written while the consume reply is handled and read, without the mutex,
    // when a track arrives. It is 0 until an H.264 codec has been found.
    std::atomic<uint32_t> filterPayloadType{0};
};

void WebRTCConsumer::Impl::stepCreateTransport(const std::shared_ptr<WebRTCConsumer>& self)
{
    // The captured this is owned by the consumer handed to the lambda, so Impl is alive while the
    // next step runs. The later requests follow the same pattern.
    request(self, "create-transport", {{"direction", "recv"}}, "create-transport failed: ",
            [this](const auto& consumer, const boost::json::value& reply) { stepConsume(consumer, reply); });
}

void WebRTCConsumer::Impl::stepConsume(const std::shared_ptr<WebRTCConsumer>& self, const boost::json::value& reply)
{
    const std::string id = storeTransport(reply);
    if (id.empty()) {
        fail("create-transport: missing transportId");
        return;
    }
    // The capabilities are plain text in Config and are parsed only now, so malformed or empty
    // text fails the session here and not in the constructor.
    boost::system::error_code error;
    boost::json::value capabilities = boost::json::parse(config.routerRtpCapabilitiesJson, error);
    if (error) {
        fail("failed to parse routerRtpCapabilitiesJson: " + error.message());
        return;
    }
    request(self, "consume",
            {{"transportId", id}, {"producerId", config.producerId}, {"rtpCapabilities", std::move(capabilities)}},
            "consume failed: ", [this](const auto& consumer, const boost::json::value& result) {
                stepSetupPeerConnection(consumer, result);
            });
}

void WebRTCConsumer::Impl::stepSetupPeerConnection(const std::shared_ptr<WebRTCConsumer>& self,
                                                   const boost::json::value& reply)
{
    const std::string id = Json::getString(reply, "consumerId");
    if (id.empty()) {
        fail("consume: missing consumerId");
        return;
    }
    const boost::json::value* rtpJson = Json::getField(reply, "rtpParameters");
    if (!rtpJson) {
        fail("consume: missing rtpParameters");
        return;
    }
    if (!rtpJson->is_object()) {
        fail("consume: rtpParameters is not an object");
        return;
    }
    // readRtpParameters relies on this check, as it reads codecs as an array without testing it.
    const boost::json::value* codecs = Json::getField(*rtpJson, "codecs");
    if (!codecs || !codecs->is_array() || codecs->get_array().empty()) {
        fail("consume: rtpParameters.codecs missing or empty");
        return;
    }
    const SdpTranslator::RtpParameters rtp = readRtpParameters(*rtpJson);
    // The first H.264 entry decides the payload type given to the track's filter: with 101 for
    // video/H264 followed by 102 for video/rtx, the value is 101.
    for (const SdpTranslator::Codec& codec : rtp.codecs) {
        if (codec.mimeType == "video/H264") {
            filterPayloadType = uint32_t(codec.payloadType);
            break;
        }
    }
    {
        Locking::ScopedLock lock(mutex);
        consumerId = id;
    }
    const RemoteTransport remote = remoteTransport();
    // The reply holds parameters and no session description, so the offer is assembled here from
    // them and from the remote transport's DTLS and ICE values.
    const auto offer = SdpTranslator::offerForConsumer(rtp, remote.dtls, remote.ice, remote.candidates);
    if (!offer.ok()) {
        fail("offerForConsumer failed: " + offer.error());
        return;
    }

    Rtc::PeerConnection::Configuration configuration;
    configuration.iceServers = config.iceServers;
    configuration.bindAddress = config.bindAddress;
    auto pc = std::make_shared<Rtc::PeerConnection>(configuration);
    watch(*pc, self, [this](const auto& consumer, const boost::json::value&) { stepResumeConsumer(consumer); });
    // Weak, because the consumer owns the connection that stores this callback; a strong pointer
    // would form a cycle and keep both alive.
    std::weak_ptr<WebRTCConsumer> weak = self;
    pc->onTrack([weak](std::shared_ptr<Rtc::Track> remoteTrack) {
        if (const auto consumer = weak.lock(); consumer && !consumer->d->stopped)
            consumer->d->bindTrack(consumer, remoteTrack);
    });
    {
        // The flag is tested under the lock that stores the connection, since a stop may have come
        // while it was being built.
        Locking::ScopedLock lock(mutex);
        if (stopped)
            return;
        peerConnection = pc;
    }
    // Comes last: the callbacks must be registered before the offer is applied, or a track it
    // announces could be missed.
    applyRemoteDescription(*pc, offer.value(), Rtc::PeerConnection::DescriptionType::Offer);
}

void WebRTCConsumer::Impl::stepResumeConsumer(const std::shared_ptr<WebRTCConsumer>& self)
{
    std::string id;
    {
        Locking::ScopedLock lock(mutex);
        id = consumerId;
    }
    if (id.empty()) {
        fail("consumer-resume: consumerId empty");
        return;
    }
    // Nothing has to follow a successful resume, so the continuation is empty; frames then come in
    // through the track.
    request(self, "consumer-resume", {{"consumerId", id}}, "consumer-resume failed: ",
            [](const auto&, const boost::json::value&) {});
}

void WebRTCConsumer::Impl::bindTrack(const std::shared_ptr<WebRTCConsumer>& self,
                                     const std::shared_ptr<Rtc::Track>& remoteTrack)
{
    {
        Locking::ScopedLock lock(mutex);
        if (stopped)
            return;
        track = remoteTrack;
    }
    auto depacketizer = std::make_shared<Rtc::H264RtpDepacketizer>();
    // The filter gets the value as it is now, so it has to be known before a track arrives.
    // stepSetupPeerConnection therefore sets it before applying the offer.
    depacketizer->addToChain(std::make_shared<PayloadTypeFilter>(filterPayloadType.load()));
    depacketizer->addToChain(std::make_shared<Rtc::RtcpReceivingSession>());
    remoteTrack->setMediaHandler(depacketizer);
    std::weak_ptr<WebRTCConsumer> weak = self;
    // The bytes are copied into a QByteArray because the vector ends with this call, while the
    // application may keep the frame.
    remoteTrack->onFrame([weak](std::vector<uint8_t> frame, Rtc::FrameInfo info) {
        if (const auto consumer = weak.lock())
            consumer->d->deliver(QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size())),
                                 info.timestamp);
    });
    Ferrow::Trace::info("WebRTCConsumer: remote track received for node %s", config.nodeId.constData());
}

// Common last stage for received and injected frames. The callback is copied under the lock and
// called without it, so it may use this consumer's setters and getters, which take the same mutex.
// A callback replaced in the meantime can still get this one frame.
void WebRTCConsumer::Impl::deliver(const QByteArray& frame, uint32_t timestamp)
{
    if (stopped)
        return;
    FrameCallback callback;
    {
        Locking::ScopedLock lock(mutex);
        callback = onFrame;
    }
    if (callback)
        callback(frame, timestamp);
}

WebRTCConsumer::WebRTCConsumer(Config config, std::shared_ptr<MediaSoupRpcClientInterface> rpc)
{
    // Tested before Impl exists. If this throws, the destructor does not run, so the destructor
    // can use d without a null test.
    if (!rpc)
        throw std::invalid_argument("WebRTCConsumer: the RPC client is null");
    d = std::make_unique<Impl>(std::move(config), std::move(rpc));
}

WebRTCConsumer::~WebRTCConsumer()
{
    d->stopQuietly();
}

void WebRTCConsumer::start()
{
    d->start(*this, [](const std::shared_ptr<WebRTCConsumer>& self) { self->d->stepCreateTransport(self); });
}

void WebRTCConsumer::stop()
{
    d->stop();
}

bool WebRTCConsumer::isActive() const
{
    return d->active;
}

QByteArray WebRTCConsumer::nodeId() const
{
    // Needs no lock, because config is const from construction on.
    return d->config.nodeId;
}

WebRTCConsumer::State WebRTCConsumer::state() const
{
    return d->currentState();
}

std::string WebRTCConsumer::consumerId() const
{
    Locking::ScopedLock lock(d->mutex);
    return d->consumerId;
}

void WebRTCConsumer::setOnStateChanged(std::function<void(State)> callback)
{
    Locking::ScopedLock lock(d->mutex);
    d->onStateChanged = std::move(callback);
}

void WebRTCConsumer::setOnFrame(FrameCallback callback)
{
    Locking::ScopedLock lock(d->mutex);
    d->onFrame = std::move(callback);
}

// Enters behind the payload filter and the depacketizer, so no connection is needed; a stopped
// consumer or an unset callback still drops the bytes.
void WebRTCConsumer::testInjectEncodedFrame(const uint8_t* data, uint64_t size, uint32_t rtpTimestamp)
{
    d->deliver(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), rtpTimestamp);
}

// Static because its result fills Config::routerRtpCapabilitiesJson, which is needed before a
// consumer is built. The callback gets either the JSON text or a non-empty error, never both; with
// a null client it is called before this function returns.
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
