/*
 * Routes each decoded message to the video streams of the document it names. Every hook resolves
 * the wire id through documentVideoStreamsByWireId, which answers from a cache of weak pointers or
 * asks the host, and then forwards the message's fields without the wire id. When no streams are
 * found, the message is dropped with a logged error and the channel goes on. Exceptions are not
 * caught here: they reach processIncomingMessages, which stops the connection.
 */
#pragma once

// Definitions of VideoStreamHandlerImpl; included by the one source file of each side that
// instantiates it.

#include "video/MessageVideoStreamException.h"
#include "video/MessageVideoStreamPacket.h"
#include "video/MessageVideoStreamRequestFrame.h"
#include "video/MessageVideoStreamStart.h"
#include "video/MessageVideoStreamStop.h"
#include "video/MessageWebRTCProducerAvailable.h"
#include "video/MessageWebRTCProducerClosed.h"
#include "video/MessageWebRTCSignaling.h"
#include "video/MessageWebRTCSignalingResponse.h"
#include "video/VideoStreamException.h"
#include "video/VideoStreamHandlerImpl.h"

#include "ferrow/Trace.h"

namespace Korrin {

// The host is held weakly, so the channel does not keep its connection alive; a host that owns its
// channel would otherwise form a cycle with it. Each use must therefore lock the pointer and cope
// with null.
template <typename Streams>
VideoStreamHandlerImpl<Streams>::VideoStreamHandlerImpl(std::shared_ptr<Tolvik::TransportManager> transport,
                                                        unsigned int protocolVersion, uint32_t connectionId,
                                                        std::weak_ptr<Host> host)
    : VideoStreamHandler(std::move(transport), protocolVersion, connectionId)
    , m_host(std::move(host))
{
}

// For wire id 7, the first message asks the host and stores a weak pointer, and later ones get the
// streams from the map. Once those streams are destroyed the lock fails, the entry is erased, and
// the host is asked again. A cached entry is used for as long as its streams live, without
// checking with the host.
template <typename Streams>
std::shared_ptr<Streams> VideoStreamHandlerImpl<Streams>::documentVideoStreamsByWireId(uint32_t documentWireId)
{
    const auto cached = m_streamsByWireId.find(documentWireId);
    if (cached != m_streamsByWireId.end()) {
        if (auto streams = cached->second.lock()) {
            Ferrow::Trace::traceMsg("KorrinVideo", Ferrow::Trace::Debug,
                                    "%s::documentVideoStreamsByWireId # Got pointer for the document wireId %u",
                                    className(), documentWireId);
            return streams;
        }
        // The document connection went (an unsubscribe): a later subscription under the wire id is found anew.
        Ferrow::Trace::traceMsg("KorrinVideo", Ferrow::Trace::Debug,
                                "%s::documentVideoStreamsByWireId # Look up for the document wireId %u -- can't "
                                "lock weak ptr",
                                className(), documentWireId);
        m_streamsByWireId.erase(cached);
    }
    Ferrow::Trace::traceMsg("KorrinVideo", Ferrow::Trace::Debug,
                            "%s::documentVideoStreamsByWireId # Look up for the document wireId %u -- no such wireId, "
                            "trying to request it from host",
                            className(), documentWireId);
    const auto host = m_host.lock();
    // A host that is gone yields a default Lookup, whose documentFound is false, so it takes the
    // same path as an unknown document.
    const auto found = host ? host->findDocumentVideoStreams(documentWireId) : typename Host::Lookup();
    if (!found.documentFound) {
        Ferrow::Trace::error("%s::documentVideoStreamsByWireId Can't get document connection for document with wire id %u",
                             className(), documentWireId);
        return nullptr;
    }
    // The document exists but has no streams; this is logged apart from the unknown wire id, with
    // the class name the host supplied.
    if (!found.streams) {
        Ferrow::Trace::error("%s::documentVideoStreamsByWireId %s::videoStreams() returned nullptr Document wire id %u",
                             className(), found.documentClass, documentWireId);
        return nullptr;
    }
    // Only successful lookups are stored, so a wire id that was unknown for one message can still
    // be found for the next. The map keeps a weak pointer, and the caller's shared pointer holds
    // the streams alive during the call.
    m_streamsByWireId[documentWireId] = found.streams;
    Ferrow::Trace::traceMsg("KorrinVideo", Ferrow::Trace::Debug,
                            "%s::processVideoStreamIntroduce Cached video streams ptr for document %u", className(),
                            documentWireId);
    return found.streams;
}

template <typename Streams>
void VideoStreamHandlerImpl<Streams>::processVideoStreamStart(const MessageVideoStreamStart& message)
{
    if (auto streams = documentVideoStreamsByWireId(message.documentWireId))
        streams->processVideoStreamStart(message.nodeId, message.displayName);
}

template <typename Streams>
void VideoStreamHandlerImpl<Streams>::processVideoStreamStop(const MessageVideoStreamStop& message)
{
    if (auto streams = documentVideoStreamsByWireId(message.documentWireId))
        streams->processVideoStreamStop(message.nodeId);
}

template <typename Streams>
void VideoStreamHandlerImpl<Streams>::processVideoStreamPacket(const MessageVideoStreamPacket& message)
{
    if (auto streams = documentVideoStreamsByWireId(message.documentWireId))
        streams->processVideoStreamPacket(message.nodeId, message.packet, message.requestNumber);
}

template <typename Streams>
void VideoStreamHandlerImpl<Streams>::processVideoStreamRequestFrame(const MessageVideoStreamRequestFrame& message)
{
    if (auto streams = documentVideoStreamsByWireId(message.documentWireId))
        streams->processVideoStreamRequestFrame(message.nodeId, message.requestNumber);
}

// The severity is converted only once the streams are found. A value of 2 then throws
// std::invalid_argument, and processIncomingMessages turns that into a stop of the whole
// connection; with an unknown wire id the same message is merely dropped.
template <typename Streams>
void VideoStreamHandlerImpl<Streams>::processVideoStreamException(const MessageVideoStreamException& message)
{
    if (auto streams = documentVideoStreamsByWireId(message.documentWireId))
        streams->processVideoStreamException(
            message.nodeId, VideoStreamException(VideoStreamException::uintToSeverity(message.severity),
                                                 message.message, message.code));
}

// No node id is involved: the payload goes to the document's streams as a whole, which have to
// work out what it concerns.
template <typename Streams>
void VideoStreamHandlerImpl<Streams>::processWebRTCSignaling(const MessageWebRTCSignaling& message)
{
    if (auto streams = documentVideoStreamsByWireId(message.documentWireId))
        streams->processWebRTCSignaling(message.payload);
}

template <typename Streams>
void VideoStreamHandlerImpl<Streams>::processWebRTCSignalingResponse(const MessageWebRTCSignalingResponse& message)
{
    if (auto streams = documentVideoStreamsByWireId(message.documentWireId))
        streams->processWebRTCSignalingResponse(message.payload);
}

// All four identifying fields are forwarded unchecked, so validating them is left to the streams
// object.
template <typename Streams>
void VideoStreamHandlerImpl<Streams>::processWebRTCProducerAvailable(const MessageWebRTCProducerAvailable& message)
{
    if (auto streams = documentVideoStreamsByWireId(message.documentWireId))
        streams->processWebRTCProducerAvailable(message.nodeId, message.peerId, message.producerId, message.kind);
}

template <typename Streams>
void VideoStreamHandlerImpl<Streams>::processWebRTCProducerClosed(const MessageWebRTCProducerClosed& message)
{
    if (auto streams = documentVideoStreamsByWireId(message.documentWireId))
        streams->processWebRTCProducerClosed(message.nodeId, message.peerId, message.producerId);
}

// Reached from fail() after a decoding or hook error. If the connection is already gone there is
// nothing left to stop, and the text is dropped.
template <typename Streams>
void VideoStreamHandlerImpl<Streams>::stopAfterError(const QString& text)
{
    if (auto host = m_host.lock())
        host->stopAfterError(text);
}

} // namespace Korrin
