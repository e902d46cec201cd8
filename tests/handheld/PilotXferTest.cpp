// The handheld simulator against an independent desktop: pilot-link's pilot-xfer lists, backs up,
// installs and fetches databases of a device image over a network HotSync on 127.0.0.1:14238, and
// from a cradle on a pty pair made by socat, over the serial link and as a USB handheld.
// Runs only when a built pilot-xfer is named (TERVANO_PILOT_XFER); otherwise every test says it
// skipped (and the cradle's when socat is missing).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "HandheldTestSupport.h"
#include "PtyPair.h"
#include "handheld/HotSyncClient.h"
#include "synckit/SyncBlocks.h"

using namespace handheld_test;

namespace {

std::string PilotXfer() {
    if (const char* named = std::getenv("TERVANO_PILOT_XFER"); named != nullptr && *named != '\0') return named;
    return TERVANO_PILOT_XFER;
}

enum class Transport { Network, Serial, Usb };

class PilotXferTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        xfer_ = PilotXfer();
        if (xfer_.empty() || !fs::exists(xfer_))
            GTEST_SKIP() << "SKIPPED: no pilot-xfer named (set TERVANO_PILOT_XFER or the CMake entry of that name)";
        if (GetParam() != Transport::Network) {
            pty_ = std::make_unique<PtyPair>(dir_.Path());
            if (!pty_->Ready()) GTEST_SKIP() << "SKIPPED: socat is not installed (it makes the cradle's pty pair)";
        }
        device_ = dir_.Path() / "device";
        MakeDevice(device_, "Ann Peer",
                   {{"First memo\nsecond line", 0, 0},
                    {"Business memo", kRecAttrDirty, 1},
                    {"Private memo", kRecAttrPrivate, 2},
                    {"Gone but archived", kRecAttrDeleted | kRecAttrArchived | kRecAttrDirty, 1}});
    }

    // Runs pilot-xfer with the options, lets the device image HotSync with it, and returns
    // pilot-xfer's output; its exit status must be 0 and the HotSync must complete.
    std::string Run(const std::vector<std::string>& options, handheld::HotSyncClientOutcome* outcome = nullptr) {
        std::vector<std::string> argv = {xfer_, "-p", pty_ ? pty_->A() : "net:127.0.0.1"};
        argv.insert(argv.end(), options.begin(), options.end());
        const fs::path output = dir_.Path() / "pilot-xfer.out";
        ChildProcess peer(argv, output, dir_.Path());
        EXPECT_TRUE(peer.Started());
        handheld::HotSyncClientOptions client;
        client.timeoutMs = 10000;
        handheld::HotSyncClientOutcome result;
        if (pty_) {
            EXPECT_TRUE(pty_->WaitUntilOpened(pty_->A())) << "pilot-xfer opens its port";
            handheld::CradleOptions cradle;
            cradle.port = pty_->B();
            cradle.usb = GetParam() == Transport::Usb;
            cradle.rate = handheldRate_;
            result = handheld::RunCradleHotSyncClient(device_, cradle, client);
        }
        // pilot-xfer needs a moment before it listens: try until it answers.
        for (int attempt = 0; !pty_ && attempt < 50; ++attempt) {
            result = handheld::RunHotSyncClient(device_, client);
            if (result.completed || result.requests > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(result.completed) << result.error;
        EXPECT_EQ(peer.Wait(), 0);
        if (outcome != nullptr) *outcome = result;
        return ReadFile(output);
    }

    std::string xfer_;
    TempDir dir_;
    std::unique_ptr<PtyPair> pty_;
    uint32_t handheldRate_ = 115200;   // the fastest rate the handheld offers over the serial link
    fs::path device_;
};

}  // namespace

TEST_P(PilotXferTest, ListsTheDatabases) {
    handheld::HotSyncClientOutcome outcome;
    const std::string output = Run({"-l"}, &outcome);
    EXPECT_NE(output.find("MemoDB"), std::string::npos) << output;
    EXPECT_NE(output.find("1 files found"), std::string::npos) << output;
    // pilot-xfer leaves its farewell in the handheld's HotSync log.
    ASSERT_FALSE(outcome.log.empty());
    EXPECT_NE(outcome.log.back().find("pilot-link"), std::string::npos);
}

TEST_P(PilotXferTest, BackupHoldsEveryLiveRecordWithItsAttributesAndCategory) {
    fs::create_directories(dir_.Path() / "backup");
    Run({"-b", (dir_.Path() / "backup").string()});
    const synckit::PdbDatabase image = ReadPdb(device_ / "MemoDB.pdb");
    const synckit::PdbDatabase backup = ReadPdb(dir_.Path() / "backup" / "MemoDB.pdb");
    EXPECT_EQ(backup.name, "MemoDB");
    EXPECT_EQ(backup.type, image.type);
    EXPECT_EQ(backup.creator, image.creator);
    EXPECT_EQ(backup.appInfo, image.appInfo) << "the categories";
    // pilot-xfer leaves deleted and archived records out of a backup; every other record is there
    // with its id, attribute byte (flags and category) and data.
    std::vector<synckit::PdbRecord> live;
    for (const synckit::PdbRecord& record : image.records)
        if (!(record.attributes & synckit::kPdbRecDelete)) live.push_back(record);
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(backup.records, live);
}

TEST_P(PilotXferTest, InstallsADatabaseAndFetchesItBack) {
    synckit::PdbDatabase notes;
    notes.name = "NotesDB";
    notes.type = synckit::FourCharCode("DATA");
    notes.creator = synckit::FourCharCode("note");
    notes.appInfo = std::string("notes app info");
    notes.records = {{0x40, 0x00500001, std::string("one\0", 4)}, {0x13, 0x00500002, std::string("two\0", 4)}};
    {
        std::ofstream out(dir_.Path() / "NotesDB.pdb", std::ios::binary);
        out << synckit::SerializePdb(notes).bytes;
    }
    Run({"-i", (dir_.Path() / "NotesDB.pdb").string()});
    ASSERT_TRUE(fs::exists(device_ / "NotesDB.pdb")) << "the installed database is part of the image";
    const synckit::PdbDatabase installed = ReadPdb(device_ / "NotesDB.pdb");
    ASSERT_EQ(installed.records.size(), 2u);
    EXPECT_EQ(installed.appInfo, notes.appInfo);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(installed.records[i].data, notes.records[i].data);
        EXPECT_EQ(installed.records[i].attributes & 0x1F, notes.records[i].attributes & 0x1F) << "secret bit and category";
    }

    fs::create_directories(dir_.Path() / "fetched");
    fs::remove(dir_.Path() / "NotesDB.pdb");
    Run({"-f", "NotesDB"});
    const synckit::PdbDatabase fetched = ReadPdb(dir_.Path() / "NotesDB.pdb");
    EXPECT_EQ(fetched.name, "NotesDB");
    EXPECT_EQ(fetched.creator, notes.creator);
    EXPECT_EQ(fetched.appInfo, installed.appInfo);
    EXPECT_EQ(fetched.records, installed.records);
}

TEST_P(PilotXferTest, OverTheSerialLinkTheRateFallsBackToTheFastestTheHandheldOffers) {
    if (GetParam() != Transport::Serial) GTEST_SKIP() << "the rate is the serial link's";
    ::setenv("PILOTRATE", "115200", 1);
    handheldRate_ = 19200;
    handheld::HotSyncClientOutcome outcome;
    const std::string output = Run({"-l"}, &outcome);
    ::unsetenv("PILOTRATE");
    EXPECT_EQ(outcome.rate, 19200u);
    EXPECT_NE(output.find("MemoDB"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Transports, PilotXferTest,
                         ::testing::Values(Transport::Network, Transport::Serial, Transport::Usb),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                             return info.param == Transport::Network ? "Network"
                                    : info.param == Transport::Serial ? "SerialCradle"
                                                                      : "UsbCradle";
                         });
