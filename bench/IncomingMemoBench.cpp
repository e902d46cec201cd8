// Composing incoming memos, in MB/s of message text, at 1 KB (one memo), 10 KB (three memos) and
// 100 KB (26 memos) a message: a Simple MAPI message's text in memory and as the file of its first
// attachment (WriteMessageMemos), and the stored messages of a Netscape folder (the receive pass).
// Each runs beside its floor in the same iterations: copying the same bytes once (text in memory),
// reading the same file (text from a file, the folder). The handheld takes the memos and keeps none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "MailBenchSupport.h"
#include "mail/IncomingMemo.h"
#include "mail/MailSettings.h"
#include "mail/NetscapeFolder.h"
#include "synckit/SyncMgr.h"

namespace {

using namespace bench;

// Message text handled per iteration (so that the clocks see work of milliseconds, not of a memcpy).
constexpr size_t kBatchBytes = 1 << 20;
// A Netscape folder holds this much, in messages of one size.
constexpr size_t kFolderBytes = 4 << 20;

MailWorld& World() {
    static MailWorld world;
    return world;
}

// A message body of exactly size bytes in lines of 70 characters ending in CR LF.
std::string Body(size_t size) {
    std::string body;
    const std::string line = std::string(70, 'x') + "\r\n";
    while (body.size() + line.size() <= size) body += line;
    body.resize(size, 'y');
    return body;
}

// Composes the batch's messages of one size through WriteMessageMemos, the text in memory or as the
// file of the first attachment, beside the floor: copying or reading the same bytes once.
void ComposeMapiMessages(benchmark::State& state, bool fromFile) {
    MailWorld& world = World();
    const size_t size = static_cast<size_t>(state.range(0));
    if (!world.installed || !world.Settings("")) {
        state.SkipWithError("installing the program failed");
        return;
    }
    const std::string body = Body(size);
    const std::string windowsPath = "C:\\Mail\\body" + std::to_string(size) + ".txt";
    const std::filesystem::path hostPath = world.MailDir() / ("body" + std::to_string(size) + ".txt");
    std::ofstream(hostPath, std::ios::binary) << body;

    char subject[] = "Plans for the week";
    char date[] = "2026/12/01 10:00";
    char senderName[] = "Pat Example";
    char senderAddress[] = "SMTP:pat@example.org";
    char recipientName[] = "Ann";
    mapi::MapiRecipDesc sender{0, mapi::MAPI_ORIG, senderName, senderAddress, 0, nullptr};
    mapi::MapiRecipDesc recipient{0, mapi::MAPI_TO, recipientName, nullptr, 0, nullptr};
    mapi::MapiFileDesc file{0, 0, 0, const_cast<char*>(windowsPath.c_str()), nullptr, nullptr};
    mapi::MapiMessage message{};
    message.lpszSubject = subject;
    message.lpszDateReceived = date;
    message.lpOriginator = &sender;
    message.nRecipCount = 1;
    message.lpRecips = &recipient;
    if (fromFile) {
        message.nFileCount = 1;
        message.lpFiles = &file;
    } else {
        message.lpszNoteText = const_cast<char*>(body.c_str());
    }

    MailRecordBuffer buffer;
    RawRecord& record = buffer.Record();
    if (AllocRecordBuffer(record, static_cast<uint16_t>(Mail().MemoLimit)) != 0) {
        state.SkipWithError("no record buffer");
        return;
    }
    const size_t messages = std::max<size_t>(1, kBatchBytes / size);
    std::string copy(size, '\0');
    PairedFloor floor(state);
    CountingHandheld& handheld = world.Handheld();
    handheld.memos = 0;
    for (auto _ : state) {
        floor.Floor([&] {
            for (size_t m = 0; m < messages; ++m) {
                if (fromFile) {
                    benchmark::DoNotOptimize(ReadThrough(hostPath.c_str()));
                } else {
                    std::memcpy(copy.data(), body.data(), size);
                    benchmark::DoNotOptimize(copy.data());
                    benchmark::ClobberMemory();
                }
            }
        });
        int32_t result = 0;
        floor.Work([&] {
            for (size_t m = 0; m < messages && result == 0; ++m) result = WriteMessageMemos(world.Target(), message, record);
        });
        if (result != 0) {
            state.SkipWithError("a message was not written");
            return;
        }
    }
    const double bytes = static_cast<double>(messages * size);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * messages * size));
    state.counters["memos_per_message"] =
        static_cast<double>(handheld.memos) / static_cast<double>(messages * state.iterations());
    floor.Report("MB", bytes / (1 << 20));
}

void BM_WriteMessageMemos(benchmark::State& state) { ComposeMapiMessages(state, false); }
void BM_WriteMessageMemosFromFile(benchmark::State& state) { ComposeMapiMessages(state, true); }

// The receive pass over a folder of 4 MB in messages of one size, every message taken, beside the
// floor: reading the folder file through.
void BM_ReceiveNetscapeMessages(benchmark::State& state) {
    MailWorld& world = World();
    const size_t size = static_cast<size_t>(state.range(0));
    const int count = static_cast<int>(kFolderBytes / size);
    const std::string name = "Folder" + std::to_string(size);
    const uint64_t folderBytes = WriteNetscapeFolder(world.MailDir(), name, count, size);
    const std::string settings = "NetscapeMail=1\r\nOnlyReceiveNewMessages=0\r\nMaxMessagesToReceive=100000\r\n"
                                 "NetscapeFolderName=" + name + "\r\n";
    if (!world.installed || !world.Settings(settings)) {
        state.SkipWithError("installing the program failed");
        return;
    }
    const std::filesystem::path hostPath = world.MailDir() / name;
    PairedFloor floor(state);
    CountingHandheld& handheld = world.Handheld();
    handheld.memos = 0;
    for (auto _ : state) {
        floor.Floor([&] { benchmark::DoNotOptimize(ReadThrough(hostPath.c_str())); });
        int32_t result = 0;
        floor.Work([&] { result = ReceiveNetscapeMail(world.Target()); });
        if (result != 0) {
            state.SkipWithError("the pass failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * folderBytes));
    state.counters["messages"] = count;
    state.counters["memos_per_message"] =
        static_cast<double>(handheld.memos) / static_cast<double>(count * state.iterations());
    floor.Report("MB", static_cast<double>(folderBytes) / (1 << 20));
}

BENCHMARK(BM_WriteMessageMemos)->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMessageMemosFromFile)->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiveNetscapeMessages)->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)->Unit(benchmark::kMillisecond);

}  // namespace
