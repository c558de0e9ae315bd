#pragma once

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// The introduction of an attribute with its value (message 100), written once for all the clients that
// learn of it: each receiver copies the bytes and writes its own wire ids for the attribute (at
// kWireIdOffset) and its node (at kNodeWireIdOffset) over them. The first receiver writes the message
// itself; only a second receiver of the same attribute has the shared bytes made, which the last
// attribute asked for on the thread keeps.
class EncodedAttributeIntroduction
{
public:
    static constexpr uint32_t kWireIdOffset = 4;
    static constexpr uint32_t kNodeWireIdOffset = 8;

    // The message for this type, name and value, with both wire ids 0, when they are the last ones asked
    // for on this thread; null on a first ask, whose receiver writes the message on its own.
    static const QByteArray* sharedOf(uint32_t typeId, const QByteArray& name, const QByteArray& value);
};

} // namespace Korrin
