// fork/exec with pipes and poll: the child's stdin is written as it drains, its stdout read as it
// comes, and the clock checked between the two, so neither a full pipe nor a stuck child blocks us.
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace maildir {
namespace {

constexpr size_t kMaxOutput = 64 * 1024;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The child's stdin is one end of a socket pair, so that writing to a child that has stopped
// reading gives EPIPE without raising SIGPIPE in the host (send with MSG_NOSIGNAL).
bool MakeInputChannel(Fd& childEnd, Fd& ourEnd) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    childEnd.Reset(fds[0]);
    ourEnd.Reset(fds[1]);
    ::shutdown(fds[0], SHUT_WR);
    return true;
}

bool MakePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    return true;
}

int StatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::string CommandResult::Describe() const {
    switch (outcome) {
        case Outcome::NotStarted: return "could not be started";
        case Outcome::TimedOut: return "did not finish in time and was stopped";
        case Outcome::Exited: break;
    }
    return exitStatus > 128 ? "ended by signal " + std::to_string(exitStatus - 128)
                            : "exit status " + std::to_string(exitStatus);
}

CommandResult RunCommand(const std::string& command, const std::string& input, int timeoutSeconds, bool captureOutput,
                         const std::vector<std::string>& arguments) {
    CommandResult result;
    Fd inRead, inWrite, outRead, outWrite;
    if (!MakeInputChannel(inRead, inWrite) || (captureOutput && !MakePipe(outRead, outWrite))) return result;
    // Made before the fork: the child only execs.
    const std::string script = arguments.empty() ? command : command + " \"$@\"";
    std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                               const_cast<char*>("sh")};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return result;
    if (child == 0) {
        ::setpgid(0, 0);
        ::dup2(inRead.get(), STDIN_FILENO);
        if (captureOutput) ::dup2(outWrite.get(), STDOUT_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        ::execv("/bin/sh", argv.data());
        ::_exit(127);
    }
    ::setpgid(child, child);  // also here, so the group exists whichever side runs first
    inRead.Close();
    outWrite.Close();
    result.outcome = CommandResult::Outcome::Exited;
    size_t written = 0;
    if (input.empty()) inWrite.Close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    bool exited = false;
    char buffer[8192];
    while (true) {
        pollfd fds[2];
        nfds_t count = 0;
        if (inWrite.get() >= 0) fds[count++] = {inWrite.get(), POLLOUT, 0};
        if (outRead.get() >= 0) fds[count++] = {outRead.get(), POLLIN, 0};
        if (count == 0) {
            // Only the exit is left to wait for.
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            if (done == child) {
                exited = true;
                break;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        ::poll(fds, count, count == 0 ? static_cast<int>(std::min<long long>(left.count(), 20)) : static_cast<int>(left.count()));
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == inWrite.get()) {
                const ssize_t n =
                    ::send(inWrite.get(), input.data() + written, input.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) written += static_cast<size_t>(n);
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) inWrite.Close();
            } else {
                const ssize_t n = ::read(outRead.get(), buffer, sizeof buffer);
                if (n > 0 && result.output.size() < kMaxOutput)
                    result.output.append(buffer, std::min<size_t>(static_cast<size_t>(n), kMaxOutput - result.output.size()));
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) outRead.Close();
            }
        }
    }
    if (!exited) {
        ::kill(-child, SIGTERM);
        for (int i = 0; i < 50 && ::waitpid(child, &status, WNOHANG) == 0; ++i) ::usleep(20000);
        ::kill(-child, SIGKILL);
        ::waitpid(child, &status, 0);
        result.outcome = CommandResult::Outcome::TimedOut;
        return result;
    }
    result.exitStatus = StatusOf(status);
    return result;
}

}  // namespace maildir
