#pragma once

#include "documents/ServerAttributeTypeDefinition.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace Korrin {

// One node type of a document type: its attributes in definition order, then the inherited ones in
// the parent's order. A plain value.
struct ServerNodeTypeDefinition
{
    QByteArray name;   // singular, words joined by "_"
    QByteArray module; // as for attributes, for the node type as a whole
    int32_t version = 0;
    QList<ServerAttributeTypeDefinition> attributes; // names unique within the list
    bool transient = false; // nodes of this type live under the transient root and are never stored

    // The position of the attribute of exactly that name, or -1.
    int indexOfAttribute(const QByteArray& attributeName) const;
    // The attribute of that name when a value of typeId fits it; null otherwise.
    const ServerAttributeTypeDefinition* attributeTypeDefinition(const QByteArray& attributeName,
                                                                 uint32_t typeId) const;
    // False, changing nothing, when an attribute of that name exists.
    bool addAttribute(const ServerAttributeTypeDefinition& definition);
    // Appends the parent's attributes as inherited copies; stops with false at the first name this
    // type already has (the copies made before it stay).
    bool addAttributesFrom(const ServerNodeTypeDefinition& parent);
    // Empties name, module and attributes, sets version to 0; transient keeps its value.
    void clear();
};

} // namespace Korrin
