// The memo HotSync over the network beside the same HotSync on the in-memory handheld a device
// image loads into: a slow sync of 2,000 memos (10% changed on each side) and a fast sync of 2,000
// memos with 10 changes (5 on each side). Over the network the conduit's calls go through
// DlpHandheld and a real loopback connection to the handheld simulator, opening exchange included;
// "requests" counts the protocol requests of one HotSync.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/TempPrefix.h"
#include "BenchSupport.h"
#include "handheld/SimulatedHandheld.h"
#include "netsync/PacketLink.h"
#include "netsync/Socket.h"
#include "session/Conduit.h"
#include "session/MemoMonitor.h"
#include "synckit/DlpHandheld.h"
#include "synckit/HotSyncLog.h"
#include "synckit/MemoryHandheld.h"
#include "synckit/Table.h"

namespace {

using namespace bench;

constexpr int kTimeoutMs = 30000;

int32_t RunConduit(int32_t syncType) {
    CMemoMonitor session(Progress, Properties(syncType), ConduitModule());
    return RunSession(session);
}

// The handheld's side of one network HotSync: connects, opens, answers until the end of the sync.
void ServeAsHandheld(synckit::MemoryHandheld& memory, uint16_t port) {
    synckit::DeviceInfo info;
    info.userName = "Ann";
    handheld::SimulatedHandheld simulator(memory, info);
    netsync::Endpoint desktop;
    desktop.port = port;
    std::string error;
    std::unique_ptr<netsync::Connection> link = netsync::Connection::Connect(desktop, kTimeoutMs, error);
    if (!link) return;
    dlp::Frame frame;
    link->Send(1, dlp::OpeningPacket(dlp::kHandheldHello), kTimeoutMs);
    if (link->Receive(frame, kTimeoutMs) != netsync::Status::Ok) return;
    link->Send(frame.transactionId, dlp::OpeningPacket(dlp::kHandheldHelloReply), kTimeoutMs);
    if (link->Receive(frame, kTimeoutMs) != netsync::Status::Ok) return;
    link->Send(frame.transactionId, dlp::OpeningPacket(dlp::kHandheldReady), kTimeoutMs);
    while (!simulator.Ended() && link->Receive(frame, kTimeoutMs) == netsync::Status::Ok)
        link->Send(frame.transactionId, simulator.Answer(frame.payload), kTimeoutMs);
}

// Both sides in step with n memos, then changes on each side; each run starts from that state.
class Scenario {
public:
    Scenario(int n, int handheldChanges, int desktopChanges) : attachLog_(log_) {
        prefix_.MakeDir("drive_c/Users/Ann/memopad");
        ConduitModuleInit();
        synckit::HandheldDatabase& db = handheld_.AddDatabase("MemoDB", 0x6D656D6F, 0x44415441);
        db.appInfo = std::string(276, '\0');
        for (int i = 0; i < n; ++i) handheld_.AddRecord(db, Memo(i, 'a') + std::string(1, '\0'), kRecAttrDirty, 0);
        {
            synckit::ScopedHandheld attach(handheld_);
            if (RunConduit(1) != 0) throw std::runtime_error("setting up the scenario failed");
        }
        synckit::HandheldDatabase& synced = *handheld_.FindDatabase("MemoDB");
        for (int k = 0; k < handheldChanges; ++k) {
            const int i = k * n / handheldChanges;
            synced.records[i].data = Memo(i, 'h') + std::string(1, '\0');
            synced.records[i].attributes = kRecAttrDirty;
        }
        CMemoTable desktop;
        desktop.OpenFrom(kDesktopPath, 0);
        CBaseIterator walk(desktop);
        CMemoRecord row(desktop, 0);
        int i = 0, changed = 0;
        const int step = desktopChanges > 0 ? n / desktopChanges : n + 1;
        for (int32_t found = walk.FindFirst(row, 0); found == 0 && changed < desktopChanges; found = walk.FindNext(row, 0), ++i) {
            if (i % step != step / 2) continue;
            row.SetMemo(Memo(i, 'd'));
            row.SetStatus(kStatusModified);
            ++changed;
        }
        desktop.SaveTo(kDesktopPath);
        databases_ = handheld_.Databases();
        desktopFile_ = ReadBytes(DesktopFile());
        backupFile_ = ReadBytes(Backup());
    }

    void Restore() {
        handheld_.Databases() = databases_;
        handheld_.ClearCalls();
        log_.Clear();
        std::ofstream(DesktopFile(), std::ios::binary | std::ios::trunc) << desktopFile_;
        std::ofstream(Backup(), std::ios::binary | std::ios::trunc) << backupFile_;
    }

    // The conduit on the in-memory handheld; the number of Sync Manager calls in calls.
    int32_t RunInMemory(int32_t syncType, int64_t& calls) {
        synckit::ScopedHandheld attach(handheld_);
        const int32_t result = RunConduit(syncType);
        calls = static_cast<int64_t>(handheld_.Calls().size());
        return result;
    }

    // The conduit over a loopback connection; the number of requests in requests.
    int32_t RunOverNetwork(int32_t syncType, int64_t& requests) {
        std::string error;
        netsync::Endpoint at;
        at.port = 0;
        std::unique_ptr<netsync::Listener> listener = netsync::Listener::Listen(at, error);
        if (!listener) return -1;
        std::thread handheld(ServeAsHandheld, std::ref(handheld_), listener->Port());
        std::unique_ptr<netsync::Connection> connection = listener->Accept(kTimeoutMs, error);
        int32_t result = -1;
        if (connection) {
            netsync::PacketLink link(std::move(connection), kTimeoutMs);
            if (link.Open().empty()) {
                synckit::DlpHandheld remote(link);
                {
                    synckit::ScopedHandheld attach(remote);
                    result = RunConduit(syncType);
                }
                remote.EndOfSync(result == 0 ? dlp::kEndNormal : dlp::kEndOtherError);
                requests = remote.Requests();
            }
        }
        handheld.join();
        return result;
    }

private:
    std::filesystem::path DesktopFile() const { return prefix_.DriveC() / "Users/Ann/memopad/memopad.dat"; }
    std::filesystem::path Backup() const { return prefix_.DriveC() / "Users/Ann/memopad/memopad.bak"; }

    tervano::test::TempPrefix prefix_;
    synckit::MemoryHandheld handheld_;
    synckit::HotSyncLog log_;
    synckit::ScopedHotSyncLog attachLog_;
    std::vector<synckit::HandheldDatabase> databases_;
    std::string desktopFile_;
    std::string backupFile_;
};

void Run(benchmark::State& state, int32_t syncType, int handheldChanges, int desktopChanges, bool network) {
    Scenario scenario(static_cast<int>(state.range(0)), handheldChanges, desktopChanges);
    int64_t count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scenario.Restore();
        state.ResumeTiming();
        const int32_t result = network ? scenario.RunOverNetwork(syncType, count) : scenario.RunInMemory(syncType, count);
        if (result != 0) {
            state.SkipWithError("the sync failed");
            break;
        }
    }
    state.counters[network ? "requests" : "calls"] = static_cast<double>(count);
}

// 10% of 2,000 memos changed on each side, slow; 5 + 5 changes, fast.
void BM_SlowSyncOnImage(benchmark::State& state) { Run(state, 1, 200, 200, false); }
void BM_SlowSyncOverNetwork(benchmark::State& state) { Run(state, 1, 200, 200, true); }
void BM_FastSyncOnImage(benchmark::State& state) { Run(state, 0, 5, 5, false); }
void BM_FastSyncOverNetwork(benchmark::State& state) { Run(state, 0, 5, 5, true); }

BENCHMARK(BM_SlowSyncOnImage)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlowSyncOverNetwork)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastSyncOnImage)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastSyncOverNetwork)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
