// Crash at every write point: for each file the system saves, a forked child saves new contents and
// is killed (or has the call fail) at each numbered write point in turn; the parent then checks that
// every target on disk is the old file or the new one, whole, and counts what else was left beside it.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../mail/NetscapeFolderBuilder.h"
#include "AppInfoBuilder.h"
#include "CrashPoints.h"
#include "RegistryValue.h"
#include "mail/MailSettings.h"
#include "session/Conduit.h"
#include "synckit/DeviceImage.h"
#include "synckit/HotSyncLog.h"
#include "synckit/Handheld.h"
#include "synckit/MemoryHandheld.h"
#include "synckit/Table.h"
#include "win/Files.h"
#include "win/Paths.h"
#include "win/Profile.h"
#include "win/Registry.h"
#include "win/Time.h"

namespace {

namespace fs = std::filesystem;

// What a target on disk holds after a run.
// kOther: loads whole, but holds contents that are neither (only a sync that had a call fail may
// leave those: what its later steps do after the failure); in every other case it counts as torn.
enum class Verdict { kOld, kNew, kMissing, kTorn, kOther };

std::optional<std::string> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One kind of saved file: how to make the old file (a real save), how to save the new contents (the
// save under test, run in the child), and how to tell old, new and torn apart afterwards. A kind runs
// inside the prefix folder of one run (TERVANO_PREFIX), made fresh for every run.
class SaveKind {
public:
    virtual ~SaveKind() = default;
    // The folder the targets are in, below the prefix.
    virtual fs::path Folder(const fs::path& prefix) const = 0;
    // The file names of the targets in Folder(), in the order they are reported.
    virtual std::vector<std::string> Targets() const = 0;
    // Makes the old files; false (with why) when that fails.
    virtual bool MakeOld(const fs::path& prefix, std::string& why) = 0;
    // The save under test; true when it reports success.
    virtual bool SaveNew(const fs::path& prefix) = 0;
    // Called once after a complete save, to learn the new files' contents.
    virtual void LearnNew(const fs::path& prefix) { (void)prefix; }
    // Called after MakeOld in every run, to learn the old files' contents.
    virtual void LearnOld(const fs::path& prefix) { (void)prefix; }
    // The verdict on one target; why says what is wrong when torn.
    virtual Verdict Check(const fs::path& prefix, const std::string& target, std::string& why) = 0;
    // A missing target is a known outcome of this save (reported, not a failure).
    virtual bool MissingAllowed(const std::string& target) const { (void)target; return false; }
    // A failed call may leave a target whole with a third content (kOther).
    virtual bool OtherAllowedAfterFailure() const { return false; }
};

// ---- Desktop table files (the desktop memo file, an ".MPA" archive file) ----

std::vector<std::string> Texts(const std::string& stem, int count, size_t length) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        std::string t = stem + " " + std::to_string(i) + "\r\n";
        while (t.size() < length) t += static_cast<char>('a' + (t.size() + static_cast<size_t>(i)) % 26);
        texts.push_back(t);
    }
    return texts;
}

int32_t SaveTable(const std::string& windowsPath, const std::vector<std::string>& texts) {
    CMemoTable table;
    for (const std::string& text : texts) {
        CMemoRecord row(table, 0);
        if (table.CreateRecord(row) != 0 || row.SetMemo(text) != 0) return -1;
    }
    return table.SaveTo(windowsPath.c_str());
}

// 0 with the texts in table order, or OpenFrom's result.
int32_t LoadTableTexts(const std::string& windowsPath, std::vector<std::string>& texts) {
    CMemoTable table;
    const int32_t rc = table.OpenFrom(windowsPath.c_str(), 0);
    if (rc != 0) return rc;
    CMemoIterator walk(table);
    CMemoRecord row(table, 0);
    for (int32_t found = walk.FindFirst(row, 0); found == 0; found = walk.FindNext(row, 0)) {
        std::string text;
        row.GetMemo(text);
        texts.push_back(text);
    }
    return 0;
}

class TableKind : public SaveKind {
public:
    explicit TableKind(std::string fileName) : fileName_(std::move(fileName)) {}
    fs::path Folder(const fs::path& prefix) const override { return prefix / "drive_c" / "memo"; }
    std::vector<std::string> Targets() const override { return {fileName_}; }
    bool MakeOld(const fs::path& prefix, std::string& why) override {
        fs::create_directories(Folder(prefix));
        const int32_t rc = SaveTable(WindowsPath(), old_);
        why = "old table save gave " + std::to_string(rc);
        return rc == 0;
    }
    bool SaveNew(const fs::path&) override { return SaveTable(WindowsPath(), new_) == 0; }
    Verdict Check(const fs::path& prefix, const std::string&, std::string& why) override {
        if (!fs::exists(Folder(prefix) / fileName_)) return Verdict::kMissing;
        std::vector<std::string> texts;
        const int32_t rc = LoadTableTexts(WindowsPath(), texts);
        if (rc != 0) {
            why = "OpenFrom gives " + std::to_string(rc);
            return Verdict::kTorn;
        }
        if (texts == old_) return Verdict::kOld;
        if (texts == new_) return Verdict::kNew;
        why = "loads, but holds " + std::to_string(texts.size()) + " rows that are neither the old nor the new ones";
        return Verdict::kTorn;
    }

private:
    std::string WindowsPath() const { return "C:\\memo\\" + fileName_; }
    std::string fileName_;
    std::vector<std::string> old_ = Texts("old memo", 3, 40);
    // Large enough to take many pages of the file, so the save has many write points.
    std::vector<std::string> new_ = Texts("new memo", 150, 220);
};

// ---- The ".bak" copy of the desktop file ----

// byDeleteThenCopy: the way the session makes it (delete the old copy, then copy); otherwise the
// copy alone replaces the old one.
class BackupKind : public SaveKind {
public:
    explicit BackupKind(bool byDeleteThenCopy) : deleteFirst_(byDeleteThenCopy) {}
    fs::path Folder(const fs::path& prefix) const override { return prefix / "drive_c" / "memo"; }
    std::vector<std::string> Targets() const override { return {"memopad.bak", "memopad.dat"}; }
    bool MakeOld(const fs::path& prefix, std::string& why) override {
        fs::create_directories(Folder(prefix));
        why = "cannot make the old desktop file and its copy";
        return SaveTable(kDesktop, Texts("old memo", 3, 40)) == 0 && win::CopyFile(kDesktop, kBackup, false) &&
               SaveTable(kDesktop, Texts("new memo", 150, 220)) == 0;
    }
    void LearnOld(const fs::path& prefix) override {
        oldBackup_ = ReadBytes(Folder(prefix) / "memopad.bak").value_or("");
        desktop_ = ReadBytes(Folder(prefix) / "memopad.dat").value_or("");
    }
    bool SaveNew(const fs::path&) override {
        if (deleteFirst_) win::DeleteFile(kBackup);
        return win::CopyFile(kDesktop, kBackup, false);
    }
    bool MissingAllowed(const std::string& target) const override { return deleteFirst_ && target == "memopad.bak"; }
    Verdict Check(const fs::path& prefix, const std::string& target, std::string& why) override {
        const std::optional<std::string> bytes = ReadBytes(Folder(prefix) / target);
        if (!bytes) return Verdict::kMissing;
        const std::string& expectedOld = target == "memopad.bak" ? oldBackup_ : desktop_;
        std::vector<std::string> texts;
        const int32_t rc = LoadTableTexts(target == "memopad.bak" ? kBackup : kDesktop, texts);
        if (rc != 0) {
            why = "OpenFrom gives " + std::to_string(rc);
            return Verdict::kTorn;
        }
        if (*bytes == expectedOld) return Verdict::kOld;
        if (*bytes == desktop_) return Verdict::kNew;  // the copy of the desktop file
        why = "loads, but its " + std::to_string(bytes->size()) + " bytes are neither the old copy nor the desktop file";
        return Verdict::kTorn;
    }

private:
    static constexpr const char* kDesktop = "C:\\memo\\memopad.dat";
    static constexpr const char* kBackup = "C:\\memo\\memopad.bak";
    bool deleteFirst_;
    std::string oldBackup_, desktop_;
};

// ---- The device image (each .pdb, then device.ini) ----

// The header's three dates change with the clock between runs; they are left out of the comparison.
std::string WithoutDates(std::string bytes, const std::string& name) {
    if (name.ends_with(".pdb") && bytes.size() >= 48) std::memset(bytes.data() + 36, 0, 12);
    return bytes;
}

class DeviceKind : public SaveKind {
public:
    fs::path Folder(const fs::path& prefix) const override { return prefix / "device"; }
    std::vector<std::string> Targets() const override { return {"MemoDB.pdb", "ToDoDB.pdb", "device.ini"}; }
    bool MakeOld(const fs::path& prefix, std::string& why) override {
        const fs::path folder = Folder(prefix);
        synckit::DeviceSaveResult init = synckit::DeviceImage::Init(folder, "Ann Smith", "3.5");
        if (!init.ok()) {
            why = "Init: " + init.error;
            return false;
        }
        synckit::MemoryHandheld hh;
        synckit::DeviceLoadResult loaded = synckit::DeviceImage::Load(folder, hh);
        if (!loaded.ok()) {
            why = "Load: " + loaded.error;
            return false;
        }
        hh.AddRecord(*hh.FindDatabase("MemoDB"), std::string("old memo\0", 9), 0, 0);
        hh.AddRecord(hh.AddDatabase("ToDoDB", 0x746F646F, 0x44415441), "old to do", 0, 0);
        synckit::DeviceSaveResult saved = loaded.image.Save(folder, hh);
        why = "Save: " + saved.error;
        return saved.ok();
    }
    bool SaveNew(const fs::path& prefix) override {
        synckit::MemoryHandheld hh;
        synckit::DeviceLoadResult loaded = synckit::DeviceImage::Load(Folder(prefix), hh);
        if (!loaded.ok()) return false;
        for (int i = 0; i < 40; ++i) {
            hh.AddRecord(*hh.FindDatabase("MemoDB"), Texts("new memo", 1, 300)[0] + std::to_string(i) + '\0', 0x40, 1);
            hh.AddRecord(*hh.FindDatabase("ToDoDB"), Texts("new to do", 1, 200)[0], 0x40, 0);
        }
        loaded.image.Info().lastSyncDesktopId = 0x1234567;
        return loaded.image.Save(Folder(prefix), hh).ok();
    }
    void LearnOld(const fs::path& prefix) override { Learn(prefix, old_); }
    void LearnNew(const fs::path& prefix) override { Learn(prefix, new_); }
    Verdict Check(const fs::path& prefix, const std::string& target, std::string& why) override {
        const std::optional<std::string> bytes = ReadBytes(Folder(prefix) / target);
        if (!bytes) return Verdict::kMissing;
        // The whole image must load: a torn file of any kind is refused here.
        synckit::MemoryHandheld hh;
        synckit::DeviceLoadResult loaded = synckit::DeviceImage::Load(Folder(prefix), hh);
        if (!loaded.ok()) {
            why = "the image does not load: " + loaded.error;
            return Verdict::kTorn;
        }
        const std::string masked = WithoutDates(*bytes, target);
        if (masked == old_[target]) return Verdict::kOld;
        if (masked == new_[target]) return Verdict::kNew;
        why = "loads, but its " + std::to_string(bytes->size()) + " bytes are neither the old nor the new file";
        return Verdict::kTorn;
    }

private:
    void Learn(const fs::path& prefix, std::map<std::string, std::string>& into) {
        for (const std::string& t : Targets()) into[t] = WithoutDates(ReadBytes(Folder(prefix) / t).value_or(""), t);
    }
    std::map<std::string, std::string> old_, new_;
};

// ---- The registry files ----

class RegistryKind : public SaveKind {
public:
    RegistryKind(win::HKEY root, std::string fileName) : root_(root), fileName_(std::move(fileName)) {}
    fs::path Folder(const fs::path& prefix) const override { return prefix; }
    std::vector<std::string> Targets() const override { return {fileName_}; }
    bool MakeOld(const fs::path&, std::string& why) override {
        why = "cannot write the old registry values";
        win::HKEY key = nullptr;
        if (win::RegCreateKeyEx(root_, kKey, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) return false;
        bool ok = Set(key, "Value", kOld) && Set(key, "Other", "kept as it is");
        win::RegCloseKey(key);
        return ok;
    }
    bool SaveNew(const fs::path&) override {
        win::HKEY key = nullptr;
        if (win::RegOpenKeyEx(root_, kKey, 0, win::KEY_SET_VALUE, &key) != 0) return false;
        const bool ok = Set(key, "Value", NewValue());
        win::RegCloseKey(key);
        return ok;
    }
    void LearnOld(const fs::path& prefix) override { oldBytes_ = ReadBytes(prefix / fileName_).value_or(""); }
    void LearnNew(const fs::path& prefix) override { newBytes_ = ReadBytes(prefix / fileName_).value_or(""); }
    Verdict Check(const fs::path& prefix, const std::string&, std::string& why) override {
        const std::optional<std::string> bytes = ReadBytes(prefix / fileName_);
        if (!bytes) return Verdict::kMissing;
        std::string value;
        win::LONG rc = Read(value);
        if (rc != win::ERROR_SUCCESS) {
            why = "reading the value gives " + std::to_string(rc);
            return Verdict::kTorn;
        }
        if (*bytes == oldBytes_ && value == kOld) return Verdict::kOld;
        if (*bytes == newBytes_ && value == NewValue()) return Verdict::kNew;
        why = "the file (" + std::to_string(bytes->size()) + " bytes) or its value is neither the old nor the new one";
        return Verdict::kTorn;
    }

private:
    static constexpr const char* kKey = "Software\\Tervano\\Crash";
    static constexpr const char* kOld = "old";
    static std::string NewValue() { return Texts("new value", 1, 6000)[0]; }
    static bool Set(win::HKEY key, const char* name, const std::string& value) {
        return win::RegSetValueEx(key, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value.c_str()),
                                  static_cast<win::DWORD>(value.size() + 1)) == win::ERROR_SUCCESS;
    }
    win::LONG Read(std::string& value) const {
        win::HKEY key = nullptr;
        win::LONG rc = win::RegOpenKeyEx(root_, kKey, 0, win::KEY_QUERY_VALUE, &key);
        if (rc != win::ERROR_SUCCESS) return rc;
        std::vector<win::BYTE> buffer(16384);
        win::DWORD size = static_cast<win::DWORD>(buffer.size());
        win::DWORD type = 0;
        rc = win::RegQueryValueEx(key, "Value", nullptr, &type, buffer.data(), &size);
        win::RegCloseKey(key);
        if (rc == win::ERROR_SUCCESS) value.assign(reinterpret_cast<const char*>(buffer.data()), size > 0 ? size - 1 : 0);
        return rc;
    }
    win::HKEY root_;
    std::string fileName_;
    std::string oldBytes_, newBytes_;
};

// ---- An INI (profile) file ----

class IniKind : public SaveKind {
public:
    fs::path Folder(const fs::path& prefix) const override { return prefix / "drive_c" / "memo"; }
    std::vector<std::string> Targets() const override { return {"tervano.ini"}; }
    bool MakeOld(const fs::path& prefix, std::string& why) override {
        fs::create_directories(Folder(prefix));
        why = "cannot write the old profile";
        return win::WritePrivateProfileString("Settings", "Archive", "old", kFile) &&
               win::WritePrivateProfileString("Settings", "Other", "kept", kFile);
    }
    bool SaveNew(const fs::path&) override {
        return win::WritePrivateProfileString("Settings", "Archive", NewValue().c_str(), kFile);
    }
    void LearnOld(const fs::path& prefix) override { oldBytes_ = ReadBytes(Folder(prefix) / "tervano.ini").value_or(""); }
    void LearnNew(const fs::path& prefix) override { newBytes_ = ReadBytes(Folder(prefix) / "tervano.ini").value_or(""); }
    Verdict Check(const fs::path& prefix, const std::string&, std::string& why) override {
        const std::optional<std::string> bytes = ReadBytes(Folder(prefix) / "tervano.ini");
        if (!bytes) return Verdict::kMissing;
        std::vector<char> value(16384), other(64);
        win::GetPrivateProfileString("Settings", "Archive", "<missing>", value.data(), value.size(), kFile);
        win::GetPrivateProfileString("Settings", "Other", "<missing>", other.data(), other.size(), kFile);
        const bool otherKept = std::string(other.data()) == "kept";
        if (*bytes == oldBytes_ && otherKept && std::string(value.data()) == "old") return Verdict::kOld;
        if (*bytes == newBytes_ && otherKept && std::string(value.data()) == NewValue()) return Verdict::kNew;
        why = "the file (" + std::to_string(bytes->size()) + " bytes) or its values are neither the old nor the new ones";
        return Verdict::kTorn;
    }

private:
    static constexpr const char* kFile = "C:\\memo\\tervano.ini";
    // One long line (a value holding a line break is refused), so the save writes much.
    static std::string NewValue() {
        std::string v = "new ";
        while (v.size() < 9000) v += static_cast<char>('a' + v.size() % 26);
        return v;
    }
    std::string oldBytes_, newBytes_;
};

// ---- A whole sync: the desktop file, its ".bak" and an ".MPA" archive file in one session ----

int32_t QuietProgress(const char*) { return 0; }

// A HotSync of the memo database into the desktop folder C:\Users\Ann\memopad\.
HotSyncProperties MemoProperties(int32_t syncType) {
    HotSyncProperties p{};
    p.syncType = syncType;
    std::strcpy(p.desktopDirectory, "C:\\Users\\Ann\\memopad\\");
    std::strcpy(p.desktopFileName, "memopad.dat");
    static char memoDb[] = "MemoDB";
    p.databaseNames[0] = memoDb;
    p.creator = 0x6D656D6F;
    p.creationByte = 0x08;
    p.databaseType = 0x44415441;
    return p;
}

class SyncKind : public SaveKind {
public:
    fs::path Folder(const fs::path& prefix) const override { return prefix / "drive_c" / "Users" / "Ann" / "memopad"; }
    std::vector<std::string> Targets() const override { return {"memopad.dat", "memopad.bak", "Unfiled.MPA"}; }
    bool MakeOld(const fs::path& prefix, std::string& why) override {
        fs::create_directories(Folder(prefix));
        why = "the first sync fails";
        return Sync("old", 5, 3);
    }
    bool SaveNew(const fs::path&) override { return Sync("new", 80, 6); }
    void LearnOld(const fs::path&) override { Learn(old_); }
    void LearnNew(const fs::path&) override { Learn(new_); }
    // The session deletes the old ".bak" before it copies the saved file (a missing copy is "no
    // backup" to the next slow sync), and it does not report a failed copy.
    bool MissingAllowed(const std::string& target) const override { return target == "memopad.bak"; }
    // After a failed archive save the memos stay in the desktop file, which is then saved as well.
    bool OtherAllowedAfterFailure() const override { return true; }
    Verdict Check(const fs::path& prefix, const std::string& target, std::string& why) override {
        if (!fs::exists(Folder(prefix) / target)) return Verdict::kMissing;
        std::vector<std::string> texts;
        const int32_t rc = LoadTableTexts(kDir + target, texts);
        if (rc != 0) {
            why = "OpenFrom gives " + std::to_string(rc);
            return Verdict::kTorn;
        }
        if (texts == old_[target]) return Verdict::kOld;
        if (texts == new_[target]) return Verdict::kNew;
        why = "loads, but holds " + std::to_string(texts.size()) + " rows that are neither the old nor the new ones";
        return Verdict::kOther;
    }

private:
    static constexpr const char* kDir = "C:\\Users\\Ann\\memopad\\";
    // A one-way sync from the handheld with `kept` memos and `archived` memos to archive; true when
    // the session ends with a successful completion entry.
    static bool Sync(const std::string& stem, int kept, int archived) {
        synckit::MemoryHandheld hh;
        synckit::HotSyncLog log;
        synckit::ScopedHandheld attachHandheld(hh);
        synckit::ScopedHotSyncLog attachLog(log);
        synckit::HandheldDatabase& db = hh.AddDatabase("MemoDB", 0x6D656D6F, 0x44415441);
        db.appInfo = std::string(276, '\0');
        for (const std::string& t : Texts(stem + " memo", kept, 120)) hh.AddRecord(db, t + '\0', 0x40, 0);
        for (const std::string& t : Texts(stem + " archived", archived, 60)) hh.AddRecord(db, t + '\0', 0x80 | 0x08 | 0x40, 0);
        ConduitModuleInit();
        HotSyncProperties p = MemoProperties(2);  // handheld overwrites desktop
        const int32_t rc = ConduitOpen(QuietProgress, p);
        return rc == 0 && !log.Entries().empty() && log.Entries().back().kind == 20;  // completed, not failed
    }
    void Learn(std::map<std::string, std::vector<std::string>>& into) {
        for (const std::string& t : Targets()) {
            into[t].clear();
            LoadTableTexts(kDir + t, into[t]);
        }
    }
    std::map<std::string, std::vector<std::string>> old_, new_;
};

// ---- A fast sync with Netscape mail: the message appended to the outgoing folder and the time
// written into the settings file ----

class MailKind : public SaveKind {
public:
    // The settings, string and Netscape folders share the program directory, so every file the
    // exchange may touch is a target.
    fs::path Folder(const fs::path& prefix) const override { return prefix / "drive_c" / "Apps" / "Mail"; }
    std::vector<std::string> Targets() const override {
        return {"Outbox", "tervano.ini", "Inbox", "Inbox.snm", "tervstr.ini"};
    }
    bool MakeOld(const fs::path& prefix, std::string& why) override {
        const fs::path dir = Folder(prefix);
        fs::create_directories(dir);
        fs::create_directories(prefix / "drive_c" / "Users" / "Ann" / "memopad");
        why = "cannot write the registry values";
        using tervano::test::SetRegistryString;
        if (!SetRegistryString(win::HKEY_LOCAL_MACHINE, kAppPathsKey, kAppPathsValue, "C:\\Apps\\Mail\\Tervano Mail.exe") ||
            !SetRegistryString(win::HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\Mail", "Mail Directory",
                               "C:\\Apps\\Mail")) {
            return false;
        }
        std::ifstream strings(TERVANO_SHIPPED_STRING_FILE, std::ios::binary);
        std::ofstream(dir / "tervstr.ini", std::ios::binary) << strings.rdbuf();
        std::ofstream(dir / "tervano.ini", std::ios::binary)
            << "[mail10]\r\nNetscapeMail=1\r\nDeleteSentMessages=1\r\nLastNetscapeSyncTime=2026/12/01 09:00\r\n";
        // The outgoing folder holds a message already; the incoming one a message taken before and
        // a new one.
        std::ofstream(dir / "Outbox", std::ios::binary)
            << "From - Mon Nov 30 10:00:00 2026\r\nSubject: sent before\r\n\r\nan older message\r\n";
        mailtest::NetscapeFolderBuilder inbox;
        inbox.AddText("From - Tue Dec  1 08:00:00 2026\r\nFrom: Ann <ann@example.com>\r\n"
                      "Date: Tue, 01 Dec 2026 08:00:00 +0000\r\nSubject: taken\r\n\r\nold\r\n");
        inbox.AddText("From - Tue Dec  1 10:00:00 2026\r\nFrom: Bob <bob@example.com>\r\n"
                      "Date: Tue, 01 Dec 2026 10:00:00 +0000\r\nSubject: arriving\r\n\r\nnew\r\n");
        inbox.WriteTo(dir, "Inbox");
        // A first slow sync (no mail) brings the handheld's categories to the desktop file.
        why = "the first slow sync fails";
        bool received = false;
        size_t records = 0;
        return Sync(1, received, records) && records == 0;
    }
    // A fast sync receives the new message (unless a crashed one stored it as taken) and sends the
    // outgoing memo, deleting it: success is the memo gone.
    bool SaveNew(const fs::path&) override {
        bool received = false;
        size_t records = 0;
        return Sync(0, received, records) && records == (received ? 1u : 0u);
    }
    void LearnOld(const fs::path& prefix) override { Learn(prefix, old_); }
    void LearnNew(const fs::path& prefix) override { Learn(prefix, new_); }
    // The exchange's failures never fail the HotSync; a failed write of the settings file is only
    // logged: the time then stays old, with its marks.
    bool OtherAllowedAfterFailure() const override { return true; }
    Verdict Check(const fs::path& prefix, const std::string& target, std::string& why) override {
        const std::optional<std::string> bytes = ReadBytes(Folder(prefix) / target);
        if (!bytes) return Verdict::kMissing;
        if (*bytes == old_[target]) return Verdict::kOld;
        if (*bytes == new_[target]) return Verdict::kNew;
        // The time and its marks are written in one replace: the settings file is old or new, never
        // one of them without the other. A failed append of the outgoing message adds the report of
        // the failed send (its own key, in a replace of its own) to whichever it is.
        if (target == "tervano.ini") {
            std::string text = *bytes;
            const size_t at = text.find("ReportedSendFailures=");
            if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
            if (text == old_[target] || text == new_[target]) return Verdict::kOther;
        }
        why = std::to_string(bytes->size()) + " bytes, neither the old " + std::to_string(old_[target].size()) +
              " nor the new " + std::to_string(new_[target].size());
        return Verdict::kTorn;
    }

private:
    // One HotSync of the type on a handheld with the four categories and, in a fast sync, one
    // outgoing memo; true when the session succeeded. received: the new message is on the handheld;
    // records: how many records it holds afterwards.
    static bool Sync(int32_t syncType, bool& received, size_t& records) {
        win::ScopedTimeZone zone("UTC0");
        win::ScopedFixedNow now(1796119200);  // 2026/12/01 10:00 UTC
        Mail() = MailState{};
        synckit::MemoryHandheld hh;
        synckit::HotSyncLog log;
        synckit::ScopedHandheld attachHandheld(hh);
        synckit::ScopedHotSyncLog attachLog(log);
        synckit::HandheldDatabase& db = hh.AddDatabase("MemoDB", 0x6D656D6F, 0x44415441);
        db.appInfo = tervano::test::BuildAppInfo({{0, 0, "Unfiled"}, {1, 1, "Inbox"}, {2, 2, "Outbox"}, {3, 3, "Sent"}});
        if (syncType == 0) {
            hh.AddRecord(db, std::string("Subject: going out\nTo: bob@example.com\n\nsee you") + '\0', 0x40, 2);
        }
        ConduitModuleInit();
        HotSyncProperties p = MemoProperties(syncType);
        const int32_t rc = ConduitOpen(QuietProgress, p);
        Mail() = MailState{};
        for (const auto& r : hh.FindDatabase("MemoDB")->records) received |= r.data.rfind("arriving", 0) == 0;
        records = hh.FindDatabase("MemoDB")->records.size();
        return rc == 0 && !log.Entries().empty() && log.Entries().back().kind == 20;
    }
    void Learn(const fs::path& prefix, std::map<std::string, std::string>& into) {
        for (const std::string& t : Targets()) into[t] = ReadBytes(Folder(prefix) / t).value_or("");
    }
    std::map<std::string, std::string> old_, new_;
};

// ---- The harness ----

// A folder for the runs (in memory when the machine offers one: a run's files need no disk), each run
// in a fresh prefix below it.
class RunFolders {
public:
    RunFolders() {
        std::string pattern = (fs::is_directory("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string()) +
                              "/tervano-crash-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
        root_ = pattern;
        if (const char* old = std::getenv("TERVANO_PREFIX")) saved_ = old;
    }
    ~RunFolders() {
        if (saved_) ::setenv("TERVANO_PREFIX", saved_->c_str(), 1); else ::unsetenv("TERVANO_PREFIX");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // A new empty prefix, named by TERVANO_PREFIX from now on.
    fs::path Next() {
        fs::path p = root_ / ("run" + std::to_string(++runs_));
        fs::create_directories(p);
        ::setenv("TERVANO_PREFIX", p.c_str(), 1);
        return p;
    }
    void Drop(const fs::path& p) {
        std::error_code ec;
        fs::remove_all(p, ec);
    }

private:
    fs::path root_;
    std::optional<std::string> saved_;
    int runs_ = 0;
};

// How a child ended.
struct ChildEnd {
    bool killed = false;       // by SIGKILL (the armed point)
    bool reportedOk = false;   // exited reporting a successful save
    bool exited = false;
};

ChildEnd RunChild(SaveKind& kind, const fs::path& prefix, int mode, int target, int after) {
    std::cout.flush();
    const pid_t pid = ::fork();
    if (pid == 0) {
        CrashArm(mode, target, after);
        const bool ok = kind.SaveNew(prefix);
        CrashDisarm();
        ::_exit(ok ? 0 : 1);
    }
    ChildEnd end;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return end;
    end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    end.exited = WIFEXITED(status);
    end.reportedOk = end.exited && WEXITSTATUS(status) == 0;
    return end;
}

struct Figures {
    int points = 0;
    std::map<char, int> pointKinds;
    int renamePoints = 0;
    int killRuns = 0, injected = 0, killedBefore = 0, killedAfterRename = 0;
    int oldWhole = 0, newWhole = 0, missing = 0, torn = 0;
    int mixedSets = 0;  // runs leaving some targets old and others new
    int leftoverTemps = 0, runsWithTemps = 0;
    int missingAllowed = 0;     // missing targets that the save is known to leave missing
    int tempsAfterNextSave = 0;  // crashed saves' files still there after the next complete save
    int failRuns = 0, failInjected = 0, failReported = 0, failTorn = 0, failMissing = 0, failTempsLeft = 0;
    int failSuccessNotNew = 0;  // a failed call, success reported, yet a target is not the new file
    int failOther = 0;  // whole, with a third content the steps after the failure made
    std::vector<std::string> tornDetails, otherDetails;
};

bool IsRenameKind(char k) { return k == kPointRename || k == kPointLink || k == kPointUnlink; }

// Files in the folder that are neither targets nor lock files: temporary files left by the save.
int CountTemps(const SaveKind& kind, const fs::path& prefix) {
    const std::vector<std::string> targets = kind.Targets();
    int temps = 0;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(kind.Folder(prefix), ec)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        if (name.ends_with(".lock")) continue;
        if (std::find(targets.begin(), targets.end(), name) != targets.end()) continue;
        ++temps;
    }
    return temps;
}

struct RunResult {
    std::map<std::string, Verdict> verdicts;
    int temps = 0;
};

// The targets a complete save changes (the others, like the desktop file a copy is made from, must
// stay the old file in every run).
using TargetSet = std::vector<std::string>;
bool Changes(const TargetSet& changed, const std::string& t) {
    return std::find(changed.begin(), changed.end(), t) != changed.end();
}

RunResult Inspect(SaveKind& kind, const fs::path& prefix, Figures& f, const std::string& label) {
    RunResult r;
    for (const std::string& t : kind.Targets()) {
        std::string why;
        r.verdicts[t] = kind.Check(prefix, t, why);
        if (r.verdicts[t] == Verdict::kTorn) f.tornDetails.push_back(label + ": " + t + ": " + why);
        if (r.verdicts[t] == Verdict::kOther) f.otherDetails.push_back(label + ": " + t + ": " + why);
    }
    r.temps = CountTemps(kind, prefix);
    return r;
}

void Tally(const RunResult& r, const TargetSet& changed, Figures& f) {
    bool sawOld = false, sawNew = false;
    for (const auto& [name, v] : r.verdicts) {
        if (!Changes(changed, name)) {
            // Not written by this save: it must be left exactly as it was.
            if (v != Verdict::kOld) {
                ++f.torn;
                f.tornDetails.push_back(name + ": changed, though this save does not write it");
            }
            continue;
        }
        switch (v) {
            case Verdict::kOld: ++f.oldWhole; sawOld = true; break;
            case Verdict::kNew: ++f.newWhole; sawNew = true; break;
            case Verdict::kMissing: ++f.missing; break;  // allowed ones are counted by the caller
            case Verdict::kTorn:
            case Verdict::kOther: ++f.torn; break;  // a crash leaves no third content
        }
    }
    if (sawOld && sawNew) ++f.mixedSets;
    f.leftoverTemps += r.temps;
    if (r.temps > 0) ++f.runsWithTemps;
}

std::string PointKindsText(const std::map<char, int>& kinds) {
    static const std::map<char, const char*> names = {
        {kPointWrite, "write"},       {kPointPwrite, "pwrite"}, {kPointFsync, "fsync"},
        {kPointTruncate, "ftruncate"}, {kPointRename, "rename"}, {kPointLink, "link"},
        {kPointUnlink, "unlink"},     {kPointDbWrite, "db-write"}, {kPointDbSync, "db-sync"},
        {kPointDbTruncate, "db-truncate"}};
    std::string text;
    for (const auto& [k, n] : kinds) {
        if (!text.empty()) text += " ";
        auto it = names.find(k);
        text += std::string(it != names.end() ? it->second : "?") + "=" + std::to_string(n);
    }
    return text;
}

struct KindCase {
    const char* name;
    std::function<std::unique_ptr<SaveKind>()> make;
};

class CrashAtEveryWritePoint : public ::testing::TestWithParam<KindCase> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(CrashInstallSqliteLayer(), 0); }
};

TEST_P(CrashAtEveryWritePoint, EveryTargetIsTheOldOrTheNewFileWhole) {
    const KindCase& kc = GetParam();
    std::unique_ptr<SaveKind> kind = kc.make();
    RunFolders folders;
    Figures f;
    CrashState* state = CrashShared();

    // The checker knows the old file, and a complete save counted in a dry run gives the new file.
    fs::path prefix = folders.Next();
    std::string why;
    ASSERT_TRUE(kind->MakeOld(prefix, why)) << why;
    kind->LearnOld(prefix);
    for (const std::string& t : kind->Targets()) {
        ASSERT_EQ(kind->Check(prefix, t, why), Verdict::kOld) << t << " after the old save: " << why;
    }
    ChildEnd dry = RunChild(*kind, prefix, kCrashCount, 0, 0);
    ASSERT_TRUE(dry.reportedOk) << "the save does not succeed without faults";
    f.points = state->points;
    ASSERT_GT(f.points, 0) << "the save made no write point the harness could see";
    ASSERT_LE(f.points, CRASH_MAX_POINTS);
    const std::string kinds(state->kinds, static_cast<size_t>(f.points));
    kind->LearnNew(prefix);
    TargetSet changed;
    for (const std::string& t : kind->Targets()) {
        const Verdict v = kind->Check(prefix, t, why);
        EXPECT_TRUE(v == Verdict::kNew || v == Verdict::kOld) << t << " after the complete save: " << why;
        if (v == Verdict::kNew) changed.push_back(t);
    }
    ASSERT_FALSE(changed.empty()) << "the complete save changed no target";
    folders.Drop(prefix);
    for (char k : kinds) {
        ++f.pointKinds[k];
        if (IsRenameKind(k)) ++f.renamePoints;
    }

    auto fresh = [&]() {
        fs::path p = folders.Next();
        std::string w;
        if (!kind->MakeOld(p, w)) ADD_FAILURE() << "old save: " << w;
        kind->LearnOld(p);
        return p;
    };

    // Killed before each point, and right after each rename, link and unlink.
    for (int k = 1; k <= f.points; ++k) {
        for (int after = 0; after <= (IsRenameKind(kinds[static_cast<size_t>(k - 1)]) ? 1 : 0); ++after) {
            fs::path p = fresh();
            ChildEnd end = RunChild(*kind, p, kCrashKill, k, after);
            ++f.killRuns;
            const std::string label = "killed " + std::string(after ? "after" : "before") + " point " + std::to_string(k) +
                                      " (" + kinds[static_cast<size_t>(k - 1)] + ")";
            if (end.killed && state->injected) {
                ++f.injected;
                ++(after ? f.killedAfterRename : f.killedBefore);
            } else {
                ADD_FAILURE() << label << ": the child was not killed there (the save took another path)";
            }
            RunResult r = Inspect(*kind, p, f, label);
            Tally(r, changed, f);
            for (const auto& [t, v] : r.verdicts) {
                if (v == Verdict::kMissing && kind->MissingAllowed(t)) ++f.missingAllowed;
                if (v == Verdict::kMissing && !kind->MissingAllowed(t)) ADD_FAILURE() << label << ": " << t << " is missing";
            }
            // The next save, undisturbed, must succeed over what the crash left; what it leaves
            // of the crashed save's files is counted.
            if (RunChild(*kind, p, kCrashOff, 0, 0).reportedOk) {
                f.tempsAfterNextSave += CountTemps(*kind, p);
            } else {
                ADD_FAILURE() << label << ": the next save fails";
            }
            folders.Drop(p);
        }
    }

    // The call at each point fails (a full or failing disk): the save must say so, and leave the
    // targets whole and no new file behind.
    for (int k = 1; k <= f.points; ++k) {
        fs::path p = fresh();
        ChildEnd end = RunChild(*kind, p, kCrashFail, k, 0);
        ++f.failRuns;
        const std::string label = "failed call at point " + std::to_string(k) + " (" + kinds[static_cast<size_t>(k - 1)] + ")";
        EXPECT_TRUE(end.exited) << label << ": the child did not finish";
        if (state->injected) ++f.failInjected;
        RunResult r = Inspect(*kind, p, f, label);
        for (const auto& [t, v] : r.verdicts) {
            if (v == Verdict::kTorn) ++f.failTorn;
            if (v == Verdict::kOther) {
                ++f.failOther;
                if (!kind->OtherAllowedAfterFailure()) ++f.failTorn;
            }
            if (v == Verdict::kMissing) ++f.failMissing;
            if (end.reportedOk && Changes(changed, t) && v != Verdict::kNew) {
                ++f.failSuccessNotNew;
                // A sync completes after a failed archive step (the memos stay in the desktop file)
                // and after a failed ".bak" copy; both are counted above and shown in the figures.
                const bool known = (v == Verdict::kMissing && kind->MissingAllowed(t)) ||
                                   ((v == Verdict::kOther || v == Verdict::kOld) &&
                                    kind->OtherAllowedAfterFailure());
                if (!known) {
                    ADD_FAILURE() << label << ": success reported, but " << t << " is not the new file";
                }
            }
            if (v == Verdict::kMissing && !kind->MissingAllowed(t)) {
                ADD_FAILURE() << label << ": " << t << " is missing";
            }
        }
        if (!end.reportedOk) ++f.failReported;
        if (!end.reportedOk && r.temps > 0) {
            f.failTempsLeft += r.temps;
            ADD_FAILURE() << label << ": failure reported, but " << r.temps << " new file(s) were left beside the target";
        }
        folders.Drop(p);
    }

    std::ostringstream line;
    line << "[crash] " << kc.name << ": write points N=" << f.points << " (" << PointKindsText(f.pointKinds)
         << "); targets written=" << changed.size() << "; crashes injected=" << f.injected << "/" << f.killRuns << " (before each point=" << f.killedBefore
         << ", after each rename/link/unlink=" << f.killedAfterRename << "); targets checked: old-whole=" << f.oldWhole
 << " new-whole=" << f.newWhole << " missing=" << f.missing << " torn=" << f.torn
         << "; runs mixing old and new targets=" << f.mixedSets << "; leftover temps=" << f.leftoverTemps << " (in "
         << f.runsWithTemps << " runs, " << f.tempsAfterNextSave << " still there after the next save); failed-call runs=" << f.failRuns << " (injected=" << f.failInjected
         << ", failure reported=" << f.failReported << ", torn=" << f.failTorn << ", whole with other contents=" << f.failOther << ", missing=" << f.failMissing
         << ", temps left after a reported failure=" << f.failTempsLeft
         << ", success reported but not new=" << f.failSuccessNotNew << ")";
    std::cout << line.str() << std::endl;
    RecordProperty("figures", line.str());
    for (const std::string& d : f.otherDetails) std::cout << "[crash]   after a failed call: " << d << std::endl;
    for (const std::string& d : f.tornDetails) std::cout << "[crash]   torn: " << d << std::endl;

    EXPECT_EQ(f.injected, f.killRuns);
    EXPECT_GT(f.injected, 0);
    EXPECT_EQ(f.failInjected, f.failRuns);
    EXPECT_EQ(f.torn, 0);
    EXPECT_EQ(f.failTorn, 0);
    EXPECT_EQ(f.missing, f.missingAllowed) << "a target the save may not lose was missing after a crash";
    EXPECT_EQ(f.tempsAfterNextSave, 0) << "the next save left the new files of the crashed one behind";
}

std::string CaseName(const ::testing::TestParamInfo<KindCase>& info) {
    std::string n;
    for (const char* c = info.param.name; *c != '\0'; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(
    SavedFiles, CrashAtEveryWritePoint,
    ::testing::Values(
        KindCase{"desktop file memopad.dat", [] { return std::make_unique<TableKind>("memopad.dat"); }},
        KindCase{"archive file Business.MPA", [] { return std::make_unique<TableKind>("Business.MPA"); }},
        KindCase{"bak copy", [] { return std::make_unique<BackupKind>(false); }},
        KindCase{"bak delete then copy", [] { return std::make_unique<BackupKind>(true); }},
        KindCase{"device image", [] { return std::make_unique<DeviceKind>(); }},
        KindCase{"registry user.reg", [] { return std::make_unique<RegistryKind>(win::HKEY_CURRENT_USER, "user.reg"); }},
        KindCase{"registry system.reg",
                 [] { return std::make_unique<RegistryKind>(win::HKEY_LOCAL_MACHINE, "system.reg"); }},
        KindCase{"INI file", [] { return std::make_unique<IniKind>(); }},
        KindCase{"whole sync dat bak MPA", [] { return std::make_unique<SyncKind>(); }},
        KindCase{"mail Netscape outbox append and sync time", [] { return std::make_unique<MailKind>(); }}),
    CaseName);

}  // namespace
