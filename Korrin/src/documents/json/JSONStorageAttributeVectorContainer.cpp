/*
 * Keeps equally long elements as one run of bytes beside their count and edits them by byte
 * offset. The element length is not stored: insert and set take it from the element given, erase
 * from the bytes divided by the count.
 */
#include "documents/json/JSONStorageAttributeVectorContainer.h"

#include <QJsonValue>

#include <utility>

namespace Korrin {

QJsonObject JSONStorageAttributeVectorContainer::toJsonObject() const
{
    return {{QStringLiteral("values"), QString::fromLatin1(values.toBase64())},
            {QStringLiteral("size"), qint64(size)}};
}

void JSONStorageAttributeVectorContainer::fromJsonObject(ObjectFields&& object)
{
    values = std::move(object.values);
    size = object.size >= 0.0 && object.size <= double(UINT32_MAX) ? uint32_t(object.size) : 0;
}

void JSONStorageAttributeVectorContainer::setValues(const QByteArray& elements, uint32_t count)
{
    values = elements;
    size = count;
}

void JSONStorageAttributeVectorContainer::insert(uint32_t index, const QByteArray& element)
{
    const qint64 length = element.size();
    // An index equal to size appends. The offset is worked out in 64 bits, so a large index cannot
    // wrap past the check.
    if (length == 0 || index > size || qint64(index) * length > values.size())
        return;
    values.insert(int(qint64(index) * length), element);
    size = uint32_t(values.size() / length);
}

void JSONStorageAttributeVectorContainer::set(uint32_t index, const QByteArray& element)
{
    const qint64 length = element.size();
    if (length == 0 || index >= size || (qint64(index) + 1) * length > values.size())
        return;
    values.replace(int(qint64(index) * length), int(length), element);
    size = uint32_t(values.size() / length);
}

void JSONStorageAttributeVectorContainer::erase(uint32_t index)
{
    if (index >= size)
        return;
    // The check above also rules out a size of 0 here; 12 bytes in 3 elements give a length of 4.
    const qint64 length = values.size() / size;
    if (length == 0)
        return;
    values.remove(int(qint64(index) * length), int(length));
    size = uint32_t(values.size() / length);
}

} // namespace Korrin
