// The fast HotSync the call and wire benchmarks repeat: N memos in step on both sides, 1% of them
// changed on the handheld; with mail, a Netscape exchange (sent memos deleted) with messages waiting
// in the incoming folder and one outgoing memo on the handheld. Each run starts from that state.
#pragma once

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/mail/NetscapeFolderBuilder.h"
#include "../tests/support/AppInfoBuilder.h"
#include "../tests/support/RegistryValue.h"
#include "../tests/support/TempPrefix.h"
#include "BenchSupport.h"
#include "mail/MailSettings.h"
#include "session/Conduit.h"
#include "session/MemoMonitor.h"
#include "synckit/HotSyncLog.h"
#include "synckit/MemoryHandheld.h"
#include "synckit/SyncMgr.h"
#include "win/Registry.h"

namespace bench {

class FastSyncScenario {
public:
    // messages: those waiting in the incoming folder when withMail.
    FastSyncScenario(int n, bool withMail, int messages) : attachLog_(log_) {
        prefix_.MakeDir("drive_c/Users/Ann/memopad");
        mailDir_ = prefix_.MakeDir("drive_c/Apps/Mail");
        ConduitModuleInit();
        if (!tervano::test::SetRegistryString(win::HKEY_LOCAL_MACHINE, kAppPathsKey, kAppPathsValue,
                                              "C:\\Apps\\Mail\\Tervano Mail.exe") ||
            !tervano::test::SetRegistryString(win::HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\Mail",
                                              "Mail Directory", "C:\\Apps\\Mail")) {
            throw std::runtime_error("writing the registry values failed");
        }
        std::ifstream strings(TERVANO_SHIPPED_STRING_FILE, std::ios::binary);
        std::ofstream(mailDir_ / "tervstr.ini", std::ios::binary) << strings.rdbuf();
        settings_ = withMail ? "[mail10]\r\nNetscapeMail=1\r\nDeleteSentMessages=1\r\n" : "[mail10]\r\nSendMail=0\r\nReceiveMail=0\r\n";
        std::ofstream(mailDir_ / "tervano.ini", std::ios::binary) << settings_;

        synckit::HandheldDatabase& db = handheld_.AddDatabase("MemoDB", 0x6D656D6F, 0x44415441);
        db.appInfo = tervano::test::BuildAppInfo({{0, 0, "Unfiled"}, {1, 1, "Inbox"}, {2, 2, "Outbox"}, {3, 3, "Sent"}});
        for (int i = 0; i < n; ++i) handheld_.AddRecord(db, Memo(i, 'a') + std::string(1, '\0'), kRecAttrDirty, 0);
        {
            synckit::ScopedHandheld attach(handheld_);
            if (Run(1) != 0) throw std::runtime_error("setting up the scenario failed");
        }
        synckit::HandheldDatabase& synced = *handheld_.FindDatabase("MemoDB");
        for (int i = 0; i < n; i += 100) {
            synced.records[static_cast<size_t>(i)].data = Memo(i, 'h') + std::string(1, '\0');
            synced.records[static_cast<size_t>(i)].attributes = kRecAttrDirty;
        }
        if (withMail) {
            handheld_.AddRecord(synced, std::string("Subject: out\nTo: bob@example.com\n\nhello") + '\0', kRecAttrDirty, 2);
            mailtest::NetscapeFolderBuilder inbox;
            for (int m = 0; m < messages; ++m) {
                mailtest::StoredMessage message;
                message.date = "Tue, 01 Dec 2026 10:0" + std::to_string(m % 10) + ":00 +0000";
                message.subject = "message " + std::to_string(m);
                message.body = Memo(m, 'm') + "\r\n";
                inbox.Add(message);
            }
            inbox.WriteTo(mailDir_, "Inbox");
        }
        databases_ = handheld_.Databases();
        desktopFile_ = ReadBytes(DesktopFile());
        backupFile_ = ReadBytes(BackupFile());
    }

    // Puts the handheld, the desktop files, the settings and the mail folders back as they were
    // before the first run, with no calls recorded and an empty log.
    void Restore() {
        handheld_.Databases() = databases_;
        handheld_.ClearCalls();
        log_.Clear();
        Mail() = MailState{};
        std::ofstream(DesktopFile(), std::ios::binary | std::ios::trunc) << desktopFile_;
        std::ofstream(BackupFile(), std::ios::binary | std::ios::trunc) << backupFile_;
        std::ofstream(mailDir_ / "tervano.ini", std::ios::binary | std::ios::trunc) << settings_;
        std::filesystem::remove(mailDir_ / "Outbox");
    }

    // The conduit's session of this sync type on whatever handheld is attached.
    static int32_t Run(int32_t syncType) {
        CMemoMonitor session(Progress, Properties(syncType), ConduitModule());
        return RunSession(session);
    }

    synckit::MemoryHandheld& Handheld() { return handheld_; }
    const synckit::HotSyncLog& Log() const { return log_; }

private:
    std::filesystem::path DesktopFile() const { return prefix_.DriveC() / "Users/Ann/memopad/memopad.dat"; }
    std::filesystem::path BackupFile() const { return prefix_.DriveC() / "Users/Ann/memopad/memopad.bak"; }

    tervano::test::TempPrefix prefix_;
    synckit::MemoryHandheld handheld_;
    synckit::HotSyncLog log_;
    synckit::ScopedHotSyncLog attachLog_;
    std::string settings_;
    std::vector<synckit::HandheldDatabase> databases_;
    std::string desktopFile_, backupFile_;
    std::filesystem::path mailDir_;
};

}  // namespace bench
