#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace Korrin {

class JSONStorageAttributeSimple;
class JSONStorageAttributeVectorContainer;

// An attribute value of a stored node, kept as the attribute's serialised bytes.
class JSONStorageAttribute {
public:
    JSONStorageAttribute() = default;
    JSONStorageAttribute(const JSONStorageAttribute&) = delete;
    JSONStorageAttribute& operator=(const JSONStorageAttribute&) = delete;
    virtual ~JSONStorageAttribute() = default;

    virtual JSONStorageAttributeSimple* asSimple() { return nullptr; }
    virtual JSONStorageAttributeVectorContainer* asVector() { return nullptr; }

    // An attribute's object in the node file as read, before its definition says which kind it is:
    // its "name" up to a zero byte, the Base64 of "value" and of "values" decoded, and "size" (zero
    // unless a number).
    struct ObjectFields {
        QByteArray name;
        QByteArray value;
        QByteArray values;
        double size = 0;
    };

    // The value part of the attribute's object in the node file; the node adds "name".
    virtual QJsonObject toJsonObject() const = 0;
    // Takes the decoded bytes over from the object.
    virtual void fromJsonObject(ObjectFields&& object) = 0;
};

} // namespace Korrin
