// HotSyncs from a cradle on a pty pair: `tervano sync --port` (or the sync host in a thread) on one
// end, the handheld simulator on the other. The same scenario over the serial link and as a USB
// handheld leaves what the device-image HotSync leaves; a handheld that breaks off, sends garbage or
// stalls at any request ends its HotSync with a connection failure, never tears the desktop file,
// and the next HotSync completes; the rate falls back to the fastest both ends support.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "HandheldTestSupport.h"
#include "HotSyncFiles.h"
#include "PtyPair.h"
#include "TempPrefix.h"
#include "dlp/Messages.h"
#include "handheld/HotSyncClient.h"
#include "host/CradleHotSync.h"
#include "host/HotSync.h"
#include "serial/Cmp.h"
#include "synckit/DlpHandheld.h"
#include "tty/SerialLink.h"
#include "win/Paths.h"

using namespace handheld_test;
using namespace hotsync_files;

namespace {

constexpr char kUser[] = "Cradle User";

struct Served {
    host::HotSyncOutcome desktop;
    std::string how;
    handheld::HotSyncClientOutcome handheld;
};

bool Completed(const Served& s) {
    return s.desktop.conduitRan && s.desktop.result == 0 && s.desktop.error.empty() && s.handheld.completed &&
           s.handheld.endStatus == dlp::kEndNormal;
}

// The sync host serving a cradle's port in a thread of its own, from construction (once the port
// is open) until it returns; what it reported of each HotSync.
class ServingDesktop {
public:
    explicit ServingDesktop(host::CradleRequest request) : request_(std::move(request)) {
        thread_ = std::thread([this] {
            returned_ = host::ServeCradleHotSyncs(
                request_,
                [this](const std::string& how, const host::HotSyncOutcome& outcome) {
                    hows.push_back(how);
                    outcomes.push_back(outcome);
                },
                [this] { ready_.set_value(); });
        });
        EXPECT_EQ(ready_.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the port opens";
    }
    ~ServingDesktop() { Join(); }
    // Waits until serving ends: what it returned ("" when it ended as asked).
    const std::string& Join() {
        if (thread_.joinable()) thread_.join();
        return returned_;
    }
    std::vector<std::string> hows;
    std::vector<host::HotSyncOutcome> outcomes;

private:
    host::CradleRequest request_;
    std::promise<void> ready_;
    std::thread thread_;
    std::string returned_;
};

class CradleHotSync : public ::testing::Test {
protected:
    void SetUp() override {
        pty_ = std::make_unique<PtyPair>(dir_.Path());
        if (!pty_->Ready()) GTEST_SKIP() << "SKIPPED: socat is not installed (it makes the cradle's pty pair)";
        ASSERT_EQ(Tervano({"setup"}), 0);
    }

    // What the sync host is asked: serve end A for this user, the wait for a handheld and every
    // answer limited as given.
    host::CradleRequest Request(bool once, int waitMs = 10000, int answerTimeoutMs = 10000) const {
        host::CradleRequest request;
        request.port = pty_->A();
        request.sync.user = kUser;
        request.sync.once = once;
        request.sync.waitTimeoutMs = waitMs;
        request.sync.answerTimeoutMs = answerTimeoutMs;
        return request;
    }

    // One HotSync: the sync host in a thread on end A, the handheld on end B.
    Served Sync(const fs::path& device, handheld::HotSyncClientOptions options = {}, handheld::CradleOptions cradle = {},
                uint32_t desktopRate = serial::kFastestRate, int answerTimeoutMs = 10000) {
        host::CradleRequest request = Request(true, 10000, answerTimeoutMs);
        request.rate = desktopRate;
        ServingDesktop desktop(request);
        cradle.port = pty_->B();
        if (options.timeoutMs == 30000) options.timeoutMs = 10000;
        Served served;
        served.handheld = handheld::RunCradleHotSyncClient(device, cradle, options);
        EXPECT_EQ(desktop.Join(), "");
        if (desktop.outcomes.size() == 1) {
            served.how = desktop.hows[0];
            served.desktop = desktop.outcomes[0];
        }
        return served;
    }

    tervano::test::TempPrefix prefix_;
    TempDir dir_;
    std::unique_ptr<PtyPair> pty_;
};

}  // namespace

TEST_F(CradleHotSync, FromASerialAndAUsbCradleTheCommandLeavesWhatTheDeviceImageSyncLeaves) {
    std::map<std::string, std::string> onImage;
    std::string imageOnImage;
    {
        tervano::test::TempPrefix other;
        ASSERT_EQ(Tervano({"setup"}), 0);
        SyncScenario(other.Root() / "device", kUser, [](const fs::path& d) {
            host::HotSyncRequest request;
            request.device = d;
            const host::HotSyncOutcome outcome = host::RunHotSync(request);
            EXPECT_TRUE(outcome.conduitRan && outcome.result == 0 && outcome.error.empty()) << outcome.error;
        });
        onImage = DesktopFiles(kUser);
        imageOnImage = ImageState(other.Root() / "device");
    }
    EXPECT_GE(onImage.size(), 4u) << "desktop file, .bak, an archive, the log";
    for (const bool usb : {false, true}) {
        SCOPED_TRACE(usb ? "USB" : "serial");
        tervano::test::TempPrefix prefix;
        ASSERT_EQ(Tervano({"setup"}), 0);
        const fs::path device = prefix.Root() / "device";
        std::vector<std::string> lines;
        SyncScenario(device, kUser, [&](const fs::path& d) {
            auto desktop = std::async(std::launch::async, [&] {
                std::string out;
                const int status = Tervano({"sync", "--port", pty_->A(), "--once", "--user", kUser, "--wait", "20"}, &out);
                return std::make_pair(status, out);
            });
            ASSERT_TRUE(pty_->WaitUntilOpened(pty_->A())) << "the sync host opens its port";
            handheld::HotSyncClientOptions options;
            options.timeoutMs = 10000;
            const handheld::HotSyncClientOutcome handheld = handheld::RunCradleHotSyncClient(d, {pty_->B(), usb}, options);
            const auto [status, out] = desktop.get();
            EXPECT_EQ(status, 0) << out;
            EXPECT_TRUE(handheld.completed) << handheld.error;
            EXPECT_EQ(handheld.rate, usb ? 0u : 115200u);
            lines.push_back(out.substr(out.find("HotSync 1 on ")));
        });
        ASSERT_EQ(lines.size(), 2u);
        const std::string how = usb ? "(USB)" : "(serial link at 115200 bit/s)";
        EXPECT_EQ(lines[0], "HotSync 1 on " + pty_->A() + " " + how +
                                " (user \"Cradle User\"): completed (slow sync); paired with this desktop\n");
        EXPECT_EQ(lines[1], "HotSync 1 on " + pty_->A() + " " + how + " (user \"Cradle User\"): completed (fast sync)\n");
        const std::map<std::string, std::string> overCradle = DesktopFiles(kUser);
        ASSERT_EQ(overCradle.size(), onImage.size());
        for (const auto& [name, bytes] : onImage) {
            ASSERT_TRUE(overCradle.count(name)) << name;
            EXPECT_TRUE(overCradle.at(name) == bytes) << name << " differs";
        }
        EXPECT_EQ(ImageState(device), imageOnImage);
    }
}

class CradleBreakOff : public CradleHotSync, public ::testing::WithParamInterface<handheld::BreakOff> {};

TEST_P(CradleBreakOff, AtEveryRequestItEndsInAConnectionFailureAndTheNextHotSyncCompletes) {
    const fs::path pristine = dir_.Path() / "pristine";
    ASSERT_EQ(Tervano({"handheld", "--device", pristine.string(), "init", "--user", kUser}), 0);
    for (const char* text : {"one", "two", "three"})
        ASSERT_EQ(Tervano({"handheld", "--device", pristine.string(), "add", text}), 0);
    ASSERT_TRUE(Completed(Sync(pristine)));
    ASSERT_EQ(Tervano({"desktop", "--user", kUser, "add", "from the desktop"}), 0);
    ASSERT_EQ(Tervano({"handheld", "--device", pristine.string(), "add", "from the handheld"}), 0);
    const fs::path userFolder = win::HostPath(std::string("C:\\Pilot\\") + kUser + "\\");
    const fs::path savedUser = dir_.Path() / "user";
    fs::copy(userFolder, savedUser, fs::copy_options::recursive);
    const fs::path desktopFile = userFolder / "memopad" / "memopad.dat";
    const std::string before = ReadFile(desktopFile);

    const fs::path device = dir_.Path() / "device";
    fs::copy(pristine, device, fs::copy_options::recursive);
    const Served whole = Sync(device);
    ASSERT_TRUE(Completed(whole));
    const size_t requests = whole.handheld.requests;
    ASSERT_GT(requests, 10u);

    for (size_t n = 1; n < requests; ++n) {
        SCOPED_TRACE("at request " + std::to_string(n));
        fs::remove_all(device);
        fs::remove_all(userFolder);
        fs::copy(pristine, device, fs::copy_options::recursive);
        fs::copy(savedUser, userFolder, fs::copy_options::recursive);
        handheld::HotSyncClientOptions options;
        options.breakAfterRequests = static_cast<int64_t>(n);
        options.breakOff = GetParam();
        options.timeoutMs = 5000;
        const Served broken = Sync(device, options, {}, serial::kFastestRate, 300);
        EXPECT_FALSE(broken.handheld.completed);
        EXPECT_EQ(broken.handheld.requests, n);
        EXPECT_FALSE(Completed(broken));
        EXPECT_FALSE(broken.desktop.error.empty());
        if (!broken.desktop.conduitRan) {
            EXPECT_EQ(ReadFile(desktopFile), before) << "nothing was written";
        }
        EXPECT_EQ(Tervano({"desktop", "--file", desktopFile.string(), "list"}), 0) << "a whole desktop file";
        const Served next = Sync(device);
        EXPECT_TRUE(Completed(next)) << next.desktop.error << next.handheld.error;
        const std::vector<std::string> onHandheld = ListedTexts({"handheld", "--device", device.string(), "list", "--json"});
        EXPECT_EQ(std::set<std::string>(onHandheld.begin(), onHandheld.end()),
                  (std::set<std::string>{"from the desktop", "from the handheld", "one", "three", "two"}));
        EXPECT_EQ(ListedTexts({"desktop", "--file", desktopFile.string(), "list", "--json"}), onHandheld);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CradleBreakOff,
                         ::testing::Values(handheld::BreakOff::Close, handheld::BreakOff::Garbage, handheld::BreakOff::Stall),
                         [](const ::testing::TestParamInfo<handheld::BreakOff>& info) {
                             return info.param == handheld::BreakOff::Close     ? "Break"
                                    : info.param == handheld::BreakOff::Garbage ? "Garbage"
                                                                                : "Stall";
                         });

TEST_F(CradleHotSync, TheRateFallsBackToTheFastestBothEndsSupport) {
    const fs::path device = dir_.Path() / "device";
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "init", "--user", kUser}), 0);
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "add", "memo"}), 0);
    struct Case {
        uint32_t desktop, handheld, agreed;
    };
    for (const Case& c : {Case{115200, 19200, 19200}, Case{38400, 115200, 38400}, Case{9600, 57600, 9600}}) {
        SCOPED_TRACE(std::to_string(c.desktop) + " / " + std::to_string(c.handheld));
        handheld::CradleOptions cradle;
        cradle.rate = c.handheld;
        const Served served = Sync(device, {}, cradle, c.desktop);
        EXPECT_TRUE(Completed(served)) << served.desktop.error << served.handheld.error;
        EXPECT_EQ(served.handheld.rate, c.agreed);
        EXPECT_EQ(served.how, "serial link at " + std::to_string(c.agreed) + " bit/s");
    }
}

TEST_F(CradleHotSync, AHandheldRefusesARateAboveItsFastestAndTheDesktopHearsIt) {
    const fs::path device = dir_.Path() / "device";
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "init", "--user", kUser}), 0);
    // A desktop that ignores the wake-up's rate and prescribes 115200 bit/s.
    auto desktop = std::async(std::launch::async, [&] {
        std::string error;
        std::unique_ptr<tty::Tty> line = tty::Tty::Open(pty_->A(), serial::kInitialRate, error);
        if (!line) return error;
        tty::SerialChannel channel(*line);
        serial::PadpMessage wakeup;
        if (channel.Receive(wakeup, 10000) != tty::Status::Ok) return channel.LastError();
        const serial::CmpPacket init{serial::kCmpInit, serial::kCmpChangeRate, 1, 1, 115200};
        if (channel.Send(serial::EncodeCmp(init), wakeup.transactionId) != tty::Status::Ok) return channel.LastError();
        serial::PadpMessage next;
        channel.Receive(next, 10000);
        return channel.LastError();
    });
    ASSERT_TRUE(pty_->WaitUntilOpened(pty_->A()));
    handheld::HotSyncClientOptions options;
    options.timeoutMs = 10000;
    handheld::CradleOptions cradle{pty_->B(), false, 19200};
    const handheld::HotSyncClientOutcome outcome = handheld::RunCradleHotSyncClient(device, cradle, options);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.error,
              "the HotSync broke off in the opening exchange: the desktop asked for 115200 bit/s, which this handheld "
              "(up to 19200 bit/s) does not support");
    EXPECT_EQ(desktop.get(), "the other end broke off the connection");
}

TEST_F(CradleHotSync, KeepAlivesCarryABusyHandheldPastTheDesktopsTimeLimit) {
    const fs::path device = dir_.Path() / "device";
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "init", "--user", kUser}), 0);
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "add", "memo"}), 0);
    handheld::HotSyncClientOptions options;
    options.busyAtRequest = 3;
    options.busyMs = 1000;
    options.keepAliveMs = 100;
    const Served kept = Sync(device, options, {}, serial::kFastestRate, 400);
    EXPECT_TRUE(Completed(kept)) << kept.desktop.error << kept.handheld.error;
    options.keepAliveMs = 5000;  // silent while busy
    const Served silent = Sync(device, options, {}, serial::kFastestRate, 400);
    EXPECT_FALSE(Completed(silent));
    EXPECT_NE(silent.desktop.error.find("the connection failed"), std::string::npos) << silent.desktop.error;
}

TEST_F(CradleHotSync, LineNoiseBeforeTheWakeUpIsPassedOverAndALineOfNeitherFramingIsRefused) {
    const fs::path device = dir_.Path() / "device";
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "init", "--user", kUser}), 0);
    std::string error;
    for (const size_t noise : {size_t{100}, serial::kMaxUndecidedBytes + 100}) {
        SCOPED_TRACE(noise);
        ServingDesktop desktop(Request(true));
        std::unique_ptr<tty::Tty> line = tty::Tty::Open(pty_->B(), serial::kInitialRate, error);
        ASSERT_TRUE(line) << error;
        ASSERT_EQ(line->Write(std::string(noise, '\x55'), 5000), tty::Status::Ok);
        line.reset();
        handheld::HotSyncClientOptions options;
        options.timeoutMs = 10000;
        handheld::HotSyncClientOutcome handheld;
        if (noise < serial::kMaxUndecidedBytes) handheld = handheld::RunCradleHotSyncClient(device, {pty_->B()}, options);
        EXPECT_EQ(desktop.Join(), "");
        ASSERT_EQ(desktop.outcomes.size(), 1u);
        if (noise < serial::kMaxUndecidedBytes) {
            EXPECT_TRUE(Completed({desktop.outcomes[0], desktop.hows[0], handheld})) << desktop.outcomes[0].error << handheld.error;
        } else {
            EXPECT_EQ(desktop.hows[0], "a line that carries neither framing");
            EXPECT_NE(desktop.outcomes[0].error.find("bytes are no handheld's"), std::string::npos) << desktop.outcomes[0].error;
        }
    }
}

TEST_F(CradleHotSync, OneHotSyncAfterAnotherOnTheSamePortSerialThenUsb) {
    const fs::path device = dir_.Path() / "device";
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "init", "--user", kUser}), 0);
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "add", "memo"}), 0);
    ServingDesktop desktop(Request(false, 1500));
    handheld::HotSyncClientOptions options;
    options.timeoutMs = 10000;
    EXPECT_TRUE(handheld::RunCradleHotSyncClient(device, {pty_->B()}, options).completed);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(handheld::RunCradleHotSyncClient(device, {pty_->B(), true}, options).completed);
    EXPECT_EQ(desktop.Join(), "") << "the wait for a third handheld ran out";
    EXPECT_EQ(desktop.hows, (std::vector<std::string>{"serial link at 115200 bit/s", "USB"}));
    for (const host::HotSyncOutcome& outcome : desktop.outcomes) EXPECT_TRUE(outcome.conduitRan && outcome.error.empty()) << outcome.error;
}

TEST_F(CradleHotSync, ATtyThatGoesAwayIsWaitedForAsAUsbHandheldsComesBackAtEachHotSync) {
    const fs::path device = dir_.Path() / "device";
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "init", "--user", kUser}), 0);
    ServingDesktop desktop(Request(false, 3000));
    // Both ttys vanish (the desktop's hangs up), then come back under the same names.
    const std::string a = pty_->A(), b = pty_->B();
    pty_.reset();
    fs::remove(a);
    fs::remove(b);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pty_ = std::make_unique<PtyPair>(dir_.Path());
    ASSERT_TRUE(pty_->Ready());
    ASSERT_TRUE(pty_->WaitUntilOpened(a)) << "the desktop opened the tty again";
    handheld::HotSyncClientOptions options;
    options.timeoutMs = 10000;
    const handheld::HotSyncClientOutcome outcome = handheld::RunCradleHotSyncClient(device, {b, true}, options);
    EXPECT_TRUE(outcome.completed) << outcome.error;
    EXPECT_EQ(desktop.Join(), "");
    EXPECT_EQ(desktop.hows, (std::vector<std::string>{"USB"}));
}

TEST_F(CradleHotSync, TheDesktopsKeepAlivesHoldAHandheldThatWaitsWhileTheConduitWorks) {
    const fs::path device = dir_.Path() / "device";
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "init", "--user", kUser}), 0);
    for (const bool yield : {true, false}) {
        SCOPED_TRACE(yield ? "the conduit yields" : "the conduit is silent");
        std::string error;
        std::unique_ptr<tty::Tty> line = tty::Tty::Open(pty_->A(), serial::kInitialRate, error);
        ASSERT_TRUE(line) << error;
        // The handheld gives up after 1.5 s without a packet from the desktop.
        auto handheld = std::async(std::launch::async, [&] {
            handheld::HotSyncClientOptions options;
            options.timeoutMs = 1500;
            return handheld::RunCradleHotSyncClient(device, {pty_->B()}, options);
        });
        tty::SerialLink link(*line, 5000, {}, serial::PadpTiming{200, 2});
        ASSERT_EQ(link.Open(serial::kFastestRate), "");
        synckit::DlpHandheld remote(link);
        dlp::UserInfo user;
        ASSERT_EQ(remote.ReadUserInfo(user), 0);
        // The conduit works for 2.5 s, yielding every 100 ms as its long loops do.
        for (int i = 0; i < 25; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (yield) {
                EXPECT_EQ(remote.YieldCycles(100), 0);
            }
        }
        EXPECT_EQ(remote.ReadUserInfo(user) == 0, yield);
        remote.EndOfSync(dlp::kEndNormal);
        const handheld::HotSyncClientOutcome outcome = handheld.get();
        EXPECT_EQ(outcome.completed, yield) << outcome.error;
    }
}

// Ctrl-C or the service's stop: `sync --port` leaves the wait for a handheld with 130 or 143, as
// `sync --listen` does, instead of dying by the signal.
TEST_F(CradleHotSync, SigintAndSigtermEndTheCommandWaitingOnThePort) {
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        const fs::path out = dir_.Path() / "port.out";
        ChildProcess desktop({TERVANO_EXE, "sync", "--port", pty_->A(), "--wait", "30"}, out, dir_.Path());
        ASSERT_TRUE(pty_->WaitUntilOpened(pty_->A())) << ReadFile(out);
        desktop.Signal(signal);
        EXPECT_EQ(desktop.Wait(), status) << ReadFile(out);
        EXPECT_NE(ReadFile(out).find("Stopped by signal " + std::to_string(signal) + "."), std::string::npos) << ReadFile(out);
    }
}

// A stop raised while a handheld is in the middle of its HotSync ends that HotSync as a failed,
// interrupted one, and the serving returns.
TEST_F(CradleHotSync, AStopEndsAHotSyncUnderWayAsAFailedOne) {
    const fs::path device = dir_.Path() / "device";
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "init", "--user", kUser}), 0);
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "add", "memo"}), 0);
    netsync::StopSignal stop;
    host::CradleRequest request = Request(false, 20000);
    request.sync.stop = &stop;
    ServingDesktop desktop(request);
    // The handheld's trace holds it at the conduit's first opening of a database, until the stop
    // has been raised: the HotSync is under way then, and the desktop waits for an answer.
    struct HoldAtOpenDb : std::streambuf {
        std::promise<void> reached;
        std::promise<void> resume;
        std::string line;
        bool held = false;
        bool outlasted = false;  // the hold ran out before the desktop stopped
        int overflow(int c) override {
            if (c != '\n') {
                line += static_cast<char>(c);
                return c;
            }
            if (!held && line.rfind("<- OpenDB", 0) == 0) {
                held = true;
                reached.set_value();
                outlasted = resume.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready;
            }
            line.clear();
            return c;
        }
    } hold;
    std::ostream trace(&hold);
    std::future<void> reached = hold.reached.get_future();
    auto handheld = std::async(std::launch::async, [&] {
        handheld::HotSyncClientOptions options;
        options.timeoutMs = 5000;
        options.trace = &trace;
        return handheld::RunCradleHotSyncClient(device, {pty_->B()}, options);
    });
    ASSERT_EQ(reached.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    stop.Raise();
    EXPECT_EQ(desktop.Join(), "");
    pty_.reset();  // the cradle goes away: the handheld, let go, ends at once
    hold.resume.set_value();
    EXPECT_FALSE(handheld.get().completed);
    EXPECT_FALSE(hold.outlasted) << "the desktop ended the HotSync at the stop, not at a time limit";
    ASSERT_EQ(desktop.outcomes.size(), 1u);
    EXPECT_TRUE(desktop.outcomes[0].interrupted) << desktop.outcomes[0].error;
    std::string log;
    ASSERT_EQ(Tervano({"log", "--user", kUser}, &log), 0) << log;
    EXPECT_NE(log.find("HotSync interrupted"), std::string::npos) << log;
}
