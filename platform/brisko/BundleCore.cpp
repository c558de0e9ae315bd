#include "brisko/BundleCore.h"

#include <limits>
#include <stdexcept>

namespace Brisko {

BundleCore::BundleCore(const QByteArray& bytes)
    : m_bytes(bytes)
{
}

void BundleCore::clear()
{
    if (!m_bytes.isDetached()) {
        m_bytes = QByteArray();
        return;
    }
    // reserve() marks the capacity as kept, so resizing to 0 does not free it.
    m_bytes.reserve(m_bytes.capacity());
    m_bytes.resize(0);
}

void BundleCore::truncate(uint32_t size)
{
    if (size < this->size())
        m_bytes.truncate(int(size));
}

void BundleCore::reserve(uint32_t n)
{
    const qint64 size = m_bytes.size();
    if (qint64(n) > qint64(std::numeric_limits<int>::max()) - size)
        throw std::length_error("BundleCore::reserve # bundle too large");
    if (size + n > m_bytes.capacity())
        m_bytes.reserve(int(size + n));
}

char* BundleCore::grow(uint32_t n)
{
    const qint64 oldSize = m_bytes.size();
    if (qint64(n) > qint64(std::numeric_limits<int>::max()) - oldSize)
        throw std::length_error("BundleCore::grow # bundle too large");
    m_bytes.resize(int(oldSize + n));
    return m_bytes.data() + oldSize;
}

} // namespace Brisko
