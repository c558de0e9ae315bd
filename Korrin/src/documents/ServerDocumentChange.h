#pragma once

#include "documents/ServerDataLock.h"
#include "documents/ServerDocumentSubscriber.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace Korrin {

class ServerAttribute;
class ServerNode;

// Whom a change of a document is made for: the subscriber that does not hear of it again (null
// when nobody is left out) and the client id that attribute locks are checked against.
struct ChangeOriginator
{
    ServerDocumentSubscriber* subscriber = nullptr;
    uint32_t clientId = ServerDataLock::kServerClientId;

    // A change the server makes itself: every subscriber hears of it, a client's lock refuses it.
    static ChangeOriginator server() { return {}; }
    // A client's own change: its subscriber does not get it back; its own locks let it through.
    static ChangeOriginator client(ServerDocumentSubscriber& subscriber)
    {
        return {&subscriber, subscriber.connectionId()};
    }
};

// One change of a document's tree as ServerDocument::applyChange applies it: a node or an
// attribute joining a node, or a new value of an attribute.
struct ServerDocumentChange
{
    enum class Kind { NodeAdded, AttributeAdded, SimpleValue, VectorValues, ElementInsert, ElementChange, ElementErase };

    Kind kind;
    // The parent for NodeAdded, the node for AttributeAdded.
    std::shared_ptr<ServerNode> node;
    // The node that joins, for NodeAdded.
    std::shared_ptr<ServerNode> child;
    // The attribute that joins or changes.
    std::shared_ptr<ServerAttribute> attribute;
    // The simple value, the vector's elements, or the one element inserted or changed.
    QByteArray bytes;
    uint32_t index = 0;
    // The number of elements for VectorValues.
    uint32_t count = 0;

    static ServerDocumentChange nodeAdded(std::shared_ptr<ServerNode> parent, std::shared_ptr<ServerNode> child)
    {
        return {Kind::NodeAdded, std::move(parent), std::move(child), nullptr, {}, 0, 0};
    }
    static ServerDocumentChange attributeAdded(std::shared_ptr<ServerNode> node,
                                               std::shared_ptr<ServerAttribute> attribute)
    {
        return {Kind::AttributeAdded, std::move(node), nullptr, std::move(attribute), {}, 0, 0};
    }
    static ServerDocumentChange simpleValue(std::shared_ptr<ServerAttribute> attribute, QByteArray value)
    {
        return {Kind::SimpleValue, nullptr, nullptr, std::move(attribute), std::move(value), 0, 0};
    }
    static ServerDocumentChange vectorValues(std::shared_ptr<ServerAttribute> attribute, QByteArray elements,
                                             uint32_t count)
    {
        return {Kind::VectorValues, nullptr, nullptr, std::move(attribute), std::move(elements), 0, count};
    }
    static ServerDocumentChange element(Kind kind, std::shared_ptr<ServerAttribute> attribute, uint32_t index,
                                        QByteArray element = {})
    {
        return {kind, nullptr, nullptr, std::move(attribute), std::move(element), index, 0};
    }
};

} // namespace Korrin
