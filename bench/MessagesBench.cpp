// Encode and decode speed of the node and attribute change messages, in messages and bytes per second.
// A channel keeps one writer over a bundle it clears, and reads into messages it reuses; the "allocs/msg"
// counter counts heap allocations per message in that steady state (the bundle's buffer is already grown).

#include "protocol/MessageAttributeSimpleChange.h"
#include "protocol/MessageAttributeVectorChanged.h"
#include "protocol/MessageNodeHostChange.h"
#include "protocol/MessageNodeIntroduce.h"
#include "protocol/MessageReader.h"
#include "protocol/MessageWriter.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {

// Atomic because any thread of the process may allocate while a benchmark runs. Relaxed increments
// are enough: only the total matters, and nothing else is ordered by it. Its initial value is a
// constant, so allocations made before main already find it ready.
std::atomic<uint64_t> g_allocations{0};

} // namespace

// Counts every heap allocation of the process, Qt's byte arrays included (they call malloc directly).
extern "C" {
// glibc's own entry points. The replacements below forward to them, since a call to plain malloc
// from inside malloc would recurse without end. free is not replaced: the blocks still come from
// glibc's heap, so its free matches them.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);

void* malloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

// Counts one per call, even when the block grows in place, so a buffer that grows step by step
// shows up as several allocations.
void* realloc(void* p, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}

namespace {

using namespace Korrin;

// One timed iteration handles this many messages, so costs paid once per iteration, such as
// clearing the bundle or making a reader, weigh only a thousandth on each message.
constexpr int kMessagesPerBundle = 1000;

Korrin::MessageAttributeSimpleChange changeOf(int valueBytes)
{
    MessageAttributeSimpleChange m;
    m.wireId = 4711;
    m.value = QByteArray(valueBytes, '\x2a');
    return m;
}

MessageNodeIntroduce sampleIntroduce()
{
    MessageNodeIntroduce m;
    m.guid = "5f0c7a1e-2b3d-4c8e-9a61-0d2f4b6c8e10";
    m.wireId = 12;
    m.hostWireId = 3;
    m.typeName = "Canvas";
    m.name = "Layer 1";
    return m;
}

// The count and the byte length belong together: 16 elements of 36 bytes make 576 bytes.
MessageAttributeVectorChanged sampleVector()
{
    MessageAttributeVectorChanged m;
    m.wireId = 9;
    m.elementCount = 16;
    m.elements = QByteArray(16 * 36, '\x01'); // sixteen Bézier nodes
    return m;
}

// Fills the bundle once untimed, then times clearing and refilling it with the same messages.
template <typename M>
void encodeLoop(benchmark::State& state, const M& message)
{
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, 30200);
    for (int i = 0; i < kMessagesPerBundle; ++i)
        message.write(writer); // grows the buffer once
    // Taken after the warm-up fill; each timed pass writes the same messages again, so this one
    // size serves for all of them.
    const uint64_t bundleBytes = bundle.size();
    // Read only after the warm-up, so the buffer's first growth stays out of allocs/msg.
    const uint64_t allocationsBefore = g_allocations.load();
    for (auto _ : state) {
        // Without this the bundle would grow by another 1000 messages each iteration, and the
        // growth would be measured too.
        bundle.clear();
        for (int i = 0; i < kMessagesPerBundle; ++i)
            message.write(writer);
        benchmark::DoNotOptimize(bundle.constData());
    }
    const double messages = double(state.iterations()) * kMessagesPerBundle;
    state.SetItemsProcessed(int64_t(messages));
    state.SetBytesProcessed(int64_t(state.iterations() * bundleBytes));
    state.counters["allocs/msg"] = double(g_allocations.load() - allocationsBefore) / messages;
}

// The bundle is written once, outside the timing, and each iteration reads all of it again into
// the same message object.
template <typename M>
void decodeLoop(benchmark::State& state, const M& sample)
{
    Brisko::BundleCore bundle;
    MessageWriter writer(bundle, nullptr, 30200);
    for (int i = 0; i < kMessagesPerBundle; ++i)
        sample.write(writer);
    M message = sample; // a channel's reused message
    // Back to default fields, so what the message holds after the loop was read from the bundle
    // and not copied from the sample.
    message = M();
    const uint64_t allocationsBefore = g_allocations.load();
    for (auto _ : state) {
        // A new reader per iteration starts again at the front of the bundle. Its construction is
        // timed and counted as well: one allocation there would show as 0.001 allocs/msg.
        MessageReader reader(bundle, nullptr, 30200);
        while (!reader.atEnd()) {
            // The type stands ahead of each message's fields and has to be consumed first, or read
            // would start at the wrong place.
            benchmark::DoNotOptimize(reader.readMessageType());
            message.read(reader);
        }
        benchmark::DoNotOptimize(message);
    }
    const double messages = double(state.iterations()) * kMessagesPerBundle;
    state.SetItemsProcessed(int64_t(messages));
    state.SetBytesProcessed(int64_t(state.iterations() * bundle.size()));
    state.counters["allocs/msg"] = double(g_allocations.load() - allocationsBefore) / messages;
}

void BM_EncodeAttributeChange(benchmark::State& state)
{
    encodeLoop(state, changeOf(int(state.range(0))));
}
// The arguments are the value's length in bytes, to tell the fixed cost of a message from the cost
// of copying its value.
BENCHMARK(BM_EncodeAttributeChange)->Arg(4)->Arg(16)->Arg(256);

void BM_DecodeAttributeChange(benchmark::State& state)
{
    decodeLoop(state, changeOf(int(state.range(0))));
}
BENCHMARK(BM_DecodeAttributeChange)->Arg(4)->Arg(16)->Arg(256);

void BM_EncodeVectorChange(benchmark::State& state)
{
    encodeLoop(state, sampleVector());
}
BENCHMARK(BM_EncodeVectorChange);

void BM_DecodeVectorChange(benchmark::State& state)
{
    decodeLoop(state, sampleVector());
}
BENCHMARK(BM_DecodeVectorChange);

void BM_EncodeNodeHostChange(benchmark::State& state)
{
    MessageNodeHostChange m;
    m.hostWireId = 3;
    m.wireId = 12;
    encodeLoop(state, m);
}
BENCHMARK(BM_EncodeNodeHostChange);

void BM_DecodeNodeHostChange(benchmark::State& state)
{
    MessageNodeHostChange m;
    m.hostWireId = 3;
    m.wireId = 12;
    decodeLoop(state, m);
}
BENCHMARK(BM_DecodeNodeHostChange);

void BM_EncodeNodeIntroduce(benchmark::State& state)
{
    encodeLoop(state, sampleIntroduce());
}
BENCHMARK(BM_EncodeNodeIntroduce);

void BM_DecodeNodeIntroduce(benchmark::State& state)
{
    decodeLoop(state, sampleIntroduce());
}
BENCHMARK(BM_DecodeNodeIntroduce);

} // namespace

BENCHMARK_MAIN();
