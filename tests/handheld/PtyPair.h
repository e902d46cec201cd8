// Two ptys joined by socat, as a cradle's line: what is written to one end is read at the other.
// Tests that need one skip, saying so, when socat is not installed.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "HandheldTestSupport.h"

namespace handheld_test {

inline std::string FindProgram(const std::string& name) {
    std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string dir; std::getline(path, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return (fs::path(dir) / name).string();
    return {};
}

class PtyPair {
public:
    // The two ends are the links folder/pty-a and folder/pty-b.
    explicit PtyPair(const fs::path& folder) : a_(folder / "pty-a"), b_(folder / "pty-b") {
        const std::string socat = FindProgram("socat");
        if (socat.empty()) return;
        socat_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{socat, "pty,raw,echo=0,link=" + a_.string(), "pty,raw,echo=0,link=" + b_.string()},
            folder / "socat.log", folder);
        for (int i = 0; i < 100 && !(fs::exists(a_) && fs::exists(b_)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool Ready() const { return socat_ && fs::exists(a_) && fs::exists(b_); }
    std::string A() const { return a_.string(); }
    std::string B() const { return b_.string(); }

    // Waits (up to 5 s) until a process other than socat has the tty behind end open, so what is
    // written to the other end from then on reaches it.
    bool WaitUntilOpened(const std::string& end) const {
        std::error_code ec;
        const fs::path target = fs::canonical(end, ec);
        const std::string socat = std::to_string(socat_ ? socat_->Pid() : 0);
        for (int i = 0; i < 250; ++i) {
            for (const fs::directory_entry& process : fs::directory_iterator("/proc", ec)) {
                const std::string pid = process.path().filename().string();
                if (pid == socat || pid.find_first_not_of("0123456789") != std::string::npos) continue;
                for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", ec))
                    if (fs::read_symlink(fd.path(), ec) == target) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    fs::path a_, b_;
    std::unique_ptr<ChildProcess> socat_;
};

}  // namespace handheld_test
