// User folders, desktop file paths and the desktop file's lock.
#include "host/UserPaths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "win/Paths.h"

namespace host {

std::string UserFolderName(const std::string& userName) {
    std::string folder;
    for (const char c : userName) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool unfit = u < 0x20 || u == 0x7F || std::strchr("\\/:*?\"<>|", c) != nullptr;
        folder.push_back(unfit ? '_' : c);
    }
    if (folder == "." || folder == "..") folder = "_";
    return folder;
}

std::string UserFolder(const std::string& userName) {
    return std::string(kPilotFolder) + UserFolderName(userName) + "\\";
}

std::string DesktopFilePath(const std::string& userName, const std::string& directory, const std::string& file) {
    return UserFolder(userName) + directory + "\\" + file;
}

std::string MakePrivateFolders(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.empty() || std::filesystem::is_directory(folder, ec)) return {};
    if (const std::filesystem::path parent = folder.parent_path(); parent != folder) {
        if (std::string error = MakePrivateFolders(parent); !error.empty()) return error;
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (errno == EEXIST && std::filesystem::is_directory(folder, ec)) return {};  // made meanwhile
        return folder.string() + ": cannot be made: " + std::strerror(errno);
    }
    if (::chmod(folder.c_str(), 0700) != 0) return folder.string() + ": cannot be made private: " + std::strerror(errno);
    return {};
}

std::string AppendToPrivateFile(const std::filesystem::path& file, std::string_view text) {
    bool made = true;
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        made = false;
        fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0) return file.string() + ": cannot be written: " + std::strerror(errno);
    int error = made && ::fchmod(fd, 0600) != 0 ? errno : 0;  // the umask may have cut the mode further
    while (error == 0 && !text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
        } else {
            text.remove_prefix(static_cast<size_t>(n));
        }
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    return error == 0 ? std::string() : file.string() + ": cannot be written: " + std::strerror(error);
}

std::filesystem::path DesktopLockPath(const std::string& desktopWindowsPath) {
    std::filesystem::path path = win::HostPath(desktopWindowsPath);
    path += ".lock";
    return path;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::string FileLock::Try(const std::filesystem::path& lockFile) {
    if (fd_ >= 0) return {};
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return lockFile.string() + ": cannot open the lock file: " + std::strerror(errno);
    return Lock(fd, lockFile);
}

std::string FileLock::TryFolder(const std::filesystem::path& folder) {
    if (fd_ >= 0) return {};
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return folder.string() + ": cannot open the folder: " + std::strerror(errno);
    return Lock(fd, folder);
}

std::string FileLock::Lock(int fd, const std::filesystem::path& what) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return what.string() + ": in use by another tervano command (a HotSync?)";
        return what.string() + ": cannot lock: " + std::strerror(error);
    }
    fd_ = fd;
    return {};
}

}  // namespace host
