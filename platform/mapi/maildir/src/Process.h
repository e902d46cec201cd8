// Running a command of the profile (a fetch program, a sendmail command, a password command)
// through /bin/sh with a time limit, feeding it bytes and taking its output; it never hangs a HotSync.
#pragma once

#include <string>
#include <vector>

namespace maildir {

struct CommandResult {
    enum class Outcome { Exited, TimedOut, NotStarted } outcome = Outcome::NotStarted;
    int exitStatus = -1;  // when Exited (128 + signal when a signal ended it)
    std::string output;   // what it wrote to stdout, when asked for (at most 64 KiB kept)

    bool Succeeded() const { return outcome == Outcome::Exited && exitStatus == 0; }
    std::string Describe() const;  // "exit status 3", "killed after 30 s", ...
};

// Runs `/bin/sh -c command` in a process group of its own with input on its stdin (then closed),
// stderr passed through, stdout taken when captureOutput is set (else passed through). Arguments,
// when given, follow the command's own words as they are (never read by the shell: "$@"). At the
// time limit the whole group is killed (SIGTERM, then SIGKILL a second later).
CommandResult RunCommand(const std::string& command, const std::string& input, int timeoutSeconds, bool captureOutput,
                         const std::vector<std::string>& arguments = {});

}  // namespace maildir
