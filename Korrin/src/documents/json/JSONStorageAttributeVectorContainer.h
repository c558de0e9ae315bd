#pragma once

#include "documents/json/JSONStorageAttribute.h"

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// A vector of equally long elements, kept one after the other: {"values": Base64, "size": count}.
// Element operations that would divide by an empty element or run outside the vector change nothing.
class JSONStorageAttributeVectorContainer : public JSONStorageAttribute {
public:
    JSONStorageAttributeVectorContainer* asVector() override { return this; }
    QJsonObject toJsonObject() const override;
    void fromJsonObject(ObjectFields&& object) override;

    void setValues(const QByteArray& elements, uint32_t count);
    // Inserts before index (index == size appends).
    void insert(uint32_t index, const QByteArray& element);
    void set(uint32_t index, const QByteArray& element);
    void erase(uint32_t index);

    QByteArray values;
    uint32_t size = 0;
};

} // namespace Korrin
