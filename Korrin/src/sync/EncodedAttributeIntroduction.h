#pragma once

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// The introduction of an attribute with its value (message 100), written once for all the clients that
// learn of it: each receiver copies the bytes and writes its own wire ids for the attribute (at
// kWireIdOffset) and its node (at kNodeWireIdOffset) over them. The last attribute encoded on the thread
// is kept with its bytes, so the receivers of one introduction share one encoding.
class EncodedAttributeIntroduction
{
public:
    static constexpr uint32_t kWireIdOffset = 4;
    static constexpr uint32_t kNodeWireIdOffset = 8;

    // The message for this type, name and value, with both wire ids 0.
    static const QByteArray& of(uint32_t typeId, const QByteArray& name, const QByteArray& value);
};

} // namespace Korrin
