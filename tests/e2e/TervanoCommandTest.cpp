// End-to-end tests of the `tervano` command: each drives the built command as a subprocess on a
// temporary prefix, the way a user or a script does, and checks what lands on both sides.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MiniJson.h"
#include "TempPrefix.h"

namespace fs = std::filesystem;
using tervano::test::Json;
using tervano::test::JsonReader;

namespace {

constexpr char kUser[] = "Tester";

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::vector<std::string> Texts(const Json& list) {
    std::vector<std::string> texts;
    for (const Json& item : list.items) texts.push_back(item["text"].text);
    std::sort(texts.begin(), texts.end());
    return texts;
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class TervanoCommand : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = prefix_.Root() / "device";
        work_ = prefix_.MakeDir("work");
        ASSERT_EQ(Run({"setup"}).status, 0);
    }

    // shellSetup runs first in the shell that runs the command (limits, say).
    Result Run(const std::vector<std::string>& args, const std::string& input = "", const std::string& shellSetup = "") {
        std::ofstream(work_ / "in", std::ios::binary) << input;
        std::string line = shellSetup + Quote(TERVANO_EXE);
        for (const std::string& arg : args) line.append(" ").append(Quote(arg));
        line += " <" + Quote((work_ / "in").string()) + " >" + Quote((work_ / "out").string()) + " 2>" +
                Quote((work_ / "err").string());
        const int raw = std::system(line.c_str());
        Result result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = ReadAll(work_ / "out");
        result.err = ReadAll(work_ / "err");
        return result;
    }
    Result Handheld(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"handheld", "--device", device_.string()});
        return Run(args, input);
    }
    Result Desktop(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"desktop", "--user", kUser});
        return Run(args, input);
    }
    Result Sync(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"sync", "--device", device_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Run(args);
    }
    Json ParseOut(const Result& result) {
        EXPECT_EQ(result.status, 0) << result.err;
        std::optional<Json> json = JsonReader::Parse(result.out);
        EXPECT_TRUE(json.has_value()) << "not JSON:\n" << result.out;
        return json.value_or(Json{});
    }
    Json HandheldList() { return ParseOut(Handheld({"list", "--json"})); }
    Json DesktopList() { return ParseOut(Desktop({"list", "--json"})); }
    uint32_t AddOnHandheld(const std::string& text, const std::string& category = "") {
        std::vector<std::string> args = {"add", "--json"};
        if (!category.empty()) args.insert(args.end(), {"--category", category});
        args.push_back(text);
        return static_cast<uint32_t>(ParseOut(Handheld(args))["id"].Int());
    }
    // A device with memos in two categories (one of them new on the handheld), synced once.
    void MakeSyncedDevice() {
        ASSERT_EQ(Handheld({"init", "--user", kUser}).status, 0);
        ASSERT_EQ(Handheld({"category", "add", "Travel"}).status, 0);
        ids_.push_back(AddOnHandheld("Call the bank", "Business"));
        ids_.push_back(AddOnHandheld("Pack sunscreen\nand the charger", "Travel"));
        ids_.push_back(AddOnHandheld("Milk, bread"));
        ids_.push_back(AddOnHandheld("Notes for the meeting", "Business"));
        const Result sync = Sync();
        ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    }
    fs::path DesktopFolder() const { return prefix_.DriveC() / "Pilot" / kUser / "memopad"; }
    // Runs the command on a prefix that `tervano setup` never made.
    Result RunWithoutSetup(const std::vector<std::string>& args) {
        const fs::path elsewhere = work_ / "not-set-up";
        ::setenv("TERVANO_PREFIX", elsewhere.c_str(), 1);
        Result result = Run(args);
        ::setenv("TERVANO_PREFIX", prefix_.Root().c_str(), 1);
        return result;
    }
    // The names of a side's categories.
    std::vector<std::string> CategoryNames(const Result& categories) {
        std::vector<std::string> names;
        for (const Json& c : ParseOut(categories).items) names.push_back(c["name"].text);
        return names;
    }

    tervano::test::TempPrefix prefix_;
    fs::path device_;
    fs::path work_;
    std::vector<uint32_t> ids_;
};

TEST_F(TervanoCommand, FirstSlowSyncBringsTheHandheldsMemosAndCategoriesToAnEmptyDesktop) {
    MakeSyncedDevice();
    EXPECT_TRUE(fs::exists(DesktopFolder() / "memopad.dat"));
    EXPECT_TRUE(fs::exists(DesktopFolder() / "memopad.bak"));  // the copy a later slow sync compares with
    const std::vector<std::string> desktop = Texts(DesktopList());
    EXPECT_EQ(desktop, (std::vector<std::string>{"Call the bank", "Milk, bread", "Notes for the meeting",
                                                 "Pack sunscreen\nand the charger"}));
    const Json list = DesktopList();
    for (const Json& memo : list.items) {
        EXPECT_EQ(memo["status"].text, "none");
        if (memo["text"].text == "Pack sunscreen\nand the charger") {
            EXPECT_EQ(memo["categoryName"].text, "Travel");
        }
        if (memo["text"].text == "Call the bank") {
            EXPECT_EQ(memo["categoryName"].text, "Business");
        }
    }
    const Json categories = ParseOut(Desktop({"categories", "--json"}));
    std::vector<std::string> names;
    for (const Json& c : categories.items) names.push_back(c["name"].text);
    EXPECT_TRUE(Contains(names, "Travel") && Contains(names, "Business") && Contains(names, "Unfiled"));
    for (const Json& memo : HandheldList().items) EXPECT_TRUE(memo["flags"].items.empty()) << memo["text"].text;
    // The handheld now counts as synced with this desktop: the next HotSync is a fast one.
    EXPECT_NE(Sync().out.find("fast sync"), std::string::npos);
}

TEST_F(TervanoCommand, EditsOnBothSidesMeetInAFastSync) {
    MakeSyncedDevice();
    ASSERT_EQ(Handheld({"edit", std::to_string(ids_[0]), "Call the bank at 9"}).status, 0);
    ASSERT_EQ(Handheld({"delete", std::to_string(ids_[2])}).status, 0);
    ASSERT_EQ(Desktop({"edit", "id=" + std::to_string(ids_[3]), "Notes for the meeting\nwith Zoë"}).status, 0);
    ASSERT_EQ(Desktop({"add", "--category", "Travel", "Book the café €12"}).status, 0);

    const Result sync = Sync();
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    EXPECT_NE(sync.out.find("fast sync"), std::string::npos) << sync.out;

    const std::vector<std::string> expected = {"Book the café €12", "Call the bank at 9", "Notes for the meeting\nwith Zoë",
                                               "Pack sunscreen\nand the charger"};
    EXPECT_EQ(Texts(HandheldList()), expected);
    EXPECT_EQ(Texts(DesktopList()), expected);
    // The desktop row made on the desktop reached the handheld with an id of its own.
    for (const Json& memo : DesktopList().items) EXPECT_NE(memo["id"].Int(), 0) << memo["text"].text;
}

TEST_F(TervanoCommand, AMemoChangedDifferentlyOnBothSidesIsDuplicated) {
    MakeSyncedDevice();
    ASSERT_EQ(Handheld({"edit", std::to_string(ids_[0]), "Call the bank: handheld"}).status, 0);
    ASSERT_EQ(Desktop({"edit", "id=" + std::to_string(ids_[0]), "Call the bank: desktop"}).status, 0);
    const Result sync = Sync();
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    EXPECT_NE(sync.out.find("modified on both"), std::string::npos) << sync.out;
    for (const std::vector<std::string>& side : {Texts(HandheldList()), Texts(DesktopList())}) {
        EXPECT_TRUE(Contains(side, "Call the bank: handheld"));
        EXPECT_TRUE(Contains(side, "Call the bank: desktop"));
        EXPECT_EQ(side.size(), 5u);
    }
    const Result log = Run({"log", "--user", kUser});
    EXPECT_EQ(log.status, 0);
    EXPECT_NE(log.out.find("modified on both"), std::string::npos) << log.out;
}

TEST_F(TervanoCommand, ArchivedMemosLandInTheirCategorysArchiveFile) {
    MakeSyncedDevice();
    ASSERT_EQ(Handheld({"archive", std::to_string(ids_[0])}).status, 0);              // Business
    ASSERT_EQ(Desktop({"archive", "id=" + std::to_string(ids_[1])}).status, 0);        // Travel
    const Result sync = Sync();
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;

    const Result business = Run({"desktop", "--file", (DesktopFolder() / "Business.MPA").string(), "list", "--json"});
    EXPECT_EQ(Texts(ParseOut(business)), std::vector<std::string>{"Call the bank"});
    const Result travel = Run({"desktop", "--file", (DesktopFolder() / "Travel.MPA").string(), "list", "--json"});
    EXPECT_EQ(Texts(ParseOut(travel)), std::vector<std::string>{"Pack sunscreen\nand the charger"});
    const std::vector<std::string> left = {"Milk, bread", "Notes for the meeting"};
    EXPECT_EQ(Texts(HandheldList()), left);
    EXPECT_EQ(Texts(DesktopList()), left);
}

// The memos (and the mail among them) are their owner's alone: the desktop file, its ".bak", the
// archive files and the HotSync log are made 0600 in folders made 0700, under the usual umask; a file
// its user opened to others keeps the mode the user gave it.
TEST_F(TervanoCommand, MemoFilesArePrivateWhateverTheUmask) {
    const mode_t before = ::umask(022);
    MakeSyncedDevice();
    ASSERT_EQ(Handheld({"archive", std::to_string(ids_[0])}).status, 0);
    const Result sync = Sync();
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    const fs::path user = DesktopFolder().parent_path();
    auto mode = [](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    for (const fs::path& file : {DesktopFolder() / "memopad.dat", DesktopFolder() / "memopad.bak",
                                 DesktopFolder() / "Business.MPA", user / "HotSync.log"}) {
        EXPECT_EQ(mode(file), 0600u) << file;
    }
    EXPECT_EQ(mode(user), 0700u);
    EXPECT_EQ(mode(DesktopFolder()), 0700u);

    ASSERT_EQ(::chmod((DesktopFolder() / "memopad.dat").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((user / "HotSync.log").c_str(), 0644), 0);
    ASSERT_EQ(Desktop({"add", "One more"}).status, 0);
    ASSERT_EQ(Sync().status, 0);
    ::umask(before);
    EXPECT_EQ(mode(DesktopFolder() / "memopad.dat"), 0640u);
    EXPECT_EQ(mode(user / "HotSync.log"), 0644u);
}

// A desktop file that could not be saved (the command runs under a file size limit below the file's
// size, its signal ignored, so the write fails) fails the HotSync: status 1 and the code. Nothing is
// lost: the old file and its ".bak" stay, and the handheld keeps its change for the next HotSync.
TEST_F(TervanoCommand, ADesktopFileThatCannotBeSavedFailsTheHotSync) {
    MakeSyncedDevice();
    AddOnHandheld("Buy stamps");
    const std::string before = ReadAll(DesktopFolder() / "memopad.dat");
    ASSERT_GT(before.size(), 8192u);
    const Result failed = Run({"sync", "--device", device_.string()}, "", "trap '' XFSZ; ulimit -f 8; ");
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    EXPECT_NE(failed.out.find("Could not save the Desktop file."), std::string::npos) << failed.out;
    EXPECT_NE(failed.err.find("the conduit returned 24584"), std::string::npos) << failed.err;
    EXPECT_NE(ReadAll(DesktopFolder().parent_path() / "HotSync.log").find("failed with code 24584"), std::string::npos);
    EXPECT_EQ(ReadAll(DesktopFolder() / "memopad.dat"), before);

    const Result again = Sync();
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    const std::vector<std::string> desktop = Texts(DesktopList());
    EXPECT_NE(std::find(desktop.begin(), desktop.end(), "Buy stamps"), desktop.end());
}

// A device image made with a capacity answers "memory full" as a full handheld does: a desktop memo
// that does not fit is refused and reported, the HotSync fails, and the memo stays on the desktop.
TEST_F(TervanoCommand, ACapacityRefusesWhatTheHandheldCannotHold) {
    ASSERT_EQ(Handheld({"init", "--user", kUser, "--capacity", "1"}).status, 0);
    EXPECT_NE(ReadAll(device_ / "device.ini").find("CapacityKB=1\n"), std::string::npos);
    AddOnHandheld("Milk, bread");
    const Result first = Sync();
    ASSERT_EQ(first.status, 0) << first.out << first.err;

    const std::string big(900, 'x');  // more than the 1 KB less the category block
    ASSERT_EQ(Desktop({"add", big}).status, 0);
    const Result full = Sync();
    EXPECT_EQ(full.status, 1) << full.out << full.err;
    EXPECT_NE(full.out.find("Your Pilot may be full."), std::string::npos) << full.out;
    EXPECT_NE(full.err.find("returned 16404"), std::string::npos) << full.err;  // memory full
    EXPECT_EQ(Texts(HandheldList()), std::vector<std::string>{"Milk, bread"});
    EXPECT_EQ(Texts(DesktopList()), (std::vector<std::string>{"Milk, bread", big}));
    EXPECT_NE(ReadAll(device_ / "device.ini").find("CapacityKB=1\n"), std::string::npos);
}

TEST_F(TervanoCommand, RenamedCategoriesReachTheOtherSide) {
    MakeSyncedDevice();
    ASSERT_EQ(Handheld({"category", "rename", "Business", "Work"}).status, 0);
    ASSERT_EQ(Desktop({"category", "rename", "Travel", "Trips"}).status, 0);
    ASSERT_EQ(Sync().status, 0);
    for (const Json& categories : {ParseOut(Handheld({"categories", "--json"})), ParseOut(Desktop({"categories", "--json"}))}) {
        std::vector<std::string> names;
        for (const Json& c : categories.items) {
            names.push_back(c["name"].text);
            EXPECT_FALSE(c["nameDirty"].boolean) << c["name"].text;
        }
        EXPECT_TRUE(Contains(names, "Work") && Contains(names, "Trips")) << ::testing::PrintToString(names);
        EXPECT_FALSE(Contains(names, "Business") || Contains(names, "Travel"));
    }
    for (const Json& memo : DesktopList().items)
        if (memo["text"].text == "Call the bank") {
            EXPECT_EQ(memo["categoryName"].text, "Work");
        }
}

TEST_F(TervanoCommand, AWholeCopyEachWayMakesOneSideTheOthersCopy) {
    MakeSyncedDevice();
    ASSERT_EQ(Desktop({"edit", "id=" + std::to_string(ids_[2]), "Desktop only"}).status, 0);
    ASSERT_EQ(Sync({"--sync", "handheld-to-desktop"}).status, 0);
    EXPECT_EQ(Texts(DesktopList()), Texts(HandheldList()));
    EXPECT_FALSE(Contains(Texts(DesktopList()), "Desktop only"));

    ASSERT_EQ(Handheld({"edit", std::to_string(ids_[2]), "Handheld only"}).status, 0);
    ASSERT_NE(AddOnHandheld("Also handheld only"), 0u);
    ASSERT_EQ(Sync({"--sync", "desktop-to-handheld"}).status, 0);
    EXPECT_EQ(Texts(HandheldList()), Texts(DesktopList()));
    EXPECT_FALSE(Contains(Texts(HandheldList()), "Handheld only"));
    EXPECT_EQ(Texts(HandheldList()).size(), 4u);
}

TEST_F(TervanoCommand, ADamagedDatabaseFileIsRefusedAndLeftAsItWas) {
    MakeSyncedDevice();
    const fs::path pdb = device_ / "MemoDB.pdb";
    std::string bytes = ReadAll(pdb);
    ASSERT_GT(bytes.size(), 100u);
    bytes.resize(60);  // cut inside the header
    std::ofstream(pdb, std::ios::binary | std::ios::trunc) << bytes;
    const std::string ini = ReadAll(device_ / "device.ini");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"sync", "--device", device_.string()},
          std::vector<std::string>{"handheld", "--device", device_.string(), "add", "x"}}) {
        const Result result = Run(args);
        EXPECT_NE(result.status, 0) << args[0];
        EXPECT_NE(result.err.find("MemoDB.pdb"), std::string::npos) << result.err;
        EXPECT_EQ(ReadAll(pdb), bytes) << args[0];
        EXPECT_EQ(ReadAll(device_ / "device.ini"), ini) << args[0];
    }
}

// A HotSync that fails part-way may leave the sides out of step; the next one reads every record
// (slow), and after it succeeds HotSyncs are fast again.
TEST_F(TervanoCommand, AFailedHotSyncIsFollowedByASlowOne) {
    MakeSyncedDevice();
    const fs::path file = DesktopFolder() / "memopad.dat";
    const std::string good = ReadAll(file);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "not a memo file";
    const Result failed = Sync();
    EXPECT_NE(failed.status, 0) << failed.out;
    EXPECT_NE(failed.out.find("fast sync"), std::string::npos) << failed.out;

    std::ofstream(file, std::ios::binary | std::ios::trunc) << good;
    const Result again = Sync();
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("slow sync"), std::string::npos) << again.out;
    EXPECT_NE(Sync().out.find("fast sync"), std::string::npos);
}

TEST_F(TervanoCommand, SetupRunTwiceChangesNothing) {
    const fs::path program = prefix_.DriveC() / "Program Files" / "Tervano Mail";
    const std::vector<fs::path> files = {prefix_.Root() / "user.reg", prefix_.Root() / "system.reg", program / "tervano.ini",
                                         program / "tervano2.dll", program / "tervstr.ini",
                                         prefix_.DriveC() / "Program Files" / "Accessories" / "WordPad.exe"};
    std::vector<std::string> before;
    for (const fs::path& file : files) {
        ASSERT_TRUE(fs::exists(file)) << file;
        before.push_back(ReadAll(file));
    }
    const Result again = Run({"setup"});
    ASSERT_EQ(again.status, 0) << again.err;
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ReadAll(files[i]), before[i]) << files[i];
    EXPECT_NE(before[0].find("\"AppName\"=\"Tervano Mail v1\""), std::string::npos);
    EXPECT_NE(before[0].find("\"Creator\"=dword:6d656d6f"), std::string::npos);
    EXPECT_NE(before[1].find("\"Path\"=\"C:\\\\Program Files\\\\Tervano Mail\\\\Tervano Mail.exe\""), std::string::npos);
}

TEST_F(TervanoCommand, EveryCommandAnswersHelp) {
    const std::vector<std::vector<std::string>> commands = {
        {"--help"}, {"setup", "--help"}, {"sync", "--help"}, {"configure", "--help"}, {"log", "--help"},
        {"handheld", "--help"}, {"desktop", "--help"}, {"demo", "--help"}};
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.front());
        const Result result = Run(command);
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.out.find("usage: tervano"), std::string::npos) << result.out;
    }
    const Result unknown = Run({"frobnicate"});
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.err.find("unknown command"), std::string::npos);
}

TEST_F(TervanoCommand, JsonOutputParsesWithTheDescribedFields) {
    ASSERT_EQ(Handheld({"init", "--user", kUser}).status, 0);
    const uint32_t id = AddOnHandheld("Quote \" backslash \\ tab\t and é", "Personal");
    ASSERT_EQ(Handheld({"add", "--private", "Secret"}).status, 0);
    const Json shown = ParseOut(Handheld({"show", std::to_string(id), "--json"}));
    EXPECT_EQ(shown["text"].text, "Quote \" backslash \\ tab\t and é");
    EXPECT_EQ(shown["categoryName"].text, "Personal");
    EXPECT_EQ(shown["category"].Int(), 2);
    ASSERT_EQ(shown["flags"].items.size(), 1u);
    EXPECT_EQ(shown["flags"].items[0].text, "dirty");
    bool sawPrivate = false;
    for (const Json& memo : HandheldList().items)
        for (const Json& flag : memo["flags"].items) sawPrivate |= flag.text == "private";
    EXPECT_TRUE(sawPrivate);
    ASSERT_EQ(Sync().status, 0);
    const Json desktop = DesktopList();
    ASSERT_EQ(desktop.items.size(), 2u);
    for (const Json& memo : desktop.items) {
        EXPECT_EQ(memo["row"].kind, Json::Kind::Number);
        EXPECT_EQ(memo["archived"].kind, Json::Kind::Bool);
        if (memo["text"].text == "Secret") {
            EXPECT_TRUE(memo["private"].boolean);
        }
    }
    EXPECT_EQ(ParseOut(Handheld({"categories", "--json"})).items.size(), 3u);  // Unfiled, Business, Personal
}

TEST_F(TervanoCommand, DesktopEditsAreRefusedWhileAHotSyncHoldsTheFile) {
    MakeSyncedDevice();
    // Hold the lock a HotSync holds while it runs.
    const fs::path lock = DesktopFolder() / "memopad.dat.lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const std::string before = ReadAll(DesktopFolder() / "memopad.dat");
    const Result refused = Desktop({"add", "Written during a sync"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("in use by a HotSync"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadAll(DesktopFolder() / "memopad.dat"), before);
    EXPECT_EQ(Desktop({"list"}).status, 0);  // reading goes on
    const Result sync = Sync();
    EXPECT_NE(sync.status, 0);  // and a second HotSync cannot start either
    ::close(fd);
    EXPECT_EQ(Desktop({"add", "Written after the sync"}).status, 0);
}

TEST_F(TervanoCommand, AChoiceForTheNextHotSyncIsUsedOnce) {
    MakeSyncedDevice();
    // Action 2 (handheld overwrites desktop), not made the default.
    const Result configured = Run({"configure", "--user", kUser}, "2\nn\n");
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const Result first = Sync();
    EXPECT_NE(first.out.find("handheld-to-desktop sync"), std::string::npos) << first.out;
    const Result second = Sync();
    EXPECT_NE(second.out.find("fast sync"), std::string::npos) << second.out;
    // Made the default, it stays.
    ASSERT_EQ(Run({"configure", "--user", kUser}, "2\ny\n").status, 0);
    for (int i = 0; i < 2; ++i) EXPECT_NE(Sync().out.find("handheld-to-desktop sync"), std::string::npos);
    EXPECT_NE(Run({"configure", "--user", kUser}, "q\n").status, 0);  // cancelled: nothing changes
}

TEST_F(TervanoCommand, ADeviceOfAnotherUserIsRefused) {
    MakeSyncedDevice();
    const Result result = Sync({"--user", "Someone Else"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("belongs to user"), std::string::npos) << result.err;
}

// New categories take their ids from their own side's range, as a handheld and a desktop do: the
// handheld below 128, the desktop from 128 up; a sync carries each id over unchanged.
TEST_F(TervanoCommand, NewCategoriesTakeTheirSidesIds) {
    auto idOf = [&](const Json& categories, const std::string& name) {
        for (const Json& c : categories.items)
            if (c["name"].text == name) return c["id"].Int();
        ADD_FAILURE() << "no category " << name;
        return -1L;
    };
    MakeSyncedDevice();  // "Travel" was added on the handheld
    const long travel = idOf(ParseOut(Handheld({"categories", "--json"})), "Travel");
    EXPECT_GE(travel, 1);
    EXPECT_LE(travel, 127);
    ASSERT_EQ(Desktop({"category", "add", "Garden"}).status, 0);
    const long garden = idOf(ParseOut(Desktop({"categories", "--json"})), "Garden");
    EXPECT_GE(garden, 128);
    EXPECT_LE(garden, 255);
    ASSERT_EQ(Sync().status, 0);
    EXPECT_EQ(idOf(ParseOut(Handheld({"categories", "--json"})), "Garden"), garden);
    EXPECT_EQ(idOf(ParseOut(Desktop({"categories", "--json"})), "Travel"), travel);
}

// Small things of the editing commands: names Windows-1252 cannot hold are refused rather than
// stored as "??"; an empty memo is refused, as the Memo Pad keeps none; the busy bit shows in
// `list --json`; `init` is listed among the verbs.
TEST_F(TervanoCommand, EditingCommandsRefuseWhatTheHandheldCannotKeep) {
    ASSERT_EQ(Handheld({"init", "--user", kUser}).status, 0);
    for (const std::string name : {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE4\xB8\xAD\xE6\x96\x87"}) {
        const Result added = Handheld({"category", "add", name});
        EXPECT_NE(added.status, 0);
        EXPECT_NE(added.err.find("Windows-1252"), std::string::npos) << added.err;
    }
    ASSERT_EQ(Sync().status, 0);
    EXPECT_NE(Desktop({"category", "add", "\xE6\x97\xA5\xE6\x9C\xAC"}).status, 0);
    EXPECT_EQ(Handheld({"categories"}).out.find("??"), std::string::npos);
    EXPECT_EQ(Desktop({"categories"}).out.find("??"), std::string::npos);

    EXPECT_NE(Handheld({"add", ""}).status, 0);
    EXPECT_NE(Desktop({"add", ""}).status, 0);
    EXPECT_TRUE(HandheldList().items.empty());

    // The busy bit (0x20) of the first record's attribute byte in the database file.
    AddOnHandheld("in use");
    {
        std::fstream pdb(device_ / "MemoDB.pdb", std::ios::in | std::ios::out | std::ios::binary);
        constexpr std::streamoff kFirstAttributes = 78 + 4;
        pdb.seekg(kFirstAttributes);
        const char attributes = static_cast<char>(pdb.get());
        pdb.seekp(kFirstAttributes);
        pdb.put(static_cast<char>(attributes | 0x20));
    }
    const Json memos = HandheldList();
    ASSERT_EQ(memos.items.size(), 1u);
    bool busy = false;
    for (const Json& flag : memos.items[0]["flags"].items) busy |= flag.text == "busy";
    EXPECT_TRUE(busy);

    const std::string help = Handheld({"--help"}).out;
    EXPECT_LT(help.find("Verbs:"), help.find("  init "));
}

// Reading a device image, or having it refused, leaves its folder as it was: no lock file.
TEST_F(TervanoCommand, ReadingADeviceLeavesItsFolderAsItWas) {
    ASSERT_EQ(Handheld({"init", "--user", kUser}).status, 0);
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(device_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = entries();
    EXPECT_EQ(Handheld({"list"}).status, 0);
    EXPECT_EQ(Handheld({"categories"}).status, 0);
    EXPECT_EQ(entries(), before);
    std::ofstream(device_ / "MemoDB.pdb", std::ios::binary | std::ios::trunc) << "damaged";
    EXPECT_NE(Handheld({"list"}).status, 0);
    EXPECT_NE(Sync().status, 0);
    EXPECT_EQ(entries(), before);
}

// `desktop list` lines up its columns by characters, whatever the category names hold.
TEST_F(TervanoCommand, DesktopListColumnsLineUpWithNonAsciiNames) {
    ASSERT_EQ(Desktop({"category", "add", "B\xC3\xBCro \xC3\xA9t\xC3\xA9"}).status, 0);
    ASSERT_EQ(Desktop({"add", "--category", "B\xC3\xBCro \xC3\xA9t\xC3\xA9", "first"}).status, 0);
    ASSERT_EQ(Desktop({"add", "second"}).status, 0);
    std::istringstream lines(Desktop({"list"}).out);
    std::vector<size_t> columns;
    for (std::string line; std::getline(lines, line);) {
        const std::string upTo = line.substr(0, line.find('['));
        columns.push_back(static_cast<size_t>(
            std::count_if(upTo.begin(), upTo.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; })));
    }
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0], columns[1]);
}

// A usage error is one line naming the problem and one saying which --help to try, exit status 2,
// never the whole help.
TEST_F(TervanoCommand, UsageErrorsNameTheProblemInOneLineAndPointToHelp) {
    ASSERT_EQ(Handheld({"init", "--user", kUser}).status, 0);
    const std::string device = device_.string();
    const struct {
        std::vector<std::string> args;
        const char* problem;  // in the first line
        const char* tryLine;
    } cases[] = {
        {{}, "no command given", "Try 'tervano --help'."},
        {{"frobnicate"}, "unknown command \"frobnicate\"", "Try 'tervano --help'."},
        {{"sync", "--bogus"}, "unknown option --bogus", "Try 'tervano sync --help'."},
        {{"sync"}, "--device DIR", "Try 'tervano sync --help'."},
        {{"sync", "--device", device, "--sync", "sideways"}, "unknown sync type", "Try 'tervano sync --help'."},
        {{"sync", "--listen", "--timeout", "0"}, "--timeout", "Try 'tervano sync --listen --help'."},
        {{"setup", "extra"}, "unexpected word \"extra\"", "Try 'tervano setup --help'."},
        {{"setup", "--user-name", "Pat"}, "needs --netscape", "Try 'tervano setup --help'."},
        {{"configure", "--user"}, "needs a value", "Try 'tervano configure --help'."},
        {{"log", "now"}, "unexpected word \"now\"", "Try 'tervano log --help'."},
        {{"demo", "--fast"}, "unknown option --fast", "Try 'tervano demo --help'."},
        {{"handheld", "list"}, "--device DIR", "Try 'tervano handheld --help'."},
        {{"handheld", "--device", device}, "a verb is needed", "Try 'tervano handheld --help'."},
        {{"handheld", "--device", device, "frob"}, "unknown verb \"frob\"", "Try 'tervano handheld --help'."},
        {{"handheld", "--device", device, "show"}, "expected show KEY", "Try 'tervano handheld --help'."},
        {{"handheld", "--device", device, "show", "abc"}, "abc is not a memo id", "Try 'tervano handheld --help'."},
        {{"handheld", "--device", device, "category", "add"}, "expected category add NAME", "Try 'tervano handheld --help'."},
        {{"handheld", "--device", device, "hotsync", "here", "there"}, "unexpected word \"there\"", "Try 'tervano handheld hotsync --help'."},
        {{"handheld", "--device", device, "hotsync", "--timeout", "never"}, "--timeout", "Try 'tervano handheld hotsync --help'."},
        {{"desktop", "--user", kUser, "--file", "x", "list"}, "not both", "Try 'tervano desktop --help'."},
        {{"desktop", "--user", kUser, "delete", "first"}, "first is not a row number or id=N", "Try 'tervano desktop --help'."},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const Result result = Run(c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        std::istringstream lines(result.err);
        std::string first, second, more;
        std::getline(lines, first);
        std::getline(lines, second);
        EXPECT_FALSE(std::getline(lines, more)) << result.err;
        EXPECT_EQ(first.rfind("tervano", 0), 0u) << result.err;
        EXPECT_NE(first.find(c.problem), std::string::npos) << result.err;
        EXPECT_EQ(second, c.tryLine);
    }
}

TEST_F(TervanoCommand, VersionIsPrinted) {
    const Result result = Run({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string("tervano ") + TERVANO_VERSION + "\n");
}

// Before `tervano setup`, the commands that use the prefix say to run it.
TEST_F(TervanoCommand, CommandsBeforeSetupSayToRunIt) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"log"}, {"configure"}, {"desktop", "list"}, {"desktop", "--user", kUser, "add", "x"},
             {"sync", "--device", "device"}, {"sync", "--listen", "--once", "--wait", "1"}}) {
        SCOPED_TRACE(args.front() + " " + args.back());
        const Result result = RunWithoutSetup(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("run `tervano setup` first"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(work_ / "not-set-up" / "drive_c"));  // nothing half made
}

// Each edit says what it did, as add does; a device folder that is not there is named.
TEST_F(TervanoCommand, EditsSayWhatTheyDid) {
    MakeSyncedDevice();
    const std::string id = std::to_string(ids_[2]);
    const struct {
        std::vector<std::string> args;
        std::string said;
    } handheld[] = {
        {{"edit", id, "Milk, bread, eggs"}, "edited memo " + id + "\n"},
        {{"move", id, "Business"}, "moved memo " + id + " to Business\n"},
        {{"archive", id}, "archived memo " + id + "\n"},
        {{"delete", std::to_string(ids_[0])}, "deleted memo " + std::to_string(ids_[0]) + "\n"},
        {{"category", "rename", "Travel", "Trips"}, "renamed category Travel to Trips\n"},
        {{"category", "delete", "Trips"}, "deleted category Trips (its memos are now Unfiled)\n"},
    };
    for (const auto& c : handheld) {
        const Result result = Handheld(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.said);
    }
    const struct {
        std::vector<std::string> args;
        std::string said;
    } desktop[] = {
        {{"edit", "1", "Changed"}, "edited row 1\n"},
        {{"move", "2", "Personal"}, "moved row 2 to Personal\n"},
        {{"archive", "id=" + std::to_string(ids_[3])}, "archived the row of handheld memo " + std::to_string(ids_[3]) + "\n"},
        {{"delete", "1"}, "deleted row 1\n"},
    };
    for (const auto& c : desktop) {
        const Result result = Desktop(c.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.said);
    }
    const Result missing = Run({"handheld", "--device", (work_ / "nosuch").string(), "hotsync"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find((work_ / "nosuch").string() + ": no device image folder (make one with"), std::string::npos)
        << missing.err;
}

// A text with characters Windows-1252 lacks is stored with "?" for each, and the command says how
// many were replaced; a text that fits says nothing.
TEST_F(TervanoCommand, ReplacedCharactersAreCountedInAWarning) {
    ASSERT_EQ(Handheld({"init", "--user", kUser}).status, 0);
    const Result added = Handheld({"add", "Snow \xE2\x98\x83 in \xE6\x97\xA5\xE6\x9C\xAC, caf\xC3\xA9"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.err.find("warning: 3 characters not in Windows-1252"), std::string::npos) << added.err;
    const Json memos = HandheldList();
    ASSERT_EQ(memos.items.size(), 1u);
    EXPECT_EQ(memos.items[0]["text"].text, "Snow ? in ??, caf\xC3\xA9");
    const std::string id = std::to_string(memos.items[0]["id"].Int());
    const Result edited = Handheld({"edit", id, "\xE2\x82\xAC 5 \xE2\x86\x92 \xC2\xA3 4"});  // the euro sign fits, the arrow not
    EXPECT_NE(edited.err.find("warning: 1 character not in"), std::string::npos) << edited.err;
    EXPECT_EQ(Handheld({"edit", id, "caf\xC3\xA9 \xE2\x82\xAC"}).err, "");
    ASSERT_EQ(Sync().status, 0);
    const Result desktopAdd = Desktop({"add", "\xF0\x9F\x98\x80 smile"});
    EXPECT_NE(desktopAdd.err.find("warning: 1 character not in"), std::string::npos) << desktopAdd.err;
}

// A desktop file made by the tools before any HotSync starts with the handheld's standard
// categories: the first HotSync, which takes the desktop's categories, leaves the handheld's own.
TEST_F(TervanoCommand, TheFirstHotSyncAfterADesktopAddKeepsTheHandheldsCategories) {
    ASSERT_EQ(Handheld({"init", "--user", kUser}).status, 0);
    const uint32_t business = AddOnHandheld("Quarterly figures", "Business");
    ASSERT_EQ(Desktop({"add", "Written on the desktop"}).status, 0);
    const Result sync = Sync();
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    const std::vector<std::string> names = CategoryNames(Handheld({"categories", "--json"}));
    EXPECT_EQ(names, (std::vector<std::string>{"Unfiled", "Business", "Personal"}));
    const Json shown = ParseOut(Handheld({"show", std::to_string(business), "--json"}));
    EXPECT_EQ(shown["categoryName"].text, "Business");
    EXPECT_EQ(shown["category"].Int(), 1);
    for (const Json& memo : DesktopList().items)
        if (memo["text"].text == "Quarterly figures") {
            EXPECT_EQ(memo["categoryName"].text, "Business");
        }
    EXPECT_EQ(Texts(HandheldList()), (std::vector<std::string>{"Quarterly figures", "Written on the desktop"}));
}

}  // namespace
