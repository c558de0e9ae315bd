#include "ferrow/BinaryData.h"

#include <QtEndian>

#include <cstring>

namespace Ferrow {

namespace {

template <typename T>
void appendLE(QByteArray& bytes, T value)
{
    char buffer[sizeof(T)];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, int(sizeof(T)));
}

void setOk(bool* ok, bool value)
{
    if (ok)
        *ok = value;
}

} // namespace

void BinaryData::writeInt32(int32_t v)
{
    appendLE(m_bytes, v);
}

void BinaryData::writeInt64(int64_t v)
{
    appendLE(m_bytes, v);
}

void BinaryData::writeFloat32(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    appendLE(m_bytes, bits);
}

void BinaryData::writeTimeStamp(TimeStamp v)
{
    writeInt64(v.raw());
}

void BinaryData::writeString(const QByteArray& utf8)
{
    // Text after an embedded NUL could not be read back; it is dropped here.
    const int nul = utf8.indexOf('\0');
    m_bytes.append(nul < 0 ? utf8 : utf8.left(nul));
    m_bytes.append('\0');
}

void BinaryData::writeString(const QString& text)
{
    writeString(text.toUtf8());
}

bool BinaryData::readRaw(void* out, int n)
{
    if (remaining() < n)
        return false;
    std::memcpy(out, m_bytes.constData() + m_pos, size_t(n));
    m_pos += n;
    return true;
}

int32_t BinaryData::readInt32(bool* ok)
{
    char buffer[4];
    const bool read = readRaw(buffer, 4);
    setOk(ok, read);
    return read ? qFromLittleEndian<int32_t>(buffer) : 0;
}

int64_t BinaryData::readInt64(bool* ok)
{
    char buffer[8];
    const bool read = readRaw(buffer, 8);
    setOk(ok, read);
    return read ? qFromLittleEndian<int64_t>(buffer) : 0;
}

float BinaryData::readFloat32(bool* ok)
{
    char buffer[4];
    const bool read = readRaw(buffer, 4);
    setOk(ok, read);
    if (!read)
        return 0.0f;
    const uint32_t bits = qFromLittleEndian<uint32_t>(buffer);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void BinaryData::readVector2Float32(float& x, float& y, bool* ok)
{
    if (remaining() < 8) {
        setOk(ok, false);
        return;
    }
    x = readFloat32();
    y = readFloat32();
    setOk(ok, true);
}

void BinaryData::readVector2Int32(int32_t& x, int32_t& y, bool* ok)
{
    if (remaining() < 8) {
        setOk(ok, false);
        return;
    }
    x = readInt32();
    y = readInt32();
    setOk(ok, true);
}

TimeStamp BinaryData::readTimeStamp(bool* ok)
{
    return TimeStamp(readInt64(ok));
}

QByteArray BinaryData::readString(bool* ok)
{
    const int nul = m_bytes.indexOf('\0', m_pos);
    if (nul < 0) {
        setOk(ok, false);
        return {};
    }
    QByteArray text = m_bytes.mid(m_pos, nul - m_pos);
    m_pos = nul + 1;
    setOk(ok, true);
    return text;
}

} // namespace Ferrow
