// `tervano setup --netscape DIR ...`: writes Netscape's registry values into the prefix, so that the
// conduit's Netscape mode reads and writes the mail folders of a folder of the user's own.
#include <filesystem>
#include <ostream>
#include <system_error>

#include "Args.h"
#include "Commands.h"
#include "win/Paths.h"
#include "win/Profile.h"
#include "win/Registry.h"

namespace fs = std::filesystem;

namespace tools {
namespace {

constexpr char kNetscapeKey[] = "Software\\Netscape\\Netscape Navigator\\";
constexpr char kSettingsFile[] = "C:\\Program Files\\Tervano Mail\\tervano.ini";

struct NetscapeValue {
    const char* option;
    const char* subKey;
    const char* name;
};
// The options besides --netscape and the values they write.
constexpr NetscapeValue kValues[] = {
    {"user-name", "User", "User_Name"},      {"user-addr", "User", "User_Addr"},
    {"reply-to", "User", "Reply_To"},        {"organization", "User", "User_Organization"},
    {"fcc", "Mail", "Default Fcc"},
};

// The Windows path of a host folder: below the prefix's drive C: as C:\..., anywhere else through
// drive Z:, which maps to the host's root.
std::string WindowsPathOf(const fs::path& hostDir) {
    const fs::path driveC = fs::weakly_canonical(win::PrefixRoot() / "drive_c");
    const fs::path dir = fs::weakly_canonical(hostDir);
    const fs::path below = dir.lexically_relative(driveC);
    std::string path = !below.empty() && *below.begin() != ".." ? "C:\\" + below.string() : "Z:" + dir.string();
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    while (path.size() > 3 && path.back() == '\\') path.pop_back();
    if (path == "C:\\.") path = "C:\\";
    return path;
}

std::string SetValue(const char* subKey, const char* name, const std::string& value, std::ostream& out) {
    const std::string keyPath = std::string(kNetscapeKey) + subKey;
    win::HKEY key = nullptr;
    win::LONG r = win::RegCreateKeyEx(win::HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS,
                                      nullptr, &key, nullptr);
    if (r == win::ERROR_SUCCESS) {
        r = win::RegSetValueEx(key, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value.c_str()),
                               static_cast<win::DWORD>(value.size() + 1));
        win::RegCloseKey(key);
    }
    if (r != win::ERROR_SUCCESS) {
        return "writing HKEY_CURRENT_USER\\" + keyPath + "\\" + name + " failed (registry error " + std::to_string(r) +
               ")";
    }
    out << "  Netscape " << subKey << " \"" << name << "\": " << value << "\n";
    return {};
}

}  // namespace

const std::set<std::string>& NetscapeSetupOptions() {
    static const std::set<std::string> options = [] {
        std::set<std::string> names = {"netscape"};
        for (const NetscapeValue& v : kValues) names.insert(v.option);
        return names;
    }();
    return options;
}

std::string CheckNetscapeArgs(const Args& args) {
    const std::optional<std::string> dir = args.Option("netscape");
    if (!dir) {
        for (const NetscapeValue& v : kValues) {
            if (args.Option(v.option)) return "--" + std::string(v.option) + " needs --netscape DIR";
        }
        return {};
    }
    std::error_code ec;
    if (!fs::is_directory(*dir, ec)) return *dir + ": not a folder (the Netscape mail directory must exist)";
    return {};
}

std::string SetUpNetscape(const Args& args, std::ostream& out) {
    const std::optional<std::string> dir = args.Option("netscape");
    if (!dir) return {};
    if (std::string error = SetValue("Mail", "Mail Directory", WindowsPathOf(fs::absolute(*dir)), out); !error.empty()) {
        return error;
    }
    for (const NetscapeValue& v : kValues) {
        if (const std::optional<std::string> value = args.Option(v.option)) {
            if (std::string error = SetValue(v.subKey, v.name, *value, out); !error.empty()) return error;
        }
    }
    for (const auto& [key, value] : {std::pair{"NetscapeMail", "1"}, {"SendMail", "1"}, {"ReceiveMail", "1"}}) {
        if (!win::WritePrivateProfileString("mail10", key, value, kSettingsFile))
            return std::string("writing ") + key + " into tervano.ini failed";
    }
    out << "  settings file: Netscape mail on (sending and receiving)\n";
    return {};
}

}  // namespace tools
