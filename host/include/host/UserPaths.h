// Where a user's desktop data lives: the user folder C:\Pilot\<user>\, the conduit's desktop
// directory inside it, the HotSync log, and the lock that a HotSync holds on the desktop memo file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace host {

inline constexpr char kPilotFolder[] = "C:\\Pilot\\";
inline constexpr char kHotSyncLogName[] = "HotSync.log";

// The folder name for a handheld user name: the characters a Windows file name cannot hold
// (\ / : * ? " < > |, control characters) become '_', and "." or ".." become "_", so no user name
// can lead a path out of C:\Pilot\. "" for an empty name.
std::string UserFolderName(const std::string& userName);

// C:\Pilot\<folder>\ (with the trailing backslash).
std::string UserFolder(const std::string& userName);

// The Windows path of the user's desktop memo file: user folder + directory + "\" + file.
std::string DesktopFilePath(const std::string& userName, const std::string& directory, const std::string& file);

// Makes the folder and those of its parents that are missing, each one 0700 whatever the umask: the
// user's desktop data (the memos, the mail among them, the HotSync log) is private. Folders that
// exist keep their permissions. "" on success, else what failed, naming the folder.
std::string MakePrivateFolders(const std::filesystem::path& folder);

// Appends text to the file, making it 0600 whatever the umask when it is new; a file that exists
// keeps its permissions. "" on success, else what failed, naming the file.
std::string AppendToPrivateFile(const std::filesystem::path& file, std::string_view text);

// The host path of the lock file beside a desktop file ("<file>.lock").
std::filesystem::path DesktopLockPath(const std::string& desktopWindowsPath);

// An exclusive lock (flock) on a lock file, held while the object lives. The lock file is created
// when missing and stays behind (it holds nothing). Try returns "" when the lock is held, else why
// not: another holder, or the file could not be made.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    std::string Try(const std::filesystem::path& lockFile);
    // The same lock taken on a folder itself, so that no lock file is left in it.
    std::string TryFolder(const std::filesystem::path& folder);
    bool Held() const { return fd_ >= 0; }

private:
    // Takes the lock on the open descriptor (closed again on failure).
    std::string Lock(int fd, const std::filesystem::path& what);
    int fd_ = -1;
};

}  // namespace host
