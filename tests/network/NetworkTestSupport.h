// Shared by the network tests: the built `tervano` command run to its end.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "HandheldTestSupport.h"

namespace network_test {

// Runs the built command with the current prefix; its exit status, and its output in out.
inline int Tervano(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::string line = TERVANO_EXE;
    for (const std::string& arg : args) {
        line += " '";
        for (char c : arg) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += "'";
    }
    const std::filesystem::path output =
        std::filesystem::temp_directory_path() / ("tervano-net-out-" + std::to_string(::getpid()));
    line += " >'" + output.string() + "' 2>&1";
    const int raw = std::system(line.c_str());
    if (out != nullptr) *out = handheld_test::ReadFile(output);
    std::filesystem::remove(output);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace network_test
