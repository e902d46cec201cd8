// HotSyncs over loopback: the sync host's listener and the handheld simulator in one process. The
// same scenario over the wire and on a device image leaves the same files; a handheld that breaks
// off at any request, stalls or sends garbage never tears or loses the desktop file, and the next
// HotSync completes.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "HandheldTestSupport.h"
#include "HotSyncFiles.h"
#include "NetworkTestSupport.h"
#include "TempPrefix.h"
#include "dlp/Messages.h"
#include "handheld/HotSyncClient.h"
#include "host/HotSync.h"
#include "host/NetHotSync.h"
#include "host/Registry.h"
#include "netsync/Socket.h"
#include "synckit/PdbFile.h"
#include "win/Paths.h"

using namespace handheld_test;
using namespace hotsync_files;

namespace {

constexpr char kUser[] = "Net User";

// The sync host listening on a free port of 127.0.0.1 for one HotSync, in a thread of its own.
class OneHotSyncServer {
public:
    explicit OneHotSyncServer(host::ListenRequest request) {
        request.at.address = "127.0.0.1";
        request.at.port = 0;
        request.once = true;
        request.waitTimeoutMs = 10000;
        std::promise<uint16_t> port;
        std::future<uint16_t> listening = port.get_future();
        thread_ = std::thread([this, request, &port] {
            const std::string served = host::ServeHotSyncs(
                request, [&](const std::string&, const host::HotSyncOutcome& o) { outcome_ = o; },
                [&](uint16_t p) { port.set_value(p); });
            EXPECT_EQ(served, "");
        });
        port_ = listening.get();
    }
    ~OneHotSyncServer() { Join(); }
    uint16_t Port() const { return port_; }
    // Waits for the HotSync to end; what the host made of it.
    const host::HotSyncOutcome& Join() {
        if (thread_.joinable()) thread_.join();
        return outcome_;
    }

private:
    std::thread thread_;
    uint16_t port_ = 0;
    host::HotSyncOutcome outcome_;
};

struct LoopbackResult {
    host::HotSyncOutcome desktop;
    handheld::HotSyncClientOutcome handheld;
};

// One HotSync of the device image with the host; user is the host's --user, pair its --pair.
LoopbackResult SyncOverLoopback(const fs::path& device, int64_t breakAfter = -1, const std::string& user = kUser,
                                bool pair = true) {
    host::ListenRequest request;
    request.answerTimeoutMs = 10000;
    request.user = user;  // a new handheld's user is new to the desktop too
    request.pair = pair;
    OneHotSyncServer server(request);
    handheld::HotSyncClientOptions options;
    options.desktop.port = server.Port();
    options.timeoutMs = 10000;
    options.breakAfterRequests = breakAfter;
    LoopbackResult result;
    result.handheld = handheld::RunHotSyncClient(device, options);
    result.desktop = server.Join();
    return result;
}

bool Completed(const LoopbackResult& r) {
    return r.desktop.conduitRan && r.desktop.result == 0 && r.desktop.error.empty() && r.handheld.completed &&
           r.handheld.endStatus == dlp::kEndNormal;
}

host::HotSyncOutcome SyncOnImage(const fs::path& device) {
    host::HotSyncRequest request;
    request.device = device;
    return host::RunHotSync(request);
}

class NetworkHotSync : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Tervano({"setup"}), 0); }

    tervano::test::TempPrefix prefix_;
    TempDir dir_;

    template <typename Sync>
    void Scenario(const fs::path& device, Sync sync) {
        SyncScenario(device, kUser, sync);
    }
};

}  // namespace

TEST_F(NetworkHotSync, OverTheWireLeavesWhatTheDeviceImageSyncLeaves) {
    std::map<std::string, std::string> onImage, overWire;
    std::string imageOnImage, imageOverWire;
    {
        tervano::test::TempPrefix other;
        ASSERT_EQ(Tervano({"setup"}), 0);
        const fs::path device = other.Root() / "device";
        Scenario(device, [](const fs::path& d) {
            const host::HotSyncOutcome outcome = SyncOnImage(d);
            EXPECT_TRUE(outcome.conduitRan && outcome.result == 0 && outcome.error.empty()) << outcome.error;
        });
        onImage = DesktopFiles(kUser);
        imageOnImage = ImageState(device);
    }
    const fs::path device = dir_.Path() / "device";
    std::vector<int32_t> types;
    Scenario(device, [&](const fs::path& d) {
        const LoopbackResult result = SyncOverLoopback(d);
        EXPECT_TRUE(Completed(result)) << result.desktop.error << result.handheld.error;
        EXPECT_FALSE(result.handheld.log.empty()) << "the log reaches the handheld";
        types.push_back(result.desktop.syncType);
    });
    EXPECT_EQ(types, (std::vector<int32_t>{1, 0})) << "slow for a new handheld, then fast";
    overWire = DesktopFiles(kUser);
    imageOverWire = ImageState(device);

    EXPECT_GE(onImage.size(), 4u) << "desktop file, .bak, an archive, the log";
    ASSERT_EQ(overWire.size(), onImage.size());
    for (const auto& [name, bytes] : onImage) {
        ASSERT_TRUE(overWire.count(name)) << name;
        EXPECT_TRUE(overWire[name] == bytes) << name << " differs";
    }
    EXPECT_EQ(imageOverWire, imageOnImage);
}

TEST_F(NetworkHotSync, ABreakAtEveryRequestNeverTearsTheDesktopFileAndTheNextHotSyncCompletes) {
    const fs::path pristine = dir_.Path() / "pristine";
    ASSERT_EQ(Tervano({"handheld", "--device", pristine.string(), "init", "--user", kUser}), 0);
    for (const char* text : {"one", "two", "three"})
        ASSERT_EQ(Tervano({"handheld", "--device", pristine.string(), "add", text}), 0);
    ASSERT_TRUE(Completed(SyncOverLoopback(pristine)));
    ASSERT_EQ(Tervano({"desktop", "--user", kUser, "add", "from the desktop"}), 0);
    ASSERT_EQ(Tervano({"handheld", "--device", pristine.string(), "add", "from the handheld"}), 0);
    ASSERT_EQ(Tervano({"handheld", "--device", pristine.string(), "archive", "4194306"}), 0);
    const fs::path userFolder = win::HostPath(std::string("C:\\Pilot\\") + kUser + "\\");
    const fs::path savedUser = dir_.Path() / "user";
    fs::copy(userFolder, savedUser, fs::copy_options::recursive);

    // How many requests a whole fast sync takes.
    const fs::path device = dir_.Path() / "device";
    fs::copy(pristine, device, fs::copy_options::recursive);
    const LoopbackResult whole = SyncOverLoopback(device);
    ASSERT_TRUE(Completed(whole));
    EXPECT_EQ(whole.desktop.syncType, 0) << "a fast sync";
    const size_t requests = whole.handheld.requests;
    ASSERT_GT(requests, 10u);
    const std::string desktopFile = (userFolder / "memopad" / "memopad.dat").string();

    for (size_t n = 1; n < requests; ++n) {
        SCOPED_TRACE("break after request " + std::to_string(n));
        fs::remove_all(device);
        fs::remove_all(userFolder);
        fs::copy(pristine, device, fs::copy_options::recursive);
        fs::copy(savedUser, userFolder, fs::copy_options::recursive);
        const LoopbackResult broken = SyncOverLoopback(device, static_cast<int64_t>(n));
        EXPECT_FALSE(broken.handheld.completed);
        EXPECT_EQ(broken.handheld.requests, n);
        EXPECT_FALSE(Completed(broken));
        // The desktop file and its copy are whole files the desktop tools read.
        EXPECT_EQ(Tervano({"desktop", "--file", desktopFile, "list"}), 0);
        EXPECT_EQ(Tervano({"desktop", "--file", (userFolder / "memopad" / "memopad.bak").string(), "list"}), 0);
        // The next HotSync completes and leaves both sides with the same memos, none lost. (A break
        // after the desktop's new memo reached the handheld and before the desktop file kept its
        // record id leaves that memo twice on both sides after the next sync: the handheld keeps
        // the record it was given, and the conduit adds the desktop's row again.)
        const LoopbackResult next = SyncOverLoopback(device);
        EXPECT_TRUE(Completed(next)) << next.desktop.error << next.handheld.error;
        const std::vector<std::string> onHandheld = ListedTexts({"handheld", "--device", device.string(), "list", "--json"});
        EXPECT_EQ(std::set<std::string>(onHandheld.begin(), onHandheld.end()),
                  (std::set<std::string>{"from the desktop", "from the handheld", "one", "three"}));
        EXPECT_EQ(ListedTexts({"desktop", "--file", desktopFile, "list", "--json"}), onHandheld);
    }
}

TEST_F(NetworkHotSync, AHandheldThatStallsOrSendsGarbageGetsAConnectionFailure) {
    const fs::path device = dir_.Path() / "device";
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "init", "--user", kUser}), 0);
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "add", "kept"}), 0);
    ASSERT_TRUE(Completed(SyncOverLoopback(device)));
    const fs::path desktopFile = win::HostPath(std::string("C:\\Pilot\\") + kUser + "\\memopad\\memopad.dat");
    const std::string before = ReadFile(desktopFile);

    struct Case {
        const char* what;
        std::string afterOpening;  // sent once the opening exchange is done; "" sends nothing (a stall)
    };
    const Case cases[] = {
        {"stall", ""},
        {"garbage", std::string("\x07\x07\x07\x07\x07\x07\x07\x07", 8)},
        {"a 4 GiB packet", std::string("\x01\x01\xff\xff\xff\xff", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::ListenRequest request;
        request.answerTimeoutMs = 300;
        OneHotSyncServer server(request);
        netsync::Endpoint at;
        at.port = server.Port();
        std::string error;
        std::unique_ptr<netsync::Connection> link = netsync::Connection::Connect(at, 2000, error);
        ASSERT_TRUE(link) << error;
        ASSERT_TRUE(network_test::OpenAsHandheld(*link));
        if (!c.afterOpening.empty()) {
            EXPECT_EQ(link->SendBytes(c.afterOpening, 1000), netsync::Status::Ok);
        }
        const host::HotSyncOutcome& outcome = server.Join();
        EXPECT_FALSE(outcome.conduitRan) << "the conduit never ran";
        EXPECT_NE(outcome.error.find("user information could not be read"), std::string::npos) << outcome.error;
        EXPECT_EQ(ReadFile(desktopFile), before);
    }
}
