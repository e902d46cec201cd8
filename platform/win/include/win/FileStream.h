// Open files on Windows paths in the manner of the C runtime's binary streams: open for reading, or
// for reading and writing with creation; seek, read, write, size, shorten. Used for mail folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace win {

enum class FileMode {
    ReadBinary,       // an existing file, for reading
    ReadWriteCreate,  // for reading and writing; a missing file is created (readable and writable)
};

// One open file; closed by Close or the destructor. Every call on a file that is not open fails.
class FileStream {
public:
    FileStream() = default;
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Opens the file (the path mapped through the prefix, names matched without regard to case). false
    // for a null or empty path, a folder, a missing file in ReadBinary mode or a missing folder, a
    // refusal by the system or a ScopedFileFault. An open file is closed first.
    bool Open(const char* windowsPath, FileMode mode);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    // Moves the position to offset bytes from the start (past the end is allowed, as fseek allows it).
    bool Seek(uint64_t offset);
    // Moves the position to the end; the new position (the file's size) in *position when not null.
    bool SeekEnd(uint64_t* position = nullptr);
    // Reads up to size bytes at the position and moves past them: the count read, 0 at the end of the
    // file or on a failure.
    size_t Read(void* data, size_t size);
    // Writes size bytes at the position: true when all were written. On false some may have been.
    bool Write(const void* data, size_t size);
    // The file's size in bytes.
    bool Size(uint64_t& size) const;
    // Cuts the file to size bytes (the position is left where it was).
    bool Truncate(uint64_t size);
    // Flushes what was written to the disk.
    bool Flush();

private:
    int fd_ = -1;
    std::string windowsPath_;
};

// Test seam: while the guard lives, calls on files whose Windows path ends with nameSuffix (any case)
// fail as a full or broken disk would make them. Faults nest.
enum class FileOp { Open, Seek, Read, Write, Truncate };
struct FileFault {
    std::string nameSuffix;  // empty: every file
    FileOp op = FileOp::Open;
    int times = -1;             // how many calls are refused; -1 every call
    uint64_t writeLimit = 0;    // Write: the bytes a refused write still writes before it fails
};

class [[nodiscard]] ScopedFileFault {
public:
    explicit ScopedFileFault(FileFault fault);
    ~ScopedFileFault();
    ScopedFileFault(const ScopedFileFault&) = delete;
    ScopedFileFault& operator=(const ScopedFileFault&) = delete;

private:
    uint64_t id_;
};

}  // namespace win
