// Making the notes of a replica: N notes built through the element factory, as a replica builds the nodes
// the server introduces, with the values a stored note brings (set on the user layer) and the two
// text-colour attributes attached, under one folder; then the folder dropped. Counters: make_ms, drop_ms,
// bytes_per_note (heap held by one note), allocs_per_note (heap blocks taken while making one) and
// sizeof_note. Compare N = 10k and 100k: everything per note should stay flat.
#include "ElementTypes.h"

#include "quillon/elements/Folder.h"
#include "quillon/elements/Note.h"

#include "client/ElementFactory.h"
#include "core/Uuid.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

// Every heap block of the process goes through these, so that a note's allocations can be counted.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
}

namespace {

std::atomic<uint64_t> g_allocations{0};

} // namespace

extern "C" void* malloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* pointer, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}

using namespace Quillon;
using Ostrel::Attribute;

namespace {

double millisSince(std::chrono::steady_clock::time_point begin)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

// The values of a stored note as the replica's attribute monitors set them, and the attachment of the two
// text-colour attributes that a note's initialisation does for a current server.
void receiveValues(Note& note, int i)
{
    note.depth.setValue(float(i + 1), Attribute::EXPLICIT);
    note.scale.setValue(1.0f, Attribute::EXPLICIT);
    note.pinned.setValue(false, Attribute::EXPLICIT);
    note.text.setValue(QStringLiteral("A note of the memory canvas %1").arg(i), Attribute::EXPLICIT);
    note.backgroundColor.setValue(Ferrow::ColorPMA(1.0f, 1.0f, 0.5f, 1.0f), Attribute::EXPLICIT);
    note.addAttribute(&note.textColor);
    note.addAttribute(&note.autoTextColor);
    note.textColor.setValue(Ferrow::ColorPMA(0.0f, 0.0f, 0.0f, 1.0f), Attribute::EXPLICIT);
    note.autoTextColor.setValue(false, Attribute::EXPLICIT);
}

void BM_NotesMadeThenDropped(benchmark::State& state)
{
    const int count = int(state.range(0));
    auto factory = std::make_shared<Korrin::ElementFactory>();
    CanvasTest::registerElementTypes(*factory);
    std::vector<QByteArray> guids;
    guids.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        guids.push_back(Korrin::generateUuid());
    double making = 0;
    double dropping = 0;
    double bytes = 0;
    double allocations = 0;
    for (auto _ : state) {
        auto folder = std::make_unique<Folder>();
        folder->initName();
        const size_t heapBefore = mallinfo2().uordblks;
        const uint64_t allocationsBefore = g_allocations.load();
        auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            auto* note = static_cast<Note*>(factory->createElement("brevia_note"));
            note->setName(guids[size_t(i)]);
            folder->addAttribute(note);
            receiveValues(*note, i);
        }
        making += millisSince(begin);
        allocations += double(g_allocations.load() - allocationsBefore);
        bytes += double(mallinfo2().uordblks - heapBefore);
        begin = std::chrono::steady_clock::now();
        folder.reset();
        dropping += millisSince(begin);
    }
    const double rounds = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["make_ms"] = making / rounds;
    state.counters["drop_ms"] = dropping / rounds;
    state.counters["bytes_per_note"] = bytes / rounds / double(count);
    state.counters["allocs_per_note"] = allocations / rounds / double(count);
    state.counters["sizeof_note"] = double(sizeof(Note));
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_NotesMadeThenDropped)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
