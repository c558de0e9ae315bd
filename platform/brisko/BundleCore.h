#pragma once

#include <QByteArray>

#include <concepts>
#include <cstdint>
#include <type_traits>

namespace Brisko {

// A value written or read as its raw in-memory bytes: 32- and 64-bit numbers, colours (16 bytes),
// Bézier nodes (36 bytes). Bundles keep every field 4-byte aligned, so only these sizes are allowed.
template <typename T>
concept FixedSizeField = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !std::is_array_v<T>
    && !std::is_same_v<std::remove_cv_t<T>, bool>
    && (sizeof(T) == 4 || sizeof(T) == 8 || sizeof(T) == 16 || sizeof(T) == 36);

// The bytes of one serialisation bundle. A bundle made from received bytes shares them with the sender
// of the QByteArray (implicit sharing); nothing is copied until a writer appends to it.
class BundleCore
{
public:
    BundleCore() = default;
    explicit BundleCore(const QByteArray& bytes);

    const QByteArray& bytes() const { return m_bytes; }
    const char* constData() const { return m_bytes.constData(); }
    uint32_t size() const { return static_cast<uint32_t>(m_bytes.size()); }
    bool isEmpty() const { return m_bytes.isEmpty(); }

    // Size 0 again; an unshared buffer keeps its capacity for the next bundle.
    void clear();

    // Makes room for n bytes beyond the size, so that growing by up to n allocates nothing. Throws
    // std::length_error when the bundle would outgrow what one byte array can hold.
    void reserve(uint32_t n);
    // Appends n bytes (contents undefined) and returns where they start. Throws std::length_error when the
    // bundle would outgrow what one byte array can hold.
    char* grow(uint32_t n);
    // Drops the bytes from size on (nothing when size is not below size()); the buffer stays.
    void truncate(uint32_t size);

private:
    QByteArray m_bytes;
};

} // namespace Brisko
