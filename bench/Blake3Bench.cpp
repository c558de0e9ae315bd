// Single-threaded file hashing: Ferrow::Blake3::hashFile against `b3sum --num-threads 1` on the same
// 1 GiB temporary file (kept in the page cache by a warm-up read). Target: at least 80 % of b3sum.
#include "ferrow/Blake3.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <unistd.h>

namespace {

constexpr int64_t kFileSize = int64_t(1) << 30;

// The directory is declared before the path because members are initialised in that order and the
// path is asked of the directory. QTemporaryDir removes the file with itself at destruction.
struct TestFile {
    QTemporaryDir dir;
    QString path;

    TestFile() : path(dir.filePath("input.bin"))
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        // The fixed seed gives the same bytes on every run. 1024 blocks of 1 MiB make exactly
        // kFileSize, the size BM_HashFile checks.
        std::mt19937_64 random(42);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int64_t written = 0; written < kFileSize; written += block.size()) {
            for (int i = 0; i < block.size(); i += 8) {
                const uint64_t v = random();
                std::memcpy(block.data() + i, &v, 8);
            }
            file.write(block);
        }
        file.flush();
        ::fsync(file.handle()); // no write-back competing with the timed runs
        file.close();
        Ferrow::Blake3::hashFile(path); // warm the page cache
    }
};

const TestFile& testFile()
{
    // Made at the first call and kept until exit, so both benchmarks read one file that is written
    // once.
    static const TestFile file;
    return file;
}

void BM_HashFile(benchmark::State& state)
{
    const QString path = testFile().path;
    for (auto _ : state) {
        uint64_t size = 0;
        auto result = Ferrow::Blake3::hashFile(path, &size);
        if (!result.ok || size != uint64_t(kFileSize))
            state.SkipWithError("hashFile failed");
        benchmark::DoNotOptimize(result.digest.constData());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_B3sumSingleThread(benchmark::State& state)
{
    // Built before the loop, so making the file is not timed; the start of the shell and of b3sum
    // is, in each iteration.
    const QByteArray command = "b3sum --num-threads 1 --no-names '" + QFile::encodeName(testFile().path) + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.constData()) != 0)
            state.SkipWithError("b3sum failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

} // namespace

// Both sides hash the file ten times. Wall time is compared because b3sum spends its CPU time in a
// child process.
BENCHMARK(BM_HashFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_B3sumSingleThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

BENCHMARK_MAIN();
