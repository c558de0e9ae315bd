#pragma once

#include "documents/ServerNodeTypeDefinition.h"

#include <QByteArray>
#include <QList>

#include <map>

namespace Korrin {

// The node types of one document type, as loaded from its definition file. Filled at start-up and
// only read afterwards, so it takes no locks; shared through a shared pointer.
class ServerDocumentNodeTypes
{
public:
    explicit ServerDocumentNodeTypes(const QByteArray& documentTypeName);

    const QByteArray& documentTypeName() const { return m_documentTypeName; }

    // False when the name is empty or taken; otherwise stores a copy and puts its name first.
    bool addType(const ServerNodeTypeDefinition& definition);
    // Throws std::invalid_argument "ServerDocumentNodeTypes::type # Not type for <name>" when absent.
    ServerNodeTypeDefinition& type(const QByteArray& name);
    const ServerNodeTypeDefinition& type(const QByteArray& name) const;
    // The stored definition, or null.
    ServerNodeTypeDefinition* findType(const QByteArray& name);
    const ServerNodeTypeDefinition* findType(const QByteArray& name) const;
    // Most recently added first.
    const QList<QByteArray>& typeNames() const { return m_typeNames; }

private:
    QByteArray m_documentTypeName;
    std::map<QByteArray, ServerNodeTypeDefinition> m_types;
    QList<QByteArray> m_typeNames;
};

} // namespace Korrin
