// Writing one string value into the prefix's registry, as an installer or the browser would have:
// for the tests and benchmarks that set up a program directory or a mail directory.
#pragma once

#include <string>

#include "win/Registry.h"

namespace tervano::test {

// Sets value name of the key (created when missing) under root to value as a REG_SZ, its NUL
// included; false when the registry refuses the key or the value.
inline bool SetRegistryString(win::HKEY root, const std::string& keyName, const char* name, const std::string& value) {
    win::HKEY key = nullptr;
    if (win::RegCreateKeyEx(root, keyName.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        win::ERROR_SUCCESS) {
        return false;
    }
    const bool ok = win::RegSetValueEx(key, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(value.c_str()),
                                       static_cast<win::DWORD>(value.size() + 1)) == win::ERROR_SUCCESS;
    win::RegCloseKey(key);
    return ok;
}

}  // namespace tervano::test
