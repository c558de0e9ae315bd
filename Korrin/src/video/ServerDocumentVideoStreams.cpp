/*
 * Relays the video of a document's nodes between clients, in two ways. For streams sent as
 * packets, the main thread queues the receivers' requests per node and hands the streamer's
 * packets to the node's worker, which decodes them and encodes the image for each waiting request;
 * results return to the main thread through futures. What both threads touch sits behind one mutex
 * per node, and a generation number ties queued work to its stream. For WebRTC, signalling goes
 * through a relay object, and announced producers are remembered for clients that join later.
 */
#include "video/ServerDocumentVideoStreams.h"

#include "core/SingleThreadExecutor.h"
#include "config/Settings.h"
#include "video/ServerDocumentConnectionVideoStreams.h"
#include "video/ServerDocumentVideoHost.h"
#include "video/VideoDecoder.h"
#include "video/VideoStreamException.h"

#include "ferrow/ThreadAffinity.h"
#include "ferrow/Trace.h"
#include "ferrow/VideoImage.h"
#include "futures/SharedPromise.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <deque>
#include <stdexcept>
#include <vector>

namespace Korrin {

namespace {

constexpr const char* kModule = "KorrinVideo";
using ConnectionStreams = ServerDocumentVideoStreams::ConnectionStreams;
using WeakConnection = std::weak_ptr<ServerDocumentConnectionVideoStreams>;

// Same client: both references point to one live object. Worker tasks compare clients this way and
// never lock them, so that a client's last reference is never dropped on a worker.
template <typename Other>
bool isSame(const WeakConnection& weak, const Other& other)
{
    // Ownership order alone also calls two empty pointers, or two pointers to the same dead
    // object, equal. The expiry test is what makes a vanished client match nobody.
    return !weak.owner_before(other) && !other.owner_before(weak) && !weak.expired();
}

// A client that takes frames of a node, with the encoder kept for it between frames. serveFrame
// makes the encoder when it is missing or no longer fits the image size.
struct FramesReceiver
{
    WeakConnection receiver;
    std::shared_ptr<VideoEncoder> encoder;
};

// A pull that waits for the next decoded image. The worker sets the promise; the step that
// pullFrame attached to it then sends the bytes from the executor.
struct FrameRequest
{
    std::shared_ptr<Futures::SharedPromise<QByteArray>> promise;
    WeakConnection receiver;
    // Matched by notifyReceiversOnException against the code of a streamer's exception, to pick
    // the requests that fail.
    uint32_t requestNumber = 0;
};

// The part of a node's stream that its worker's tasks share with the main thread, guarded by
// stateMutex. The worker itself stays with the main thread's map entry, so that no task ever holds
// the last reference to the thread it runs on.
struct StreamCore
{
    Locking::Mutex stateMutex;
    // Weak, so a node counts as having no streamer once that client is gone, even if no stop
    // message came.
    WeakConnection streamer LOCKING_GUARDED_BY(stateMutex);
    QByteArray displayName; // main thread only
    // Made anew for each accepted start and null after a stop, so no decoding state passes from
    // one stream to the next.
    std::shared_ptr<VideoDecoder> decoder LOCKING_GUARDED_BY(stateMutex);
    // Raised when the decoding of a packet begins and lowered when the last waiting request is
    // taken. It is read and written under stateMutex, because whether the streamer must be asked
    // depends on this flag and the request queue together.
    std::atomic<bool> frameInProgress{false};
    // Filled by serveFrame, not by pullFrame: a client appears here once a request of its own is
    // being served.
    std::vector<FramesReceiver> receivers LOCKING_GUARDED_BY(stateMutex);
    // Served from the front. pullFrame asks the streamer only for a request that finds the queue
    // empty, so code that removes some requests must see to it that the rest still get a frame.
    std::deque<FrameRequest> requests LOCKING_GUARDED_BY(stateMutex);
    // Counts stream starts and stops: work queued for an earlier stream of the node finds another
    // number and leaves the current stream alone.
    uint64_t generation LOCKING_GUARDED_BY(stateMutex) = 0;
};

// Decodes a pushed packet; then serves every waiting request with its receiver's own encoding.
void serveFrame(const std::shared_ptr<StreamCore>& core, const std::shared_ptr<Ferrow::VideoImage>& image,
                const VideoEncoder::Params& params, uint64_t generation)
{
    // A null image means that the packet could not be decoded. decodeFrame passes it on all the
    // same, so this cleanup runs in its turn behind the frames before it.
    if (!image) {
        // The requests go and the flag clears before the line is logged: a request that comes after
        // the line asks the streamer again instead of waiting behind a frame that never comes.
        std::deque<FrameRequest> dropped;
        {
            Locking::ScopedLock lock(core->stateMutex);
            if (core->generation == generation) {
                dropped.swap(core->requests);
                core->frameInProgress = false;
            }
        }
        Ferrow::Trace::error("Got nullptr instead of decoded frame. Drop all pending frame requests");
        return;
    }
    // Each turn takes one request. With requests from clients A, B and A waiting, the image is
    // encoded three times, twice with A's encoder, and the flag falls as the third is taken. A
    // skipped request that was the last one ends the loop too, since continue goes back to the
    // test of last.
    for (bool last = false; !last;) {
        FrameRequest request;
        std::shared_ptr<VideoEncoder> encoder;
        {
            Locking::ScopedLock lock(core->stateMutex);
            // Checked on each turn, since the lock is free during the encoding and the main thread
            // may stop the stream in between.
            if (core->generation != generation)
                return;
            // Reached when an earlier frame took all the requests: with two packets decoded back
            // to back, the first serveFrame empties the queue and the second ends here.
            if (core->requests.empty()) {
                core->frameInProgress = false;
                return;
            }
            request = std::move(core->requests.front());
            core->requests.pop_front();
            // The flag clears with the taking of the last waiting request, before its frame is sent:
            // a request that arrives after that asks the streamer for a new frame instead of being
            // sent this frame again (its receiver may already have it).
            last = core->requests.empty();
            if (last)
                core->frameInProgress = false;
            // The request is already off the queue, so a dead client costs no encoding and is not
            // met again.
            if (request.receiver.expired()) {
                Ferrow::Trace::info("Found frame request from the dead receiver. Skip it");
                continue;
            }
            if (!request.promise) {
                Ferrow::Trace::error("Frame request doesn't have valid frame promise to fulfill. Skip it");
                continue;
            }
            // A client is registered by its first served request, and again by the next one if its
            // entry was removed after an exception.
            auto entry = std::find_if(core->receivers.begin(), core->receivers.end(),
                                      [&](const FramesReceiver& r) { return isSame(r.receiver, request.receiver); });
            if (entry == core->receivers.end()) {
                Ferrow::Trace::info("Frame request from unregistered receiver. Register it");
                core->receivers.push_back(FramesReceiver{request.receiver, nullptr});
                entry = std::prev(core->receivers.end());
            }
            // An encoder is tied to one image size. If the stream goes from 640x360 to 1280x720,
            // each receiver's encoder is replaced when its next request is served.
            if (!entry->encoder || entry->encoder->width() != image->width()
                || entry->encoder->height() != image->height())
                entry->encoder = std::make_shared<VideoEncoder>(image->width(), image->height(), params);
            // Copied out so that the encoding runs without the lock and the main thread can go on
            // queueing requests meanwhile.
            encoder = entry->encoder;
        }
        // Receivers of one node share the worker, so one encoder is never used by two threads.
        request.promise->setValue(encoder->encodeYUV420p(image));
    }
}

// Runs on the node's worker and splits the work on a packet in two: decode now, serve in a second
// task at the end of the queue. With packets P1 and P2 queued together the order is decode P1,
// decode P2, serve P1, serve P2. The generation was read when the packet was pushed, so a packet
// that outlived its stream finds no decoder here and is dropped.
void decodeFrame(const std::shared_ptr<StreamCore>& core, SingleThreadExecutor* worker, const QByteArray& packet,
                 const VideoEncoder::Params& params, uint64_t generation)
{
    std::shared_ptr<VideoDecoder> decoder;
    {
        Locking::ScopedLock lock(core->stateMutex);
        if (core->generation == generation)
            decoder = core->decoder;
        // Raised before the decoding starts: a request that arrives meanwhile waits for this frame
        // instead of asking the streamer for another.
        if (decoder)
            core->frameInProgress = true;
    }
    if (!decoder) {
        Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug,
                                "StreamingState was reset. Probably stream was stopped while waiting for this task "
                                "scheduling");
        return;
    }
    // Done outside the lock, as the main thread needs stateMutex to accept requests while the
    // decoder works.
    const auto image = decoder->decodeYUV420p(packet);
    // A failed decode is logged and still handed to serveFrame, which lowers the flag raised
    // above. Returning here would leave the flag up, and pullFrame would not ask the streamer for
    // a new frame.
    if (!image)
        Ferrow::Trace::error("Can't decode frame pushed by the streamer");
    else
        Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "Decoded frame on the server side, width %u height %u",
                                unsigned(image->width()), unsigned(image->height()));
    // Behind every decode step already queued, so the decoder sees the packets in arrival order.
    worker->add([core, image, params, generation] { serveFrame(core, image, params, generation); });
}

} // namespace

// A node's entry in the main thread's map. Tasks hold their own reference to core, so core may
// outlive the entry.
struct ServerDocumentVideoStreams::StreamingState
{
    std::shared_ptr<StreamCore> core = std::make_shared<StreamCore>();
    // Made by the node's first accepted start and kept across stops, until unsubscribe or the
    // destructor ends it.
    std::shared_ptr<SingleThreadExecutor> worker;
};

ServerDocumentVideoStreams::ServerDocumentVideoStreams(const std::shared_ptr<ServerDocumentVideoHost>& document,
                                                       std::shared_ptr<Futures::Executor> executor)
    : m_document(document)
    , m_executor(std::move(executor))
{
    // Read once: encoders made later use the value copied here. Without a document the defaults of
    // the parameters stay in force.
    if (document)
        m_encoderParams.gopSize = document->serverSettings().videoStreamEncoderGopSize();
}

ServerDocumentVideoStreams::~ServerDocumentVideoStreams()
{
    // No relay event reaches this object once its socket is closed here.
    if (m_relay)
        m_relay->stop();
    // Each worker runs what is queued and ends here, on the main thread.
    for (auto& [nodeId, state] : m_streamingStates) {
        // The worker stops before its entry is dropped, so queued tasks can still use the plain
        // worker pointer that pushFrame gave them.
        if (state->worker)
            state->worker->stop();
    }
    // Waiting requests break here, while the executor their delivery steps are bound to still lives.
    m_streamingStates.clear();
}

// Empty once the document is gone; log lines written after that show no id.
QByteArray ServerDocumentVideoStreams::hostId() const
{
    const auto document = m_document.lock();
    return document ? document->documentId() : QByteArray();
}

// An entry in the map does not mean that the node is streaming: after a stop the entry stays with
// its worker, and only a live streamer counts.
bool ServerDocumentVideoStreams::isStreaming(const QByteArray& nodeId) const
{
    const auto it = m_streamingStates.find(nodeId);
    if (it == m_streamingStates.end())
        return false;
    Locking::ScopedLock lock(it->second->core->stateMutex);
    return !it->second->core->streamer.expired();
}

// Accepts the client as the node's only streamer; a node whose earlier streamer is gone counts as
// free. The entry is made on the first start and survives a stop, so a restart reuses it. When
// false is returned, the current stream goes on unchanged.
bool ServerDocumentVideoStreams::addVideoSource(const QByteArray& nodeId, const QByteArray& displayName,
                                                const ConnectionStreams& source)
{
    FERROW_ASSERT_MAIN_THREAD();
    Ferrow::Trace::info("ServerDocumentVideoStreams::addVideoSource Requested to add streamer for node %s of the "
                        "document %s",
                        nodeId.constData(), hostId().constData());
    auto& state = m_streamingStates[nodeId];
    if (!state)
        state = std::make_shared<StreamingState>();
    auto& core = *state->core;
    ConnectionStreams current;
    {
        Locking::ScopedLock lock(core.stateMutex);
        current = core.streamer.lock();
    }
    // A repeated start from the streamer itself is only logged, while another client is sent a
    // FATAL exception and so learns that its start was refused. The code is 0, as a start carries
    // no request number.
    if (current) {
        if (current == source) {
            Ferrow::Trace::error("Trying to add the same streamer for the second time. Node %s of the document %s",
                                 nodeId.constData(), hostId().constData());
        } else {
            Ferrow::Trace::error("Node %s of the document %s already have a streamer", nodeId.constData(),
                                 hostId().constData());
            source->videoStreamException(
                nodeId, VideoStreamException(VideoStreamException::FATAL, QStringLiteral("Node already have a streamer"), 0));
        }
        return false;
    }
    // Missing only on the node's first start. After a stop the same thread goes on to serve the
    // next stream.
    if (!state->worker) {
        state->worker = std::make_shared<SingleThreadExecutor>(QStringLiteral("%1 video worker thread")
                                                                   .arg(QString::fromUtf8(nodeId)));
        // Queued before start(), so it is the worker's first task: the thread lowers its own
        // priority before it decodes anything.
        state->worker->add([] { QThread::currentThread()->setPriority(QThread::LowPriority); });
        state->worker->start();
    }
    {
        // Streamer, decoder, flag and number change in one locked step, so a worker task sees
        // either the earlier stream or the new one, not a mix. A node's first start takes the
        // number from 0 to 1, a stop makes it 2 and the next start 3; a packet queued under 1 then
        // cannot touch stream 3.
        Locking::ScopedLock lock(core.stateMutex);
        core.streamer = source;
        core.decoder = std::make_shared<VideoDecoder>();
        core.frameInProgress = false;
        ++core.generation;
    }
    core.displayName = displayName;
    // Sent after the stream is in place, so a client that answers with a pull finds a live
    // streamer.
    notifyEveryoneOnStreamStart(nodeId, displayName, source);
    Ferrow::Trace::info("ServerDocumentVideoStreams::addVideoSource Streamer added.");
    return true;
}

// Queues a request for the next frame and returns without waiting for it. The result tells only
// whether the request was queued; the frame follows later through videoStreamPacket() with the
// same number.
bool ServerDocumentVideoStreams::pullFrame(const QByteArray& nodeId, const ConnectionStreams& receiver,
                                           uint32_t requestNumber)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = m_streamingStates.find(nodeId);
    if (it == m_streamingStates.end()) {
        Ferrow::Trace::error("Requested to pull frame from the unknown node %s", nodeId.constData());
        return false;
    }
    const auto core = it->second->core;
    ConnectionStreams streamer;
    {
        Locking::ScopedLock lock(core->stateMutex);
        streamer = core->streamer.lock();
    }
    if (!streamer) {
        Ferrow::Trace::error("Node %s has no alive streamer, skip frame request", nodeId.constData());
        // Carries the number of the request, so the receiver can tell which pull failed.
        receiver->videoStreamException(
            nodeId, VideoStreamException(VideoStreamException::FATAL, QStringLiteral("Node has no alive stremer"),
                                         requestNumber));
        return false;
    }
    // The delivery step is attached before the request enters the queue, so the worker never meets
    // a promise without it. via() takes the step off the worker, as the client's methods assert
    // the main thread. The client is held weakly, so a waiting frame does not keep a departed one
    // alive.
    auto promise = std::make_shared<Futures::SharedPromise<QByteArray>>();
    WeakConnection weakReceiver = receiver;
    promise->getFuture().via(m_executor.get()).thenValue([weakReceiver, nodeId, requestNumber](QByteArray frame) {
        Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "Frame for node %s is ready. Sending it to the puller",
                                nodeId.constData());
        if (const auto client = weakReceiver.lock())
            client->videoStreamPacket(nodeId, frame, requestNumber);
        else
            Ferrow::Trace::error("Puller is dead. Skip frame.");
    });
    bool askStreamer = false;
    {
        // Queueing and deciding under one lock keeps the worker from taking requests or lowering
        // the flag in between. If three clients pull from an idle node, the sizes are 1, 2 and 3
        // and only the first asks; one packet then serves all three. With size 1 but the flag up,
        // the frame now being decoded serves the request.
        Locking::ScopedLock lock(core->stateMutex);
        core->requests.push_back(FrameRequest{promise, weakReceiver, requestNumber});
        askStreamer = core->requests.size() == 1 && !core->frameInProgress;
    }
    // The message goes out after the lock is released. The strong reference taken above keeps the
    // streamer in existence until then.
    if (askStreamer) {
        Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "Requesting frame for node %s", nodeId.constData());
        streamer->videoStreamRequestFrame(nodeId, requestNumber);
    }
    return true;
}

// Takes a packet only from the registered streamer and leaves the decoding to the node's worker.
// The request number does not pair the packet with one request: the image serves all that wait,
// and the number is used only in the refusal sent to a wrong sender.
bool ServerDocumentVideoStreams::pushFrame(const QByteArray& nodeId, const QByteArray& packet,
                                           const ConnectionStreams& source, uint32_t requestNumber)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = m_streamingStates.find(nodeId);
    if (it == m_streamingStates.end()) {
        Ferrow::Trace::error("Requested to push frame to the unknown node %s", nodeId.constData());
        return false;
    }
    const auto state = it->second;
    ConnectionStreams streamer;
    {
        Locking::ScopedLock lock(state->core->stateMutex);
        streamer = state->core->streamer.lock();
    }
    if (!streamer) {
        Ferrow::Trace::error("Dead streamer for the node %s", nodeId.constData());
        return false;
    }
    if (streamer != source) {
        Ferrow::Trace::error("Some connection are trying to push frame for the node %s which have another streamer "
                             "registered",
                             nodeId.constData());
        source->videoStreamException(
            nodeId, VideoStreamException(VideoStreamException::FATAL,
                                         QStringLiteral("Connection is not registered as streamer for the node"),
                                         requestNumber));
        return false;
    }
    // Read on the main thread, where streams start and stop, so the number belongs to the very
    // stream whose streamer was checked above.
    uint64_t generation = 0;
    {
        Locking::ScopedLock lock(state->core->stateMutex);
        generation = state->core->generation;
    }
    SingleThreadExecutor* worker = state->worker.get();
    // The packet and the encoder parameters travel with the task. This object is not captured, so
    // the task does not touch its members from the worker thread.
    state->worker->add([core = state->core, worker, packet, params = m_encoderParams, generation] {
        decodeFrame(core, worker, packet, params, generation);
    });
    return true;
}

// Ends the stream only for the client that started it; a request from another is logged and
// refused. The entry and its worker stay in the map for a later start.
bool ServerDocumentVideoStreams::removeVideoSource(const QByteArray& nodeId, const ConnectionStreams& source)
{
    FERROW_ASSERT_MAIN_THREAD();
    Ferrow::Trace::info("ServerDocumentVideoStreams::removeVideoSource Requested to remove streamer for node %s",
                        nodeId.constData());
    const auto it = m_streamingStates.find(nodeId);
    if (it == m_streamingStates.end()) {
        Ferrow::Trace::error("Requested to stop video of the unknown node %s", nodeId.constData());
        return false;
    }
    const auto state = it->second;
    ConnectionStreams streamer;
    {
        Locking::ScopedLock lock(state->core->stateMutex);
        streamer = state->core->streamer.lock();
    }
    if (!streamer) {
        Ferrow::Trace::error("Node %s has no valid stramer", nodeId.constData());
        return false;
    }
    if (streamer != source) {
        Ferrow::Trace::error("The connection that initiated streaming for node %s and   the connection that have "
                             "requested to stop are not the same",
                             nodeId.constData());
        return false;
    }
    stopStreaming(state, source, nodeId);
    Ferrow::Trace::info("ServerDocumentVideoStreams::removeVideoSource Streamer removed.");
    return true;
}

// The connection passed in is the one that causes the stop and is not notified itself.
// removeVideoSource comes here with a live streamer; unsubscribe may also come with one that is
// gone, and then no stop is announced.
void ServerDocumentVideoStreams::stopStreaming(const std::shared_ptr<StreamingState>& state,
                                               const ConnectionStreams& connection, const QByteArray& nodeId)
{
    bool streamerAlive = false;
    {
        Locking::ScopedLock lock(state->core->stateMutex);
        streamerAlive = !state->core->streamer.expired();
    }
    if (streamerAlive)
        notifyEveryoneOnStreamStop(nodeId, connection);
    // The stream ends here, on the main thread, so that a start that follows at once is accepted;
    // frames of the ended stream still queued on the worker see the new generation and do nothing.
    // Decoder and encoders in use on the worker live on through the worker's own references.
    std::deque<FrameRequest> dropped;
    // What is moved into these locals is released at the end of the method, after the mutex is
    // free again.
    std::vector<FramesReceiver> receivers;
    std::shared_ptr<VideoDecoder> decoder;
    {
        auto& core = *state->core;
        Locking::ScopedLock lock(core.stateMutex);
        core.streamer.reset();
        decoder = std::move(core.decoder);
        core.frameInProgress = false;
        ++core.generation;
        Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug,
                                "ServerDocumentVideoStreams # stopStreaming Frame request queue size: %ld",
                                long(core.requests.size()));
        dropped.swap(core.requests);
        receivers.swap(core.receivers);
    }
    for (const auto& request : dropped)
        Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug,
                                request.receiver.expired() ? "Receiver connection is dead" : "Receiver connectoion is alive");
    // The requests' promises break here: their receivers are sent nothing.
}

// Takes a client out of a stream that goes on without it. The work is queued on the worker, so
// frames queued earlier may be served first. The worker must exist; a live streamer guarantees
// that, as addVideoSource makes the worker before it registers the streamer.
void ServerDocumentVideoStreams::stopReceiving(const std::shared_ptr<StreamingState>& state,
                                               const ConnectionStreams& connection)
{
    // Weak, because a strong reference in the task could be the client's last one and would then
    // be dropped on the worker.
    WeakConnection leaving = connection;
    state->worker->add([core = state->core, leaving] {
        // Both lists are declared outside the locked block, so the removed encoders and promises
        // are destroyed with the mutex free.
        std::vector<FramesReceiver> removed;
        std::deque<FrameRequest> dropped;
        {
            Locking::ScopedLock lock(core->stateMutex);
            // Matches the leaving client and also each one that has died meanwhile, so one
            // departure sweeps out the node's dead receivers as well.
            const auto gone = [&](const WeakConnection& client) {
                return client.expired() || (!client.owner_before(leaving) && !leaving.owner_before(client));
            };
            auto& receivers = core->receivers;
            for (auto it = receivers.begin(); it != receivers.end();) {
                if (gone(it->receiver)) {
                    removed.push_back(std::move(*it));
                    it = receivers.erase(it);
                } else {
                    ++it;
                }
            }
            Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "%ld receivers was removed", long(removed.size()));
            if (!removed.empty()) {
                Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "Frame request queue size: %ld ",
                                        long(core->requests.size()));
                auto& requests = core->requests;
                for (auto it = requests.begin(); it != requests.end();) {
                    if (gone(it->receiver)) {
                        dropped.push_back(std::move(*it));
                        it = requests.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
        }
    });
}

// Takes a connection out of the streams of all nodes. Nodes that it streams, and nodes whose
// streamer has died, lose their stream, worker and entry; on the others only its part as a
// receiver ends.
void ServerDocumentVideoStreams::unsubscribe(const ConnectionStreams& connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug,
                            "ServerDocumentVideoStreams # unsubscribe Clean up. Streaming state map size %ld",
                            long(m_streamingStates.size()));
    for (auto it = m_streamingStates.begin(); it != m_streamingStates.end();) {
        const QByteArray nodeId = it->first;
        // This reference keeps the state alive past the erase below, until the end of the turn.
        const auto state = it->second;
        Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "Streaming state map item for node %s", nodeId.constData());
        ConnectionStreams streamer;
        {
            Locking::ScopedLock lock(state->core->stateMutex);
            streamer = state->core->streamer.lock();
        }
        if (!streamer || streamer == connection) {
            Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "Stop streaming for node %s", nodeId.constData());
            // The stream ends before the worker is stopped: its number has changed by then, so
            // frames still queued are not decoded and stop() has little left to run.
            stopStreaming(state, connection, nodeId);
            if (state->worker)
                state->worker->stop();
            it = m_streamingStates.erase(it);
        } else {
            Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "Clean up receivers for node %s", nodeId.constData());
            stopReceiving(state, connection);
            ++it;
        }
    }
}

// The sender decides the meaning. A FATAL exception from the streamer ends the stream just as a
// stop message would, so the others hear of a stop and not of the exception. A milder one is
// passed to the receivers. What comes from any other client is treated as a receiver's own trouble
// and is not passed on.
void ServerDocumentVideoStreams::videoStreamException(const QByteArray& nodeId, const VideoStreamException& exception,
                                                      const ConnectionStreams& source)
{
    FERROW_ASSERT_MAIN_THREAD();
    Ferrow::Trace::info("Requested to process exception for the node %s. Exception message: %s", nodeId.constData(),
                        exception.message().toUtf8().constData());
    const auto it = m_streamingStates.find(nodeId);
    if (it == m_streamingStates.end()) {
        Ferrow::Trace::error("Unknown node %s", nodeId.constData());
        return;
    }
    const auto state = it->second;
    ConnectionStreams streamer;
    {
        Locking::ScopedLock lock(state->core->stateMutex);
        streamer = state->core->streamer.lock();
    }
    if (streamer && streamer == source) {
        Ferrow::Trace::info("Exception on the streamer of the node %s", nodeId.constData());
        if (exception.severity() == VideoStreamException::FATAL)
            removeVideoSource(nodeId, source);
        else
            notifyReceiversOnException(nodeId, exception);
        return;
    }
    onException(state, exception, source);
}

// Milder exceptions change nothing here. A receiver whose entry is removed is not shut out: its
// next served request registers it again with a new encoder.
void ServerDocumentVideoStreams::onException(const std::shared_ptr<StreamingState>& state,
                                             const VideoStreamException& exception, const ConnectionStreams& source)
{
    if (exception.severity() != VideoStreamException::FATAL)
        return;
    // Declared before the lock and therefore destroyed after it, so an encoder that has no other
    // owner is freed with the mutex released.
    std::shared_ptr<VideoEncoder> released;
    Locking::ScopedLock lock(state->core->stateMutex);
    auto& receivers = state->core->receivers;
    const auto entry = std::find_if(receivers.begin(), receivers.end(), [&](const FramesReceiver& r) {
        return r.receiver.expired() || isSame(r.receiver, source);
    });
    if (entry != receivers.end()) {
        released = std::move(entry->encoder);
        receivers.erase(entry);
    }
}

// Passes on a streamer's milder exception and settles the requests it answers. Say requests 5, 7
// and 5 wait and the code is 5: both requests numbered 5 fail and 7 stays. Since 7 was queued
// behind another, pullFrame did not ask the streamer for it, so the streamer is asked here, with
// number 7.
void ServerDocumentVideoStreams::notifyReceiversOnException(const QByteArray& nodeId,
                                                            const VideoStreamException& exception)
{
    // The node must have an entry, which the caller has already looked up; at() throws for an
    // unknown one.
    const auto state = m_streamingStates.at(nodeId);
    auto& core = *state->core;
    std::vector<ConnectionStreams> receivers;
    std::vector<FrameRequest> failed;
    ConnectionStreams streamer;
    uint32_t nextRequest = 0;
    bool askAgain = false;
    {
        Locking::ScopedLock lock(core.stateMutex);
        // Strong references are collected under the lock, and the messages follow once it is
        // released.
        for (const auto& entry : core.receivers) {
            if (auto client = entry.receiver.lock())
                receivers.push_back(std::move(client));
        }
        for (auto it = core.requests.begin(); it != core.requests.end();) {
            if (it->requestNumber == exception.code()) {
                failed.push_back(std::move(*it));
                it = core.requests.erase(it);
            } else {
                ++it;
            }
        }
        // A frame already in progress will serve the requests that remain. Without one, nothing
        // would bring them a frame, and later pulls would not ask either, since they would find
        // the queue not empty.
        if (!core.requests.empty() && !core.frameInProgress) {
            askAgain = true;
            nextRequest = core.requests.front().requestNumber;
            streamer = core.streamer.lock();
        }
    }
    for (const auto& client : receivers)
        client->videoStreamException(nodeId, exception);
    for (const auto& request : failed) {
        if (request.promise)
            request.promise->setException(std::runtime_error(exception.message().toStdString()));
    }
    if (askAgain && streamer)
        streamer->videoStreamRequestFrame(nodeId, nextRequest);
}

// Goes to the document's connections other than the source, whether or not they take frames of the
// node. The public videoStreamStarted(), by contrast, reaches only registered receivers.
void ServerDocumentVideoStreams::notifyEveryoneOnStreamStart(const QByteArray& nodeId, const QByteArray& displayName,
                                                             const ConnectionStreams& source)
{
    const auto document = m_document.lock();
    if (!document) {
        Ferrow::Trace::error("ServerDocumentVideoStreams of the docuemtn %s has dead pointer to the host ServerDocuemtn",
                             hostId().constData());
        return;
    }
    for (const auto& connection : document->connectionVideoStreams()) {
        if (!connection || connection == source)
            continue;
        Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "Notifying connection %u about video stream start",
                                connection->connectionId());
        connection->videoStreamStarted(nodeId, displayName);
    }
}

// Uses the document's list of connections and not the node's receivers, so clients that were told
// of the start but never pulled a frame hear of the stop too.
void ServerDocumentVideoStreams::notifyEveryoneOnStreamStop(const QByteArray& nodeId,
                                                            const ConnectionStreams& connection)
{
    const auto document = m_document.lock();
    if (!document) {
        Ferrow::Trace::error("ServerDocumentVideoStreams of the document %s has dead pointer to the host ServerDocument",
                             hostId().constData());
        return;
    }
    for (const auto& other : document->connectionVideoStreams()) {
        if (!other || other == connection)
            continue;
        Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "Notifying connection %u about video stream stop",
                                other->connectionId());
        other->videoStreamStopped(nodeId);
    }
}

// Brings a connection up to date with what began before it joined: first the live packet streams,
// then the recorded WebRTC producers. It changes no state, so a second call sends the same
// messages again.
void ServerDocumentVideoStreams::notifyConnectionOnAvailableStreams(const ConnectionStreams& connection)
{
    FERROW_ASSERT_MAIN_THREAD();
    for (const auto& [nodeId, state] : m_streamingStates) {
        bool streaming = false;
        {
            Locking::ScopedLock lock(state->core->stateMutex);
            streaming = !state->core->streamer.expired();
        }
        // The name is read without the lock, as both its writer and this loop run on the main
        // thread.
        if (streaming)
            connection->videoStreamStarted(nodeId, state->core->displayName);
    }
    for (const auto& [nodeId, producer] : m_webrtcNodeIds)
        connection->sendWebRTCProducerAvailable(nodeId, producer.peerId, producer.producerId, producer.kind);
}

namespace {

// The live receivers of a node; the entries of those that are gone are dropped.
std::vector<ConnectionStreams> liveReceivers(StreamCore& core)
{
    // Strong references let the callers send after the lock is released, without a client
    // vanishing in between.
    std::vector<ConnectionStreams> live;
    Locking::ScopedLock lock(core.stateMutex);
    for (auto it = core.receivers.begin(); it != core.receivers.end();) {
        if (auto client = it->receiver.lock()) {
            live.push_back(std::move(client));
            ++it;
        } else {
            Ferrow::Trace::traceMsg(kModule, Ferrow::Trace::Debug, "Found dead receiver, erase it from the receivers list");
            it = core.receivers.erase(it);
        }
    }
    return live;
}

} // namespace

// Only passes the message on and starts no stream. False means an unknown node; true is returned
// even when no live receiver was there to be told.
bool ServerDocumentVideoStreams::videoStreamStarted(const QByteArray& nodeId, const QByteArray& displayName)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = m_streamingStates.find(nodeId);
    if (it == m_streamingStates.end())
        return false;
    for (const auto& client : liveReceivers(*it->second->core))
        client->videoStreamStarted(nodeId, displayName);
    return true;
}

// Sends the message only: unlike removeVideoSource, it leaves the streamer, the decoder and the
// queued requests as they are.
bool ServerDocumentVideoStreams::videoStreamStopped(const QByteArray& nodeId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto it = m_streamingStates.find(nodeId);
    if (it == m_streamingStates.end())
        return false;
    for (const auto& client : liveReceivers(*it->second->core))
        client->videoStreamStopped(nodeId);
    return true;
}

// The payload is passed on unread, together with the two ids that the answer needs to find its way
// back. Without a relay the message is dropped with a log line, and the client is sent nothing.
void ServerDocumentVideoStreams::relayWebRTCSignaling(uint32_t connectionId, uint32_t documentWireId,
                                                      const QByteArray& payload)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_relay) {
        m_relay->relayToMedia(connectionId, documentWireId, payload);
        return;
    }
    Ferrow::Trace::info("ServerDocumentVideoStreams::relayWebRTCSignaling # No signalling relay for the document %s; "
                        "dropped %d bytes from connection %u (document wire id %u)",
                        hostId().constData(), int(payload.size()), connectionId, documentWireId);
}

// Looks the connection up by id among those the document has now, so an answer for a client that
// has left meanwhile ends in the log line below.
void ServerDocumentVideoStreams::sendWebRTCSignalingResponseToConnection(uint32_t connectionId,
                                                                         uint32_t documentWireId,
                                                                         const QByteArray& payload)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto document = m_document.lock();
    if (!document) {
        Ferrow::Trace::error("ServerDocumentVideoStreams::sendWebRTCSignalingResponseToConnection dead pointer to host "
                             "ServerDocument");
        return;
    }
    for (const auto& connection : document->connectionVideoStreams()) {
        if (connection && connection->connectionId() == connectionId) {
            connection->sendWebRTCSignalingResponse(documentWireId, payload);
            return;
        }
    }
    Ferrow::Trace::error("ServerDocumentVideoStreams::sendWebRTCSignalingResponseToConnection no connection with id %u",
                         connectionId);
}

// Unlike the start of a packet stream, this goes to the producer's own connection as well. The
// record is kept per node, so a second producer on the same node replaces the first for clients
// that join later. If the document is gone, nothing is recorded.
void ServerDocumentVideoStreams::broadcastWebRTCProducerAvailable(const QByteArray& nodeId, const QByteArray& peerId,
                                                                  const QByteArray& producerId,
                                                                  const QByteArray& kind)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto document = m_document.lock();
    if (!document) {
        Ferrow::Trace::error("ServerDocumentVideoStreams::broadcastWebRTCProducerAvailable dead pointer to host "
                             "ServerDocument");
        return;
    }
    m_webrtcNodeIds[nodeId] = Producer{peerId, producerId, kind};
    for (const auto& connection : document->connectionVideoStreams()) {
        if (connection)
            connection->sendWebRTCProducerAvailable(nodeId, peerId, producerId, kind);
    }
}

// With the record erased, isWebRTCStream answers false for the node and clients that join later
// are not told of it.
void ServerDocumentVideoStreams::broadcastWebRTCProducerClosed(const QByteArray& nodeId, const QByteArray& peerId,
                                                               const QByteArray& producerId)
{
    FERROW_ASSERT_MAIN_THREAD();
    const auto document = m_document.lock();
    if (!document) {
        Ferrow::Trace::error("ServerDocumentVideoStreams::broadcastWebRTCProducerClosed dead pointer to host "
                             "ServerDocument");
        return;
    }
    m_webrtcNodeIds.erase(nodeId);
    for (const auto& connection : document->connectionVideoStreams()) {
        if (connection)
            connection->sendWebRTCProducerClosed(nodeId, peerId, producerId);
    }
}

// A second call does nothing, so the first configuration stays in force. While the document lives,
// its id replaces the canvasId of the given configuration; otherwise the given value is kept.
void ServerDocumentVideoStreams::initWebRTCRelay(const WebRTCSignalingRelay::Config& config)
{
    FERROW_ASSERT_MAIN_THREAD();
    if (m_relay)
        return;
    WebRTCSignalingRelay::Config copy = config;
    if (!m_document.expired())
        copy.canvasId = hostId();
    // The relay calls from its network thread; the work is done on the main thread while this object lives.
    const std::weak_ptr<bool> alive = m_alive;
    // Copied so that the callbacks hold the executor themselves and need not read a member of this
    // object on the relay's thread.
    const std::shared_ptr<Futures::Executor> executor = m_executor;
    auto onResponse = [this, alive, executor](uint32_t connectionId, uint32_t documentWireId, const QByteArray& payload) {
        // The arguments are copied into the task, as the payload reference may end with the
        // callback. The check of alive stands inside the task: it runs on the main thread, as the
        // destructor does, so the object cannot go between the check and the call.
        executor->add([this, alive, connectionId, documentWireId, payload] {
            if (alive.lock())
                sendWebRTCSignalingResponseToConnection(connectionId, documentWireId, payload);
        });
    };
    auto onProducer = [this, alive, executor](const QByteArray& nodeId, const QByteArray& peerId,
                                              const QByteArray& producerId, const QByteArray& kind, bool available) {
        executor->add([this, alive, nodeId, peerId, producerId, kind, available] {
            if (!alive.lock())
                return;
            if (available)
                broadcastWebRTCProducerAvailable(nodeId, peerId, producerId, kind);
            else
                broadcastWebRTCProducerClosed(nodeId, peerId, producerId);
        });
    };
    m_relay = std::make_shared<WebRTCSignalingRelay>(std::move(copy), std::move(onResponse), std::move(onProducer));
    m_relay->start();
}

// Knows only announced WebRTC producers: a node that streams packets gives false here, and
// isStreaming in turn does not look at the producers.
bool ServerDocumentVideoStreams::isWebRTCStream(const QByteArray& nodeId) const
{
    return m_webrtcNodeIds.count(nodeId) != 0;
}

} // namespace Korrin
