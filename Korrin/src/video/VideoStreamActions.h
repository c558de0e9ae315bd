/*
 * Lets a queue of mixed messages be performed without a switch on the message type: the caller
 * invokes perform() through VideoStreamAction, and the override picks the hook at compile time. A
 * further message needs a class here, a hook in VideoStreamHandler and a registration in the
 * factory table of the channel's source file.
 */
#pragma once

// The nine actions of stream 6: each holds its message and hands it to the hook of the same name.

#include "protocol/ActionT.h"
#include "video/MessageVideoStreamException.h"
#include "video/MessageVideoStreamPacket.h"
#include "video/MessageVideoStreamRequestFrame.h"
#include "video/MessageVideoStreamStart.h"
#include "video/MessageVideoStreamStop.h"
#include "video/MessageWebRTCProducerAvailable.h"
#include "video/MessageWebRTCProducerClosed.h"
#include "video/MessageWebRTCSignaling.h"
#include "video/MessageWebRTCSignalingResponse.h"
#include "video/VideoStreamAction.h"
#include "video/VideoStreamHandler.h"

namespace Korrin {

// The hook gets a reference to the message inside the action, so it must copy whatever it wants to
// keep after the action is gone.
class ActionVideoStreamStart : public ActionT<MessageVideoStreamStart, VideoStreamAction>
{
public:
    void perform(VideoStreamHandler& handler) override { handler.processVideoStreamStart(m_message); }
};

class ActionVideoStreamStop : public ActionT<MessageVideoStreamStop, VideoStreamAction>
{
public:
    void perform(VideoStreamHandler& handler) override { handler.processVideoStreamStop(m_message); }
};

// The message carries the request number next to the packet, and the hook receives both together.
class ActionVideoStreamPacket : public ActionT<MessageVideoStreamPacket, VideoStreamAction>
{
public:
    void perform(VideoStreamHandler& handler) override { handler.processVideoStreamPacket(m_message); }
};

class ActionVideoStreamRequestFrame : public ActionT<MessageVideoStreamRequestFrame, VideoStreamAction>
{
public:
    void perform(VideoStreamHandler& handler) override { handler.processVideoStreamRequestFrame(m_message); }
};

// The severity is still a plain number here; the hook's implementation checks it when it builds
// the exception.
class ActionVideoStreamException : public ActionT<MessageVideoStreamException, VideoStreamAction>
{
public:
    void perform(VideoStreamHandler& handler) override { handler.processVideoStreamException(m_message); }
};

// Signaling and its response are separate types although both carry a document wire id and a
// payload, so each reaches its own hook.
class ActionWebRTCSignaling : public ActionT<MessageWebRTCSignaling, VideoStreamAction>
{
public:
    void perform(VideoStreamHandler& handler) override { handler.processWebRTCSignaling(m_message); }
};

class ActionWebRTCSignalingResponse : public ActionT<MessageWebRTCSignalingResponse, VideoStreamAction>
{
public:
    void perform(VideoStreamHandler& handler) override { handler.processWebRTCSignalingResponse(m_message); }
};

class ActionWebRTCProducerAvailable : public ActionT<MessageWebRTCProducerAvailable, VideoStreamAction>
{
public:
    void perform(VideoStreamHandler& handler) override { handler.processWebRTCProducerAvailable(m_message); }
};

class ActionWebRTCProducerClosed : public ActionT<MessageWebRTCProducerClosed, VideoStreamAction>
{
public:
    void perform(VideoStreamHandler& handler) override { handler.processWebRTCProducerClosed(m_message); }
};

} // namespace Korrin
