#pragma once

#include <QByteArray>

#include <cstdint>

namespace Korrin {

class ServerAttributeSimple;

// The attribute-change message (103) for one value, written once for all the clients a change reaches:
// each receiver copies the bytes and writes its own wire id over them at kWireIdOffset. The last value
// encoded on the thread is kept with its bytes, so the receivers of one change share one encoding.
class EncodedAttributeChange
{
public:
    static constexpr uint32_t kWireIdOffset = 4;

    // The message for the attribute's value, with wire id 0: the one encoded last while the attribute still
    // holds that value, so that the receivers of one change neither copy a value kept in the attribute nor
    // encode it again.
    static const QByteArray& of(const ServerAttributeSimple& attribute);
};

} // namespace Korrin
