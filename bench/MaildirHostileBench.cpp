// The Maildir provider under the worst messages it can meet within its 16 MiB read limit: the most
// MIME parts, the deepest nesting, the largest headers and the largest text. Each case is one
// message taken the way the conduit takes it (find-next, then a read with peek and without
// attachments, then the block freed), timed per message; `peak_MB` is the peak resident memory of a
// fresh process (this program started again) that does the same once (`start_MB` what it held
// before the message), so that neither another case's memory nor the timing loop's heap counts.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "MessageReader.h"
#include "Profile.h"
#include "mapi/SimpleMapi.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMessageSize = 16u << 20;  // the provider reads no more of a file than this

// Repeats a piece after the head until the message is kMessageSize long.
std::string Filled(const std::string& head, const std::string& piece, const std::string& tail = "") {
    std::string message = head;
    message.reserve(kMessageSize);
    while (message.size() + piece.size() + tail.size() <= kMessageSize) message += piece;
    return message + tail;
}

std::string EmptyParts() {
    return Filled("From: a@example.com\nSubject: parts\nContent-Type: multipart/mixed; boundary=b\n\n", "--b\n\n");
}

std::string NestedMultiparts() {
    std::string message = "From: a@example.com\nSubject: nested\nContent-Type: multipart/mixed; boundary=0\n\n";
    for (int level = 0; message.size() < kMessageSize - 100; ++level)
        message += "--" + std::to_string(level) + "\nContent-Type: multipart/mixed; boundary=" +
                   std::to_string(level + 1) + "\n\n";
    return message;
}

std::string NestedMessages() {
    return Filled("From: a@example.com\nSubject: carried\nContent-Type: message/rfc822\n\n",
                  "Content-Type: message/rfc822\n\n");
}

std::string LargeHeader() { return Filled("From: a@example.com\nSubject: header\n", "X-A: b\n", "\nbody\n"); }

std::string LargePartHeader() {
    return Filled("From: a@example.com\nSubject: part header\nContent-Type: multipart/mixed; boundary=b\n\n--b\n",
                  "X-A: b\n", "\nbody\n--b--\n");
}

std::string LongPartHeaderLine() {
    return Filled("From: a@example.com\nSubject: part header line\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                  "X-A: ",
                  "bbbbbbbb", "\n\nbody\n--b--\n");
}

std::string LargeText() {
    return Filled("From: a@example.com\nSubject: text\nContent-Type: text/plain; charset=utf-8\n\n",
                  "A line of ordinary text, caf\xC3\xA9 and all, as long as a line of a letter is.\n");
}

std::string LargeBase64Text() {
    return Filled("From: a@example.com\nSubject: base64\nContent-Type: text/plain; charset=iso-8859-1\n"
                  "Content-Transfer-Encoding: base64\n\n",
                  "QSBsaW5lIG9mIG9yZGluYXJ5IHRleHQsIGNhZukgYW5kIGFsbCwgYXMgbG9uZyBhcyBhIGxpbmUu\n");
}

std::string ManyTextParts() {
    return Filled("From: a@example.com\nSubject: texts\nContent-Type: multipart/mixed; boundary=b\n\n",
                  "--b\nContent-Type: text/plain\n\nsome words\n");
}

// The provider loaded from the build, its entry points looked up once.
struct Provider {
    Provider() {
        module = ::dlopen(TERVANO_MAPI32_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) std::abort();
        logon = reinterpret_cast<LPMAPILOGON>(::dlsym(module, "MAPILogon"));
        logoff = reinterpret_cast<LPMAPILOGOFF>(::dlsym(module, "MAPILogoff"));
        findNext = reinterpret_cast<LPMAPIFINDNEXT>(::dlsym(module, "MAPIFindNext"));
        readMail = reinterpret_cast<LPMAPIREADMAIL>(::dlsym(module, "MAPIReadMail"));
        freeBuffer = reinterpret_cast<LPMAPIFREEBUFFER>(::dlsym(module, "MAPIFreeBuffer"));
    }
    void* module = nullptr;
    LPMAPILOGON logon = nullptr;
    LPMAPILOGOFF logoff = nullptr;
    LPMAPIFINDNEXT findNext = nullptr;
    LPMAPIREADMAIL readMail = nullptr;
    LPMAPIFREEBUFFER freeBuffer = nullptr;
};

// One message taken as the conduit takes it; the length of its text, or -1.
long long TakeMessage(const Provider& mapi, const std::string& profile) {
    mapi::LHANDLE session = 0;
    if (mapi.logon(0, const_cast<char*>(profile.c_str()), nullptr, 0, 0, &session) != mapi::SUCCESS_SUCCESS) return -1;
    char seed[] = "";
    char found[mapi::kLongMessageIdLength + 1] = "";
    long long length = -1;
    if (mapi.findNext(session, 0, nullptr, seed, mapi::MAPI_LONG_MSGID, 0, found) == mapi::SUCCESS_SUCCESS) {
        mapi::lpMapiMessage message = nullptr;
        if (mapi.readMail(session, 0, found, mapi::MAPI_PEEK | mapi::MAPI_SUPPRESS_ATTACH, 0, &message) ==
            mapi::SUCCESS_SUCCESS) {
            length = message->lpszNoteText != nullptr ? static_cast<long long>(std::strlen(message->lpszNoteText)) : 0;
            mapi.freeBuffer(message);
        }
    }
    mapi.logoff(session, 0, 0, 0);
    return length;
}

// The peak resident memory of this process image (KiB): VmHWM, which, unlike getrusage's figure,
// starts afresh with the image and so leaves out the benchmark process it was started from.
long MaxRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

constexpr char kTakeVariable[] = "TERVANO_BENCH_TAKE";      // the profile to take, in the started-again program
constexpr char kFiguresVariable[] = "TERVANO_BENCH_FIGURES";  // the descriptor its figures go to

// The program started again to measure one take: it does that before the benchmarks' main runs,
// writes its figures (KiB before and at the peak) and ends.
const bool kMeasuringChild = [] {
    const char* profile = std::getenv(kTakeVariable);
    const char* figuresFd = std::getenv(kFiguresVariable);
    if (profile == nullptr || figuresFd == nullptr) return false;
    maildir::EnsureGMime();
    const Provider mapi;
    long figures[2] = {MaxRssKb(), -1};
    if (TakeMessage(mapi, profile) >= 0) figures[1] = MaxRssKb();
    const ssize_t written = ::write(std::atoi(figuresFd), figures, sizeof figures);
    ::_exit(written == sizeof figures ? 0 : 1);
}();

// A Maildir per case and a prefix holding their profiles, removed when the program ends.
class World {
public:
    static World& Get() {
        static World world;
        return world;
    }
    const Provider& Mapi() const { return mapi_; }
    // The profile of a Maildir holding only this message, made on first use.
    std::string Profile(const std::string& name, const std::function<std::string()>& make) {
        const fs::path root = base_ / name;
        if (!fs::exists(root)) {
            for (const char* sub : {"tmp", "new", "cur"}) fs::create_directories(root / sub);
            std::ofstream(root / "new" / "1700000000.hostile", std::ios::binary) << make();
            maildir::Profile profile;
            profile.maildir = root.string();
            profile.address = "pat@example.org";
            profile.transport = "maildir:" + (base_ / "Outgoing").string();
            maildir::WriteProfile(name, profile, false);
        }
        return name;
    }
    ~World() {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

private:
    static fs::path MakeBase() {
        std::string pattern = "/tmp/tervano-bench-hostile-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        ::setenv("TERVANO_PREFIX", (fs::path(pattern) / "prefix").c_str(), 1);
        return pattern;
    }
    fs::path base_ = MakeBase();
    Provider mapi_;
};

// The figures (KiB) of one take in this program started again.
bool PeakOfOneTake(const std::string& profile, long& startKb, long& peakKb) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::setenv(kTakeVariable, profile.c_str(), 1);
        ::setenv(kFiguresVariable, std::to_string(fds[1]).c_str(), 1);
        ::execl("/proc/self/exe", "MaildirHostileBench", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    long figures[2] = {-1, -1};
    const bool read = ::read(fds[0], figures, sizeof figures) == sizeof figures;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    startKb = figures[0];
    peakKb = figures[1];
    return read && peakKb >= 0;
}

void RunCase(benchmark::State& state, const char* name, std::string (*make)()) {
    maildir::EnsureGMime();
    World& world = World::Get();
    const std::string profile = world.Profile(name, make);
    long startKb = 0;
    long peakKb = 0;
    if (!PeakOfOneTake(profile, startKb, peakKb)) {
        state.SkipWithError("the message could not be taken");
        return;
    }
    long long textLength = 0;
    for (auto _ : state) textLength = TakeMessage(world.Mapi(), profile);
    state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024.0;
    state.counters["start_MB"] = static_cast<double>(startKb) / 1024.0;
    state.counters["text_KB"] = static_cast<double>(textLength) / 1024.0;
}

#define HOSTILE_CASE(Name) \
    void BM_##Name(benchmark::State& state) { RunCase(state, #Name, Name); } \
    BENCHMARK(BM_##Name)->Unit(benchmark::kMillisecond)->Iterations(3)

HOSTILE_CASE(EmptyParts);
HOSTILE_CASE(ManyTextParts);
HOSTILE_CASE(NestedMultiparts);
HOSTILE_CASE(NestedMessages);
HOSTILE_CASE(LargeHeader);
HOSTILE_CASE(LargePartHeader);
HOSTILE_CASE(LongPartHeaderLine);
HOSTILE_CASE(LargeText);
HOSTILE_CASE(LargeBase64Text);

}  // namespace
