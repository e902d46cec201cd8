// Tervano Mail as installed in a test prefix: the App Paths entry naming the program directory
// C:\Apps\Mail\, and the settings and string files there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempPrefix.h"
#include "win/Registry.h"

namespace tervano::test {

inline constexpr char kMailProgramPath[] = "C:\\Apps\\Mail\\Tervano Mail.exe";
inline constexpr char kMailAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tervano Mail.exe";
// The settings of a prefix made by `tervano setup`: mail is off until a mail system is chosen.
inline constexpr char kMailOffSettings[] = "SendMail=0\r\nReceiveMail=0\r\n";

// Writes the App Paths value, section mail10 of tervano.ini with the given lines, and the string file
// (none when stringFile is empty).
inline void InstallTervanoMail(const TempPrefix& prefix, const std::string& mail10Lines,
                               const std::string& stringFile = "") {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_LOCAL_MACHINE, kMailAppPathsKey, 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    const std::string path = kMailProgramPath;
    ASSERT_EQ(win::RegSetValueEx(key, "Path", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(path.c_str()),
                                 static_cast<win::DWORD>(path.size() + 1)),
              win::ERROR_SUCCESS);
    win::RegCloseKey(key);
    const std::filesystem::path dir = prefix.DriveC() / "Apps" / "Mail";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "tervano.ini", std::ios::binary) << "[mail10]\r\n" << mail10Lines;
    if (!stringFile.empty()) std::ofstream(dir / "tervstr.ini", std::ios::binary) << stringFile;
}

}  // namespace tervano::test
