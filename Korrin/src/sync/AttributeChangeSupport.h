#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace Brisko {
class TypeRegistry;
}

namespace Korrin {

class ChangeHandler;
class ServerAttributeSimple;
class ServerDocumentConnection;
class ServerNode;
class ServerTransactionState;

// What the attribute actions and the change handlers share.
namespace AttributeChangeSupport {

// The text a serialized text value holds; std::invalid_argument when the bytes are not one.
QString deserializeString(const Brisko::TypeRegistry& registry, const QByteArray& bytes);
// The integer a serialized value of the type holds; empty when the bytes hold none.
std::optional<int> deserializeInt(const Brisko::TypeRegistry& registry, uint32_t typeId, const QByteArray& bytes);

// The node's simple attribute of that name, made as an empty text attribute when it has none (added without
// notification), registered under the client's read id.
std::shared_ptr<ServerAttributeSimple> createAttribute(ServerDocumentConnection& connection,
                                                       const std::shared_ptr<ServerNode>& node, const QByteArray& name,
                                                       uint32_t readId);

// Whether the bytes decode as one value of the attribute's type, with none left over.
bool isWholeValue(const ServerAttributeSimple& attribute, const QByteArray& value);

// Refuses with std::invalid_argument "Invalid attribute value" a value whose bytes do not decode as the
// attribute's type, or leave bytes over, which the stores could not keep.
void requireValidValue(const ServerAttributeSimple& attribute, const QByteArray& value);

// The checks of a client-state document's attribute change: the creator's or the owner's right to it and a
// well-formed workspace command.
void validateClientState(ServerDocumentConnection& connection, const ServerTransactionState& state,
                         const ServerNode& node, const QByteArray& name, const QByteArray& value);

// The change handlers in turn: the canvas's, then the folder's; with neither, a client-state change may be
// marked for the creator's approval. None: the attribute is changed as usual.
std::unique_ptr<ChangeHandler> changeHandler(ServerDocumentConnection& connection, ServerTransactionState& state,
                                             const std::shared_ptr<ServerNode>& node, const QByteArray& name,
                                             const QByteArray& value, uint32_t readId);

// Whether a trashed node is being moved out of the trash in this transaction by a user who may edit it:
// such a node may be renamed on the way out without the right to rename.
bool isLeavingTrash(ServerDocumentConnection& connection, ServerTransactionState& state,
                    const std::shared_ptr<ServerNode>& node);

} // namespace AttributeChangeSupport

} // namespace Korrin
