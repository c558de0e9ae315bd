#pragma once

#include "protocol/MessageReader.h"
#include "protocol/ObjectFactoryT.h"

#include <map>
#include <memory>
#include <vector>

namespace Korrin {

// Logs the missing handler of a decoded identifier and throws std::invalid_argument
// "<factoryName>::addActionsToList # Missing factory".
[[noreturn]] void throwMissingFactory(const char* factoryName, MessageType type, uint32_t offset, int previous,
                                      int index);

// The factory of one channel: turns the messages of a bundle into actions, one by one or the whole bundle
// before the channel performs any of them. Each action is made with its shared pointer's count in one
// allocation.
template <typename Base>
class ActionFactoryT : public ObjectFactoryT<unsigned int, Base>
{
public:
    using ActionList = std::vector<std::shared_ptr<Base>>;

    explicit ActionFactoryT(const char* name = "ActionFactory")
        : m_name(name)
    {
    }

    // Registers T under key, as the base does; false (and nothing changes) when either is registered already.
    template <typename T>
    bool addFactory(unsigned int key)
    {
        if (!ObjectFactoryT<unsigned int, Base>::template addFactory<T>(key))
            return false;
        m_makers.emplace(key, [] { return std::static_pointer_cast<Base>(std::make_shared<T>()); });
        return true;
    }

    // A new action of the class registered under key, or null when there is none.
    std::shared_ptr<Base> create(unsigned int key) const
    {
        const auto it = m_makers.find(key);
        return it == m_makers.end() ? nullptr : it->second();
    }

    struct Decoded
    {
        std::shared_ptr<Base> action;
        MessageType type;
    };

    // Reads the next identifier and its message into a new action. previous (the identifier before it, or
    // the stream) and index (its place in the bundle) only go into the log line of an unknown identifier.
    // Throws as addActionsToList does.
    Decoded readAction(MessageReader& reader, int previous, int index) const
    {
        const MessageType type = reader.readMessageType();
        std::shared_ptr<Base> action = create(type);
        if (!action)
            throwMissingFactory(m_name, type, reader.offset(), previous, index);
        action->readFrom(reader);
        return {std::move(action), type};
    }

    // Reads identifiers and messages until the end of the reader's bundle, appending one action per message.
    // Throws on an unknown identifier (std::invalid_argument) or a broken field (the reader's error); the
    // caller then drops the whole list.
    void addActionsToList(ActionList& list, MessageReader& reader, int stream) const
    {
        int previous = stream;
        for (int index = 0; !reader.atEnd(); ++index) {
            Decoded decoded = readAction(reader, previous, index);
            list.push_back(std::move(decoded.action));
            previous = static_cast<int>(decoded.type);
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
    using Maker = std::shared_ptr<Base> (*)();

    const char* m_name;
    std::map<unsigned int, Maker> m_makers;
};

} // namespace Korrin
