// Who may HotSync with the listening desktop, attacked through the real listener on 127.0.0.1: the
// handheld simulator knowing only a user's name, hand-made handhelds that forge what they hold,
// idle and slow connections. The paired handheld syncs after each attack.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "HandheldTestSupport.h"
#include "NetworkTestSupport.h"
#include "TempPrefix.h"
#include "dlp/Dlp.h"
#include "dlp/Messages.h"
#include "handheld/HotSyncClient.h"
#include "handheld/SimulatedHandheld.h"
#include "host/NetHotSync.h"
#include "host/Pairing.h"
#include "host/Registry.h"
#include "host/Text.h"
#include "netsync/Socket.h"
#include "synckit/DeviceImage.h"
#include "win/Paths.h"

using namespace handheld_test;
using network_test::FreePort;
using network_test::OpenAsHandheld;
using network_test::Tervano;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kOwner[] = "Owner";

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The listener serving until the test ends, in a thread of its own; every connection's outcome kept.
class Listening {
public:
    explicit Listening(host::ListenRequest request = {}) {
        request.at.address = "127.0.0.1";
        request.at.port = 0;
        request.answerTimeoutMs = 5000;
        request.stop = &stop_;
        std::promise<uint16_t> port;
        std::future<uint16_t> listening = port.get_future();
        thread_ = std::thread([this, request, &port] {
            const std::string served = host::ServeHotSyncs(
                request,
                [&](const std::string&, const host::HotSyncOutcome& o) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    outcomes_.push_back(o);
                    reported_.notify_all();
                },
                [&](uint16_t p) { port.set_value(p); });
            EXPECT_EQ(served, "");
        });
        port_ = listening.get();
    }
    ~Listening() {
        stop_.Raise();
        thread_.join();
    }
    uint16_t Port() const { return port_; }
    // The outcomes once there are at least count of them (within 30 s).
    std::vector<host::HotSyncOutcome> Outcomes(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        reported_.wait_for(lock, std::chrono::seconds(30), [&] { return outcomes_.size() >= count; });
        return outcomes_;
    }

private:
    netsync::StopSignal stop_;
    std::thread thread_;
    uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable reported_;
    std::vector<host::HotSyncOutcome> outcomes_;
};

handheld::HotSyncClientOutcome SyncDevice(const fs::path& device, uint16_t port) {
    handheld::HotSyncClientOptions options;
    options.desktop.port = port;
    options.timeoutMs = 30000;
    return handheld::RunHotSyncClient(device, options);
}

bool Completed(const handheld::HotSyncClientOutcome& outcome) {
    return outcome.completed && outcome.endStatus == dlp::kEndNormal;
}

// Every file of the user's folder but its HotSync.log and the lock files, by name.
std::map<std::string, std::string> DesktopFiles(const std::string& user) {
    std::map<std::string, std::string> files;
    const fs::path folder = win::HostPath(std::string("C:\\Pilot\\") + user + "\\");
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".lock" || entry.path().filename() == "HotSync.log")
            continue;
        files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
    }
    return files;
}

// Every file of a device image, by name.
std::map<std::string, std::string> ImageFiles(const fs::path& device) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(device))
        files[entry.path().filename().string()] = ReadFile(entry.path());
    return files;
}

// Sets a key of device.ini's [Device] section ("" removes it).
void SetDeviceKey(const fs::path& device, const std::string& key, const std::string& value) {
    std::istringstream in(ReadFile(device / "device.ini"));
    std::string text;
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) != 0) text += line + "\n";
    if (!value.empty()) text += key + "=" + value + "\n";
    std::ofstream(device / "device.ini", std::ios::binary | std::ios::trunc) << text;
}

std::string DeviceKey(const fs::path& device, const std::string& key) {
    std::istringstream in(ReadFile(device / "device.ini"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// A handheld of the device image whose answers pass through forge first: an answer it gives is
// sent instead of the simulator's. The image is not written back.
struct ForgingOutcome {
    size_t requests = 0;
    bool ended = false;
};
ForgingOutcome RunForging(const fs::path& device, uint16_t port,
                          const std::function<std::optional<dlp::Answer>(const dlp::Request&)>& forge) {
    ForgingOutcome outcome;
    synckit::MemoryHandheld memory;
    synckit::DeviceLoadResult loaded = synckit::DeviceImage::Load(device, memory);
    EXPECT_TRUE(loaded.ok()) << loaded.error;
    handheld::SimulatedHandheld simulated(memory, loaded.image.Info());
    netsync::Endpoint at;
    at.port = port;
    std::string error;
    std::unique_ptr<netsync::Connection> link = netsync::Connection::Connect(at, 2000, error);
    if (!link || !OpenAsHandheld(*link)) return outcome;
    dlp::Frame frame;
    while (!simulated.Ended() && link->Receive(frame, 10000) == netsync::Status::Ok) {
        ++outcome.requests;
        const std::optional<dlp::Request> request = dlp::DecodeRequest(frame.payload);
        std::optional<dlp::Answer> forged = request ? forge(*request) : std::nullopt;
        const std::string answer = forged ? dlp::EncodeAnswer(*forged) : simulated.Answer(frame.payload);
        if (link->Send(frame.transactionId, answer, 5000) != netsync::Status::Ok) break;
    }
    outcome.ended = simulated.Ended();
    return outcome;
}

class Trust : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Tervano({"setup"}), 0);
        // The owner's handheld, paired by a HotSync of its device image, and a memo of the desktop's own.
        owner_ = dir_.Path() / "owner";
        ASSERT_EQ(Tervano({"handheld", "--device", owner_.string(), "init", "--user", kOwner}), 0);
        ASSERT_EQ(Tervano({"handheld", "--device", owner_.string(), "add", "Shopping\nmilk"}), 0);
        ASSERT_EQ(Tervano({"handheld", "--device", owner_.string(), "add", "--private", "PIN 4711"}), 0);
        ASSERT_EQ(Tervano({"sync", "--device", owner_.string(), "--quiet"}), 0);
        ASSERT_EQ(Tervano({"desktop", "--user", kOwner, "add", "Written on the desktop"}), 0);
        desktopId_ = std::to_string(host::ReadDesktopId().value_or(0));
    }

    // A new device image of the user, with the memos.
    fs::path NewDevice(const std::string& name, const std::string& user, const std::vector<std::string>& memos = {}) {
        const fs::path device = dir_.Path() / name;
        EXPECT_EQ(Tervano({"handheld", "--device", device.string(), "init", "--user", user}), 0);
        for (const std::string& memo : memos) EXPECT_EQ(Tervano({"handheld", "--device", device.string(), "add", memo}), 0);
        return device;
    }

    size_t RefusalLines(const std::string& user) {
        std::istringstream log(ReadFile(win::HostPath(std::string("C:\\Pilot\\") + user + "\\HotSync.log")));
        size_t count = 0;
        for (std::string line; std::getline(log, line);) count += line.rfind("#### HotSync refused ", 0) == 0;
        return count;
    }

    tervano::test::TempPrefix prefix_;
    TempDir dir_;
    fs::path owner_;
    std::string desktopId_;
};

}  // namespace

TEST_F(Trust, AHandheldThatKnowsOnlyTheUserNameGetsNothingChangesNothingAndThePairedOneStillSyncs) {
    ASSERT_FALSE(DeviceKey(owner_, "UserId").empty()) << "the device image sync gave the handheld a user id";
    struct Attack {
        const char* what;
        std::function<fs::path()> make;
    };
    const Attack attacks[] = {
        {"a new image without a memo database (would be sent every memo)",
         [&] {
             const fs::path device = NewDevice("empty", kOwner);
             fs::remove(device / "MemoDB.pdb");
             return device;
         }},
        {"an Outbox memo (would be sent as the user's mail)",
         [&] {
             const fs::path device = NewDevice("outbox", kOwner);
             EXPECT_EQ(Tervano({"handheld", "--device", device.string(), "category", "add", "Outbox"}), 0);
             EXPECT_EQ(Tervano({"handheld", "--device", device.string(), "add", "--category", "Outbox",
                                "To: someone@example.org\nSubject: sent as the owner\n\nhello"}),
                       0);
             return device;
         }},
        {"the owner's records deleted and replaced, naming this desktop and a guessed user id",
         [&] {
             const fs::path device = dir_.Path() / "forged";
             fs::copy(owner_, device, fs::copy_options::recursive);
             SetDeviceKey(device, "UserId", std::to_string(std::stoul(DeviceKey(owner_, "UserId")) ^ 1u));
             EXPECT_EQ(Tervano({"handheld", "--device", device.string(), "delete", "4194305"}), 0);
             EXPECT_EQ(Tervano({"handheld", "--device", device.string(), "edit", "4194306", "replaced"}), 0);
             return device;
         }},
        {"an empty image asking for a slow sync by naming this desktop",
         [&] {
             const fs::path device = NewDevice("slow", kOwner);
             SetDeviceKey(device, "LastSyncDesktopId", desktopId_);
             return device;
         }},
        {"a user this desktop does not know", [&] { return NewDevice("stranger", "Stranger", {"mine"}); }},
    };
    const std::map<std::string, std::string> before = DesktopFiles(kOwner);
    Listening listener;
    std::vector<std::string> heard;
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.what);
        const fs::path device = attack.make();
        const std::map<std::string, std::string> image = ImageFiles(device);
        const Clock::time_point start = Clock::now();
        const handheld::HotSyncClientOutcome outcome = SyncDevice(device, listener.Port());
        std::cout << "[ figure ] " << attack.what << ": refused in " << SecondsSince(start) << " s\n";
        EXPECT_FALSE(outcome.completed && outcome.endStatus == dlp::kEndNormal);
        EXPECT_EQ(outcome.endStatus, dlp::kEndOtherError);
        // The user information read, the refusal logged, the sync ended: no database opened.
        EXPECT_EQ(outcome.requests, 3u);
        ASSERT_EQ(outcome.log.size(), 1u);
        heard.push_back(outcome.log[0]);
        EXPECT_EQ(outcome.log[0], host::kRefusedText);
        EXPECT_EQ(ImageFiles(device), image) << "nothing was written to the handheld";
    }
    const std::vector<host::HotSyncOutcome> outcomes = listener.Outcomes(std::size(attacks));
    ASSERT_EQ(outcomes.size(), std::size(attacks));
    for (const host::HotSyncOutcome& outcome : outcomes) {
        EXPECT_TRUE(outcome.refused);
        EXPECT_FALSE(outcome.conduitRan);
        EXPECT_EQ(outcome.error.rfind("refused: ", 0), 0u) << outcome.error;
    }
    EXPECT_NE(outcomes.back().error.find("does not know user \"Stranger\""), std::string::npos) << outcomes.back().error;
    EXPECT_EQ(DesktopFiles(kOwner), before) << "the desktop file, its .bak and archives are untouched";
    EXPECT_EQ(RefusalLines(kOwner), std::size(attacks) - 1) << "one line per refusal in the user's HotSync.log";
    EXPECT_FALSE(fs::exists(win::HostPath("C:\\Pilot\\Stranger\\"))) << "no folder for a probed name";

    const handheld::HotSyncClientOutcome paired = SyncDevice(owner_, listener.Port());
    EXPECT_TRUE(Completed(paired)) << paired.error;
    const std::vector<host::HotSyncOutcome> after = listener.Outcomes(std::size(attacks) + 1);
    ASSERT_EQ(after.size(), std::size(attacks) + 1);
    EXPECT_EQ(after.back().syncType, 0) << "a fast sync: the paired handheld is recognised";
    const std::string listed = [&] {
        std::string out;
        Tervano({"handheld", "--device", owner_.string(), "list"}, &out);
        return out;
    }();
    EXPECT_NE(listed.find("Written on the desktop"), std::string::npos) << listed;
}

TEST_F(Trust, RepeatedRefusalsFromOneAddressSlowDownButNotThePairedHandheld) {
    const fs::path stranger = NewDevice("stranger", "Stranger");
    Listening listener;
    std::vector<double> seconds;
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(Completed(SyncDevice(stranger, listener.Port())));
        seconds.push_back(SecondsSince(start));
    }
    EXPECT_LT(seconds[0], 0.4);
    EXPECT_LT(seconds[1], 0.4);
    EXPECT_GE(seconds[3], 0.9) << "the fourth refusal waits";
    EXPECT_GE(seconds[4], 1.8) << "and the fifth longer";
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(Completed(SyncDevice(owner_, listener.Port())));
    EXPECT_LT(SecondsSince(start), 2.0) << "an admitted handheld does not wait for the refusals";
}

TEST_F(Trust, IdleAndSlowConnectionsDoNotHoldAPairedHandheldOut) {
    // Six idle ones, and more than may be identified at once from one address.
    for (const int idleCount : {6, 40}) {
        SCOPED_TRACE(idleCount);
        host::ListenRequest request;
        request.identifyTimeoutMs = 3000;
        Listening listener(request);
        netsync::Endpoint at;
        at.port = listener.Port();
        std::string error;
        std::vector<std::unique_ptr<netsync::Connection>> idle;
        for (int i = 0; i < idleCount; ++i) {
            idle.push_back(netsync::Connection::Connect(at, 2000, error));
            ASSERT_TRUE(idle.back()) << error;
        }
        // One more sends its hello a byte a second.
        std::unique_ptr<netsync::Connection> slow = netsync::Connection::Connect(at, 2000, error);
        ASSERT_TRUE(slow) << error;
        std::atomic<bool> stopSlow{false};
        std::thread trickle([&] {
            const std::string hello = dlp::EncodeFrame(1, dlp::OpeningPacket(dlp::kHandheldHello));
            for (char byte : hello) {
                if (stopSlow || slow->SendBytes(std::string(1, byte), 1000) != netsync::Status::Ok) return;
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        const Clock::time_point start = Clock::now();
        const handheld::HotSyncClientOutcome paired = SyncDevice(owner_, listener.Port());
        const double took = SecondsSince(start);
        std::cout << "[ figure ] paired HotSync beside " << idleCount << " idle and 1 slow connections: " << took << " s\n";
        EXPECT_TRUE(Completed(paired)) << paired.error;
        EXPECT_LT(took, 3.0);

        // The idle and slow ones are ended by the limit for identifying, or pushed out by newer ones.
        const size_t total = static_cast<size_t>(idleCount) + 2;
        const std::vector<host::HotSyncOutcome> outcomes = listener.Outcomes(total);
        ASSERT_EQ(outcomes.size(), total);
        size_t cut = 0;
        for (const host::HotSyncOutcome& outcome : outcomes)
            cut += outcome.error.find("opening exchange") != std::string::npos ||
                   outcome.error.find("newer connections from its address") != std::string::npos;
        EXPECT_EQ(cut, total - 1);
        stopSlow = true;
        trickle.join();
    }
}

TEST_F(Trust, PairingARunOrAWindowPairsANewOrResetHandheldWhichThenSyncsWithoutIt) {
    const fs::path newbie = NewDevice("newbie", "Newbie", {"from the new handheld"});
    {
        Listening plain;
        EXPECT_FALSE(Completed(SyncDevice(newbie, plain.Port())));
    }
    {
        // --pair with --user pairs that user's handheld only.
        host::ListenRequest request;
        request.pair = true;
        request.user = "Someone Else";
        Listening pairing(request);
        EXPECT_FALSE(Completed(SyncDevice(newbie, pairing.Port())));
        const std::vector<host::HotSyncOutcome> outcomes = pairing.Outcomes(1);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_NE(outcomes[0].error.find("only user \"Someone Else\" is paired in this run"), std::string::npos)
            << outcomes[0].error;
    }
    {
        host::ListenRequest request;
        request.pair = true;
        Listening pairing(request);
        EXPECT_TRUE(Completed(SyncDevice(newbie, pairing.Port())));
        const std::vector<host::HotSyncOutcome> outcomes = pairing.Outcomes(1);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_TRUE(outcomes[0].paired);
    }
    // The owner's handheld reset: a new image of the same user, and the password it now carries.
    const fs::path reset = NewDevice("reset", kOwner);
    SetDeviceKey(reset, "Password", "secret");
    Listening listener;
    EXPECT_TRUE(Completed(SyncDevice(newbie, listener.Port()))) << "paired: no --pair needed";
    EXPECT_FALSE(Completed(SyncDevice(reset, listener.Port()))) << "a reset handheld is not the paired one";

    // A pairing window opened while the listener runs pairs the reset handheld, once.
    ASSERT_EQ(host::OpenPairingWindow(60), "");
    EXPECT_TRUE(host::PairingWindowOpen());
    EXPECT_TRUE(Completed(SyncDevice(reset, listener.Port())));
    EXPECT_FALSE(host::PairingWindowOpen()) << "the first pairing closes the window";
    EXPECT_FALSE(Completed(SyncDevice(owner_, listener.Port()))) << "the handheld paired before is not any more";
    EXPECT_TRUE(Completed(SyncDevice(reset, listener.Port())));

    // The same identity without the password it was paired with is refused.
    const fs::path copy = dir_.Path() / "copy";
    fs::copy(reset, copy, fs::copy_options::recursive);
    SetDeviceKey(copy, "Password", "guess");
    EXPECT_FALSE(Completed(SyncDevice(copy, listener.Port())));
    SetDeviceKey(copy, "Password", "");
    EXPECT_FALSE(Completed(SyncDevice(copy, listener.Port())));
    const std::vector<host::HotSyncOutcome> outcomes = listener.Outcomes(7);
    ASSERT_EQ(outcomes.size(), 7u);
    EXPECT_NE(outcomes[5].error.find("password"), std::string::npos) << outcomes[5].error;
}

TEST_F(Trust, AHandheldReportingMoreRecordsThanItHoldsIsRefusedAndNothingIsSaved) {
    struct Case {
        const char* what;
        std::optional<int32_t> syncType;
        uint8_t command;
    };
    const Case cases[] = {
        {"a flood of changed records", std::nullopt, static_cast<uint8_t>(dlp::Command::ReadNextModifiedRec)},
        {"records beyond the count in a slow sync", 1, static_cast<uint8_t>(dlp::Command::ReadRecord)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::map<std::string, std::string> before = DesktopFiles(kOwner);
        host::ListenRequest request;
        request.syncType = c.syncType;
        Listening listener(request);
        uint32_t forged = 0;
        const Clock::time_point start = Clock::now();
        const ForgingOutcome outcome = RunForging(owner_, listener.Port(), [&](const dlp::Request& r) -> std::optional<dlp::Answer> {
            if (r.command != c.command || forged >= 100000) return std::nullopt;
            const std::optional<dlp::RecordRead> read = dlp::ReadRecordRead(r);
            if (c.command == static_cast<uint8_t>(dlp::Command::ReadRecord) && (!read || !read->byIndex)) return std::nullopt;
            ++forged;
            dlp::Record record;
            record.id = 0x500000 + forged;
            record.index = read ? read->index : 0;
            record.attributes = dlp::kRecDirty;
            record.data = "forged " + std::to_string(forged) + '\0';
            return dlp::RecordAnswer(static_cast<dlp::Command>(c.command), record);
        });
        std::cout << "[ figure ] " << c.what << ": " << forged << " forged records, refused in " << SecondsSince(start)
                  << " s\n";
        EXPECT_LT(forged, 10u) << "the desktop stopped at the count the handheld gave";
        const std::vector<host::HotSyncOutcome> outcomes = listener.Outcomes(1);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_NE(outcomes[0].result, 0);
        EXPECT_NE(outcomes[0].error.find("refused: the handheld sent"), std::string::npos) << outcomes[0].error;
        EXPECT_EQ(DesktopFiles(kOwner), before) << "nothing of the HotSync was kept";
        EXPECT_GT(outcome.requests, 3u);
    }
    Listening listener;
    EXPECT_TRUE(Completed(SyncDevice(owner_, listener.Port())));
    std::string out;
    ASSERT_EQ(Tervano({"desktop", "--user", kOwner, "list"}, &out), 0);
    EXPECT_EQ(out.find("forged"), std::string::npos) << out;
}

TEST_F(Trust, ConnectionsFromAddressesOutsideAllowAreClosed) {
    struct Case {
        const char* allow;
        bool admitted;
    };
    for (const Case& c : {Case{"10.0.0.0/8,fd00::/8", false}, Case{"10.0.0.0/8,127.0.0.0/8", true}}) {
        SCOPED_TRACE(c.allow);
        host::ListenRequest request;
        std::string allow = c.allow;
        for (size_t from = 0; from <= allow.size();) {
            const size_t comma = std::min(allow.find(',', from), allow.size());
            request.allow.push_back(*netsync::ParseCidr(allow.substr(from, comma - from), nullptr));
            from = comma + 1;
        }
        Listening listener(request);
        const handheld::HotSyncClientOutcome outcome = SyncDevice(owner_, listener.Port());
        EXPECT_EQ(Completed(outcome), c.admitted) << outcome.error;
        if (!c.admitted) {
            EXPECT_EQ(outcome.requests, 0u);
            const std::vector<host::HotSyncOutcome> outcomes = listener.Outcomes(1);
            ASSERT_EQ(outcomes.size(), 1u);
            EXPECT_NE(outcomes[0].error.find("not one --allow names"), std::string::npos) << outcomes[0].error;
        }
    }
}

TEST(Addresses, EndpointsAndBlocksParseAsWritten) {
    struct Case {
        const char* text;
        const char* address;   // nullptr: refused
        uint16_t port;
    };
    const Case cases[] = {
        {"", "127.0.0.1", 14238},
        {"0.0.0.0:15000", "0.0.0.0", 15000},
        {"[::1]:14238", "::1", 14238},
        {"[fe80::1]", "fe80::1", 14238},
        {"::1", "::1", 14238},
        {"desk.example.org:99", "desk.example.org", 99},
        {":2000", "127.0.0.1", 2000},
        {"10.0.0.300", nullptr, 0},
        {"[::1", nullptr, 0},
        {"[::1]x", nullptr, 0},
        {"[1.2.3.4]:1", nullptr, 0},
        {"bad_name!", nullptr, 0},
        {"[::1]:0", nullptr, 0},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<netsync::Endpoint> endpoint = netsync::ParseEndpoint(c.text, &error);
        ASSERT_EQ(endpoint.has_value(), c.address != nullptr) << c.text << ": " << error;
        if (!endpoint) continue;
        EXPECT_EQ(endpoint->address, c.address) << c.text;
        EXPECT_EQ(endpoint->port, c.port) << c.text;
    }
    EXPECT_EQ(netsync::ParseEndpoint("[::1]:14238", nullptr)->Text(), "[::1]:14238");

    auto contains = [](const char* block, const char* address) {
        const std::optional<netsync::Cidr> cidr = netsync::ParseCidr(block, nullptr);
        const std::optional<netsync::Cidr> one = netsync::ParseCidr(address, nullptr);
        return cidr && one && cidr->Contains(one->base);
    };
    EXPECT_TRUE(contains("192.168.1.0/24", "192.168.1.77"));
    EXPECT_FALSE(contains("192.168.1.0/24", "192.168.2.1"));
    EXPECT_TRUE(contains("10.0.0.0/9", "10.127.255.255"));
    EXPECT_FALSE(contains("10.0.0.0/9", "10.128.0.0"));
    EXPECT_TRUE(contains("0.0.0.0/0", "8.8.8.8"));
    EXPECT_FALSE(contains("0.0.0.0/0", "::1")) << "an IPv4 block holds no IPv6 address";
    EXPECT_TRUE(contains("fd00::/8", "fd12:3456::1"));
    EXPECT_TRUE(contains("::1", "::1"));
    for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0/8", "host/8"})
        EXPECT_FALSE(netsync::ParseCidr(bad, nullptr)) << bad;
}

TEST_F(Trust, IPv6AndHostNamesReachTheListener) {
    struct Case {
        const char* listen;
        const char* connect;
    };
    for (const Case& c : {Case{"::1", "[::1]"}, Case{"127.0.0.1", "localhost"}}) {
        SCOPED_TRACE(c.listen);
        host::ListenRequest request;
        request.at.address = c.listen;
        request.at.port = 0;
        request.once = true;
        request.waitTimeoutMs = 10000;
        std::promise<uint16_t> port;
        std::future<uint16_t> listening = port.get_future();
        host::HotSyncOutcome outcome;
        std::thread server([&] {
            EXPECT_EQ(host::ServeHotSyncs(request, [&](const std::string&, const host::HotSyncOutcome& o) { outcome = o; },
                                          [&](uint16_t p) { port.set_value(p); }),
                      "");
        });
        const uint16_t p = listening.get();
        handheld::HotSyncClientOptions options;
        options.desktop = *netsync::ParseEndpoint(std::string(c.connect) + ":" + std::to_string(p), nullptr);
        const handheld::HotSyncClientOutcome synced = handheld::RunHotSyncClient(owner_, options);
        server.join();
        EXPECT_TRUE(Completed(synced)) << synced.error;
        EXPECT_EQ(outcome.error, "");
    }
}

TEST_F(Trust, AnInterruptedDeviceImageSyncFailsAndSaysSo) {
    ASSERT_EQ(Tervano({"handheld", "--device", owner_.string(), "add", "not yet synced"}), 0);
    const std::map<std::string, std::string> before = DesktopFiles(kOwner);
    netsync::StopSignal stop;
    stop.Raise();  // as SIGINT does while the HotSync runs
    host::HotSyncRequest request;
    request.device = owner_;
    request.stop = &stop;
    const host::HotSyncOutcome outcome = host::RunHotSync(request);
    EXPECT_TRUE(outcome.interrupted);
    EXPECT_TRUE(outcome.conduitRan);
    EXPECT_NE(outcome.result, 0);
    ASSERT_FALSE(outcome.log.empty());
    EXPECT_EQ(outcome.log.back().text, "HotSync interrupted: the desktop was asked to stop");
    EXPECT_EQ(DesktopFiles(kOwner), before);
}

TEST(EscapeControls, ControlCharactersAreShownEscapedAndTextIsKept) {
    struct Case {
        const char* in;
        bool keepLineBreaks;
        const char* out;
    };
    const Case cases[] = {
        {"plain text, ümlaut €", false, "plain text, ümlaut €"},
        {"\x1b]2;owned\x07" "Evil\x1b[2J", false, "\\x1B]2;owned\\x07Evil\\x1B[2J"},
        {"two\nlines\r\tend\x7f", false, "two\\nlines\\r\\tend\\x7F"},
        {"two\nlines", true, "two\nlines"},
        {"desktop\r\nline\rend", true, "desktop\r\nline\\rend"},
        {"c1 \xc2\x9b" "31m", false, "c1 \\u009B31m"},
        {"broken \xff\xc3", false, "broken \\xFF\\xC3"},
        {"back\\slash", false, "back\\slash"},
    };
    for (const Case& c : cases) EXPECT_EQ(host::EscapeControls(c.in, c.keepLineBreaks), c.out) << c.in;
}

namespace {

// Waits until something listens at the port (within 10 s).
bool WaitForListener(uint16_t port) {
    netsync::Endpoint at;
    at.port = port;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string error;
        if (netsync::Connection::Connect(at, 200, error)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace

TEST_F(Trust, EscapeSequencesFromTheHandheldReachTheTerminalAndTheLogEscaped) {
    const std::string evil = "\x1b]2;owned\x07" "Evil";
    const fs::path device = NewDevice("evil", evil, {"\x1b[2Jwiped"});
    const uint16_t port = FreePort();
    const std::string at = "127.0.0.1:" + std::to_string(port);
    const fs::path listenOut = dir_.Path() / "listen.out";
    ChildProcess desktop({TERVANO_EXE, "sync", "--listen", at, "--once", "--pair", "--wait", "20"}, listenOut, dir_.Path());
    // The desktop needs a moment before it listens: the handheld tries again until it is there.
    std::string out;
    int status = 1;
    for (int attempt = 0; attempt < 50 && status != 0; ++attempt) {
        status = Tervano({"handheld", "--device", device.string(), "hotsync", at}, &out);
        if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(desktop.Wait(), 0);
    const std::string listened = ReadFile(listenOut);
    EXPECT_EQ(listened.find('\x1b'), std::string::npos) << listened;
    EXPECT_NE(listened.find("(user \"\\x1B]2;owned\\x07Evil\"): completed"), std::string::npos) << listened;

    std::string listed;
    ASSERT_EQ(Tervano({"desktop", "--user", evil, "list"}, &listed), 0) << listed;
    EXPECT_EQ(listed.find('\x1b'), std::string::npos) << listed;
    EXPECT_NE(listed.find("\\x1B[2Jwiped"), std::string::npos) << listed;
    std::string log;
    ASSERT_EQ(Tervano({"log", "--user", evil}, &log), 0) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    EXPECT_NE(log.find("user \"\\x1B]2;owned\\x07Evil\""), std::string::npos) << log;
}

TEST_F(Trust, SigintAndSigtermEndTheListenerAndAHotSyncUnderWayFails) {
    struct Case {
        int signal;
        int status;
        bool midHotSync;
    };
    for (const Case& c : {Case{SIGINT, 130, true}, Case{SIGTERM, 143, false}}) {
        SCOPED_TRACE(c.signal);
        const std::map<std::string, std::string> before = DesktopFiles(kOwner);
        const uint16_t port = FreePort();
        const fs::path listenOut = dir_.Path() / "listen.out";
        ChildProcess desktop({TERVANO_EXE, "sync", "--listen", "127.0.0.1:" + std::to_string(port)}, listenOut, dir_.Path());
        ASSERT_TRUE(WaitForListener(port));
        std::thread handheld;
        if (c.midHotSync) {
            // The paired handheld stalls at its first changed record, with the HotSync under way.
            std::promise<void> stalled;
            std::future<void> stalling = stalled.get_future();
            handheld = std::thread([&] {
                bool once = false;
                RunForging(owner_, port, [&](const dlp::Request& r) -> std::optional<dlp::Answer> {
                    if (r.command == static_cast<uint8_t>(dlp::Command::ReadNextModifiedRec) && !once) {
                        once = true;
                        stalled.set_value();
                        std::this_thread::sleep_for(std::chrono::seconds(2));
                    }
                    return std::nullopt;
                });
            });
            ASSERT_EQ(stalling.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        }
        desktop.Signal(c.signal);
        EXPECT_EQ(desktop.Wait(), c.status) << ReadFile(listenOut);
        if (handheld.joinable()) handheld.join();
        if (c.midHotSync) {
            std::string log;
            ASSERT_EQ(Tervano({"log", "--user", kOwner}, &log), 0);
            EXPECT_NE(log.find("HotSync interrupted"), std::string::npos) << log;
            EXPECT_NE(log.find("#### HotSync failed"), std::string::npos) << log;
            EXPECT_EQ(DesktopFiles(kOwner), before) << "a HotSync that failed before any change keeps the files";
        }
    }
}
