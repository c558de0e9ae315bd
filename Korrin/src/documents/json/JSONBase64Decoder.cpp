#include "documents/json/JSONBase64Decoder_p.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

namespace Korrin {

namespace {

// The characters of the standard Base64 alphabet.
constexpr std::array<bool, 256> alphabet()
{
    std::array<bool, 256> in{};
    for (int c = 'A'; c <= 'Z'; ++c)
        in[size_t(c)] = true;
    for (int c = 'a'; c <= 'z'; ++c)
        in[size_t(c)] = true;
    for (int c = '0'; c <= '9'; ++c)
        in[size_t(c)] = true;
    in[size_t('+')] = true;
    in[size_t('/')] = true;
    return in;
}

constexpr std::array<bool, 256> kAlphabet = alphabet();

// The number of "=" that end the text when it is whole groups of four alphabet characters, the last
// group ending in at most two "="; -1 for any other text.
int paddingOfStrictText(std::string_view text)
{
    if (text.size() % 4 != 0)
        return -1;
    size_t end = text.size();
    int padding = 0;
    while (padding < 2 && end > 0 && text[end - 1] == '=') {
        --end;
        ++padding;
    }
    for (size_t i = 0; i < end; ++i)
        if (!kAlphabet[uint8_t(text[i])])
            return -1;
    return padding;
}

// A byte array of size bytes, the given one's buffer when no other array shares it and it holds exactly
// that many (writing into a shared one would copy it first anyway).
void resizeForWriting(QByteArray& bytes, int size)
{
    if (bytes.isDetached() && bytes.capacity() == size)
        bytes.resize(size);
    else
        bytes = QByteArray(size, Qt::Uninitialized);
}

} // namespace

void JSONBase64Decoder::decode(std::string_view text, QByteArray& bytes)
{
    const int padding = paddingOfStrictText(text);
    // An empty text too, for the kind of empty array Qt gives.
    if (padding < 0 || text.empty()) {
        bytes = QByteArray::fromBase64(QByteArray::fromRawData(text.data(), int(text.size())));
        return;
    }
    // Four characters give three bytes; OpenSSL writes the padding as zero bytes, which are cut off.
    const int size = int(text.size() / 4 * 3) - padding;
    unsigned char group[3];
    const size_t last = text.size() - 4;
    resizeForWriting(bytes, size);
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    if (last > 0)
        EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text.data()), int(last));
    // The last group is decoded apart, so that its zero bytes never pass the array's end.
    EVP_DecodeBlock(group, reinterpret_cast<const unsigned char*>(text.data() + last), 4);
    for (int i = 0; i < 3 - padding; ++i)
        out[last / 4 * 3 + size_t(i)] = group[i];
}

} // namespace Korrin
