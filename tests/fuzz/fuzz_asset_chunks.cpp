// Feeds arbitrary stream-9 bundles to the asset chunk and chunk error readers as the receiving channel
// decodes them; each decoded message must re-encode and decode to the same fields.

#include "assets/MessageAssetDataChunk.h"
#include "assets/MessageAssetDataChunkError.h"
#include "brisko/BundleCore.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace {

// Compares fields through the caller's function, so a field added to a message is covered only
// once its comparison below names it. A mismatch aborts, which the fuzzer records as a crash.
template <typename M>
void roundTrip(const M& message, bool (*same)(const M&, const M&))
{
    Brisko::BundleCore bundle;
    Korrin::MessageWriter writer(bundle, nullptr, 0);
    message.write(writer);
    Korrin::MessageReader reader(bundle, nullptr, 0);
    // write puts the message type ahead of the fields and read expects it to be consumed already,
    // so leaving out this call would make read take the type for its first field.
    reader.readMessageType();
    M again;
    again.read(reader);
    if (!same(message, again))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Brisko::BundleCore bundle(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    Korrin::MessageReader reader(bundle, nullptr, 0);
    // Malformed input is expected to end in an exception, which simply finishes this input.
    try {
        while (reader.bundleReader().offset() < bundle.size()) {
            const auto type = reader.readMessageType();
            if (type == Korrin::MESSAGE_ASSET_DATA_CHUNK) {
                Korrin::MessageAssetDataChunk chunk;
                chunk.read(reader);
                roundTrip<Korrin::MessageAssetDataChunk>(chunk, [](const auto& a, const auto& b) {
                    return a.hash == b.hash && a.offset == b.offset && a.data == b.data;
                });
            } else if (type == Korrin::MESSAGE_ASSET_DATA_CHUNK_ERROR) {
                Korrin::MessageAssetDataChunkError error;
                error.read(reader);
                roundTrip<Korrin::MessageAssetDataChunkError>(error, [](const auto& a, const auto& b) {
                    return a.hash == b.hash && a.code == b.code && a.text == b.text;
                });
            } else {
                // Without a reader for this type there is no telling where its body ends, so the
                // rest of the bundle cannot be decoded.
                break;
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}
