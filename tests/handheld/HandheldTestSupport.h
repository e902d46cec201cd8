// Fixtures for the network HotSync tests: a device image made from a few memos, a database file read
// back, and a child process (a peer program) run with its output kept; the temporary folder is the
// device tests' own.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "PdbBuilder.h"
#include "synckit/DeviceImage.h"
#include "synckit/MemoryHandheld.h"
#include "synckit/PdbFile.h"

extern char** environ;

namespace handheld_test {

namespace fs = std::filesystem;

struct Memo {
    std::string text;          // without its NUL
    uint8_t attributes = 0;    // link bits (kRecAttr*)
    uint8_t category = 0;
};

// Makes a device image for user in folder holding the memos, in that order.
inline void MakeDevice(const fs::path& folder, const std::string& user, const std::vector<Memo>& memos) {
    ASSERT_TRUE(synckit::DeviceImage::Init(folder, user).ok());
    synckit::MemoryHandheld memory;
    synckit::DeviceLoadResult loaded = synckit::DeviceImage::Load(folder, memory);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    synckit::HandheldDatabase* db = memory.FindDatabase(synckit::kMemoDbName);
    ASSERT_NE(db, nullptr);
    for (const Memo& memo : memos) memory.AddRecord(*db, memo.text + '\0', memo.attributes, memo.category);
    ASSERT_TRUE(loaded.image.Save(folder, memory).ok());
}

using device_test::TempDir;
inline std::string ReadFile(const fs::path& path) { return device_test::ReadBytes(path); }

inline synckit::PdbDatabase ReadPdb(const fs::path& path) {
    synckit::PdbParseResult parsed = synckit::ParsePdb(ReadFile(path));
    if (!parsed.database) throw std::runtime_error(path.string() + ": " + parsed.error);
    return *parsed.database;
}

// A program run in the background with its stdout and stderr in a file.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const fs::path& output, const fs::path& workingDir) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    void Signal(int signal) {
        if (pid_ > 0) ::kill(pid_, signal);
    }
    // The exit status, or -1 when it did not exit normally.
    int Wait() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace handheld_test
