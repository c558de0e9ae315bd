// Password logins per second on one core: one bcrypt check of a stored password per login, at the
// configured cost (12 unless "password-security/hash-time-cost" says otherwise) and at nearby costs.
#include "accounts/BCrypt.h"

#include <benchmark/benchmark.h>

static void BM_PasswordCheck(benchmark::State& state)
{
    const QByteArray setting = Korrin::BCrypt::generateSalt(int(state.range(0)));
    const QByteArray hash = Korrin::BCrypt::calculatePasswordHash("correct horse battery", setting);
    for (auto _ : state)
        benchmark::DoNotOptimize(Korrin::BCrypt::checkPassword("correct horse battery", setting, hash));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PasswordCheck)->Arg(12)->Arg(11)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
