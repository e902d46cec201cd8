// Profiles through the registry layer of platform/win.
#include "Profile.h"

#include "win/Registry.h"

namespace maildir {
namespace {

class Key {
public:
    ~Key() {
        if (key_ != nullptr) win::RegCloseKey(key_);
    }
    win::LONG Open(const std::string& path, win::REGSAM access) {
        return win::RegOpenKeyEx(win::HKEY_CURRENT_USER, path.c_str(), 0, access, &key_);
    }
    win::LONG Create(const std::string& path) {
        return win::RegCreateKeyEx(win::HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                   &key_, nullptr);
    }
    win::HKEY get() const { return key_; }

private:
    win::HKEY key_ = nullptr;
};

std::string ReadString(win::HKEY key, const char* name) {
    win::DWORD size = 0;
    win::DWORD type = 0;
    if (win::RegQueryValueEx(key, name, nullptr, &type, nullptr, &size) != win::ERROR_SUCCESS || type != win::REG_SZ ||
        size == 0 || size > (1u << 16))
        return {};
    std::string value(size, '\0');
    if (win::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<win::BYTE*>(value.data()), &size) !=
        win::ERROR_SUCCESS)
        return {};
    value.resize(value.find('\0') == std::string::npos ? size : value.find('\0'));
    return value;
}

std::optional<win::DWORD> ReadDword(win::HKEY key, const char* name) {
    win::DWORD value = 0;
    win::DWORD size = sizeof value;
    win::DWORD type = 0;
    if (win::RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<win::BYTE*>(&value), &size) !=
            win::ERROR_SUCCESS ||
        type != win::REG_DWORD)
        return std::nullopt;
    return value;
}

int Seconds(std::optional<win::DWORD> value) {
    return value && *value > 0 && *value <= 24 * 3600 ? static_cast<int>(*value) : 120;
}

}  // namespace

std::string Profile::SentFolderPath() const { return sentFolder.empty() ? maildir + "/.Sent" : sentFolder; }

std::optional<std::string> DefaultProfileName() {
    Key key;
    if (key.Open(kProviderKey, win::KEY_QUERY_VALUE) != win::ERROR_SUCCESS) return std::nullopt;
    std::string name = ReadString(key.get(), "DefaultProfile");
    if (name.empty()) return std::nullopt;
    return name;
}

mapi::ULONG ReadProfile(const std::string& profileName, Profile& out) {
    if (profileName.empty() || profileName.find('\\') != std::string::npos) return mapi::MAPI_E_LOGON_FAILURE;
    Key key;
    const win::LONG opened = key.Open(std::string(kProfilesKey) + "\\" + profileName, win::KEY_QUERY_VALUE);
    if (opened == win::ERROR_FILE_NOT_FOUND) return mapi::MAPI_E_LOGON_FAILURE;
    if (opened != win::ERROR_SUCCESS) return mapi::MAPI_E_FAILURE;
    out = Profile();
    out.maildir = ReadString(key.get(), "Maildir");
    out.sentFolder = ReadString(key.get(), "SentFolder");
    out.name = ReadString(key.get(), "Name");
    out.address = ReadString(key.get(), "Address");
    out.transport = ReadString(key.get(), "Transport");
    out.smtpUser = ReadString(key.get(), "SmtpUser");
    out.passwordCommand = ReadString(key.get(), "PasswordCommand");
    out.requireTls = ReadDword(key.get(), "RequireTls").value_or(0) != 0;
    out.caFile = ReadString(key.get(), "CaFile");
    out.fetchCommand = ReadString(key.get(), "FetchCommand");
    out.fetchTimeout = Seconds(ReadDword(key.get(), "FetchTimeout"));
    out.sendTimeout = Seconds(ReadDword(key.get(), "SendTimeout"));
    out.addressBook = ReadString(key.get(), "AddressBook");
    return out.maildir.empty() ? mapi::MAPI_E_LOGON_FAILURE : mapi::SUCCESS_SUCCESS;
}

std::string WriteProfile(const std::string& profileName, const Profile& profile, bool makeDefault) {
    if (profileName.empty() || profileName.find('\\') != std::string::npos) return "a profile name may not be empty or hold '\\'";
    Key key;
    const std::string path = std::string(kProfilesKey) + "\\" + profileName;
    if (const win::LONG r = key.Create(path); r != win::ERROR_SUCCESS)
        return "creating HKEY_CURRENT_USER\\" + path + " failed (registry error " + std::to_string(r) + ")";
    const std::pair<const char*, const std::string*> strings[] = {
        {"Maildir", &profile.maildir},         {"SentFolder", &profile.sentFolder},
        {"Name", &profile.name},               {"Address", &profile.address},
        {"Transport", &profile.transport},     {"SmtpUser", &profile.smtpUser},
        {"PasswordCommand", &profile.passwordCommand}, {"FetchCommand", &profile.fetchCommand},
        {"AddressBook", &profile.addressBook}, {"CaFile", &profile.caFile},
    };
    for (const auto& [name, value] : strings) {
        if (const win::LONG r = win::RegSetValueEx(key.get(), name, 0, win::REG_SZ,
                                                   reinterpret_cast<const win::BYTE*>(value->c_str()),
                                                   static_cast<win::DWORD>(value->size() + 1));
            r != win::ERROR_SUCCESS)
            return std::string("writing ") + name + " failed (registry error " + std::to_string(r) + ")";
    }
    const std::pair<const char*, win::DWORD> dwords[] = {
        {"RequireTls", profile.requireTls ? 1u : 0u},
        {"FetchTimeout", static_cast<win::DWORD>(profile.fetchTimeout)},
        {"SendTimeout", static_cast<win::DWORD>(profile.sendTimeout)},
    };
    for (const auto& [name, value] : dwords) {
        if (const win::LONG r = win::RegSetValueEx(key.get(), name, 0, win::REG_DWORD,
                                                   reinterpret_cast<const win::BYTE*>(&value), sizeof value);
            r != win::ERROR_SUCCESS)
            return std::string("writing ") + name + " failed (registry error " + std::to_string(r) + ")";
    }
    if (!makeDefault) return {};
    Key provider;
    if (const win::LONG r = provider.Create(kProviderKey); r != win::ERROR_SUCCESS)
        return "creating the provider's key failed (registry error " + std::to_string(r) + ")";
    if (const win::LONG r = win::RegSetValueEx(provider.get(), "DefaultProfile", 0, win::REG_SZ,
                                               reinterpret_cast<const win::BYTE*>(profileName.c_str()),
                                               static_cast<win::DWORD>(profileName.size() + 1));
        r != win::ERROR_SUCCESS)
        return "writing DefaultProfile failed (registry error " + std::to_string(r) + ")";
    return {};
}

}  // namespace maildir
