/*
 * Turns values into padded fields at the end of a bundle. The text overloads encode to UTF-8 and
 * then join the byte-array ones, so limits count bytes and not characters. Byte strings end in
 * writeByteString, which writes the length and leaves the padding to writeData.
 */
#include "brisko/BundleWriterCore.h"

#include "ferrow/StringUtils.h"

#include <stdexcept>

namespace Brisko {

namespace {

constexpr uint32_t paddedLength(uint32_t n)
{
    return (n + 3u) & ~3u;
}

uint32_t checkedLength(qsizetype size)
{
    if (size > qsizetype(UINT32_MAX))
        throw std::length_error("BundleWriterCore::write # field too large");
    return static_cast<uint32_t>(size);
}

} // namespace

BundleWriterCore::BundleWriterCore(BundleCore& bundle)
    : m_bundle(&bundle)
{
}

void BundleWriterCore::writeData(const void* data, uint32_t n)
{
    if (n == 0)
        return;
    const uint32_t padded = paddedLength(n);
    // Close to UINT32_MAX the rounding wraps: 4294967293 + 3 becomes 0, which is below n. Testing
    // here keeps the bundle from growing by the wrong amount.
    if (padded < n)
        throw std::length_error("BundleWriterCore::writeData # field too large");
    char* target = m_bundle->grow(padded);
    std::memcpy(target, data, n);
    std::memset(target + n, 0, padded - n);
}

void BundleWriterCore::writeByteString(const char* data, uint32_t n)
{
    // The length is the unpadded one, so 5 bytes take 4 + 8 = 12 bytes in the bundle and an empty
    // string takes just the 4 of its length.
    write(n);
    writeData(data, n);
}

void BundleWriterCore::write(const QByteArray& bytes, uint32_t max)
{
    if (qsizetype(bytes.size()) > qsizetype(max))
        throw std::invalid_argument("Too long text field");
    writeByteString(bytes.constData(), checkedLength(bytes.size()));
}

void BundleWriterCore::write(const QString& text, uint32_t max)
{
    write(text.toUtf8(), max);
}

void BundleWriterCore::writeTruncated(const QString& text, uint32_t max)
{
    writeTruncated(text.toUtf8(), max);
}

void BundleWriterCore::writeTruncated(const QByteArray& utf8, uint32_t max)
{
    const uint32_t size = checkedLength(utf8.size());
    if (size <= max) {
        writeByteString(utf8.constData(), size);
        return;
    }
    const auto kept = Ferrow::StringUtils::utf8Substr(utf8.constData(), size, max);
    writeByteString(utf8.constData(), static_cast<uint32_t>(kept));
}

void BundleWriterCore::write(const QByteArray& bytes)
{
    writeByteString(bytes.constData(), checkedLength(bytes.size()));
}

void BundleWriterCore::write(const QString& text)
{
    write(text.toUtf8());
}

} // namespace Brisko
