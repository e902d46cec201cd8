// Path and text helpers of the configuration program.
#include "Helpers.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "win/Command.h"
#include "win/Paths.h"
#include "win/Profile.h"
#include "win/Registry.h"

char SettingsFilePath[kPathBufferSize];
char StringFilePath[kPathBufferSize];

namespace {

constexpr char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tervano Mail.exe";
constexpr char kWordPad[] = "C:\\Program Files\\Accessories\\WordPad";

}  // namespace

bool AppendPath(char* buffer, const char* tail) {
    const size_t have = std::strlen(buffer);
    const size_t add = std::strlen(tail);
    if (have + add >= kPathBufferSize) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer + have, tail, add + 1);
    return true;
}

void GetProgramDirectory(char* buffer) {
    buffer[0] = '\0';
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, kAppPathsKey, 0, win::KEY_ALL_ACCESS, &key) != win::ERROR_SUCCESS)
        return;
    // One byte more than a path may take, so a value stored without its zero still ends inside.
    char value[kPathBufferSize + 1] = {};
    win::DWORD size = kPathBufferSize;
    const win::LONG read = win::RegQueryValueEx(key, "Path", nullptr, nullptr, reinterpret_cast<win::BYTE*>(value), &size);
    win::RegCloseKey(key);
    // Missing, or too long for the buffer (refused, not cut): no directory.
    if (read != win::ERROR_SUCCESS || ::strnlen(value, sizeof value) >= kPathBufferSize) return;
    char* lastBackslash = std::strrchr(value, '\\');
    if (lastBackslash == nullptr) return;
    lastBackslash[1] = '\0';
    std::memcpy(buffer, value, std::strlen(value) + 1);
}

void BuildSettingsPath() {
    GetProgramDirectory(SettingsFilePath);
    AppendPath(SettingsFilePath, "tervano.ini");
}

void BuildStringFilePath() {
    GetProgramDirectory(StringFilePath);
    static char name[kProfileBufferSize];
    name[0] = '\0';
    if (SettingsFilePath[0] != '\0')
        win::GetPrivateProfileString("mail10", "StringFile", "tervstr.ini", name, sizeof name, SettingsFilePath);
    else
        std::snprintf(name, sizeof name, "%s", "tervstr.ini");
    AppendPath(StringFilePath, name);
}

std::string LoadSetupString(int n) {
    constexpr char kNotFound[] = "String not found!";
    if (StringFilePath[0] == '\0') return kNotFound;
    char key[16];
    std::snprintf(key, sizeof key, "%d", n);
    static char text[kProfileBufferSize];
    win::GetPrivateProfileString("Setup", key, kNotFound, text, sizeof text, StringFilePath);
    return text;
}

void OpenUsersGuide() {
    char document[kPathBufferSize];
    GetProgramDirectory(document);
    if (!AppendPath(document, "Tervano Mail.doc")) return;
    char command[kPathBufferSize];
    const int length = std::snprintf(command, sizeof command, "\"%s\" \"%s\"", kWordPad, document);
    if (length < 0 || static_cast<size_t>(length) >= sizeof command) return;
    win::RunSystemCommand(command);
}

std::string NotSetUpMessage() {
    char directory[kPathBufferSize];
    GetProgramDirectory(directory);
    if (directory[0] != '\0') return {};
    return "Tervano Mail is not set up in " + win::PrefixRoot().string() +
           " yet.\n\nRun \"tervano setup\" in a terminal, then start Tervano Mail again.";
}

int AsciiToInt(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    for (; std::isdigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}
