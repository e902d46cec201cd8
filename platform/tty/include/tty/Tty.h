// A tty for a cradle HotSync: a serial port, a USB handheld's tty (the kernel's handheld serial
// driver) or a pty, in raw mode (8 data bits, no parity, no flow control, modem lines ignored).
// Every wait has a time limit; every device error becomes a Status and a text here, never errno
// above.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "netsync/Socket.h"

namespace tty {

using netsync::Status;

class Tty {
public:
    ~Tty();
    Tty(const Tty&) = delete;
    Tty& operator=(const Tty&) = delete;

    // Opens the device at rate (one of serial::IsSupportedRate) and drops whatever waited in it;
    // null with error set when it cannot (no such device, no permission, not a tty).
    static std::unique_ptr<Tty> Open(const std::string& path, uint32_t rate, std::string& error);

    // Lets what was written go out at the old rate, then switches.
    Status SetRate(uint32_t rate);
    uint32_t Rate() const { return rate_; }
    // Writes all of bytes within timeoutMs.
    Status Write(std::string_view bytes, int timeoutMs);
    // Waits up to timeoutMs (0: only what is there) for bytes and appends what arrived, at most
    // kReadChunk bytes: Ok with at least one byte, TimedOut with none. The other end hanging up is
    // Closed; after Closed or Failed the tty is closed.
    Status Read(std::string& into, int timeoutMs);
    static constexpr size_t kReadChunk = 4096;
    // Waits until everything written has gone out.
    Status Drain();

    // While set, a raised stop ends a read, a write or a wait with Stopped (and closes the tty),
    // so that a signal ends a cradle HotSync under way as a failed one.
    void SetStop(const netsync::StopSignal* stop) { stop_ = stop; }

    const std::string& LastError() const { return lastError_; }
    const std::string& Path() const { return path_; }
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

private:
    Tty(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    Status Fail(Status status, std::string text);
    // poll() on the tty and the stop signal: the tty's events, 0 on time-out, -1 on error, -2 stopped.
    int Wait(short events, int timeoutMs);

    int fd_ = -1;
    std::string path_;
    uint32_t rate_ = 0;
    std::string lastError_;
    const netsync::StopSignal* stop_ = nullptr;
};

}  // namespace tty
