// The memo HotSync over the serial link's protocol layers: the conduit's calls go through
// DlpHandheld, each request and answer through the packet assembly engines of both ends on an
// in-memory line, and the handheld simulator answers. Timed is the CPU the layers cost; the
// counters say what a cradle's line carries for one HotSync: requests (round trips), link packets
// both ways, line bytes, the same HotSync's bytes in the network's framing, and the seconds those
// line bytes take at 115,200 bit/s (10 bits a byte). Scenarios: the first (slow) sync of N memos
// of 500 bytes, and a fast sync after 10 memos changed on the handheld.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/TempPrefix.h"
#include "BenchSupport.h"
#include "dlp/Frame.h"
#include "dlp/Link.h"
#include "handheld/SimulatedHandheld.h"
#include "serial/Padp.h"
#include "session/MemoMonitor.h"
#include "synckit/DlpHandheld.h"
#include "synckit/HotSyncLog.h"
#include "synckit/MemoryHandheld.h"

namespace {

using namespace bench;

// Both ends' engines on a line that loses nothing; the handheld's answers come from the simulator.
class InMemorySerialLine : public dlp::Link {
public:
    explicit InMemorySerialLine(handheld::SimulatedHandheld& simulator) : simulator_(simulator) {}

    std::optional<std::string> Exchange(std::string_view request) override {
        if (transaction_ == 0 || transaction_ == 0xFF) transaction_ = 1;
        const uint8_t transaction = transaction_++;
        networkBytes_ += 2 * dlp::kFrameHeaderSize + request.size();
        if (!desktop_.Send(request, transaction, 0) || !Carry(desktop_)) return std::nullopt;
        std::optional<serial::PadpMessage> got = handheld_.TakeMessage();
        if (!got) return std::nullopt;
        const std::string answer = simulator_.Answer(got->data);
        networkBytes_ += answer.size();
        if (!handheld_.Send(answer, transaction, 0) || !Carry(handheld_)) return std::nullopt;
        std::optional<serial::PadpMessage> back = desktop_.TakeMessage();
        if (!back) return std::nullopt;
        return std::move(back->data);
    }

    int64_t LineBytes() const { return static_cast<int64_t>(desktop_.Count().bytesOut + handheld_.Count().bytesOut); }
    int64_t Packets() const { return static_cast<int64_t>(desktop_.Count().packetsOut + handheld_.Count().packetsOut); }
    int64_t NetworkBytes() const { return networkBytes_; }

private:
    // Moves packets both ways until the sender's message is acknowledged.
    bool Carry(serial::PadpEngine& sender) {
        for (int round = 0; round < 1000 && sender.Sending(); ++round) {
            handheld_.Receive(desktop_.TakeOutput(), 0);
            desktop_.Receive(handheld_.TakeOutput(), 0);
        }
        return !sender.Sending() && !sender.Failed();
    }

    handheld::SimulatedHandheld& simulator_;
    serial::PadpEngine desktop_, handheld_;
    uint8_t transaction_ = 1;
    int64_t networkBytes_ = 0;
};

class Scenario {
public:
    Scenario(int n, int handheldChanges) {
        prefix_.MakeDir("drive_c/Users/Ann/memopad");
        ConduitModuleInit();
        synckit::HandheldDatabase& db = memory_.AddDatabase("MemoDB", 0x6D656D6F, 0x44415441);
        db.appInfo = std::string(276, '\0');
        for (int i = 0; i < n; ++i) memory_.AddRecord(db, Memo(i, 'a') + std::string(1, '\0'), kRecAttrDirty, 0);
        if (handheldChanges > 0) {
            if (Run(1) != 0) throw std::runtime_error("setting up the scenario failed");
            synckit::HandheldDatabase& synced = *memory_.FindDatabase("MemoDB");
            for (int k = 0; k < handheldChanges; ++k) {
                const int i = k * n / handheldChanges;
                synced.records[i].data = Memo(i, 'h') + std::string(1, '\0');
                synced.records[i].attributes = kRecAttrDirty;
            }
            desktopFile_ = ReadBytes(DesktopFile());
        }
        databases_ = memory_.Databases();
    }

    void Restore() {
        memory_.Databases() = databases_;
        log_.Clear();
        std::filesystem::remove(DesktopFile().replace_extension(".bak"));
        if (desktopFile_.empty()) std::filesystem::remove(DesktopFile());
        else std::ofstream(DesktopFile(), std::ios::binary | std::ios::trunc) << desktopFile_;
    }

    struct Counts {
        int64_t requests = 0, packets = 0, lineBytes = 0, networkBytes = 0;
    };

    // One HotSync over the in-memory serial line.
    int32_t Run(int32_t syncType) {
        synckit::DeviceInfo info;
        info.userName = "Ann";
        handheld::SimulatedHandheld simulator(memory_, info);
        InMemorySerialLine line(simulator);
        synckit::DlpHandheld remote(line);
        int32_t result = 0;
        {
            synckit::ScopedHandheld attach(remote);
            CMemoMonitor session(Progress, Properties(syncType), ConduitModule());
            result = RunSession(session);
        }
        remote.EndOfSync(result == 0 ? dlp::kEndNormal : dlp::kEndOtherError);
        counts_ = {static_cast<int64_t>(remote.Requests()), line.Packets(), line.LineBytes(), line.NetworkBytes()};
        return result;
    }
    const Counts& Count() const { return counts_; }

private:
    std::filesystem::path DesktopFile() const { return prefix_.DriveC() / "Users/Ann/memopad/memopad.dat"; }

    tervano::test::TempPrefix prefix_;
    synckit::MemoryHandheld memory_;
    synckit::HotSyncLog log_;
    synckit::ScopedHotSyncLog attachLog_{log_};
    std::vector<synckit::HandheldDatabase> databases_;
    std::string desktopFile_;
    Counts counts_;
};

void RunOverSerial(benchmark::State& state, int32_t syncType, int handheldChanges) {
    Scenario scenario(static_cast<int>(state.range(0)), handheldChanges);
    for (auto _ : state) {
        state.PauseTiming();
        scenario.Restore();
        state.ResumeTiming();
        if (scenario.Run(syncType) != 0) {
            state.SkipWithError("the sync failed");
            return;
        }
    }
    const Scenario::Counts& counts = scenario.Count();
    state.counters["requests"] = static_cast<double>(counts.requests);
    state.counters["packets"] = static_cast<double>(counts.packets);
    state.counters["line_bytes"] = static_cast<double>(counts.lineBytes);
    state.counters["network_bytes"] = static_cast<double>(counts.networkBytes);
    state.counters["seconds_at_115200"] = static_cast<double>(counts.lineBytes) * 10 / 115200;
}

void BM_FirstSlowSyncOverSerial(benchmark::State& state) { RunOverSerial(state, 1, 0); }
void BM_FastSyncOverSerial(benchmark::State& state) { RunOverSerial(state, 0, 10); }

BENCHMARK(BM_FirstSlowSyncOverSerial)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastSyncOverSerial)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
