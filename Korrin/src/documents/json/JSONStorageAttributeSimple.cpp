#include "documents/json/JSONStorageAttributeSimple.h"

#include <QJsonValue>

namespace Korrin {

QJsonObject JSONStorageAttributeSimple::toJsonObject() const
{
    return {{QStringLiteral("value"), QString::fromLatin1(value.toBase64())}};
}

void JSONStorageAttributeSimple::fromJsonObject(const ObjectFields& object)
{
    value = object.value;
}

} // namespace Korrin
