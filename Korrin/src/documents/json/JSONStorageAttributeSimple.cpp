/*
 * Writes a single value out as Base64 text and takes it back as bytes the reader has already
 * decoded.
 */
#include "documents/json/JSONStorageAttributeSimple.h"

#include <QJsonValue>

#include <utility>

namespace Korrin {

QJsonObject JSONStorageAttributeSimple::toJsonObject() const
{
    return {{QStringLiteral("value"), QString::fromLatin1(value.toBase64())}};
}

void JSONStorageAttributeSimple::fromJsonObject(ObjectFields&& object)
{
    value = std::move(object.value);
}

} // namespace Korrin
