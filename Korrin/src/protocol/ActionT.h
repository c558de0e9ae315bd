#pragma once

namespace Korrin {

class MessageReader;
class MessageWriter;

// Joins a message class to an action base: the action holds one Message by value and reads and writes
// it with the message class's own operations (no virtual dispatch). A concrete handler derives from it
// and implements the base's hooks.
template <typename Message, typename Base>
class ActionT : public Base
{
public:
    ActionT() = default;
    explicit ActionT(const Message& message)
        : m_message(message)
    {
    }

    void readFrom(MessageReader& reader) override { m_message.Message::read(reader); }
    void writeTo(MessageWriter& writer) override { m_message.Message::write(writer); }

    Message& message() { return m_message; }
    const Message& message() const { return m_message; }

protected:
    Message m_message;
};

} // namespace Korrin
