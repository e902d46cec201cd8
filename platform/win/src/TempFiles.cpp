// New files written beside a target, and the removal of those a crashed process left.
#include "win/TempFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace fs = std::filesystem;

namespace win {

namespace {

std::string TempPrefixFor(const fs::path& target) { return std::string(".").append(target.filename().string()).append(".tmp-"); }

}  // namespace

TempFileBeside::~TempFileBeside() {
    Close();
    if (!path_.empty()) ::unlink(path_.c_str());
}

bool TempFileBeside::Create(const fs::path& target, unsigned mode) {
    static std::atomic<uint64_t> counter{0};
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::string prefix = TempPrefixFor(target) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = folder / (prefix + std::to_string(counter.fetch_add(1)));
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd < 0 && errno == EEXIST) continue;  // left behind by an earlier process of the same id
        if (fd < 0) return false;
        path_ = std::move(candidate);
        fd_ = fd;
        return true;
    }
    return false;
}

bool TempFileBeside::Close() {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
}

void RemoveStaleTempsBeside(const fs::path& target) {
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::string prefix = TempPrefixFor(target);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        const size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789-") != std::string::npos) continue;
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

}  // namespace win
