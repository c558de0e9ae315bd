/*
 * Keeps a node type's attributes as a list whose names stay unique, because both ways of adding
 * look the name up first. Lookups are linear and yield a position or a pointer into the list.
 */
#include "documents/ServerNodeTypeDefinition.h"

namespace Korrin {

int ServerNodeTypeDefinition::indexOfAttribute(const QByteArray& attributeName) const
{
    for (int i = 0; i < attributes.size(); ++i) {
        if (attributes[i].name == attributeName)
            return i;
    }
    return -1;
}

const ServerAttributeTypeDefinition* ServerNodeTypeDefinition::attributeTypeDefinition(
    const QByteArray& attributeName, uint32_t typeId) const
{
    const int index = indexOfAttribute(attributeName);
    // The -1 of a missing name must be caught before it is used as an index.
    if (index < 0 || !attributes[index].isComparableType(typeId))
        return nullptr;
    // Points into the list, so it must not be kept across a change to attributes.
    return &attributes[index];
}

bool ServerNodeTypeDefinition::addAttribute(const ServerAttributeTypeDefinition& definition)
{
    if (indexOfAttribute(definition.name) >= 0)
        return false;
    attributes.append(definition);
    return true;
}

bool ServerNodeTypeDefinition::addAttributesFrom(const ServerNodeTypeDefinition& parent)
{
    for (const ServerAttributeTypeDefinition& attribute : parent.attributes) {
        if (indexOfAttribute(attribute.name) >= 0)
            return false;
        ServerAttributeTypeDefinition copy = attribute;
        // Marked on the copy, so the parent's own definition stays as it was.
        copy.inherited = true;
        attributes.append(copy);
    }
    return true;
}

void ServerNodeTypeDefinition::clear()
{
    name.clear();
    module.clear();
    version = 0;
    attributes.clear();
}

} // namespace Korrin
