#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace TestSupport {

// Builds expected wire bytes field by field, independently of the bundle writer: little-endian numbers,
// byte strings as a 32-bit length, the bytes and zero padding to a multiple of 4.
class WireBuilder {
public:
    WireBuilder& u32(uint32_t value) { return append(&value, sizeof value); }
    WireBuilder& i32(int32_t value) { return append(&value, sizeof value); }
    WireBuilder& u64(uint64_t value) { return append(&value, sizeof value); }
    WireBuilder& i64(int64_t value) { return append(&value, sizeof value); }
    WireBuilder& f32(float value) { return append(&value, sizeof value); }
    WireBuilder& str(const QByteArray& bytes);

    const QByteArray& bytes() const { return m_bytes; }
    QByteArray hex() const { return m_bytes.toHex(); }

private:
    WireBuilder& append(const void* data, size_t size);

    QByteArray m_bytes;
};

} // namespace TestSupport
