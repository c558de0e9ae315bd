/*
 * Turns serialized attribute bytes into values, decides whether bytes fit an attribute's type, and
 * settles who may change an attribute and which handler takes the change over. Decoding goes
 * through the registry's reader for a type id, run over a bundle made from the bytes. The
 * functions keep no state of their own: what lasts is written to the node, to the connection's
 * attribute ids or by the handlers called here. Failures are reported in two ways, by exception
 * where a change must be refused and by an empty or false result where the caller decides.
 */
#include "sync/AttributeChangeSupport.h"

#include "sync/CanvasDocumentChangeHandler.h"
#include "sync/ClientStateChangeHandler.h"
#include "sync/ServerDocumentConnection.h"
#include "sync/ServerIndexFolderChangeHandler.h"
#include "sync/ServerToClientConnection.h"
#include "sync/ServerTransactionState.h"

#include "accounts/PermissionManager.h"
#include "documents/ServerAttributeSimple.h"
#include "documents/ServerDocument.h"
#include "documents/ServerIndex.h"
#include "documents/ServerNode.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/TypeRegistry.h"
#include "brisko/ValueTypeId.h"

#include <stdexcept>

namespace Korrin::AttributeChangeSupport {

// Throws std::invalid_argument itself only when the registry has no text reader; an exception
// thrown while decoding passes through to the caller.
QString deserializeString(const Brisko::TypeRegistry& registry, const QByteArray& bytes)
{
    const Brisko::TypeRegistry::VariantReader read = registry.createVariantDeserializer(Brisko::ValueTypeId::Text);
    if (!read)
        throw std::invalid_argument("No reader of text values");
    const Brisko::BundleCore bundle(bytes);
    Brisko::BundleReaderCore reader(bundle);
    return read(reader).toString();
}

// Unlike deserializeString, this reports a missing reader, undecodable bytes and a value without
// an integer form alike, as an empty result, so the caller needs no try block.
std::optional<int> deserializeInt(const Brisko::TypeRegistry& registry, uint32_t typeId, const QByteArray& bytes)
{
    const Brisko::TypeRegistry::VariantReader read = registry.createVariantDeserializer(typeId);
    if (!read)
        return std::nullopt;
    try {
        const Brisko::BundleCore bundle(bytes);
        Brisko::BundleReaderCore reader(bundle);
        // toInt returns 0 on failure, so only ok tells a stored 0 from a value that is no number.
        bool ok = false;
        const int value = read(reader).toInt(&ok);
        return ok ? std::optional<int>(value) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::shared_ptr<ServerAttributeSimple> createAttribute(ServerDocumentConnection& connection,
                                                       const std::shared_ptr<ServerNode>& node, const QByteArray& name,
                                                       uint32_t readId)
{
    std::shared_ptr<ServerAttributeSimple> attribute;
    // An attribute already there is reused with its value and type untouched; one that is not
    // simple is refused before the cast below, which checks nothing at run time.
    if (const std::shared_ptr<ServerAttribute> existing = node->childAttribute(name)) {
        if (!existing->asSimpleAttribute())
            throw std::logic_error("Simple attribute not found");
        attribute = std::static_pointer_cast<ServerAttributeSimple>(existing);
    } else {
        attribute = std::make_shared<ServerAttributeSimple>(node->document().get(), name, Brisko::ValueTypeId::Text);
        node->addChildAttribute(attribute, false);
    }
    // Done for a found attribute as well as a new one, since the client's read id has to resolve
    // to it in both cases.
    connection.attributeIds().addItemByReadId(readId, attribute->id(), attribute);
    return attribute;
}

// Runs the attribute's own check first, then decodes the value and requires the reader to stop at
// the end. If a value takes 4 bytes to decode and 6 are given, decoding succeeds but atEnd is
// false, so the result is false.
bool isWholeValue(const ServerAttributeSimple& attribute, const QByteArray& value)
{
    if (!attribute.isValid(value))
        return false;
    // A value that decodes from its first bytes only is another type's value: the stores read it as the
    // declared type and would drop it.
    const std::shared_ptr<ServerDocument> document = attribute.document();
    const Brisko::TypeRegistry::VariantReader read =
        document ? document->typeRegistry().createVariantDeserializer(attribute.typeId()) : nullptr;
    // Without a document or a reader for the type, the attribute's own check above decides alone.
    if (!read)
        return true;
    try {
        const Brisko::BundleCore bundle(value);
        Brisko::BundleReaderCore reader(bundle);
        read(reader);
        return reader.atEnd();
    } catch (const std::exception&) {
        return false;
    }
}

void requireValidValue(const ServerAttributeSimple& attribute, const QByteArray& value)
{
    if (!isWholeValue(attribute, value))
        throw std::invalid_argument("Invalid attribute value");
}

// Returns normally when the change may go ahead; a refusal comes as an exception from the
// validators.
void validateClientState(ServerDocumentConnection& connection, const ServerTransactionState& state,
                         const ServerNode& node, const QByteArray& name, const QByteArray& value)
{
    // A public attribute skips the question of who is asking, but not the command check below.
    if (!ClientStateChangeHandler::isPublicAttribute(node, name)) {
        if (ClientStateChangeHandler::isOwnerOnlyAttribute(node, name))
            ClientStateChangeHandler::validateOwner(node, connection, state);
        else
            ClientStateChangeHandler::validateCreator(connection, state);
    }
    if (ClientStateChangeHandler::isCommandAttribute(node, name))
        ClientStateChangeHandler::validateCommand(deserializeString(connection.document()->typeRegistry(), value));
}

// Order matters: the first handler found wins, and the client-state step runs only when neither
// the canvas nor the folder step returned one. That last step yields no handler, so null is
// returned after it.
std::unique_ptr<ChangeHandler> changeHandler(ServerDocumentConnection& connection, ServerTransactionState& state,
                                             const std::shared_ptr<ServerNode>& node, const QByteArray& name,
                                             const QByteArray& value, uint32_t readId)
{
    if (std::unique_ptr<ChangeHandler> handler =
            CanvasDocumentChangeHandler::validate(connection, state, node, name, value, readId))
        return handler;
    if (std::unique_ptr<ChangeHandler> handler =
            ServerIndexFolderChangeHandler::validate(connection, state, node, name, value, readId))
        return handler;
    ClientStateChangeHandler::validate(connection, state, *node, name);
    return nullptr;
}

bool isLeavingTrash(ServerDocumentConnection& connection, ServerTransactionState& state,
                    const std::shared_ptr<ServerNode>& node)
{
    if (!ServerIndex::isInTrashFolder(node.get()))
        return false;
    // Null when this transaction plans no new parent for the node. A move to the trash folder
    // itself or to somewhere inside it does not count as leaving.
    const std::shared_ptr<ServerNode> newParent = state.newParent(node);
    if (!newParent || ServerIndex::isTrashFolder(newParent.get()) || ServerIndex::isInTrashFolder(newParent.get()))
        return false;
    // Without a permission manager the answer is no, so the exception to the rename right is not
    // granted.
    PermissionManager* permissions = connection.permissionManager();
    return permissions &&
           permissions->hasPermission(connection.clientConnection()->actingUser(), Permission::Edit, *node);
}

} // namespace Korrin::AttributeChangeSupport
