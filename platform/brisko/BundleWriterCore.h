#pragma once

#include "brisko/BundleCore.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>

namespace Brisko {

// Appends fields to one bundle: little-endian numbers, fixed-size records and byte strings
// (u32 length, the bytes, zero padding to a multiple of 4). Holds nothing but the bundle it writes to.
class BundleWriterCore
{
public:
    explicit BundleWriterCore(BundleCore& bundle);

    BundleCore& bundle() const { return *m_bundle; }

    // Appends n bytes and 0-3 zero bytes up to the next multiple of 4; n = 0 appends nothing.
    void writeData(const void* data, uint32_t n);

    // Fixed-size write of a 4, 8, 16 or 36-byte value, as it lies in memory.
    template <FixedSizeField T>
    void write(const T& value)
    {
        std::memcpy(m_bundle->grow(sizeof(T)), &value, sizeof(T));
    }

    // Length-checked byte string: more than max bytes throws std::invalid_argument "Too long text field"
    // and appends nothing.
    void write(const QByteArray& bytes, uint32_t max);
    // Length-checked text: its UTF-8 bytes written as above.
    void write(const QString& text, uint32_t max);

    // Text as a byte string cut to at most max bytes at a UTF-8 character boundary; never throws for length.
    void writeTruncated(const QString& text, uint32_t max);
    // As above for text already encoded as UTF-8.
    void writeTruncated(const QByteArray& utf8, uint32_t max);

    // Unbounded byte string and text.
    void write(const QByteArray& bytes);
    void write(const QString& text);

private:
    void writeByteString(const char* data, uint32_t n);

    BundleCore* m_bundle;
};

} // namespace Brisko
