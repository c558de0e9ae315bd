/*
 * Decides whether the client's software can handle a node or an attribute. The type definition of
 * the node names a module and a version, for the node itself and separately for its attributes,
 * and these are compared with the module versions from the connection's handshake. The
 * introduction of nodes and attributes asks here first and leaves out what the client does not
 * support. A node without a type, or a definition without a module, sets no requirement.
 */
#include "sync/ServerDocumentConnection.h"

#include "accounts/AttributeResourcePermissions.h"
#include "documents/ServerAttribute.h"
#include "documents/ServerDocument.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNode.h"
#include "documents/ServerNodeTypeDefinition.h"
#include "sync/ConnectionHandShake.h"
#include "sync/ServerToClientConnection.h"

#include <stdexcept>
#include <string>

namespace Korrin {

namespace {

// The client knows the module at the required version or later.
bool clientHasModule(const QMap<QByteArray, uint32_t>& clientVersions, const QByteArray& module, int32_t version)
{
    // A module the client did not report counts as unsupported, whatever the version. If version 3
    // is required, a client with 3 or 4 passes and one with 2 does not.
    const auto it = clientVersions.constFind(module);
    return it != clientVersions.constEnd() && it.value() >= static_cast<uint32_t>(version);
}

// The explicit permissions of a server-index node: the server maintains them itself and no definition
// declares them, yet every client needs them to work out its access.
bool isServerMaintainedAttribute(const ServerAttribute& attribute)
{
    return attribute.name() == "permission-overrides" && attribute.typeId() == AttributeResourcePermissions::kTypeId;
}

} // namespace

// Returns null only for a transient node whose type is not defined, which callers take as
// supported. For a persistent node a missing definition is an error and throws, so callers must
// expect an exception. The operation only names the caller in the message.
const ServerNodeTypeDefinition* ServerDocumentConnection::checkedTypeDefinition(const ServerNode& node,
                                                                                const char* operation) const
{
    const ServerDocumentNodeTypes* types = m_document->nodeTypes().get();
    const ServerNodeTypeDefinition* definition = types ? types->findType(node.type) : nullptr;
    if (!definition) {
        if (node.isTransient())
            return nullptr;
        throw std::invalid_argument(std::string("ServerDocumentConnection::") + operation +
                                    " # Didn't find type for " + node.type.toStdString());
    }
    // A type is declared either transient or persistent, and a node of the other kind is rejected
    // rather than judged by the wrong definition.
    if (definition->transient != node.isTransient())
        throw std::invalid_argument(std::string("ServerDocumentConnection::") + operation +
                                    " # transient/normal type error with " + node.type.toStdString());
    return definition;
}

QMap<QByteArray, uint32_t> ServerDocumentConnection::clientModuleVersions() const
{
    // Without a handshake handler the map is empty, so only definitions that name no module pass.
    const std::shared_ptr<ConnectionHandShake>& handShake = m_clientConnection.handShakeHandler();
    return handShake ? handShake->quillonMigrations() : QMap<QByteArray, uint32_t>();
}

bool ServerDocumentConnection::isNodeSupportedByClient(const std::shared_ptr<ServerNode>& node) const
{
    if (node->type.isEmpty())
        return true;
    const ServerNodeTypeDefinition* definition = checkedTypeDefinition(*node, "isNodeSupportedByClient");
    if (!definition || definition->module.isEmpty())
        return true;
    return clientHasModule(clientModuleVersions(), definition->module, definition->version);
}

bool ServerDocumentConnection::isAttributeSupportedByClient(const std::shared_ptr<ServerNode>& node,
                                                            const std::shared_ptr<ServerAttribute>& attribute) const
{
    if (node->type.isEmpty())
        return true;
    const ServerNodeTypeDefinition* definition = checkedTypeDefinition(*node, "isAttributeSupportedByClient");
    if (!definition)
        return true;
    const int index = definition->indexOfAttribute(attribute->name());
    // An attribute the definition does not declare is withheld from the client, except the one the
    // server maintains.
    if (index < 0)
        return isServerMaintainedAttribute(*attribute);
    // The attribute's own requirement counts here, not the node's, so a client may support a node
    // but not one of its newer attributes.
    const ServerAttributeTypeDefinition& attributeDefinition = definition->attributes.at(index);
    if (attributeDefinition.module.isEmpty())
        return true;
    return clientHasModule(clientModuleVersions(), attributeDefinition.module, attributeDefinition.version);
}

// An attribute that no longer has a parent node has no definition to be judged by and counts as
// unsupported.
bool ServerDocumentConnection::isAttributeSupportedByClient(const std::shared_ptr<ServerAttribute>& attribute) const
{
    const std::shared_ptr<ServerNode> host = attribute->parentNode();
    return host && isAttributeSupportedByClient(host, attribute);
}

} // namespace Korrin
