// Registration of the conduit with HotSync Manager.
#include "Registration.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "Helpers.h"
#include "optima/Application.h"
#include "win/Registry.h"

namespace {

constexpr char kHotSyncManagerKey[] = "Software\\Palm Computing\\Pilot Desktop\\HotSync Manager";
constexpr char kApplicationKey[] = "Software\\Palm Computing\\Pilot Desktop\\Application";
constexpr char kAppName[] = "Tervano Mail v1";
constexpr int kApplicationEntries = 100;
constexpr win::DWORD kCreatorMemo = 0x6D656D6F;  // 'memo'

// The conduit file for each installer of HotSync Manager, compared exactly.
struct Installer {
    const char* installer;
    const char* conduit;
};
constexpr Installer kInstallers[] = {
    {"instcond.dll", "tervanom.dll"},
    {"inscn20.dll", "tervano2.dll"},
    {"inscn11.dll", "tervano2.dll"},
};

class Key {
public:
    ~Key() {
        if (key_ != nullptr) win::RegCloseKey(key_);
    }
    win::HKEY* out() { return &key_; }
    win::HKEY get() const { return key_; }

private:
    win::HKEY key_ = nullptr;
};

// A string value into buffer (of kPathBufferSize); empty when missing or too long.
void ReadString(win::HKEY key, const char* name, char* buffer) {
    char value[kPathBufferSize + 1] = {};
    win::DWORD size = kPathBufferSize;
    buffer[0] = '\0';
    if (win::RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<win::BYTE*>(value), &size) != win::ERROR_SUCCESS)
        return;
    if (::strnlen(value, sizeof value) < kPathBufferSize) std::memcpy(buffer, value, std::strlen(value) + 1);
}

bool WriteString(win::HKEY key, const char* name, const char* text) {
    return win::RegSetValueEx(key, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text),
                              static_cast<win::DWORD>(std::strlen(text) + 1)) == win::ERROR_SUCCESS;
}

bool WriteNumber(win::HKEY key, const char* name, win::DWORD number) {
    const win::BYTE bytes[4] = {static_cast<win::BYTE>(number), static_cast<win::BYTE>(number >> 8),
                                static_cast<win::BYTE>(number >> 16), static_cast<win::BYTE>(number >> 24)};
    return win::RegSetValueEx(key, name, 0, win::REG_DWORD, bytes, sizeof bytes) == win::ERROR_SUCCESS;
}

}  // namespace

int32_t RegisterConduit(bool enable) {
    const char* conduitFile = nullptr;
    {
        Key manager;
        if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, kHotSyncManagerKey, 0, win::KEY_ALL_ACCESS, manager.out()) !=
            win::ERROR_SUCCESS)
            return kNoHotSyncManager;
        char installer[kPathBufferSize];
        ReadString(manager.get(), "InstallConduit", installer);
        for (const Installer& known : kInstallers)
            if (std::strcmp(installer, known.installer) == 0) conduitFile = known.conduit;
        if (conduitFile == nullptr) return kUnknownInstaller;
    }

    // The Conduit value, refused before any key is touched when it would not fit its buffer.
    char conduit[kPathBufferSize] = "";
    if (enable) {
        GetProgramDirectory(conduit);
        if (!AppendPath(conduit, conduitFile)) return -1;
    }

    Key entry;
    bool found = false;
    for (int i = 0; i < kApplicationEntries && !found; ++i) {
        char path[sizeof kApplicationKey + 8];
        std::snprintf(path, sizeof path, "%s%d", kApplicationKey, i);
        Key probe;
        if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, path, 0, win::KEY_ALL_ACCESS, probe.out()) != win::ERROR_SUCCESS) {
            // A free index: the lowest gap in the numbering becomes the program's entry.
            if (win::RegCreateKeyEx(win::HKEY_CURRENT_USER, path, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                    entry.out(), nullptr) != win::ERROR_SUCCESS)
                return kEntryNotCreated;
            found = true;
        } else {
            char appName[kPathBufferSize];
            ReadString(probe.get(), "AppName", appName);
            if (std::strcmp(appName, kAppName) == 0) {
                std::swap(*entry.out(), *probe.out());
                found = true;
            }
        }
    }
    if (!found) {
        // Every entry belongs to another application: none is taken over, and the program ends.
        optima::PostQuitRequest();
        return kAllEntriesTaken;
    }

    const win::HKEY key = entry.get();
    if (!WriteString(key, "Conduit", conduit)) return -1;
    if (!WriteNumber(key, "Creator", enable ? kCreatorMemo : 0)) return -2;
    if (!WriteString(key, "Directory", enable ? "memopad" : "")) return -3;
    if (!WriteString(key, "File0", enable ? "memopad.dat" : "")) return -4;
    if (!WriteString(key, "Module", enable ? "memopad.dll" : "")) return -5;
    if (!WriteString(key, "Remote0", enable ? "MemoDB" : "")) return -6;
    if (!WriteString(key, "AppName", kAppName)) return -7;
    return kRegistered;
}
