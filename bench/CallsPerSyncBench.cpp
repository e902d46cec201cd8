// Sync Manager calls per fast HotSync as the memo database grows: a real handheld link answers a few
// dozen calls a second, so the calls, not the desktop's time, are what a user waits for. N memos in
// step on both sides, 1% of them changed on the handheld; without mail, and with a Netscape exchange
// that takes three messages and sends one outgoing memo. The counters give the calls of one HotSync
// in all and by operation.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/mail/NetscapeFolderBuilder.h"
#include "../tests/support/AppInfoBuilder.h"
#include "../tests/support/RegistryValue.h"
#include "../tests/support/TempPrefix.h"
#include "BenchSupport.h"
#include "mail/MailSettings.h"
#include "session/Conduit.h"
#include "session/MemoMonitor.h"
#include "synckit/HotSyncLog.h"
#include "synckit/MemoryHandheld.h"
#include "synckit/SyncMgr.h"
#include "win/Registry.h"

namespace {

using namespace bench;
using tervano::test::SetRegistryString;

class Scenario {
public:
    Scenario(int n, bool withMail) : attachHandheld_(handheld_), attachLog_(log_) {
        prefix_.MakeDir("drive_c/Users/Ann/memopad");
        const std::filesystem::path mail = prefix_.MakeDir("drive_c/Apps/Mail");
        ConduitModuleInit();
        if (!SetRegistryString(win::HKEY_LOCAL_MACHINE, kAppPathsKey, kAppPathsValue, "C:\\Apps\\Mail\\Tervano Mail.exe") ||
            !SetRegistryString(win::HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\Mail", "Mail Directory",
                               "C:\\Apps\\Mail")) {
            throw std::runtime_error("writing the registry values failed");
        }
        std::ifstream strings(TERVANO_SHIPPED_STRING_FILE, std::ios::binary);
        std::ofstream(mail / "tervstr.ini", std::ios::binary) << strings.rdbuf();
        settings_ = withMail ? "[mail10]\r\nNetscapeMail=1\r\nDeleteSentMessages=1\r\n" : "[mail10]\r\nSendMail=0\r\nReceiveMail=0\r\n";
        std::ofstream(mail / "tervano.ini", std::ios::binary) << settings_;

        synckit::HandheldDatabase& db = handheld_.AddDatabase("MemoDB", 0x6D656D6F, 0x44415441);
        db.appInfo = tervano::test::BuildAppInfo({{0, 0, "Unfiled"}, {1, 1, "Inbox"}, {2, 2, "Outbox"}, {3, 3, "Sent"}});
        for (int i = 0; i < n; ++i) handheld_.AddRecord(db, Memo(i, 'a') + std::string(1, '\0'), kRecAttrDirty, 0);
        if (Run(1) != 0) throw std::runtime_error("setting up the scenario failed");
        synckit::HandheldDatabase& synced = *handheld_.FindDatabase("MemoDB");
        for (int i = 0; i < n; i += 100) {
            synced.records[static_cast<size_t>(i)].data = Memo(i, 'h') + std::string(1, '\0');
            synced.records[static_cast<size_t>(i)].attributes = kRecAttrDirty;
        }
        if (withMail) {
            handheld_.AddRecord(synced, std::string("Subject: out\nTo: bob@example.com\n\nhello") + '\0', kRecAttrDirty, 2);
            mailtest::NetscapeFolderBuilder inbox;
            for (int m = 0; m < 3; ++m) {
                mailtest::StoredMessage message;
                message.date = "Tue, 01 Dec 2026 10:0" + std::to_string(m) + ":00 +0000";
                message.subject = "message " + std::to_string(m);
                message.body = Memo(m, 'm') + "\r\n";
                inbox.Add(message);
            }
            inbox.WriteTo(mail, "Inbox");
        }
        databases_ = handheld_.Databases();
        desktopFile_ = ReadBytes(prefix_.DriveC() / "Users/Ann/memopad/memopad.dat");
        backupFile_ = ReadBytes(prefix_.DriveC() / "Users/Ann/memopad/memopad.bak");
        mailDir_ = mail;
    }

    void Restore() {
        handheld_.Databases() = databases_;
        handheld_.ClearCalls();
        log_.Clear();
        Mail() = MailState{};
        std::ofstream(prefix_.DriveC() / "Users/Ann/memopad/memopad.dat", std::ios::binary | std::ios::trunc) << desktopFile_;
        std::ofstream(prefix_.DriveC() / "Users/Ann/memopad/memopad.bak", std::ios::binary | std::ios::trunc) << backupFile_;
        std::ofstream(mailDir_ / "tervano.ini", std::ios::binary | std::ios::trunc) << settings_;
        std::filesystem::remove(mailDir_ / "Outbox");
    }

    int32_t Run(int32_t syncType) {
        CMemoMonitor session(Progress, Properties(syncType), ConduitModule());
        return RunSession(session);
    }
    const std::vector<synckit::RecordedCall>& Calls() const { return handheld_.Calls(); }

private:
    tervano::test::TempPrefix prefix_;
    synckit::MemoryHandheld handheld_;
    synckit::HotSyncLog log_;
    synckit::ScopedHandheld attachHandheld_;
    synckit::ScopedHotSyncLog attachLog_;
    std::string settings_;
    std::vector<synckit::HandheldDatabase> databases_;
    std::string desktopFile_, backupFile_;
    std::filesystem::path mailDir_;
};

void CallsPerFastSync(benchmark::State& state, bool withMail) {
    const int n = static_cast<int>(state.range(0));
    Scenario scenario(n, withMail);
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
        calls = scenario.Calls().size();
        byOp.clear();
        for (const synckit::RecordedCall& call : scenario.Calls()) ++byOp[synckit::SyncOpName(call.op)];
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
