// The new file a save writes beside its target before renaming it into place, and the clean-up of
// those a crashed save left behind.
#pragma once

#include <filesystem>

namespace win {

// A new file beside a target, named ".<target name>.tmp-<process id>-<counter>", so that two saves
// into one folder never meet and a later save can tell a crashed process's leftovers from a save in
// progress. The object owns the file: it is closed and removed when the object dies, unless Keep()
// was called once the file had been renamed into place.
class TempFileBeside {
public:
    TempFileBeside() = default;
    ~TempFileBeside();
    TempFileBeside(const TempFileBeside&) = delete;
    TempFileBeside& operator=(const TempFileBeside&) = delete;

    // Creates the file, empty and open for writing, with the given permission bits (the umask
    // applies). false (nothing created) when the folder is missing or not writable.
    bool Create(const std::filesystem::path& target, unsigned mode);
    // The open descriptor, or -1 before Create and after Close.
    int Fd() const { return fd_; }
    // Closes the descriptor; false when closing reports a late write error. The file stays.
    bool Close();
    const std::filesystem::path& Path() const { return path_; }
    // The file has been renamed into place (or linked there): it is no longer ours to remove.
    void Keep() { path_.clear(); }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// Removes the files TempFileBeside made for the target in processes that no longer run: what a
// crash left behind. A live process's file (a save in progress) and every other file stay.
void RemoveStaleTempsBeside(const std::filesystem::path& target);

}  // namespace win
