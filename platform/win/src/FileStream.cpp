// Open files on Windows paths over POSIX descriptors, and the scoped faults tests put on them.
#include "win/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "Immortal.h"
#include "win/Paths.h"

namespace win {

namespace {

struct FaultTable {
    std::mutex mutex;
    uint64_t nextId = 1;
    std::vector<std::pair<uint64_t, FileFault>> faults;
};

FaultTable& Faults() { return detail::Immortal<FaultTable>(); }

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    if (suffix.size() > text.size()) return false;
    return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

// Whether a fault refuses this call; a counted fault uses up one of its times. *writeLimit gets the
// bytes a refused write still writes.
bool Refused(const std::string& path, FileOp op, uint64_t* writeLimit = nullptr) {
    FaultTable& t = Faults();
    std::lock_guard lock(t.mutex);
    for (auto& [id, fault] : t.faults) {
        if (fault.op != op || fault.times == 0 || !EndsWithNoCase(path, fault.nameSuffix)) continue;
        if (fault.times > 0) --fault.times;
        if (writeLimit != nullptr) *writeLimit = fault.writeLimit;
        return true;
    }
    return false;
}

bool WriteAll(int fd, const char* p, size_t size) {
    while (size > 0) {
        const ssize_t w = ::write(fd, p, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

FileStream::~FileStream() { Close(); }

bool FileStream::Open(const char* windowsPath, FileMode mode) {
    Close();
    if (windowsPath == nullptr || *windowsPath == '\0') return false;
    const std::string path = windowsPath;
    if (Refused(path, FileOp::Open)) return false;
    const int flags = mode == FileMode::ReadBinary ? O_RDONLY : (O_RDWR | O_CREAT);
    const int fd = ::open(HostPath(path).c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    windowsPath_ = path;
    return true;
}

void FileStream::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    windowsPath_.clear();
}

bool FileStream::Seek(uint64_t offset) {
    if (fd_ < 0 || offset > static_cast<uint64_t>(INT64_MAX) || Refused(windowsPath_, FileOp::Seek)) return false;
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool FileStream::SeekEnd(uint64_t* position) {
    if (fd_ < 0 || Refused(windowsPath_, FileOp::Seek)) return false;
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return false;
    if (position != nullptr) *position = static_cast<uint64_t>(end);
    return true;
}

size_t FileStream::Read(void* data, size_t size) {
    if (fd_ < 0 || data == nullptr || Refused(windowsPath_, FileOp::Read)) return 0;
    char* p = static_cast<char*>(data);
    size_t total = 0;
    while (total < size) {
        const ssize_t n = ::read(fd_, p + total, size - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    return total;
}

bool FileStream::Write(const void* data, size_t size) {
    if (fd_ < 0 || (data == nullptr && size > 0)) return false;
    const char* p = static_cast<const char*>(data);
    uint64_t limit = 0;
    if (Refused(windowsPath_, FileOp::Write, &limit)) {
        WriteAll(fd_, p, static_cast<size_t>(std::min<uint64_t>(limit, size)));
        return false;
    }
    return WriteAll(fd_, p, size);
}

bool FileStream::Size(uint64_t& size) const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool FileStream::Truncate(uint64_t size) {
    if (fd_ < 0 || size > static_cast<uint64_t>(INT64_MAX) || Refused(windowsPath_, FileOp::Truncate)) return false;
    int rc;
    do {
        rc = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool FileStream::Flush() { return fd_ >= 0 && ::fsync(fd_) == 0; }

ScopedFileFault::ScopedFileFault(FileFault fault) {
    FaultTable& t = Faults();
    std::lock_guard lock(t.mutex);
    id_ = t.nextId++;
    t.faults.emplace_back(id_, std::move(fault));
}

ScopedFileFault::~ScopedFileFault() {
    FaultTable& t = Faults();
    std::lock_guard lock(t.mutex);
    std::erase_if(t.faults, [this](const auto& entry) { return entry.first == id_; });
}

}  // namespace win
