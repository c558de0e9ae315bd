#include "documents/json/JSONStorageAttributeSimple.h"

#include <QJsonValue>

namespace Korrin {

QJsonObject JSONStorageAttributeSimple::toJsonObject() const
{
    return {{QStringLiteral("value"), QString::fromLatin1(value.toBase64())}};
}

bool JSONStorageAttributeSimple::fromJsonObject(const QJsonObject& object)
{
    value = QByteArray::fromBase64(object.value(QStringLiteral("value")).toString().toLatin1());
    return true;
}

} // namespace Korrin
