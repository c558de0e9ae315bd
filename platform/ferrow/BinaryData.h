#pragma once

#include "ferrow/TimeStamp.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Ferrow {

// The payload of a node event: items back to back, no tags, lengths or padding. int32 = 4 bytes LE,
// int64 and time stamp = 8 LE, float32 = IEEE 4 LE, vector2 = two of them, string = UTF-8 + one NUL.
// Reads go through a cursor; a failed read sets ok to false and leaves the cursor where it was.
// Copies share their bytes cheaply: copy a const payload before reading it.
class BinaryData {
public:
    BinaryData() = default;
    explicit BinaryData(const QByteArray& bytes) : m_bytes(bytes) {}

    const QByteArray& bytes() const { return m_bytes; }
    int size() const { return m_bytes.size(); }
    bool isEmpty() const { return m_bytes.isEmpty(); }

    void writeInt32(int32_t v);
    void writeInt64(int64_t v);
    void writeFloat32(float v);
    void writeTimeStamp(TimeStamp v);
    void writeString(const QByteArray& utf8);
    void writeString(const QString& text);
    void writeString(const char* utf8) { writeString(QByteArray(utf8)); }

    int32_t readInt32(bool* ok = nullptr);
    int64_t readInt64(bool* ok = nullptr);
    float readFloat32(bool* ok = nullptr);
    void readVector2Float32(float& x, float& y, bool* ok = nullptr);
    void readVector2Int32(int32_t& x, int32_t& y, bool* ok = nullptr);
    TimeStamp readTimeStamp(bool* ok = nullptr);
    // Bytes up to the next NUL; fails when no NUL remains.
    QByteArray readString(bool* ok = nullptr);

    int position() const { return m_pos; }
    int remaining() const { return m_bytes.size() - m_pos; }
    void rewind() { m_pos = 0; }

    bool operator==(const BinaryData& o) const { return m_bytes == o.m_bytes; }

private:
    bool readRaw(void* out, int n);

    QByteArray m_bytes;
    int m_pos = 0;
};

} // namespace Ferrow
