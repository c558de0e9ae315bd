// Feeds arbitrary bytes, split at a point chosen by the first input byte, to the transport frame parser; then
// parses the same bytes again as the socket transport reads them (by parts, payloads straight into their
// bundles, read sizes chosen by the input) and checks that both ways give the same bundles.
#include "tolvik/FrameParser.h"
#include "tolvik/WireFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdint>

namespace {

struct Sink : Tolvik::FrameParser::Handler {
    bool preambleReceived(const Tolvik::FrameParser::Preamble&) override { return true; }
    bool bundleReceived(int channel, const QByteArray& bundle) override
    {
        total += size_t(bundle.size()) + size_t(channel);
        add(channel, bundle);
        return true;
    }
    bool controlReceived(const QByteArray& payload) override
    {
        total += size_t(payload.size());
        add(-1, payload);
        return true;
    }
    size_t total = 0;
    uint64_t digest = 0;
    void add(int channel, const QByteArray& bytes)
    {
        for (const char c : bytes)
            digest = digest * 131 + uint8_t(c);
        digest = digest * 31 + uint64_t(channel) + 1;
    }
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

    Tolvik::FrameParser byParts(data[0] & 1 ? Tolvik::Wire::kMaxBundle : 4096);
    Sink parts;
    size_t at = 0;
    for (size_t round = 0; at < length && !byParts.failed(); ++round) {
        const qsizetype step = qsizetype(1 + (uint8_t(bytes[round % length]) << (round % 3 == 0 ? 8 : 0)));
        const qsizetype part = byParts.partLeft();
        const qsizetype want = std::min({part > 0 ? part : step, step, qsizetype(length - at)});
        qsizetype room = 0;
        if (char* space = byParts.payloadSpace(want, room)) {
            if (room <= 0 || room > want)
                __builtin_trap();
            const qsizetype n = round % 5 == 4 ? room / 2 : room;
            std::memcpy(space, bytes + at, size_t(n));
            byParts.payloadWritten(n, parts);
            at += size_t(n);
        } else {
            const qsizetype used = byParts.feed(bytes + at, want, parts);
            if (!byParts.failed() && used != want)
                __builtin_trap();
            at += size_t(want);
        }
    }
    byParts.finish();
    // The same bytes decode the same way whichever way they are read.
    if (byParts.failed() != parser.failed() || (!parser.failed() && parts.digest != sink.digest))
        __builtin_trap();
    return 0;
}
