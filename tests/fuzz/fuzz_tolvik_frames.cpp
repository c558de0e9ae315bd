// Feeds arbitrary bytes, split at a point chosen by the first input byte, to the transport frame parser.
#include "tolvik/FrameParser.h"
#include "tolvik/WireFormat.h"

#include <cstddef>
#include <cstdint>

namespace {

struct Sink : Tolvik::FrameParser::Handler {
    bool preambleReceived(const Tolvik::FrameParser::Preamble&) override { return true; }
    bool bundleReceived(int channel, const QByteArray& bundle) override
    {
        total += size_t(bundle.size()) + size_t(channel);
        return true;
    }
    bool controlReceived(const QByteArray& payload) override
    {
        total += size_t(payload.size());
        return true;
    }
    size_t total = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t split = data[0] % size;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const size_t length = size - 1;
    // A small bundle limit lets the fuzzer reach the over-limit path with short inputs.
    Tolvik::FrameParser parser(data[0] & 1 ? Tolvik::Wire::kMaxBundle : 4096);
    Sink sink;
    const size_t first = split < length ? split : length;
    parser.feed(bytes, qsizetype(first), sink);
    parser.feed(bytes + first, qsizetype(length - first), sink);
    parser.finish();
    return 0;
}
