/*
 * Gives permission checks a read view of the node tree and typed access to simple attributes.
 * Navigation hands out raw pointers and answers null where there is no such node. The typed
 * readers share one template that turns a missing or unsuitable attribute into nullopt, while the
 * writers assert the main thread before setting a value. Questions about special folders are
 * passed on to ServerIndex.
 */
#include "documents/ServerNode.h"

#include "documents/ServerAttributeSimple.h"
#include "documents/ServerIndex.h"

#include "ferrow/ThreadAffinity.h"

#include <iterator>

namespace Korrin {

const PermissionNode* ServerNode::parentNode() const
{
    // The parent chain owns this node, so the pointer stays valid while the caller holds the node.
    const std::shared_ptr<ServerNode> p = parent();
    // A parent alone is not enough: it must hold this very node under its name, or the node counts
    // as having none.
    if (!p || p->childNode(name).get() != this)
        return nullptr;
    return p.get();
}

const PermissionNode* ServerNode::childAt(int index) const
{
    // The sign is tested before the cast, since -1 as size_t would become a huge number.
    if (index < 0 || size_t(index) >= children().size())
        return nullptr;
    return std::next(children().begin(), index)->second.get();
}

template <typename T>
std::optional<T> ServerNode::simpleValue(const QByteArray& attributeName) const
{
    const std::shared_ptr<ServerAttribute> attribute = childAttribute(attributeName);
    ServerAttributeSimple* simple = attribute ? attribute->asSimpleAttribute() : nullptr;
    // Null stands both for no such attribute and for one that is not a simple attribute.
    if (!simple)
        return std::nullopt;
    try {
        return simple->value<T>();
    } catch (const std::exception&) {
        // A value of another type holds nothing of the kind asked for.
        return std::nullopt;
    }
}

std::optional<int> ServerNode::intAttribute(const QByteArray& attributeName) const
{
    return simpleValue<int>(attributeName);
}

std::optional<bool> ServerNode::boolAttribute(const QByteArray& attributeName) const
{
    return simpleValue<bool>(attributeName);
}

std::optional<QString> ServerNode::stringAttribute(const QByteArray& attributeName) const
{
    return simpleValue<QString>(attributeName);
}

void ServerNode::setIntAttribute(const QByteArray& attributeName, int value)
{
    FERROW_ASSERT_MAIN_THREAD();
    setAttributeValue<int>(attributeName, value);
}

void ServerNode::setBoolAttribute(const QByteArray& attributeName, bool value)
{
    FERROW_ASSERT_MAIN_THREAD();
    setAttributeValue<bool>(attributeName, value);
}

void ServerNode::setStringAttribute(const QByteArray& attributeName, const QString& value)
{
    FERROW_ASSERT_MAIN_THREAD();
    setAttributeValue<QString>(attributeName, value);
}

int ServerNode::trashFolderOwner() const
{
    // The int is handed on as it is, whereas isInTrashFolder reduces its own to zero or not zero.
    return ServerIndex::isTrashFolder(this);
}

bool ServerNode::isInTrashFolder() const
{
    return ServerIndex::isInTrashFolder(this) != 0;
}

bool ServerNode::isTemplatesFolder() const
{
    return ServerIndex::isTemplatesFolder(this);
}

bool ServerNode::isHomeFolder() const
{
    return ServerIndex::isHomeFolder(this);
}

} // namespace Korrin
