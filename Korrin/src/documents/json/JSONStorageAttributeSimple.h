#pragma once

#include "documents/json/JSONStorageAttribute.h"

#include <QByteArray>

namespace Korrin {

// A single value: {"value": Base64 of the bytes}.
class JSONStorageAttributeSimple : public JSONStorageAttribute {
public:
    JSONStorageAttributeSimple* asSimple() override { return this; }
    QJsonObject toJsonObject() const override;
    void fromJsonObject(ObjectFields&& object) override;

    QByteArray value;
};

} // namespace Korrin
