// The Maildir provider per HotSync: a Maildir of 2,000 or 20,000 messages walked (logon and
// find-next only) and read (find-next and read, as the conduit's receive pass does), in messages per
// second, beside the system-call floor of reading every file of the folder once and, for the read,
// the same messages parsed by GMime alone (subject, sender and text part, nothing converted), all
// timed in the same iterations.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "MessageReader.h"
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

// Calls visit(folder, name) for every message file of the Maildir, new/ then cur/, in directory
// order; the count.
template <typename Visit>
int64_t ForEachFile(const fs::path& root, Visit&& visit) {
    int64_t files = 0;
    for (const char* sub : {"new", "cur"}) {
        DIR* dir = ::opendir((root / sub).c_str());
        if (dir == nullptr) continue;
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            visit(::dirfd(dir), e->d_name);
            ++files;
        }
        ::closedir(dir);
    }
    return files;
}

// The floor: list both folders and read every file once, with nothing made of the bytes.
int64_t ReadEveryFile(const fs::path& root) {
    return ForEachFile(root, [](int dir, const char* name) {
        const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        benchmark::DoNotOptimize(bench::ReadThrough(fd));
        ::close(fd);
    });
}

// GMime alone over every file: the message parsed from the file, its subject, its sender as text
// and its first text/plain part that is no attachment, decoded to UTF-8.
void ParseWithGMime(int dir, const char* name, int64_t& texts) {
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    GMimeStream* stream = g_mime_stream_fs_new(fd);  // owns the descriptor
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    if (message != nullptr) {
        benchmark::DoNotOptimize(g_mime_message_get_subject(message));
        char* sender = internet_address_list_to_string(g_mime_message_get_from(message), nullptr, FALSE);
        benchmark::DoNotOptimize(sender);
        g_free(sender);
        GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message));
        do {
            GMimeObject* part = g_mime_part_iter_get_current(iter);
            if (part != nullptr && GMIME_IS_TEXT_PART(part) && !g_mime_part_is_attachment(GMIME_PART(part)) &&
                g_mime_content_type_is_type(g_mime_object_get_content_type(part), "text", "plain")) {
                char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
                texts += text != nullptr ? 1 : 0;
                g_free(text);
                break;
            }
        } while (g_mime_part_iter_next(iter));
        g_mime_part_iter_free(iter);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
}

// One HotSync's worth of the provider: logon, the walk, optionally the reads, logoff.
void RunPass(benchmark::State& state, bool read) {
    World& world = World::Get();
    const int count = static_cast<int>(state.range(0));
    const fs::path& root = world.Maildir(count);
    const std::string profile = "Bench" + std::to_string(count);
    auto logon = world.Entry<LPMAPILOGON>("MAPILogon");
    auto logoff = world.Entry<LPMAPILOGOFF>("MAPILogoff");
    auto findNext = world.Entry<LPMAPIFINDNEXT>("MAPIFindNext");
    auto readMail = world.Entry<LPMAPIREADMAIL>("MAPIReadMail");
    auto freeBuffer = world.Entry<LPMAPIFREEBUFFER>("MAPIFreeBuffer");
    maildir::EnsureGMime();
    bench::PairedFloor floor(state);
    int64_t messages = 0;
    int64_t texts = 0;
    int64_t files = 0;
    for (auto _ : state) {
        floor.Floor([&] { ReadEveryFile(root); });
        if (read) {
            floor.Reference("gmime", [&] {
                files += ForEachFile(root, [&](int dir, const char* name) { ParseWithGMime(dir, name, texts); });
            });
        }
        bool loggedOn = true;
        floor.Work([&] {
            mapi::LHANDLE session = 0;
            if (logon(0, const_cast<char*>(profile.c_str()), nullptr, 0, 0, &session) != mapi::SUCCESS_SUCCESS) {
                loggedOn = false;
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
        });
        if (!loggedOn) {
            state.SkipWithError("logon failed");
            return;
        }
    }
    if (texts != files) state.SkipWithError("GMime found no text part in a message");
    state.SetItemsProcessed(messages);
    floor.Report("messages", count);
}

void BM_Walk(benchmark::State& state) { RunPass(state, false); }
void BM_WalkAndRead(benchmark::State& state) { RunPass(state, true); }

BENCHMARK(BM_Walk)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkAndRead)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
