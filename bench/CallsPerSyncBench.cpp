// Sync Manager calls per fast HotSync as the memo database grows: a real handheld link answers a few
// dozen calls a second, so the calls, not the desktop's time, are what a user waits for. N memos in
// step on both sides, 1% of them changed on the handheld; without mail, and with a Netscape exchange
// that takes three messages and sends one outgoing memo. The counters give the calls of one HotSync
// in all and by operation.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "FastSyncScenario.h"
#include "synckit/MemoryHandheld.h"

namespace {

using namespace bench;

void CallsPerFastSync(benchmark::State& state, bool withMail) {
    const int n = static_cast<int>(state.range(0));
    FastSyncScenario scenario(n, withMail, 3);
    synckit::ScopedHandheld attach(scenario.Handheld());
    std::map<std::string, int> byOp;
    size_t calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scenario.Restore();
        state.ResumeTiming();
        if (scenario.Run(0) != 0) {
            state.SkipWithError("the sync failed");
            break;
        }
        const std::vector<synckit::RecordedCall>& made = scenario.Handheld().Calls();
        calls = made.size();
        byOp.clear();
        for (const synckit::RecordedCall& call : made) ++byOp[synckit::SyncOpName(call.op)];
    }
    state.counters["calls"] = static_cast<double>(calls);
    state.counters["changed"] = n / 100 + (n % 100 != 0 ? 1 : 0);
    for (const auto& [op, count] : byOp) state.counters[op] = count;
}

void BM_CallsPerFastSync(benchmark::State& state) { CallsPerFastSync(state, false); }
void BM_CallsPerFastSyncWithMail(benchmark::State& state) { CallsPerFastSync(state, true); }

BENCHMARK(BM_CallsPerFastSync)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallsPerFastSyncWithMail)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
