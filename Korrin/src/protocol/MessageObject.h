#pragma once

#include <atomic>

namespace Korrin {

class MessageReader;
class MessageWriter;

// Base of every protocol message: a plain holder of the fields that read fills and write emits.
// A process-wide live count tracks how many message objects exist (any thread).
class MessageObject
{
public:
    MessageObject();
    MessageObject(const MessageObject&);
    MessageObject& operator=(const MessageObject&) = default;
    virtual ~MessageObject();

    // Reads the message's fields; the type identifier has already been read by the channel.
    virtual void read(MessageReader& reader) = 0;
    // Writes the type identifier, then the fields.
    virtual void write(MessageWriter& writer) const = 0;

    static int totalMessageObjectCount();

private:
    static std::atomic<int> s_messageObjectCount;
};

} // namespace Korrin
