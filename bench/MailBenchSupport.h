// Helpers of the mail benchmarks: Tervano Mail installed in a prefix with the shipped string file,
// Netscape's mail directory, folders of stored messages of a given size written without holding
// them in memory, and a handheld that takes every memo and keeps none, attached with a log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/mail/NetscapeFolderBuilder.h"
#include "../tests/support/RegistryValue.h"
#include "../tests/support/TempPrefix.h"
#include "mail/MailSettings.h"
#include "mail/NetscapeFolder.h"
#include "synckit/Category.h"
#include "synckit/HotSyncLog.h"
#include "synckit/MemoryHandheld.h"
#include "synckit/SyncMgr.h"
#include "win/Time.h"

namespace bench {

// A handheld that counts the memos written and keeps none, so that only the writer's own work and
// memory show.
class CountingHandheld : public synckit::MemoryHandheld {
public:
    int32_t WriteRec(RawRecord& record) override {
        ++memos;
        bytes += record.dataSize;
        record.recordId = static_cast<uint32_t>(memos);
        return 0;
    }
    int32_t YieldCycles(uint16_t) override { return 0; }
    size_t memos = 0;
    size_t bytes = 0;
};

// Installs the program in C:\Apps\Mail\ of the prefix (TERVANO_PREFIX) with the shipped string file
// and section mail10 holding the lines given, and names C:\Mail as Netscape's mail directory; false
// when the registry refuses a value.
inline bool InstallMail(const std::filesystem::path& driveC, const std::string& mail10Lines) {
    const std::filesystem::path program = driveC / "Apps" / "Mail";
    std::filesystem::create_directories(program);
    std::filesystem::create_directories(driveC / "Mail");
    std::ifstream strings(TERVANO_SHIPPED_STRING_FILE, std::ios::binary);
    std::ofstream(program / "tervstr.ini", std::ios::binary) << strings.rdbuf();
    std::ofstream(program / "tervano.ini", std::ios::binary) << "[mail10]\r\n" << mail10Lines;
    return tervano::test::SetRegistryString(win::HKEY_LOCAL_MACHINE, kAppPathsKey, kAppPathsValue,
                                            "C:\\Apps\\Mail\\Tervano Mail.exe") &&
           tervano::test::SetRegistryString(win::HKEY_CURRENT_USER, std::string(kNetscapeKeyPrefix) + "Mail",
                                            "Mail Directory", "C:\\Mail");
}

// Stored message i of exactly size bytes: separator, four header lines, an empty line and lines of
// 70 characters, all ending in CR LF.
inline std::string StoredMessageText(int i, size_t size) {
    std::string text = "From - Mon Oct 21 10:15:30 1996\r\nFrom: Sender " + std::to_string(i) +
                       " <s@example.com>\r\nDate: Mon, 21 Oct 96 10:15:30 -0500\r\nSubject: Message " +
                       std::to_string(i) + "\r\nTo: Ann <ann@example.com>\r\n\r\n";
    const std::string line = std::string(70, 'x') + "\r\n";
    while (text.size() + line.size() <= size) text += line;
    text.resize(size, 'y');
    return text;
}

// Writes folder `name` and its summary into dir: count messages of size bytes each, written one by
// one. Returns the folder's size in bytes.
inline uint64_t WriteNetscapeFolder(const std::filesystem::path& dir, const std::string& name, int count,
                                    size_t size) {
    std::filesystem::create_directories(dir);
    std::ofstream folder(dir / name, std::ios::binary);
    std::string entries;
    uint32_t offset = 0;
    for (int i = 0; i < count; ++i) {
        const std::string text = StoredMessageText(i, size);
        folder << text;
        std::string entry(10, '\0');
        mailtest::NetscapeFolderBuilder::Put32(entry, 0);
        mailtest::NetscapeFolderBuilder::Put32(entry, offset);
        mailtest::NetscapeFolderBuilder::Put32(entry, static_cast<uint32_t>(text.size()));
        entry += std::string(8, '\0');
        entries += entry;
        offset += static_cast<uint32_t>(text.size());
    }
    std::string summary(25, 'S');
    for (uint32_t field : {4u, 0u, 0u, 0u, static_cast<uint32_t>(count), 0u, 0u, offset}) {
        mailtest::NetscapeFolderBuilder::Put32(summary, field);
    }
    mailtest::NetscapeFolderBuilder::Put16(summary, 0);
    std::ofstream(dir / (name + ".snm"), std::ios::binary) << summary << entries;
    return offset;
}

// The program installed in a temporary prefix (InstallMail), the counting handheld with the incoming
// category "Inbox" at index 1, a log, the time zone pinned to UTC; a benchmark program keeps one for
// its whole run.
class MailWorld {
public:
    MailWorld() : attachHandheld_(handheld_), attachLog_(log_), zone_("UTC0") {
        installed = InstallMail(prefix_.DriveC(), "");
        auto* inbox = new CCategory;
        inbox->SetIndex(1);
        inbox->SetName("Inbox");
        categories_.Add(inbox);
    }
    // Reads the settings file after replacing section mail10 with the lines given, the incoming
    // category known; false on failure.
    bool Settings(const std::string& mail10Lines) {
        std::ofstream(prefix_.DriveC() / "Apps/Mail/tervano.ini", std::ios::binary | std::ios::trunc)
            << "[mail10]\r\n" << mail10Lines;
        if (ReadMailSettings() != 0) return false;
        Mail().InboxCategoryIndex = 1;
        return true;
    }
    MailMemoTarget Target() { return MailMemoTarget{&categories_, 0}; }
    CountingHandheld& Handheld() { return handheld_; }
    std::filesystem::path MailDir() const { return prefix_.DriveC() / "Mail"; }
    bool installed = false;

private:
    tervano::test::TempPrefix prefix_;
    CountingHandheld handheld_;
    synckit::HotSyncLog log_;
    synckit::ScopedHandheld attachHandheld_;
    synckit::ScopedHotSyncLog attachLog_;
    win::ScopedTimeZone zone_;
    CCategoryMgr categories_;
};

}  // namespace bench
