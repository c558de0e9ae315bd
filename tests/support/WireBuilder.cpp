/*
 * Appends fields to one byte array, returning the builder for chaining.
 */
#include "support/WireBuilder.h"

namespace TestSupport {

WireBuilder& WireBuilder::str(const QByteArray& bytes)
{
    u32(uint32_t(bytes.size()));
    m_bytes += bytes;
    // The outer remainder turns 4 into 0 for aligned lengths: 5 bytes get 3 zeros, 8 get none.
    m_bytes += QByteArray((4 - bytes.size() % 4) % 4, '\0');
    return *this;
}

WireBuilder& WireBuilder::append(const void* data, size_t size)
{
    m_bytes.append(static_cast<const char*>(data), int(size));
    return *this;
}

} // namespace TestSupport
