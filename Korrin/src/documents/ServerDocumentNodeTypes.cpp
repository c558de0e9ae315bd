/*
 * Keeps the node type definitions of one document type in a map by name, beside a list of the
 * names. addType fills both together, so a name is listed exactly when it is mapped. Every lookup
 * ends in the non-const findType, and type turns its null into an exception.
 */
#include "documents/ServerDocumentNodeTypes.h"

#include <stdexcept>

namespace Korrin {

ServerDocumentNodeTypes::ServerDocumentNodeTypes(const QByteArray& documentTypeName)
    : m_documentTypeName(documentTypeName)
{
}

bool ServerDocumentNodeTypes::addType(const ServerNodeTypeDefinition& definition)
{
    if (definition.name.isEmpty() || m_types.count(definition.name))
        return false;
    m_types.emplace(definition.name, definition);
    // Adding "a" and then "b" lists b, a.
    m_typeNames.prepend(definition.name);
    return true;
}

ServerNodeTypeDefinition& ServerDocumentNodeTypes::type(const QByteArray& name)
{
    ServerNodeTypeDefinition* found = findType(name);
    if (!found)
        throw std::invalid_argument("ServerDocumentNodeTypes::type # Not type for " + name.toStdString());
    return *found;
}

const ServerNodeTypeDefinition& ServerDocumentNodeTypes::type(const QByteArray& name) const
{
    // The const_cast only shares the lookup; the non-const overload modifies nothing.
    return const_cast<ServerDocumentNodeTypes*>(this)->type(name);
}

ServerNodeTypeDefinition* ServerDocumentNodeTypes::findType(const QByteArray& name)
{
    const auto found = m_types.find(name);
    return found == m_types.end() ? nullptr : &found->second;
}

const ServerNodeTypeDefinition* ServerDocumentNodeTypes::findType(const QByteArray& name) const
{
    return const_cast<ServerDocumentNodeTypes*>(this)->findType(name);
}

} // namespace Korrin
