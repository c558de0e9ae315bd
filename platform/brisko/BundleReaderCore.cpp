/*
 * Moves an offset through one bundle and hands out addresses of its bytes. The byte-string and
 * text overloads end in readByteString, which reads the u32 length, checks it and steps over the
 * padding; only then is a byte array or string built. Returned addresses point into the bundle, so
 * they last only as long as its bytes do.
 */
#include "brisko/BundleReaderCore.h"

#include <QtGlobal>

#include <cstdio>
#include <stdexcept>

namespace Brisko {

namespace {

[[noreturn]] void throwPastEnd()
{
    throw std::out_of_range("BundleReader::read # tried to read past the end");
}

[[noreturn]] void throwAboveLimit(uint32_t length, uint32_t max)
{
    char text[96];
    std::snprintf(text, sizeof text, "BundleReader::read # field length %u above limit %u", length, max);
    throw std::out_of_range(text);
}

} // namespace

BundleReaderCore::BundleReaderCore(const BundleCore& bundle)
    : m_bundle(&bundle)
{
}

const char* BundleReaderCore::read(uint32_t n)
{
    // Compared against the bytes left, so that offset + n cannot wrap around.
    if (n > remaining())
        throwPastEnd();
    const char* data = m_bundle->constData() + m_offset;
    m_offset += n;
    return data;
}

const char* BundleReaderCore::readByteString(uint32_t& length, uint32_t max)
{
    length = readUInt32();
    // Tested before the bytes left, so a field that fails both checks reports its limit.
    if (length > max)
        throwAboveLimit(length, max);
    if (length > remaining())
        throwPastEnd();
    const char* data = m_bundle->constData() + m_offset;
    // The padding of the last field may be missing; the offset then stops at the end.
    const uint32_t padded = (length + 3u) & ~3u;
    // A 5-byte field pads to 8; with 6 bytes left the offset moves by 6 and stands at the end.
    m_offset += qMin(padded, remaining());
    return data;
}

void BundleReaderCore::read(QByteArray& target)
{
    readString(target, UINT32_MAX);
}

void BundleReaderCore::read(QString& target)
{
    uint32_t length = 0;
    const char* data = readByteString(length, UINT32_MAX);
    // Five bytes "ab", zero, "cd" give the text "ab", yet the offset is already past the whole
    // field. readString keeps the zero.
    const void* zero = std::memchr(data, 0, length);
    if (zero)
        length = static_cast<uint32_t>(static_cast<const char*>(zero) - data);
    target = QString::fromUtf8(data, int(length));
}

void BundleReaderCore::readString(QByteArray& target, uint32_t max)
{
    uint32_t length = 0;
    const char* data = readByteString(length, max);
    target = QByteArray(data, int(length));
}

void BundleReaderCore::readString(QString& target, uint32_t max)
{
    uint32_t length = 0;
    const char* data = readByteString(length, max);
    target = QString::fromUtf8(data, int(length));
}

void BundleReaderCore::readBinary(QByteArray& target, uint32_t max)
{
    readString(target, max);
}

} // namespace Brisko
