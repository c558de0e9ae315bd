#pragma once

#include "video/MessageVideoBasic.h"
#include "video/VideoStreamException.h"

#include <QString>

namespace Korrin {

// 604: an error of a stream, reported by either side.
class MessageVideoStreamException : public MessageVideoBasic
{
public:
    static constexpr unsigned int kMaxMessageLength = 1000;

    // The severity is checked while reading: anything but 0 or 1 fails the bundle.
    void read(MessageReader& reader) override;
    // A text longer than 1000 bytes is cut at a UTF-8 character boundary.
    void write(MessageWriter& writer) const override;
    MessageType type() const override { return MESSAGE_VIDEO_STREAM_EXCEPTION; }

    VideoStreamException::ErrorSeverity severity = VideoStreamException::WARNING;
    uint32_t code = 0; // the frame request number the error answers, 0 when none
    QString message;
};

} // namespace Korrin
