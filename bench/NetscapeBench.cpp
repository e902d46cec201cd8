// Reading a Netscape mail folder of 10,000 messages (100 MB): the receive pass end to end (the time,
// and the peak of the heap while the folder is read, which the memo limit bounds, not the folder's
// size), and the scan of the headers alone (every message older than the last exchange, so none is
// taken). Both beside the floor of reading the folder file through, in the same iterations. The
// folder is written into a temporary prefix once; the handheld counts the memos written and keeps
// none, so that only the reader's own memory shows.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "BenchSupport.h"
#include "MailBenchSupport.h"
#include "mail/NetscapeFolder.h"

// ---- Heap accounting: every allocation of the process passes here ----

namespace {
std::atomic<size_t> heapNow{0};
std::atomic<size_t> heapPeak{0};

void* Allocate(size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    const size_t now = heapNow += malloc_usable_size(p);
    size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void Release(void* p) {
    if (p == nullptr) return;
    heapNow -= malloc_usable_size(p);
    std::free(p);
}
}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace {

using namespace bench;

constexpr int kMessages = 10000;
constexpr size_t kMessageSize = 10 * 1024 * 1024 / 1000;  // 100 MB in all

// The program installed in a prefix with the folder written into C:\Mail; one for the whole run.
struct FolderWorld {
    static FolderWorld& Get() {
        static FolderWorld world;
        return world;
    }
    FolderWorld() : folderBytes(WriteNetscapeFolder(mail.MailDir(), "Inbox", kMessages, kMessageSize)) {}
    std::filesystem::path Folder() const { return mail.MailDir() / "Inbox"; }

    MailWorld mail;
    uint64_t folderBytes = 0;
};

// One pass over the folder with the settings given per iteration, beside the floor; the heap's
// peak growth over the passes and the process's peak resident size as counters.
void ReadFolder(benchmark::State& state, const std::string& settings) {
    FolderWorld& world = FolderWorld::Get();
    if (!world.mail.installed) {
        state.SkipWithError("installing the program failed");
        return;
    }
    CountingHandheld& handheld = world.mail.Handheld();
    PairedFloor floor(state);
    size_t peakGrowth = 0;
    for (auto _ : state) {
        floor.Floor([&] { benchmark::DoNotOptimize(ReadThrough(world.Folder().c_str())); });
        int32_t result = 0;
        floor.Work([&] {
            if (!world.mail.Settings(settings)) {
                result = -1;
                return;
            }
            handheld.memos = 0;
            const size_t before = heapNow.load();
            heapPeak = before;
            result = ReceiveNetscapeMail(world.mail.Target());
            peakGrowth = std::max(peakGrowth, heapPeak.load() - before);
        });
        if (result != 0) {
            state.SkipWithError("the pass failed");
            return;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["messages"] = kMessages;
    state.counters["memos"] = static_cast<double>(handheld.memos);
    state.counters["folder_MB"] = static_cast<double>(world.folderBytes) / (1 << 20);
    state.counters["heap_peak_KB"] = static_cast<double>(peakGrowth) / 1024;
    state.counters["maxrss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * world.folderBytes));
    floor.Report("MB", static_cast<double>(world.folderBytes) / (1 << 20));
}

// Every message taken: 30,000 memos.
void BM_ReceiveNetscapeFolder(benchmark::State& state) {
    ReadFolder(state, "NetscapeMail=1\r\nOnlyReceiveNewMessages=0\r\nMaxMessagesToReceive=100000\r\n");
}
// Every message read up to the memo limit, its header parsed, its date found older than the last
// exchange: the header scan that every HotSync makes of a folder with nothing new.
void BM_ScanNetscapeFolder(benchmark::State& state) {
    ReadFolder(state, "NetscapeMail=1\r\nOnlyReceiveNewMessages=1\r\nLastNetscapeSyncTime=2026/01/01 00:00\r\n");
}

BENCHMARK(BM_ReceiveNetscapeFolder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScanNetscapeFolder)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
