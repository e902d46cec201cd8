// The network HotSync through the `tervano` command itself: `sync --listen` in one process and
// `handheld --device DIR hotsync` in another, each reporting one line, and the options refused.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "HandheldTestSupport.h"
#include "NetworkTestSupport.h"
#include "TempPrefix.h"
#include "netsync/Socket.h"

using namespace handheld_test;
using network_test::FreePort;

namespace {

class ListenCommand : public ::testing::Test {
protected:
    // Runs the command to its end; its exit status and output.
    int Run(const std::vector<std::string>& args, std::string& output) {
        std::vector<std::string> argv = {TERVANO_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        const fs::path file = dir_.Path() / ("out" + std::to_string(runs_++));
        ChildProcess child(argv, file, dir_.Path());
        const int status = child.Wait();
        output = ReadFile(file);
        return status;
    }

    tervano::test::TempPrefix prefix_;
    TempDir dir_;
    int runs_ = 0;
};

}  // namespace

TEST_F(ListenCommand, AHandheldHotSyncsWithTheListeningDesktop) {
    std::string out;
    ASSERT_EQ(Run({"setup"}, out), 0) << out;
    const fs::path device = dir_.Path() / "device";
    ASSERT_EQ(Run({"handheld", "--device", device.string(), "init", "--user", "Cli User"}, out), 0) << out;
    ASSERT_EQ(Run({"handheld", "--device", device.string(), "add", "over the wire"}, out), 0) << out;
    // A memo whose text is the verb's name stays a memo.
    ASSERT_EQ(Run({"handheld", "--device", device.string(), "add", "hotsync"}, out), 0) << out;
    const uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    const std::string at = "127.0.0.1:" + std::to_string(port);

    const fs::path listenOut = dir_.Path() / "listen.out";
    ChildProcess desktop({TERVANO_EXE, "sync", "--listen", at, "--once", "--pair", "--user", "Cli User", "--wait", "20"}, listenOut,
                         dir_.Path());
    // The desktop needs a moment before it listens: the handheld tries again until it is there.
    int status = 1;
    for (int attempt = 0; attempt < 50 && status != 0; ++attempt) {
        status = Run({"handheld", "--device", device.string(), "hotsync", at}, out);
        if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("HotSync with " + at + " completed"), std::string::npos) << out;
    EXPECT_NE(out.find("Memo Pad"), std::string::npos) << "the desktop's log reached the handheld: " << out;
    EXPECT_EQ(desktop.Wait(), 0);
    const std::string listened = ReadFile(listenOut);
    EXPECT_NE(listened.find("Waiting for handhelds at " + at), std::string::npos) << listened;
    EXPECT_NE(listened.find("HotSync 1 from 127.0.0.1:"), std::string::npos) << listened;
    EXPECT_NE(listened.find("(user \"Cli User\"): completed (slow sync); paired with this desktop"), std::string::npos)
        << listened;

    ASSERT_EQ(Run({"desktop", "--user", "Cli User", "list"}, out), 0) << out;
    EXPECT_NE(out.find("over the wire"), std::string::npos) << out;
    EXPECT_NE(out.find("hotsync"), std::string::npos) << out;
}

TEST_F(ListenCommand, RefusedOptionsAndAnEmptyWait) {
    std::string out;
    ASSERT_EQ(Run({"setup"}, out), 0) << out;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"sync", "--listen", "10.0.0.300"}, 2, "is not an IPv4 address"},
        {{"sync", "--listen", "127.0.0.1:99999"}, 2, "is not a port"},
        {{"sync", "--listen", "--timeout", "0"}, 2, "--timeout takes a number of seconds"},
        {{"sync", "--listen", "--sync", "sideways"}, 2, "unknown sync type"},
        {{"sync", "--listen", "127.0.0.1:" + std::to_string(FreePort()), "--once", "--wait", "1"}, 1,
         "no handheld connected in time"},
        {{"handheld", "--device", (dir_.Path() / "none").string(), "hotsync", "127.0.0.1:1"}, 1, "no device image folder"},
        {{"sync", "--listen", "--allow", "10.0.0.300"}, 2, "is not an address or an address block"},
        {{"sync", "--listen", "--deadline", "0"}, 2, "--deadline takes a number of seconds"},
        {{"sync", "--listen", "--for", "30"}, 2, "use them without --listen"},
        {{"sync", "--pair", "--for", "0"}, 2, "--for takes a number of seconds"},
        {{"sync", "--pair", "--for", "30"}, 0, "For 30 seconds"},
        {{"sync", "--pair", "--close"}, 0, "The pairing window is closed"},
        // Any address but the loopback, without --allow: one warning says what pairing protects.
        {{"sync", "--listen", "0.0.0.0:" + std::to_string(FreePort()), "--once", "--wait", "1"}, 1,
         "without --allow: any address that reaches this port may connect"},
        {{"sync", "--listen", "0.0.0.0:" + std::to_string(FreePort()), "--allow", "10.0.0.0/8", "--once", "--wait", "1"}, 1,
         "no handheld connected in time"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.args, out), c.status) << c.args[2] << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        if (c.args.size() > 4 && c.args[4] == "--allow") {
            EXPECT_EQ(out.find("warning"), std::string::npos) << out;
        }
    }
}
