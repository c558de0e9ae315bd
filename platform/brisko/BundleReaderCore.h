#pragma once

#include "brisko/BundleCore.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>

namespace Brisko {

// Reads the fields of one bundle in the order they were written. The offset only grows. Every failure is a
// std::out_of_range; nothing is allocated from a declared length before it is checked against the bytes left
// and the field's maximum.
class BundleReaderCore
{
public:
    explicit BundleReaderCore(const BundleCore& bundle);

    const BundleCore& bundle() const { return *m_bundle; }
    uint32_t offset() const { return m_offset; }
    uint32_t remaining() const { return m_bundle->size() - m_offset; }
    bool atEnd() const { return m_offset >= m_bundle->size(); }

    // Returns the address of the next n bytes and moves past them. Fewer than n left: throws
    // "BundleReader::read # tried to read past the end" and leaves the offset unchanged.
    const char* read(uint32_t n);

    // Fixed-size read of a 4, 8, 16 or 36-byte value.
    template <FixedSizeField T>
    T readFixed()
    {
        T value;
        std::memcpy(&value, read(sizeof(T)), sizeof(T));
        return value;
    }
    uint32_t readUInt32() { return readFixed<uint32_t>(); }
    int32_t readInt32() { return readFixed<int32_t>(); }
    uint64_t readUInt64() { return readFixed<uint64_t>(); }
    int64_t readInt64() { return readFixed<int64_t>(); }
    float readFloat() { return readFixed<float>(); }
    double readDouble() { return readFixed<double>(); }

    // Unbounded byte string into target.
    void read(QByteArray& target);
    // Unbounded text: the byte string decoded as UTF-8 up to (not including) its first zero byte.
    void read(QString& target);

    // Byte string of at most max bytes; a declared length above max throws
    // "BundleReader::read # field length %u above limit %u".
    void readString(QByteArray& target, uint32_t max);
    // Text of at most max UTF-8 bytes.
    void readString(QString& target, uint32_t max);
    // Binary byte string of at most max bytes (same layout as readString).
    void readBinary(QByteArray& target, uint32_t max);
    // The same checks as readBinary, but returns where the bytes start in the bundle and their length
    // instead of copying them; consumes the length even when it then throws.
    const char* readByteString(uint32_t& length, uint32_t max);

private:

    const BundleCore* m_bundle;
    uint32_t m_offset = 0;
};

} // namespace Brisko
