// The network HotSync through the `tervano` command itself: `sync --listen` in one process and
// `handheld --device DIR hotsync` in another, each reporting one line, and the options refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "../mail/NetscapeFolderBuilder.h"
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

    // One HotSync of the device image with a desktop listening once (extra: its options); the
    // handheld's output, with each request traced.
    std::string HotSync(const fs::path& device, const std::vector<std::string>& extra = {}) {
        const uint16_t port = FreePort();
        const std::string at = "127.0.0.1:" + std::to_string(port);
        std::vector<std::string> listen = {TERVANO_EXE, "sync", "--listen", at, "--once", "--wait", "60"};
        listen.insert(listen.end(), extra.begin(), extra.end());
        ChildProcess desktop(listen, dir_.Path() / ("listen" + std::to_string(runs_)), dir_.Path());
        std::string out;
        int status = 1;
        for (int attempt = 0; attempt < 50 && status != 0; ++attempt) {
            status = Run({"handheld", "--device", device.string(), "hotsync", at, "--trace"}, out);
            if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(desktop.Wait(), 0);
        return out;
    }

    tervano::test::TempPrefix prefix_;
    TempDir dir_;
    int runs_ = 0;
};

// The requests a HotSync took, from the handheld's closing line; -1 when it has none.
long RequestsOf(const std::string& out) {
    const size_t at = out.find(" completed (");
    return at == std::string::npos ? -1 : std::stol(out.substr(at + 12));
}
size_t Traced(const std::string& out, const std::string& command) {
    size_t n = 0;
    for (size_t at = out.find("<- " + command + " "); at != std::string::npos; at = out.find("<- " + command + " ", at + 1)) ++n;
    return n;
}
size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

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

// Over a link every request is a round trip: a fast HotSync of 2,000 memos with two changes, one
// message in and one out costs what the changes cost, not what the database holds.
TEST_F(ListenCommand, AFastHotSyncWithMailCostsItsChangesNotTheDatabase) {
    std::string out;
    const fs::path mail = dir_.Path() / "mail";
    fs::create_directories(mail);
    ASSERT_EQ(Run({"setup", "--netscape", mail.string()}, out), 0) << out;
    const fs::path settings = prefix_.DriveC() / "Program Files" / "Tervano Mail" / "tervano.ini";
    auto mailSettings = [&](bool on) {
        std::ofstream(settings, std::ios::binary | std::ios::trunc)
            << "[mail10]\r\nStringFile=tervstr.ini\r\nNetscapeMail=1\r\nOnlyReceiveNewMessages=0\r\n"
            << (on ? "SendMail=1\r\nReceiveMail=1\r\n" : "SendMail=0\r\nReceiveMail=0\r\n");
    };
    const fs::path device = dir_.Path() / "device";
    std::vector<Memo> memos;
    for (int i = 0; i < 2000; ++i) memos.push_back({"memo " + std::to_string(i), 0, 0});
    MakeDevice(device, "Wire User", memos);
    for (const char* category : {"Inbox", "Outbox", "Sent"})
        ASSERT_EQ(Run({"handheld", "--device", device.string(), "category", "add", category}, out), 0) << out;
    mailSettings(true);
    // The first HotSync pairs the handheld; it is slow and exchanges no mail.
    HotSync(device, {"--user", "Wire User", "--pair"});

    // Two memos edited on the handheld (the first and one far on), one message in each direction.
    auto edit = [&](size_t first, size_t second) {
        synckit::MemoryHandheld memory;
        synckit::DeviceLoadResult loaded = synckit::DeviceImage::Load(device, memory);
        ASSERT_TRUE(loaded.ok()) << loaded.error;
        for (size_t i : {first, second}) {
            synckit::HandheldRecord& record = memory.FindDatabase(synckit::kMemoDbName)->records.at(i);
            record.data = "edited " + std::to_string(i) + '\0';
            record.attributes = kRecAttrDirty;
        }
        ASSERT_TRUE(loaded.image.Save(device, memory).ok());
    };
    edit(0, 1500);
    ASSERT_EQ(Run({"handheld", "--device", device.string(), "add", "--category", "Outbox",
                   "To: bob@example.com\nSubject: wire out\n\nhello"}, out), 0) << out;
    mailtest::StoredMessage message;
    message.subject = "wire in";
    mailtest::NetscapeFolderBuilder().Add(message).WriteTo(mail, "Inbox");

    const std::string withMail = HotSync(device);
    EXPECT_LE(RequestsOf(withMail), 80) << withMail;
    EXPECT_GT(RequestsOf(withMail), 0) << withMail;
    EXPECT_EQ(Traced(withMail, "ReadRecord"), 1u) << "the sent memo, read by id before it is moved";
    EXPECT_EQ(Occurrences(ReadFile(mail / "Outbox"), "Subject: wire out"), 1u);
    ASSERT_EQ(Run({"handheld", "--device", device.string(), "list", "--category", "Inbox"}, out), 0) << out;
    EXPECT_NE(out.find("wire in"), std::string::npos) << out;
    ASSERT_EQ(Run({"handheld", "--device", device.string(), "list", "--category", "Sent"}, out), 0) << out;
    EXPECT_NE(out.find("bob@example.com"), std::string::npos) << out;
    ASSERT_EQ(Run({"desktop", "--user", "Wire User", "list"}, out), 0) << out;
    EXPECT_NE(out.find("edited 1500"), std::string::npos);

    // Without mail nothing is read by category and the read position is not reset: the HotSync
    // makes the requests it made before the outbox pass read by category.
    mailSettings(false);
    edit(1, 1999);
    const std::string withoutMail = HotSync(device);
    // The sync host's 6 (its count of the records of the database opened, against forged volume
    // among them) and the memo sync's 13: system information, open, categories read and written,
    // three reads of the modified records, purge, two counts, the record order, the flags reset,
    // close.
    EXPECT_LE(RequestsOf(withoutMail), 19) << withoutMail;
    EXPECT_EQ(Traced(withoutMail, "ReadNextRecInCategory"), 0u);
    EXPECT_EQ(Traced(withoutMail, "ResetRecordIndex"), 0u);
    ASSERT_EQ(Run({"desktop", "--user", "Wire User", "list"}, out), 0) << out;
    EXPECT_NE(out.find("edited 1999"), std::string::npos);
    std::printf("requests of a fast HotSync of 2,000 memos with two changes: %ld with a message each way, %ld without mail\n",
                RequestsOf(withMail), RequestsOf(withoutMail));
}
