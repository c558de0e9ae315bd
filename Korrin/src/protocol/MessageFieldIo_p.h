#pragma once

// Field helpers shared by the node, attribute and document messages.

#include "core/DocumentPasswordTypeNames.h"
#include "core/DocumentPasswordType.h"
#include "protocol/MessageFieldLimits.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

#include "ferrow/TimeStamp.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace Korrin::FieldIo {

inline uint32_t readU32(MessageReader& reader)
{
    return reader.bundleReader().readUInt32();
}

inline int32_t readI32(MessageReader& reader)
{
    return reader.bundleReader().readInt32();
}

inline uint64_t readU64(MessageReader& reader)
{
    return reader.bundleReader().readUInt64();
}

inline void writeU32(MessageWriter& writer, uint32_t value)
{
    writer.bundleWriter().write(value);
}

inline void writeI32(MessageWriter& writer, int32_t value)
{
    writer.bundleWriter().write(value);
}

inline void writeU64(MessageWriter& writer, uint64_t value)
{
    writer.bundleWriter().write(value);
}

inline void writeBool(MessageWriter& writer, bool value)
{
    writeU32(writer, value ? 1u : 0u);
}

// Reads a byte string like the bundle reader's readBinary, but into the target's own storage: a message that
// is read again and again (a channel's reused message) allocates nothing once its buffer is large enough.
// A length above max or beyond the bundle goes to readBinary, which throws its usual error.
inline void readBinary(MessageReader& reader, QByteArray& target, uint32_t max)
{
    auto& in = reader.bundleReader();
    const uint32_t remaining = in.remaining();
    uint32_t length = 0;
    if (remaining >= 4)
        std::memcpy(&length, in.bundle().constData() + in.offset(), 4);
    if (remaining < 4 || length > max || length > remaining - 4 || length == 0) {
        in.readBinary(target, max);
        return;
    }
    // The padding of a final field may be missing from the bundle.
    const uint32_t padded = std::min((length + 3u) & ~3u, remaining - 4);
    const char* data = in.read(4 + padded) + 4;
    target.resize(int(length));
    std::memcpy(target.data(), data, length);
}

// A password type goes through toPasswordType, which refuses anything but 0 and 1.
inline DocumentPasswordType readPasswordType(MessageReader& reader)
{
    return toPasswordType(readI32(reader));
}

inline void writePasswordType(MessageWriter& writer, DocumentPasswordType type)
{
    writeI32(writer, static_cast<int32_t>(type));
}

// A counted list may not announce more entries than the rest of the bundle can hold, so that a short
// bundle cannot make the reader reserve storage for entries it does not carry.
inline void checkCountFits(MessageReader& reader, uint32_t count, uint32_t minEntryBytes)
{
    const uint64_t needed = uint64_t(count) * minEntryBytes;
    if (needed > reader.bundleReader().remaining())
        throw std::out_of_range("BundleReader::read # tried to read past the end");
}

// Timestamps travel as their raw 64-bit count.
inline Ferrow::TimeStamp readTimeStamp(MessageReader& reader)
{
    return Ferrow::TimeStamp(reader.bundleReader().readInt64());
}

inline void writeTimeStamp(MessageWriter& writer, const Ferrow::TimeStamp& time)
{
    writer.bundleWriter().write(int64_t(time.raw()));
}

// The four fields of a request about one stored document: document id, password, password type, request id.
template <typename Message>
void readPasswordRequest(MessageReader& reader, Message& message)
{
    reader.bundleReader().readString(message.documentId, kMaxDocumentIdLength);
    reader.bundleReader().readString(message.password, kMaxPasswordLength);
    message.passwordType = readPasswordType(reader);
    message.requestId = readU32(reader);
}

template <typename Message>
void writePasswordRequest(MessageWriter& writer, const Message& message)
{
    writer.bundleWriter().write(message.documentId, kMaxDocumentIdLength);
    writer.bundleWriter().write(message.password, kMaxPasswordLength);
    writePasswordType(writer, message.passwordType);
    writeU32(writer, message.requestId);
}

} // namespace Korrin::FieldIo
