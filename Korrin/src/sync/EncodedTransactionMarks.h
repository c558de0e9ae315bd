#pragma once

#include <QByteArray>

#include <cstdint>

namespace Korrin {

// The transaction begin (200) and the unvalidated transaction end (201) that the server sends its clients,
// written once: each receiver copies the bytes and writes the transaction id (8 bytes, little-endian, as
// two 4-byte halves) over them at kIdOffset.
class EncodedTransactionMarks
{
public:
    static constexpr uint32_t kIdOffset = 4;

    // With transaction id 0.
    static const QByteArray& begin();
    static const QByteArray& end();
};

} // namespace Korrin
