// File operations on Windows paths: delete, copy (atomic, through a temporary file) and existence.
#include "win/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "AtomicFile.h"
#include "win/Paths.h"
#include "win/TempFiles.h"

namespace fs = std::filesystem;

namespace win {

bool DeleteFile(const char* windowsPath) {
    if (windowsPath == nullptr || *windowsPath == '\0') return false;
    fs::path host = HostPath(windowsPath);
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(host.c_str()) == 0;
}

bool FileExists(const char* windowsPath) {
    if (windowsPath == nullptr || *windowsPath == '\0') return false;
    struct stat st {};
    return ::stat(HostPath(windowsPath).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool SameFile(const char* windowsPathA, const char* windowsPathB) {
    if (windowsPathA == nullptr || windowsPathB == nullptr || *windowsPathA == '\0' || *windowsPathB == '\0') return false;
    const fs::path a = HostPath(windowsPathA);
    const fs::path b = HostPath(windowsPathB);
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

namespace {

bool CopyContents(int in, int out) {
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        const char* p = chunk;
        while (n > 0) {
            ssize_t w = ::write(out, p, static_cast<size_t>(n));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            p += w;
            n -= w;
        }
    }
}

// Gives the new file the replaced one's owner, group and permission bits; the owner first, since a
// change of owner clears the set-id bits.
bool TakeOwnerAndMode(int fd, const struct stat& replaced) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return false;
    if ((now.st_uid != replaced.st_uid || now.st_gid != replaced.st_gid) &&
        ::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        return false;
    }
    return ::fchmod(fd, replaced.st_mode & 07777) == 0;
}

}  // namespace

bool ReplaceFile(const char* replacedWindowsPath, const char* replacementWindowsPath) {
    if (replacedWindowsPath == nullptr || replacementWindowsPath == nullptr || *replacedWindowsPath == '\0' ||
        *replacementWindowsPath == '\0') {
        return false;
    }
    std::error_code ec;
    const fs::path target = fs::canonical(HostPath(replacedWindowsPath), ec);  // through every link
    struct stat replaced {};
    if (ec || ::stat(target.c_str(), &replaced) != 0 || !S_ISREG(replaced.st_mode)) return false;
    const fs::path replacement = HostPath(replacementWindowsPath);
    const int in = ::open(replacement.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }

    // Written beside the target, not moved from beside the link: the target may lie in another
    // folder or on another file system, and a rename over the link would replace the link.
    RemoveStaleTempsBeside(target);
    TempFileBeside temp;
    bool ok = temp.Create(target, 0600) && TakeOwnerAndMode(temp.Fd(), replaced) && CopyContents(in, temp.Fd()) &&
              ::fsync(temp.Fd()) == 0;
    ok = temp.Close() && ok;
    ::close(in);
    if (!ok || ::rename(temp.Path().c_str(), target.c_str()) != 0) return false;
    temp.Keep();
    detail::SyncFolder(target.parent_path());
    ::unlink(replacement.c_str());
    return true;
}

bool CopyFile(const char* fromWindowsPath, const char* toWindowsPath, bool failIfExists) {
    if (fromWindowsPath == nullptr || toWindowsPath == nullptr || *fromWindowsPath == '\0' ||
        *toWindowsPath == '\0') {
        return false;
    }
    fs::path from = HostPath(fromWindowsPath);
    fs::path to = HostPath(toWindowsPath);

    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(in);
        return false;
    }
    struct stat target {};
    if (::stat(to.c_str(), &target) == 0 && (failIfExists || S_ISDIR(target.st_mode))) {
        ::close(in);
        return false;
    }

    RemoveStaleTempsBeside(to);
    TempFileBeside temp;
    bool ok = temp.Create(to, st.st_mode & 07777) && ::fchmod(temp.Fd(), st.st_mode & 07777) == 0 &&
              CopyContents(in, temp.Fd()) && ::fsync(temp.Fd()) == 0;
    ok = temp.Close() && ok;
    ::close(in);
    if (ok) {
        // link() refuses an existing target, so "fail if it exists" holds even against a file
        // that appeared since the check above; the temporary name is removed with the object
        // either way. Otherwise the rename replaces the target in one step.
        ok = failIfExists ? ::link(temp.Path().c_str(), to.c_str()) == 0
                          : ::rename(temp.Path().c_str(), to.c_str()) == 0;
        if (ok && !failIfExists) temp.Keep();
    }
    // The new name is durable only once the folder is flushed.
    const fs::path folder = to.parent_path();
    if (ok) detail::SyncFolder(folder.empty() ? fs::path(".") : folder);
    return ok;
}

}  // namespace win
