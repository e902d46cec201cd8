// Reading a Netscape mail folder of 10,000 messages (100 MB) end to end: the time, and the peak of
// the heap while the folder is read, which the memo limit bounds, not the folder's size. The folder
// is written into a temporary prefix when the benchmark starts; the handheld counts the memos written
// and keeps none, so that only the reader's own memory shows.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "../tests/mail/NetscapeFolderBuilder.h"
#include "../tests/support/TempPrefix.h"
#include "mail/MailSettings.h"
#include "mail/NetscapeFolder.h"
#include "synckit/Category.h"
#include "synckit/HotSyncLog.h"
#include "synckit/MemoryHandheld.h"
#include "synckit/SyncMgr.h"
#include "win/Registry.h"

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

constexpr int kMessages = 10000;
constexpr size_t kMessageSize = 10 * 1024 * 1024 / 1000;  // 100 MB in all

// A handheld that takes every memo and keeps none of them.
class CountingHandheld : public synckit::MemoryHandheld {
public:
    int32_t WriteRec(RawRecord& record) override {
        ++memos;
        bytes += record.dataSize;
        record.recordId = static_cast<uint32_t>(memos);
        return 0;
    }
    int32_t YieldCycles(uint16_t) override { return 0; }
    size_t memos = 0;
    size_t bytes = 0;
};

std::string StoredMessage(int i) {
    std::string text = "From - Mon Oct 21 10:15:30 1996\r\nFrom: Sender " + std::to_string(i) +
                       " <s@example.com>\r\nDate: Mon, 21 Oct 96 10:15:30 -0500\r\nSubject: Message " +
                       std::to_string(i) + "\r\nTo: Ann <ann@example.com>\r\n\r\n";
    const std::string line = std::string(70, 'x') + "\r\n";
    while (text.size() + line.size() <= kMessageSize) text += line;
    text.resize(kMessageSize, 'y');
    return text;
}

// Writes the folder and its summary message by message, never holding the folder in memory.
void WriteFolder(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::ofstream folder(dir / "Inbox", std::ios::binary);
    std::string entries;
    uint32_t offset = 0;
    for (int i = 0; i < kMessages; ++i) {
        const std::string text = StoredMessage(i);
        folder << text;
        std::string entry(10, '\0');
        mailtest::NetscapeFolderBuilder::Put32(entry, 0);
        mailtest::NetscapeFolderBuilder::Put32(entry, offset);
        mailtest::NetscapeFolderBuilder::Put32(entry, static_cast<uint32_t>(text.size()));
        entry += std::string(8, '\0');
        entries += entry;
        offset += static_cast<uint32_t>(text.size());
    }
    std::string summary(25, 'S');
    for (uint32_t field : {4u, 0u, 0u, 0u, static_cast<uint32_t>(kMessages), 0u, 0u, offset}) {
        mailtest::NetscapeFolderBuilder::Put32(summary, field);
    }
    mailtest::NetscapeFolderBuilder::Put16(summary, 0);
    std::ofstream(dir / "Inbox.snm", std::ios::binary) << summary << entries;
}

void SetValue(win::HKEY root, const std::string& path, const char* name, const std::string& value) {
    win::HKEY key = nullptr;
    win::RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr);
    win::RegSetValueEx(key, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value.c_str()),
                       static_cast<win::DWORD>(value.size() + 1));
    win::RegCloseKey(key);
}

void BM_ReceiveNetscapeFolder(benchmark::State& state) {
    tervano::test::TempPrefix prefix;
    WriteFolder(prefix.DriveC() / "Mail");
    const std::filesystem::path program = prefix.MakeDir("drive_c/Apps/Mail");
    std::ofstream(program / "tervstr.ini", std::ios::binary)
        << "[Strings]\r\n2=Inbox\r\n4=To:\r\n5=Subject:\r\n7=Cc:\r\n8=Bcc:\r\n9=Date:\r\n10=From:\r\n"
           "12=\" (Part %d of %d)\"\r\n[Months]\r\n10=Oct\r\n";
    std::ofstream(program / "tervano.ini", std::ios::binary)
        << "[mail10]\r\nNetscapeMail=1\r\nOnlyReceiveNewMessages=0\r\nMaxMessagesToReceive=100000\r\n";
    SetValue(win::HKEY_LOCAL_MACHINE, kAppPathsKey, kAppPathsValue, "C:\\Apps\\Mail\\");
    SetValue(win::HKEY_CURRENT_USER, std::string(kNetscapeKeyPrefix) + "Mail", "Mail Directory", "C:\\Mail");

    CountingHandheld handheld;
    synckit::ScopedHandheld attach(handheld);
    synckit::HotSyncLog log;
    synckit::ScopedHotSyncLog attachLog(log);
    CCategoryMgr categories;
    auto* inbox = new CCategory;
    inbox->SetIndex(1);
    inbox->SetName("Inbox");
    categories.Add(inbox);

    size_t peakGrowth = 0;
    for (auto _ : state) {
        if (ReadMailSettings() != 0) state.SkipWithError("settings not found");
        handheld.memos = 0;
        const size_t before = heapNow.load();
        heapPeak = before;
        const int32_t result = ReceiveNetscapeMail(MailMemoTarget{&categories, 0});
        peakGrowth = std::max(peakGrowth, heapPeak.load() - before);
        if (result != 0) state.SkipWithError("the pass failed");
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["messages"] = kMessages;
    state.counters["memos"] = static_cast<double>(handheld.memos);
    state.counters["folder_MB"] = static_cast<double>(kMessages) * kMessageSize / (1 << 20);
    state.counters["heap_peak_KB"] = static_cast<double>(peakGrowth) / 1024;
    state.counters["maxrss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessages * kMessageSize);
}
BENCHMARK(BM_ReceiveNetscapeFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
