#include "quillon/migrations/JsonNodeValues_p.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"

#include <cstring>

namespace Quillon {

QByteArray JsonNodeValues::valueBytes(const QJsonObject& attribute)
{
    return QByteArray::fromBase64(attribute.value(QLatin1String("value")).toString().toLatin1());
}

void JsonNodeValues::setValueBytes(QJsonObject& attribute, const QByteArray& bytes)
{
    attribute.insert(QLatin1String("value"), QString::fromLatin1(bytes.toBase64()));
}

float JsonNodeValues::readFloat(const QByteArray& bytes)
{
    const Brisko::BundleCore bundle(bytes);
    Brisko::BundleReaderCore reader(bundle);
    return reader.readFloat();
}

std::pair<float, float> JsonNodeValues::readFloatPair(const QByteArray& bytes)
{
    const Brisko::BundleCore bundle(bytes);
    Brisko::BundleReaderCore reader(bundle);
    const float first = reader.readFloat();
    const float second = reader.readFloat();
    return {first, second};
}

QByteArray JsonNodeValues::floatBytes(float value)
{
    QByteArray bytes(sizeof(float), Qt::Uninitialized);
    std::memcpy(bytes.data(), &value, sizeof(float));
    return bytes;
}

QByteArray JsonNodeValues::floatPairBytes(float first, float second)
{
    return floatBytes(first) + floatBytes(second);
}

QByteArray JsonNodeValues::nodeId(const QJsonObject& node)
{
    return node.value(QLatin1String("id")).toString().toUtf8();
}

} // namespace Quillon
