#pragma once

#include <QByteArray>

#include <string_view>

namespace Korrin {

// Decodes the Base64 texts of a node file's values exactly as QByteArray::fromBase64 does, into a byte
// array whose buffer is used again when nothing else holds it and it has the decoded size: a load of
// a large canvas decodes millions of short values that the attributes copy into themselves.
class JSONBase64Decoder {
public:
    // The decoded bytes of text, left in bytes. Text in the standard alphabet with "=" padding at its end
    // only is decoded by OpenSSL; any other text (other characters, padding inside) by Qt.
    static void decode(std::string_view text, QByteArray& bytes);
};

} // namespace Korrin
