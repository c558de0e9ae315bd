/*
 * Converts a stored node between its JSON form and memory, and holds its attributes by name as
 * either a simple value or a vector. When reading from a JSON document, objectFields first decodes
 * the object into plain fields, and fromJsonObject then checks these against the type definition
 * and builds the attributes. Texts are cut at their first zero byte on both ways, so ids compare
 * equal after a round trip. The setters change an attribute only within its existing kind.
 */
#include "documents/json/JSONStorageNode.h"

#include "documents/json/JSONStorageAttributeSimple.h"
#include "documents/json/JSONStorageAttributeVectorContainer.h"

#include "core/Uuid.h"
#include "documents/ServerDocumentNodeTypes.h"
#include "ferrow/Trace.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace Korrin {

namespace {

// Byte strings are written as UTF-8 text up to their first zero byte.
QString text(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

// Read back the way they are written: up to the first zero byte.
QByteArray bytesOf(const QJsonObject& object, const char* key)
{
    // A missing key or a value that is not a string gives empty bytes.
    const QByteArray value = object.value(QLatin1String(key)).toString().toUtf8();
    const int zero = value.indexOf('\0');
    return zero < 0 ? value : value.left(zero);
}

QByteArray base64Of(const QJsonObject& object, const char* key)
{
    return QByteArray::fromBase64(object.value(QLatin1String(key)).toString().toLatin1());
}

} // namespace

// Decodes without judging: missing texts become empty and no type is looked up, so errors first
// show in fromJsonObject.
JSONStorageNode::ObjectFields JSONStorageNode::objectFields(const QJsonObject& object)
{
    ObjectFields fields{bytesOf(object, "id"), bytesOf(object, "parentId"), bytesOf(object, "type"),
                        bytesOf(object, "name"), {}};
    const QJsonArray list = object.value(QStringLiteral("attributes")).toArray();
    fields.attributes.reserve(size_t(list.size()));
    for (const QJsonValue& element : list) {
        const QJsonObject attribute = element.toObject();
        const QJsonValue count = attribute.value(QStringLiteral("size"));
        // Both value fields are filled whatever the attribute's kind, which is not known yet. A
        // size that is missing or not a number becomes 0.
        fields.attributes.push_back({bytesOf(attribute, "name"), base64Of(attribute, "value"),
                                     base64Of(attribute, "values"), count.isDouble() ? count.toDouble() : 0.0});
    }
    return fields;
}

// Null when the node has no such attribute; the pointer stays owned by the node.
JSONStorageAttribute* JSONStorageNode::attribute(const QByteArray& name) const
{
    const auto it = attributes.find(name);
    return it == attributes.end() ? nullptr : it->second.get();
}

bool JSONStorageNode::setAttributeSimple(const QByteArray& name, const QByteArray& value)
{
    // The lookup creates an empty slot for a new name, which is filled at once, so no null
    // attribute stays in the map.
    auto& slot = attributes[name];
    if (!slot) {
        auto simple = std::make_unique<JSONStorageAttributeSimple>();
        simple->value = value;
        slot = std::move(simple);
        return true;
    }
    // An attribute that exists as a vector is left unchanged and the call returns false.
    JSONStorageAttributeSimple* simple = slot->asSimple();
    if (!simple)
        return false;
    simple->value = value;
    return true;
}

// The counterpart for vectors: a new name gets a container, an existing simple attribute is
// refused with false.
bool JSONStorageNode::setAttributeVector(const QByteArray& name, const QByteArray& elements, uint32_t count)
{
    auto& slot = attributes[name];
    if (!slot) {
        auto vector = std::make_unique<JSONStorageAttributeVectorContainer>();
        vector->setValues(elements, count);
        slot = std::move(vector);
        return true;
    }
    JSONStorageAttributeVectorContainer* vector = slot->asVector();
    if (!vector)
        return false;
    vector->setValues(elements, count);
    return true;
}

void JSONStorageNode::toJsonObject(QIODevice& device) const
{
    QJsonArray list;
    for (const auto& [attributeName, value] : attributes) {
        QJsonObject object = value->toJsonObject();
        object.insert(QStringLiteral("name"), text(attributeName));
        list.append(object);
    }
    const QJsonObject node{
        {QStringLiteral("id"), text(guid)},
        {QStringLiteral("parentId"), text(parentId)},
        {QStringLiteral("type"), text(type)},
        {QStringLiteral("name"), text(name)},
        {QStringLiteral("attributes"), list},
    };
    device.write(QJsonDocument(node).toJson(QJsonDocument::Compact));
}

// Takes over the fields by moving them. False means the node must not be used, as it may be only
// partly filled.
bool JSONStorageNode::fromJsonObject(ObjectFields&& object, const std::shared_ptr<ServerDocumentNodeTypes>& types)
{
    if (!types) {
        Ferrow::Trace::error("JSONStorageNode::fromJsonObject # null types argument");
        return false;
    }
    guid = std::move(object.id);
    parentId = std::move(object.parentId);
    type = std::move(object.type);
    name = std::move(object.name);
    const ServerNodeTypeDefinition* definition = types->findType(type);
    if (!definition) {
        Ferrow::Trace::error("JSONStorageNode::fromJsonObject # Unknown node type %s", type.constData());
        return false;
    }
    // Equal texts share one buffer: the type and attribute names those of the type definition, a name
    // equal to the id the id's. Every note of a large canvas would otherwise hold its own copies.
    if (definition->name == type)
        type = definition->name;
    // Looks like a no-op, but makes name share the buffer of guid.
    if (name == guid)
        name = guid;

    attributes.clear();
    attributes.reserve(object.attributes.size());
    for (JSONStorageAttribute::ObjectFields& attributeObject : object.attributes) {
        const QByteArray& attributeName = attributeObject.name;
        // An attribute the type does not define is skipped and the node still loads; it will be
        // absent when the node is written again.
        const int index = definition->indexOfAttribute(attributeName);
        if (index < 0) {
            Ferrow::Trace::warning("JSONStorageNode::fromJsonObject # Skipping unknown attribute [%s] on node type [%s]",
                                   attributeName.constData(), type.constData());
            continue;
        }
        std::unique_ptr<JSONStorageAttribute> value;
        // The kind comes from the type definition, not from which fields the file happened to
        // hold.
        if (definition->attributes.at(index).isVectorType())
            value = std::make_unique<JSONStorageAttributeVectorContainer>();
        else
            value = std::make_unique<JSONStorageAttributeSimple>();
        value->fromJsonObject(std::move(attributeObject));
        // The key is the definition's own name, which shares its buffer. attributeName must not be
        // used here, as it refers into the object just handed over by move.
        attributes[definition->attributes.at(index).name] = std::move(value);
    }
    // A stored node without a name gets a newly generated one, whereas a missing id or type makes
    // the load fail.
    if (name.isEmpty())
        name = generateUuid();
    return !guid.isEmpty() && !type.isEmpty();
}

} // namespace Korrin
