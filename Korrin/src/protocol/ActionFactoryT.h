#pragma once

#include "protocol/MessageReader.h"
#include "protocol/ObjectFactoryT.h"

#include <memory>
#include <vector>

namespace Korrin {

// Logs the missing handler of a decoded identifier and throws std::invalid_argument
// "<factoryName>::addActionsToList # Missing factory".
[[noreturn]] void throwMissingFactory(const char* factoryName, MessageType type, uint32_t offset, int previous,
                                      int index);

// The factory of one channel: turns every message of a bundle into an action before the channel
// performs any of them, so that a bundle with an unknown identifier or a broken field performs nothing.
template <typename Base>
class ActionFactoryT : public ObjectFactoryT<unsigned int, Base>
{
public:
    using ActionList = std::vector<std::shared_ptr<Base>>;

    explicit ActionFactoryT(const char* name = "ActionFactory")
        : m_name(name)
    {
    }

    // Reads identifiers and messages until the end of the reader's bundle, appending one action per message.
    // Throws on an unknown identifier (std::invalid_argument) or a broken field (the reader's error); the
    // caller then drops the whole list.
    void addActionsToList(ActionList& list, MessageReader& reader, int stream) const
    {
        int previous = stream;
        for (int index = 0; !reader.atEnd(); ++index) {
            const MessageType type = reader.readMessageType();
            std::shared_ptr<Base> action = this->create(type);
            if (!action)
                throwMissingFactory(m_name, type, reader.offset(), previous, index);
            action->readFrom(reader);
            list.push_back(std::move(action));
            previous = static_cast<int>(type);
        }
    }

    // The whole bundle decoded into a fresh list.
    ActionList readActions(MessageReader& reader, int stream) const
    {
        ActionList list;
        addActionsToList(list, reader, stream);
        return list;
    }

private:
    const char* m_name;
};

} // namespace Korrin
