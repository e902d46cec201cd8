// Helpers of the benchmarks: the properties block of the desktop file the memo HotSyncs use, the
// memo texts and file bytes their scenarios keep, and the floor timed beside a benchmark's work.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "session/Conduit.h"
#include "synckit/SyncBlocks.h"

namespace bench {

inline char kMemoDb[] = "MemoDB";
inline constexpr char kDesktopPath[] = "C:\\Users\\Ann\\memopad\\memopad.dat";

inline HotSyncProperties Properties(int32_t syncType) {
    HotSyncProperties p{};
    p.syncType = syncType;
    std::strcpy(p.desktopDirectory, "C:\\Users\\Ann\\memopad\\");
    std::strcpy(p.desktopFileName, "memopad.dat");
    p.databaseNames[0] = kMemoDb;
    p.creator = 0x6D656D6F;
    p.databaseType = 0x44415441;
    return p;
}

inline int32_t Progress(const char*) { return 0; }

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string Memo(int i, char fill) {
    std::string text = "memo " + std::to_string(i) + " ";
    text.resize(500, fill);
    return text;
}

// Reads the file from start to end through a buffer of 64 KB, keeping nothing: the least any reader
// of the file does. The bytes read.
inline uint64_t ReadThrough(int fd) {
    static char buffer[65536];
    uint64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) total += static_cast<uint64_t>(n);
    return total;
}
inline uint64_t ReadThrough(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const uint64_t total = ReadThrough(fd);
    ::close(fd);
    return total;
}

// A floor (the least any program must do for the same work: copy its bytes, read its files), and any
// other way of doing the work to compare with, timed in the same iterations as the work, so that all
// meet the same load of the machine and their ratios stay meaningful when the figures themselves do
// not. They run while the benchmark's clock is paused; all are timed here as well, for the ratios, in
// the thread's CPU time (the kernel's share included), as the benchmark's own rates are.
class PairedFloor {
public:
    explicit PairedFloor(benchmark::State& state) : state_(state) {}

    template <typename F>
    void Floor(F&& floor) {
        Reference("floor", floor);
    }
    template <typename F>
    void Reference(const std::string& name, F&& reference) {
        state_.PauseTiming();
        const double seconds = Timed(reference);
        references_[name] += seconds;
        state_.ResumeTiming();
    }
    template <typename F>
    void Work(F&& work) {
        workSeconds_ += Timed(work);
    }
    // Sets the counters for each floor or reference: its rate ("<name>_<unit>/s", from `units`
    // handled per iteration by all) and "vs_<name>", the work's speed as a share of its speed (1 is
    // as fast).
    void Report(const std::string& unit, double units) const {
        const double total = units * static_cast<double>(state_.iterations());
        for (const auto& [name, seconds] : references_) {
            if (seconds <= 0 || workSeconds_ <= 0) continue;
            state_.counters[name + "_" + unit + "/s"] = total / seconds;
            state_.counters["vs_" + name] = seconds / workSeconds_;
        }
    }

private:
    static double CpuSeconds() {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    }
    template <typename F>
    static double Timed(F& f) {
        const double start = CpuSeconds();
        f();
        return CpuSeconds() - start;
    }

    benchmark::State& state_;
    std::map<std::string, double> references_;
    double workSeconds_ = 0;
};

}  // namespace bench
