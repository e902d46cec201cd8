// A raw tty with poll-based waits; termios and errno end here.
#include "tty/Tty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>


namespace tty {
namespace {

using Clock = std::chrono::steady_clock;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

speed_t Speed(uint32_t rate) {
    switch (rate) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
    }
}

int Left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A tty whose other end is gone: the hang-up, or the pty's EIO.
bool HungUp(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

}  // namespace

Tty::~Tty() { Close(); }

void Tty::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int Tty::Wait(short events, int timeoutMs) {
    pollfd p[2] = {{fd_, events, 0}, {stop_ != nullptr ? stop_->Fd() : -1, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(p, stop_ != nullptr ? 2 : 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;  // the stop signal's pipe says whether to stop
        if (n < 0) return -1;
        if (stop_ != nullptr && p[1].revents != 0) return -2;
        return n == 0 ? 0 : p[0].revents;
    }
}

Status Tty::Fail(Status status, std::string text) {
    lastError_ = path_ + ": " + std::move(text);
    Close();
    return status;
}

std::unique_ptr<Tty> Tty::Open(const std::string& path, uint32_t rate, std::string& error) {
    if (Speed(rate) == B0) {
        error = std::to_string(rate) + " bit/s is not a rate of the serial link";
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = Errno(path);
        if (errno == EACCES) error += " (is the user in the group that owns the device, such as dialout?)";
        return nullptr;
    }
    std::unique_ptr<Tty> tty(new Tty(fd, path));
    termios mode{};
    if (::tcgetattr(fd, &mode) != 0) {
        error = Errno(path + ": not a tty");
        return nullptr;
    }
    ::cfmakeraw(&mode);
    mode.c_cflag |= CLOCAL | CREAD;
    mode.c_cflag &= ~(CRTSCTS | CSTOPB);
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    ::cfsetispeed(&mode, Speed(rate));
    ::cfsetospeed(&mode, Speed(rate));
    if (::tcsetattr(fd, TCSANOW, &mode) != 0) {
        error = Errno(path + ": cannot be set to raw mode at " + std::to_string(rate) + " bit/s");
        return nullptr;
    }
    ::tcflush(fd, TCIOFLUSH);
    tty->rate_ = rate;
    return tty;
}

Status Tty::Drain() {
    if (fd_ < 0) return Status::Closed;
    while (::tcdrain(fd_) != 0) {
        if (errno == EINTR) continue;
        return Fail(HungUp(errno) ? Status::Closed : Status::Failed, Errno("draining"));
    }
    return Status::Ok;
}

Status Tty::SetRate(uint32_t rate) {
    if (fd_ < 0) return Status::Closed;
    if (Speed(rate) == B0) return Fail(Status::Failed, std::to_string(rate) + " bit/s is not a rate of the serial link");
    if (Status drained = Drain(); drained != Status::Ok) return drained;
    termios mode{};
    if (::tcgetattr(fd_, &mode) != 0) return Fail(HungUp(errno) ? Status::Closed : Status::Failed, Errno("reading the mode"));
    ::cfsetispeed(&mode, Speed(rate));
    ::cfsetospeed(&mode, Speed(rate));
    if (::tcsetattr(fd_, TCSADRAIN, &mode) != 0)
        return Fail(Status::Failed, Errno("switching to " + std::to_string(rate) + " bit/s"));
    rate_ = rate;
    return Status::Ok;
}

Status Tty::Write(std::string_view bytes, int timeoutMs) {
    if (fd_ < 0) return Status::Closed;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = Wait(POLLOUT, Left(deadline));
            if (ready == -2) return Fail(Status::Stopped, "writing: stopped");
            if (ready == 0) return Fail(Status::TimedOut, "writing: no progress in time");
            if (ready < 0) return Fail(Status::Failed, Errno("waiting to write"));
            if ((ready & (POLLHUP | POLLERR)) && !(ready & POLLOUT)) return Fail(Status::Closed, "the other end hung up");
            continue;
        }
        return Fail(HungUp(errno) ? Status::Closed : Status::Failed, Errno("writing"));
    }
    return Status::Ok;
}

Status Tty::Read(std::string& into, int timeoutMs) {
    if (fd_ < 0) return Status::Closed;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int ready = Wait(POLLIN, Left(deadline));
        if (ready == -2) return Fail(Status::Stopped, "stopped");
        if (ready < 0) return Fail(Status::Failed, Errno("waiting to read"));
        if (ready == 0) return Status::TimedOut;
        char buffer[kReadChunk];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            return Status::Ok;
        }
        if (n == 0 || (ready & POLLHUP)) return Fail(Status::Closed, "the other end hung up");
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return Fail(HungUp(errno) ? Status::Closed : Status::Failed, Errno("reading"));
    }
}

}  // namespace tty
