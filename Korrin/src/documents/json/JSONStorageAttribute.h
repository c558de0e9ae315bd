#pragma once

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

    // The value part of the attribute's object in the node file; the node adds "name".
    virtual QJsonObject toJsonObject() const = 0;
    virtual bool fromJsonObject(const QJsonObject& object) = 0;
};

} // namespace Korrin
