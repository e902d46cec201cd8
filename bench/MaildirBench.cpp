// The Maildir provider per HotSync: a Maildir of 2,000 or 20,000 messages walked (logon and
// find-next only) and read (find-next and read, as the conduit's receive pass does), in messages
// per second, beside the system-call floor of reading every file of the folder once.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "Profile.h"
#include "mapi/SimpleMapi.h"

namespace {

namespace fs = std::filesystem;

// A folder with one Maildir per size, made on first use and removed when the program ends; a
// prefix holding a profile for each; the provider loaded once.
class World {
public:
    static World& Get() {
        static World world;
        return world;
    }
    const fs::path& Maildir(int count) {
        auto it = maildirs_.find(count);
        if (it != maildirs_.end()) return it->second;
        const fs::path root = base_ / ("Mail" + std::to_string(count));
        for (const char* sub : {"tmp", "new", "cur"}) fs::create_directories(root / sub);
        for (int i = 0; i < count; ++i) {
            const std::string unique = std::to_string(1600000000 + i * 7) + ".M" + std::to_string(i) + "P1.bench";
            // Most messages are read already; one in ten waits in new/.
            const fs::path path = i % 10 == 0 ? root / "new" / unique : root / "cur" / (unique + ":2,S");
            std::ofstream(path, std::ios::binary) << Message(i);
        }
        maildir::Profile profile;
        profile.maildir = root.string();
        profile.address = "pat@example.org";
        profile.transport = "maildir:" + (base_ / "Outgoing").string();
        maildir::WriteProfile("Bench" + std::to_string(count), profile, false);
        return maildirs_.emplace(count, root).first->second;
    }
    template <typename F>
    F Entry(const char* name) {
        return reinterpret_cast<F>(::dlsym(module_, name));
    }
    ~World() {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

private:
    World() {
        std::string pattern = "/tmp/tervano-bench-maildir-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        base_ = pattern;
        ::setenv("TERVANO_PREFIX", (base_ / "prefix").c_str(), 1);
        module_ = ::dlopen(TERVANO_MAPI32_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (module_ == nullptr) std::abort();
    }
    static std::string Message(int i) {
        std::string text = "From: Sender " + std::to_string(i % 97) + " <sender" + std::to_string(i % 97) +
                           "@example.com>\nTo: Pat Example <pat@example.org>\nSubject: Message number " +
                           std::to_string(i) + " about =?UTF-8?Q?caf=C3=A9?= plans\nDate: Mon, 14 Sep 2020 12:00:00 +0000\n"
                           "Message-ID: <" + std::to_string(i) + "@example.com>\nMIME-Version: 1.0\n";
        const std::string body = std::string(
            "Hello Pat,\n\nthis is a message of an ordinary length, a few lines of text that a person\n"
            "would write to another: plans for the week, a question or two, a greeting at the end.\n\n"
            "Best regards\n");
        if (i % 10 == 3) {
            return text + "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain; charset=utf-8\n\n" +
                   body + "\n--b\nContent-Type: text/html\n\n<p>" + body + "</p>\n--b--\n";
        }
        return text + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n" + body;
    }

    fs::path base_;
    void* module_ = nullptr;
    std::map<int, fs::path> maildirs_;
};

// One HotSync's worth of the provider: logon, the walk, optionally the reads, logoff.
void RunPass(benchmark::State& state, bool read) {
    World& world = World::Get();
    const int count = static_cast<int>(state.range(0));
    world.Maildir(count);
    const std::string profile = "Bench" + std::to_string(count);
    auto logon = world.Entry<LPMAPILOGON>("MAPILogon");
    auto logoff = world.Entry<LPMAPILOGOFF>("MAPILogoff");
    auto findNext = world.Entry<LPMAPIFINDNEXT>("MAPIFindNext");
    auto readMail = world.Entry<LPMAPIREADMAIL>("MAPIReadMail");
    auto freeBuffer = world.Entry<LPMAPIFREEBUFFER>("MAPIFreeBuffer");
    int64_t messages = 0;
    for (auto _ : state) {
        mapi::LHANDLE session = 0;
        if (logon(0, const_cast<char*>(profile.c_str()), nullptr, 0, 0, &session) != mapi::SUCCESS_SUCCESS) {
            state.SkipWithError("logon failed");
            return;
        }
        char seed[mapi::kLongMessageIdLength + 1] = "";
        char found[mapi::kLongMessageIdLength + 1] = "";
        while (findNext(session, 0, nullptr, seed, mapi::MAPI_LONG_MSGID, 0, found) == mapi::SUCCESS_SUCCESS) {
            if (read) {
                mapi::lpMapiMessage message = nullptr;
                if (readMail(session, 0, found, mapi::MAPI_PEEK | mapi::MAPI_SUPPRESS_ATTACH, 0, &message) ==
                    mapi::SUCCESS_SUCCESS)
                    freeBuffer(message);
            }
            std::memcpy(seed, found, sizeof seed);
            ++messages;
        }
        logoff(session, 0, 0, 0);
    }
    state.SetItemsProcessed(messages);
}

void BM_Walk(benchmark::State& state) { RunPass(state, false); }
void BM_WalkAndRead(benchmark::State& state) { RunPass(state, true); }

// The floor: list both folders and read every file once, with nothing made of the bytes.
void BM_ReadEveryFile(benchmark::State& state) {
    const fs::path root = World::Get().Maildir(static_cast<int>(state.range(0)));
    int64_t files = 0;
    char buffer[65536];
    for (auto _ : state) {
        for (const char* sub : {"new", "cur"}) {
            const fs::path folder = root / sub;
            DIR* dir = ::opendir(folder.c_str());
            while (const dirent* e = ::readdir(dir)) {
                if (e->d_name[0] == '.') continue;
                const int fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_CLOEXEC);
                while (::read(fd, buffer, sizeof buffer) > 0) {
                }
                ::close(fd);
                ++files;
            }
            ::closedir(dir);
        }
    }
    state.SetItemsProcessed(files);
}

BENCHMARK(BM_Walk)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkAndRead)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEveryFile)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
