/*
 * Keeps one state entry per node and moves it between INACTIVE, STREAMING and RECEIVING as the
 * application and the server act. For a local stream, a frame request makes the creator produce an
 * image, the node's serial executor encodes it, and a task on the main thread executor sends the
 * packet. For a remote stream, a packet is decoded on that same serial executor and fed to the
 * receiver. Messages carry the wire id held when they are made, so it has to be set before streams
 * start. Subscribing needs an existing entry, which a start notice creates.
 */
#include "video/ClientDocumentConnectionVideoStreams.h"

#include "video/FFmpegLibrary.h"
#include "video/KorrinSignalingTransport_p.h"
#include "video/VideoDecoder.h"
#include "video/VideoStreamCreator.h"
#include "video/VideoStreamException.h"
#include "video/VideoStreamHandler.h"
#include "video/VideoStreamReceiver.h"
#include "video/WebRTCSignalingClient.h"

#include "ferrow/BinaryData.h"
#include "ferrow/Trace.h"
#include "ferrow/VideoImage.h"
#include "futures/SerialExecutor.h"
#include "varnet/DeleteLater.h"

#include <QLibrary>

extern "C" {
#include <libavdevice/avdevice.h>
}

#include <stdexcept>
#include <string>

namespace Korrin {

namespace {
constexpr const char* kModule = "KorrinVideo";

void debug(const char* text)
{
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "%s", text);
}

// libavdevice pulls in some eighty libraries (display, audio and camera stacks); it is loaded when the
// first video streams are made, so that processes which never make any do not load them at start.
void registerCaptureDevices()
{
    // The initialiser runs once; if it throws, the static stays unset and the next call tries
    // again. The pointer remains valid after the local QLibrary is gone, because its destructor
    // does not unload the library.
    static const auto registerAll = [] {
        QLibrary library(QStringLiteral("avdevice"), LIBAVDEVICE_VERSION_MAJOR);
        // decltype takes just the signature from the header, so no link-time reference to
        // libavdevice arises. resolve() loads the library itself when needed.
        auto* function = reinterpret_cast<decltype(&avdevice_register_all)>(library.resolve("avdevice_register_all"));
        if (!function)
            throw std::runtime_error("Cannot load libavdevice: " + library.errorString().toStdString());
        return function;
    }();
    registerAll();
}
} // namespace

// One node's stream. Encoder and decoder are used only by tasks of the node's serial executor, so
// never by two threads at once; those tasks hold the state weakly.
struct ClientDocumentConnectionVideoStreams::StreamingState
{
    State state = INACTIVE;
    // Name from the server's start notice, handed to the receiver on subscription. A local stream
    // is announced with its creator's own name instead.
    QByteArray displayName;
    // Made for the first image and replaced whenever the image size changes.
    std::shared_ptr<VideoEncoder> encoder;
    std::shared_ptr<VideoDecoder> decoder;
    // The local frame source while STREAMING, a VideoStreamReceiver while RECEIVING. The packet
    // and exception handlers recognise a receiver by dynamic cast.
    std::shared_ptr<VideoStreamCreator> creator;
    // Queues this node's encode and decode tasks one behind the other on the video executor; each
    // node has its own queue, so frames of different nodes do not wait for one another here.
    std::shared_ptr<Futures::SerialExecutor> serial;
};

// Throws if libavdevice or one of the libraries behind FFmpegLibrary cannot be loaded, so no
// object exists without them.
ClientDocumentConnectionVideoStreams::ClientDocumentConnectionVideoStreams(
    std::shared_ptr<VideoStreamHandler> handler, std::shared_ptr<Futures::Executor> mainThreadExecutor,
    std::shared_ptr<Futures::Executor> videoExecutor)
    : m_handler(std::move(handler))
    , m_videoExecutor(std::move(videoExecutor))
    , m_mainThreadExecutor(std::move(mainThreadExecutor))
{
    eventAddOut("stream-started");
    eventAddOut("stream-stopped");
    eventAddOut("webrtc-producer-available");
    eventAddOut("webrtc-producer-closed");
    registerCaptureDevices();
    FFmpegLibrary::instance().avformat_network_init();
}

// Dropping m_streams expires the weak references of tasks still queued; those that have not locked
// their state yet then skip the frame.
ClientDocumentConnectionVideoStreams::~ClientDocumentConnectionVideoStreams() = default;

// The returned pointer shares ownership, so a caller can go on using the state even if the map
// entry is erased meanwhile.
std::shared_ptr<ClientDocumentConnectionVideoStreams::StreamingState>
ClientDocumentConnectionVideoStreams::findState(const QByteArray& nodeId) const
{
    const auto it = m_streams.find(nodeId);
    return it == m_streams.end() ? nullptr : it->second;
}

std::shared_ptr<ClientDocumentConnectionVideoStreams::StreamingState>
ClientDocumentConnectionVideoStreams::findOrCreateState(const QByteArray& nodeId)
{
    // operator[] inserts an empty pointer for an unknown node, which the check below fills. A new
    // entry starts INACTIVE, without a creator or codecs.
    auto& state = m_streams[nodeId];
    if (!state) {
        state = std::make_shared<StreamingState>();
        state->serial = std::make_shared<Futures::SerialExecutor>(Futures::getKeepAliveToken(m_videoExecutor.get()));
    }
    return state;
}

// Gives 0, 1 or 2 for a node with an entry and -1 for one without, so a known but idle node can be
// told from one never seen.
int ClientDocumentConnectionVideoStreams::nodeState(const QByteArray& nodeId) const
{
    const auto state = findState(nodeId);
    return state ? int(state->state) : -1;
}

// Writes the strings in the order given, without names or a count, so a listener has to read them
// in that same order.
void ClientDocumentConnectionVideoStreams::raise(const QByteArray& event, const std::vector<QByteArray>& strings)
{
    Ferrow::BinaryData data;
    for (const auto& text : strings)
        data.writeString(text);
    eventSend(event, data);
}

// Tells the other side only. Callers that also want the local creator to end call
// stopWithException themselves.
void ClientDocumentConnectionVideoStreams::sendException(const QByteArray& nodeId, const VideoStreamException& exception)
{
    if (m_handler)
        m_handler->sendVideoStreamException(m_documentWireId, nodeId, exception);
}

void ClientDocumentConnectionVideoStreams::sendVideoStreamStart(const QByteArray& nodeId, const QByteArray& displayName)
{
    if (!m_handler)
        return;
    m_handler->sendVideoStreamStart(m_documentWireId, nodeId, displayName);
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug,
                            "Sent video stream start message for the node %s document wireId %u", nodeId.constData(),
                            m_documentWireId);
}

void ClientDocumentConnectionVideoStreams::sendVideoStreamStop(const QByteArray& nodeId)
{
    if (!m_handler)
        return;
    m_handler->sendVideoStreamStop(m_documentWireId, nodeId);
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug,
                            "Send video stream stop message for the node %s document wireId %u", nodeId.constData(),
                            m_documentWireId);
}

// Starts streaming a local source for the node. A node that is already STREAMING or RECEIVING is
// refused and keeps its creator, while an INACTIVE entry, such as one left by a remote start
// notice, is reused.
void ClientDocumentConnectionVideoStreams::setVideoStreamCreator(const QByteArray& nodeId,
                                                                 std::shared_ptr<VideoStreamCreator> creator)
{
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug,
                            "ClientDocumentConnectionVideoStreams # setVideoStreamCreator called for node %s document %u",
                            nodeId.constData(), m_documentWireId);
    if (!creator) {
        Ferrow::Trace::error("ClientDocumentConnectionVideoStreams::setVideoStreamCreator # No creator for the node %s",
                             nodeId.constData());
        return;
    }
    const auto state = findOrCreateState(nodeId);
    if (state->state != INACTIVE) {
        Ferrow::Trace::error("Setting stream creator for the active node %s document %u", nodeId.constData(),
                             m_documentWireId);
        return;
    }
    // Creator and state are in place before the server hears of the stream, so a frame request
    // that answers the announcement passes the checks in processVideoStreamRequestFrame.
    state->creator = creator;
    state->state = STREAMING;
    creator->start();
    sendVideoStreamStart(nodeId, creator->displayName());
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "Node %s document %u state is set to STREAMING",
                            nodeId.constData(), m_documentWireId);
}

// Ends a local stream: stops the source, tells the server, then forgets the node. A receiving node
// is rejected here; it is ended with unsubscribeFromVideoStream.
void ClientDocumentConnectionVideoStreams::removeVideoStreamCreator(const QByteArray& nodeId)
{
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug,
                            "ClientDocumentConnectionVideoStreams # removeVideoStreamCreator called for node %s of "
                            "document %u ",
                            nodeId.constData(), m_documentWireId);
    const auto state = findState(nodeId);
    if (!state) {
        Ferrow::Trace::error("Trying to remove video creator for the UNREGISTERED node %s", nodeId.constData());
        return;
    }
    if (state->state != STREAMING) {
        Ferrow::Trace::error("Trying to remove video stream creator for the node %s document %u that is not STREAMING",
                             nodeId.constData(), m_documentWireId);
        return;
    }
    if (state->creator)
        state->creator->stop();
    else
        Ferrow::Trace::error("Can't lock stream creator for the node %s document %u", nodeId.constData(),
                             m_documentWireId);
    sendVideoStreamStop(nodeId);
    // The entry is erased rather than set to INACTIVE, because remoteVideoStreamsList would
    // otherwise list the node as a remote one. Encode tasks still queued find their weak state
    // expired, and a later creator begins with a fresh entry and encoder.
    m_streams.erase(nodeId);
}

// Succeeds just for an INACTIVE node that has an entry and no creator. An unknown node is not
// added, since there is no announced stream to watch.
std::shared_ptr<VideoStreamCreator> ClientDocumentConnectionVideoStreams::subscribeForVideoStream(const QByteArray& nodeId)
{
    const auto state = findState(nodeId);
    if (!state) {
        Ferrow::Trace::error("Requested to subscribe video stream for the UNREGISTERED node %s", nodeId.constData());
        return nullptr;
    }
    if (state->state != INACTIVE) {
        Ferrow::Trace::error("The node %s should be INACTIVE to subscribe it for the stream", nodeId.constData());
        return nullptr;
    }
    if (state->creator) {
        Ferrow::Trace::error("The node %s already have the stream creator", nodeId.constData());
        return nullptr;
    }
    state->state = RECEIVING;
    auto receiver = std::make_shared<VideoStreamReceiver>(m_handler, m_documentWireId, nodeId, state->displayName);
    if (!receiver->start()) {
        Ferrow::Trace::error("Can't start stream receiver for the node %s", nodeId.constData());
        return nullptr;
    }
    // The application and the state share this receiver: processVideoStreamPacket reaches it
    // through the creator field and feeds it the decoded images.
    state->creator = receiver;
    return receiver;
}

// Leaves the entry in the map as INACTIVE, so the node stays listed as remote and can be
// subscribed again without another start notice.
void ClientDocumentConnectionVideoStreams::unsubscribeFromVideoStream(const QByteArray& nodeId)
{
    const auto state = findState(nodeId);
    if (!state) {
        Ferrow::Trace::error("Requested to unsubscribe video stream from the UNREGISTERED node %s", nodeId.constData());
        return;
    }
    if (state->state != RECEIVING) {
        Ferrow::Trace::error("The node %s should be RECEIVING to unsubscribe it from the stream", nodeId.constData());
        return;
    }
    state->state = INACTIVE;
    if (state->creator) {
        state->creator->stop();
        state->creator.reset();
    } else {
        Ferrow::Trace::error("The node %s has no stream creator", nodeId.constData());
    }
}

// With A STREAMING, B RECEIVING and C INACTIVE the result is B, C. A remote node stays listed
// after its stream has stopped, because the stop keeps its entry.
std::vector<QByteArray> ClientDocumentConnectionVideoStreams::remoteVideoStreamsList() const
{
    std::vector<QByteArray> nodes;
    for (const auto& [nodeId, state] : m_streams) {
        if (state->state != STREAMING)
            nodes.push_back(nodeId);
    }
    return nodes;
}

// An empty array means no producer is known. Producers are kept apart from m_streams, so a node
// may have one without having a stream entry.
QByteArray ClientDocumentConnectionVideoStreams::webrtcProducerForNode(const QByteArray& nodeId) const
{
    const auto it = m_producersByNode.find(nodeId);
    return it == m_producersByNode.end() ? QByteArray() : it->second;
}

void ClientDocumentConnectionVideoStreams::enableWebRTC()
{
    auto transport = std::make_shared<KorrinSignalingTransport>(m_handler);
    m_signalingClient = std::make_shared<WebRTCSignalingClient>(std::move(transport), m_documentWireId);
    m_webrtcAvailable = true;
}

void ClientDocumentConnectionVideoStreams::sendWebRTCSignaling(const QByteArray& payload)
{
    if (m_handler)
        m_handler->sendWebRTCSignaling(m_documentWireId, payload);
}

// Records an announced stream without watching it: a new entry stays INACTIVE until the
// application subscribes. A repeated notice replaces the display name and raises the event again.
void ClientDocumentConnectionVideoStreams::processVideoStreamStart(const QByteArray& nodeId,
                                                                   const QByteArray& displayName)
{
    const auto state = findOrCreateState(nodeId);
    // This client already streams the node, so the notice means a second streamer. The server and
    // the local creator both get the fatal exception, and no "stream-started" is raised.
    if (state->state == STREAMING) {
        Ferrow::Trace::error("Someone else have started streaming for the same node %s Should not be possible, report "
                             "an error and stop",
                             nodeId.constData());
        // The last argument is the number of the frame request concerned; 0 is passed here because
        // no request led to this.
        const VideoStreamException exception(VideoStreamException::FATAL,
                                             QStringLiteral("Discovered more than one streamer for the same node"), 0);
        sendException(nodeId, exception);
        if (state->creator)
            state->creator->stopWithException(exception);
        return;
    }
    state->displayName = displayName;
    raise("stream-started", {nodeId});
}

void ClientDocumentConnectionVideoStreams::processVideoStreamStop(const QByteArray& nodeId)
{
    const auto state = findState(nodeId);
    if (!state) {
        Ferrow::Trace::error("Server sent video stream stop notification for the UNREGISTERED node %s",
                             nodeId.constData());
        return;
    }
    switch (state->state) {
    // The server ended a stream that this client produces. That is reported as an exception, and
    // the return skips "stream-stopped", which is raised for remote streams.
    case STREAMING: {
        const VideoStreamException exception(VideoStreamException::FATAL,
                                             QStringLiteral("The stream was terminated by the server"), 0);
        sendException(nodeId, exception);
        if (state->creator)
            state->creator->stopWithException(exception);
        return;
    }
    // The receiver is stopped and released before the event is raised, so a listener already finds
    // the node INACTIVE and able to be subscribed again.
    case RECEIVING:
        if (state->creator)
            state->creator->stop();
        state->creator.reset();
        state->state = INACTIVE;
        break;
    // Nobody was watching, but the event below still goes out, so the application also learns that
    // an unwatched stream has ended.
    case INACTIVE:
        break;
    }
    raise("stream-stopped", {nodeId});
}

// Answers one frame request asynchronously. For a known node, a failed check is answered with a
// FATAL exception carrying the request number, so the requester can match it; an unknown node is
// merely traced. The tasks capture copies and weak references instead of this, so they may outlive
// the object.
void ClientDocumentConnectionVideoStreams::processVideoStreamRequestFrame(const QByteArray& nodeId,
                                                                          uint32_t requestNumber)
{
    const auto state = findState(nodeId);
    if (!state) {
        Ferrow::Trace::error("Received a frame request for the UNREGISTERED node %s", nodeId.constData());
        return;
    }
    if (state->state != STREAMING) {
        Ferrow::Trace::error("Requested frame from the node %s which is not STREAMING", nodeId.constData());
        sendException(nodeId, VideoStreamException(VideoStreamException::FATAL, QStringLiteral("Stream is not started"),
                                                   requestNumber));
        return;
    }
    if (!state->creator) {
        Ferrow::Trace::error("Dead stream creator for node %s", nodeId.constData());
        sendException(nodeId,
                      VideoStreamException(VideoStreamException::FATAL, QStringLiteral("Dead stream creator"), requestNumber));
        return;
    }
    std::weak_ptr<StreamingState> weakState = state;
    std::weak_ptr<VideoStreamHandler> weakHandler = m_handler;
    // Held weakly: a frame that completes after the connection's manager went is dropped, and the
    // task queued on the main thread owns no executor, so an undrained queue keeps nothing alive.
    std::weak_ptr<Futures::Executor> weakMain = m_mainThreadExecutor;
    const uint32_t wireId = m_documentWireId;
    const VideoEncoder::Params params = m_encoderParams;
    // The chain keeps the node's serial executor and the video executor under it alive until it ran.
    auto serial = state->serial;
    auto videoExecutor = m_videoExecutor;
    // via() moves the continuations to the node's serial executor, wherever the image was
    // produced. If production fails, thenValue is skipped and the error goes straight to thenTry;
    // exceptions thrown inside thenValue arrive there as well, so a single place reports every
    // failure.
    state->creator->produceFrame()
        .via(serial.get())
        .thenValue([weakState, nodeId, params, serial, videoExecutor](std::shared_ptr<Ferrow::VideoImage> image) {
            if (!image) {
                debug("No frame was produced");
                throw std::runtime_error("Failed to produce frame");
            }
            const auto state = weakState.lock();
            if (!state) {
                Ferrow::Trace::error("Dead streaming state for the node %s. Skip frame.", nodeId.constData());
                throw std::runtime_error("Failed to produce frame");
            }
            // An encoder is tied to one frame size. After 1280x720 images, a first 1920x1080 image
            // replaces it, and the following images of that size reuse the new one.
            if (!state->encoder || state->encoder->width() != image->width()
                || state->encoder->height() != image->height()) {
                Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug,
                                        "Allocating new VideoEncoder, frame width %u heihgt %u", unsigned(image->width()),
                                        unsigned(image->height()));
                state->encoder = std::make_shared<VideoEncoder>(image->width(), image->height(), params);
            }
            return state->encoder->encodeYUV420p(image);
        })
        .thenTry([weakMain, weakHandler, wireId, nodeId, requestNumber](Futures::Try<QByteArray> result) {
            std::shared_ptr<Futures::Executor> main = weakMain.lock();
            if (!main)
                return;
            // Sending is left to the main thread executor because the handler belongs to the
            // connection's thread, while this continuation runs on the video executor. The handler
            // is locked only in that task, as the connection may have gone by then.
            main->add([weakHandler, wireId, nodeId, requestNumber, result = std::move(result)] {
                const auto handler = weakHandler.lock();
                if (!handler)
                    return;
                std::string failure;
                if (result.hasValue()) {
                    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "Frame produced, encoded frame size %u",
                                            unsigned(result.value().size()));
                    try {
                        handler->sendVideoStreamPacket(wireId, nodeId, result.value(), requestNumber);
                        // Success ends here. A throwing send falls through with its message and is
                        // reported below like a failed encode.
                        return;
                    } catch (const std::exception& e) {
                        failure = e.what();
                    }
                } else {
                    failure = result.exception().what();
                }
                // One lost frame is just a WARNING: the node stays STREAMING and the next request
                // is tried normally.
                handler->sendVideoStreamException(
                    wireId, nodeId,
                    VideoStreamException(VideoStreamException::WARNING, QString::fromStdString(failure), requestNumber));
            });
            // The manager may let go of its executor meanwhile; the last reference ends on the main thread.
            Varnet::deleteLaterInMainThread(main);
        });
}

// Decodes a packet for a subscribed node off the calling thread. Packets of one node are decoded
// in the order they arrive, since they all pass through its serial executor.
void ClientDocumentConnectionVideoStreams::processVideoStreamPacket(const QByteArray& nodeId, const QByteArray& packet,
                                                                    uint32_t requestNumber)
{
    const auto state = findState(nodeId);
    if (!state) {
        Ferrow::Trace::error("Received a video stream packet for the UNREGISTERED node %s", nodeId.constData());
        return;
    }
    // A packet may still be on its way when the application unsubscribes, so this mismatch is a
    // WARNING, whereas RECEIVING without a receiver is FATAL.
    if (state->state != RECEIVING) {
        sendException(nodeId, VideoStreamException(VideoStreamException::WARNING,
                                                    QStringLiteral("Received a frame for the stream we didn't subscribe"),
                                                    requestNumber));
        return;
    }
    const auto receiver = std::dynamic_pointer_cast<VideoStreamReceiver>(state->creator);
    if (!receiver) {
        sendException(nodeId,
                      VideoStreamException(VideoStreamException::FATAL, QStringLiteral("Dead stream creator"), requestNumber));
        return;
    }
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "Got frame for the node %s size %u", nodeId.constData(),
                            unsigned(packet.size()));
    std::weak_ptr<StreamingState> weakState = state;
    // The receiver is held strongly, so it exists until the frame is fed, but the state weakly, so
    // a queued packet does not keep a discarded node alive. The executors are captured to last
    // until the task has run.
    state->serial->add([receiver, weakState, nodeId, packet, serial = state->serial, videoExecutor = m_videoExecutor] {
        const auto state = weakState.lock();
        if (!state) {
            Ferrow::Trace::error("Dead streaming state. Skip frame.");
            return;
        }
        // Created inside the task, so the decoder is touched by the serial executor alone and a
        // node that never gets a packet has none.
        if (!state->decoder)
            state->decoder = std::make_shared<VideoDecoder>();
        if (const auto image = state->decoder->decodeYUV420p(packet))
            receiver->feedFrame(image);
        else
            Ferrow::Trace::error("Failed to decode frame for the node %s", nodeId.constData());
    });
}

// A FATAL exception stops and releases the creator, whether source or receiver, and returns the
// node to INACTIVE while keeping its entry. A milder one is passed to a receiver and changes no
// state; for a local source it is just traced.
void ClientDocumentConnectionVideoStreams::processVideoStreamException(const QByteArray& nodeId,
                                                                       const VideoStreamException& exception)
{
    Ferrow::Trace::info("Received an exception for the node %s expection message: %s", nodeId.constData(),
                        exception.message().toUtf8().constData());
    const auto state = findState(nodeId);
    if (!state) {
        Ferrow::Trace::error("Received a video stream exception for the UNREGISTERED node %s", nodeId.constData());
        return;
    }
    if (state->creator) {
        if (exception.severity() == VideoStreamException::FATAL) {
            state->creator->stopWithException(exception);
            state->creator.reset();
        } else if (const auto receiver = std::dynamic_pointer_cast<VideoStreamReceiver>(state->creator)) {
            receiver->handleException(exception);
        }
    }
    if (exception.severity() == VideoStreamException::FATAL)
        state->state = INACTIVE;
}

void ClientDocumentConnectionVideoStreams::processWebRTCSignaling(const QByteArray&)
{
}

void ClientDocumentConnectionVideoStreams::processWebRTCSignalingResponse(const QByteArray& payload)
{
    if (m_signalingClient) {
        m_signalingClient->receiveSignalingResponse(payload);
        return;
    }
    Ferrow::Trace::info("ClientDocumentConnectionVideoStreams::processWebRTCSignalingResponse # No signalling client "
                        "for document %u; dropped %d bytes",
                        m_documentWireId, int(payload.size()));
}

void ClientDocumentConnectionVideoStreams::processWebRTCProducerAvailable(const QByteArray& nodeId,
                                                                          const QByteArray& peerId,
                                                                          const QByteArray& producerId,
                                                                          const QByteArray& kind)
{
    // A newer producer for the same node replaces the earlier id. The map is updated before the
    // event, so a listener that calls webrtcProducerForNode gets the new id.
    m_producersByNode[nodeId] = producerId;
    Ferrow::Trace::info("WebRTC producer available: node=%s producer=%s kind=%s", nodeId.constData(),
                        producerId.constData(), kind.constData());
    // The event carries node, producer, peer, which differs from the parameter order of this
    // method.
    raise("webrtc-producer-available", {nodeId, producerId, peerId});
}

void ClientDocumentConnectionVideoStreams::processWebRTCProducerClosed(const QByteArray& nodeId, const QByteArray&,
                                                                       const QByteArray&)
{
    // Erased before the event, so a listener asking for the node's producer already gets an empty
    // array. Erasing an unknown node does nothing, and the event is raised all the same.
    m_producersByNode.erase(nodeId);
    raise("webrtc-producer-closed", {nodeId});
}

} // namespace Korrin
