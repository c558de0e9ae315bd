#pragma once

#include "documents/ServerNodeCore.h"

#include "documents/json/JSONStorageAttribute.h"

#include "ferrow/ArrayMap.h"

#include <QByteArray>
#include <QIODevice>
#include <QJsonObject>
#include <QSet>

#include <cstdint>
#include <memory>
#include <vector>

namespace Korrin {

class ServerAttribute;
class ServerDocumentNodeTypes;
class ServerNode;

// A node of a stored document: core fields, parent id, the attributes as serialised bytes in the
// order first set, and the ids of its children. Used by one thread at a time.
class JSONStorageNode : public ServerNodeCore {
public:
    JSONStorageNode() = default;
    virtual ~JSONStorageNode() = default;

    // The attribute of that name, owned by the node; null when it has none.
    JSONStorageAttribute* attribute(const QByteArray& name) const;
    // False, changing nothing, when the name holds the other kind of attribute.
    bool setAttributeSimple(const QByteArray& name, const QByteArray& value);
    bool setAttributeVector(const QByteArray& name, const QByteArray& elements, uint32_t count);
    // Stores a live attribute's serialised value under its name; false for neither kind.
    bool setAttribute(ServerAttribute& attribute);
    // Copies id, type and name into the live node.
    void copyNodeDataToServerNode(ServerNode& node) const;

    void addChildNodeGuid(const QByteArray& id) { childNodeGuids.insert(id); }
    void removeChildNodeGuid(const QByteArray& id) { childNodeGuids.remove(id); }

    // A node's object in the node file as read: "id", "parentId", "type" and "name" up to a zero
    // byte, and the objects of its "attributes" in file order.
    struct ObjectFields {
        QByteArray id;
        QByteArray parentId;
        QByteArray type;
        QByteArray name;
        std::vector<JSONStorageAttribute::ObjectFields> attributes;
    };
    // The fields of a node's object read through a Qt JSON document.
    static ObjectFields objectFields(const QJsonObject& object);

    // The node as one compact JSON object.
    void toJsonObject(QIODevice& device) const;
    // False for an unknown type, or without an id or a type; attributes the type lacks are skipped.
    bool fromJsonObject(ObjectFields&& object, const std::shared_ptr<ServerDocumentNodeTypes>& types);

    QByteArray parentId;
    Ferrow::ArrayMap<QByteArray, std::unique_ptr<JSONStorageAttribute>> attributes;
    QSet<QByteArray> childNodeGuids;
};

} // namespace Korrin
