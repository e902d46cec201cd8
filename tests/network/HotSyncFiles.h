// What a HotSync leaves, for tests that compare one way of syncing with another: the built
// `tervano` command run on the current prefix, the memo texts a listing shows, every file of the
// user's desktop folder, the device image's state, and a scenario of two HotSyncs.
#pragma once

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HandheldTestSupport.h"
#include "NetworkTestSupport.h"
#include "host/Registry.h"
#include "synckit/PdbFile.h"
#include "win/Paths.h"

namespace hotsync_files {

using namespace handheld_test;

using network_test::Tervano;

// The memo texts a `list --json` shows, sorted.
inline std::vector<std::string> ListedTexts(const std::vector<std::string>& args) {
    std::string out;
    EXPECT_EQ(Tervano(args, &out), 0);
    std::vector<std::string> texts;
    const std::string key = "\"text\":";
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
        const size_t open = out.find('"', at + key.size());
        const size_t close = out.find('"', open + 1);
        if (open == std::string::npos || close == std::string::npos) break;
        texts.push_back(out.substr(open + 1, close - open - 1));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Every file of the user's folder (desktop file, its ".bak", archives) by name, and the HotSync
// log with the start times taken out.
inline std::map<std::string, std::string> DesktopFiles(const std::string& user) {
    std::map<std::string, std::string> files;
    const fs::path folder = win::HostPath(std::string("C:\\Pilot\\") + user + "\\");
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".lock") continue;
        std::string bytes = ReadFile(entry.path());
        if (entry.path().filename() == "HotSync.log") {
            std::string kept;
            std::istringstream lines(bytes);
            for (std::string line; std::getline(lines, line);)
                kept += (line.rfind("#### HotSync started ", 0) == 0 ? line.substr(0, 21) + line.substr(40) : line) + "\n";
            bytes = kept;
        }
        files[fs::relative(entry.path(), folder).string()] = bytes;
    }
    return files;
}

// The image as the handheld holds it: records and blocks of every database, and device.ini
// with this desktop's id named as such.
inline std::string ImageState(const fs::path& device) {
    std::ostringstream out;
    for (const fs::directory_entry& entry : fs::directory_iterator(device)) {
        if (entry.path().extension() != ".pdb") continue;
        const synckit::PdbDatabase db = ReadPdb(entry.path());
        out << db.name << " app " << db.appInfo.value_or("-").size() << ":" << db.appInfo.value_or("-") << "\n";
        for (const synckit::PdbRecord& r : db.records) out << r.uniqueId << " " << int(r.attributes) << " " << r.data << "\n";
    }
    std::string ini = ReadFile(device / "device.ini");
    const std::string id = std::to_string(host::ReadDesktopId().value_or(0));
    if (const size_t at = ini.find(id); at != std::string::npos) ini.replace(at, id.size(), "<this desktop>");
    // The user id is a random one, given when the handheld is paired.
    if (const size_t at = ini.find("UserId="); at != std::string::npos) ini.replace(at, ini.find('\n', at) - at, "UserId=<given>");
    return out.str() + ini;
}

// The scenario: a new handheld with memos meets a desktop (slow sync), then both sides change
// (edits, a deletion, an archived memo, a new category) and sync again (fast sync).
template <typename Sync>
void SyncScenario(const fs::path& device, const std::string& user, Sync sync) {
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "init", "--user", user}), 0);
    for (const char* text : {"Shopping\nmilk", "Call the office", "Old notes"})
        ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "add", text}), 0);
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "add", "--category", "Business", "Quarterly plan"}), 0);
    sync(device);
    ASSERT_EQ(Tervano({"desktop", "--user", user, "add", "Written on the desktop"}), 0);
    ASSERT_EQ(Tervano({"desktop", "--user", user, "edit", "2", "Call the office at 9"}), 0);
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "archive", "4194307"}), 0);
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "edit", "4194305", "Shopping\nmilk\nbread"}), 0);
    ASSERT_EQ(Tervano({"handheld", "--device", device.string(), "category", "add", "Travel"}), 0);
    sync(device);
}

}  // namespace hotsync_files
