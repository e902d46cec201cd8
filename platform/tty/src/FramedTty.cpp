// Network packets over a tty.
#include "tty/FramedTty.h"

#include <chrono>

namespace tty {

FramedTty::FramedTty(Tty& tty, std::string_view alreadyRead) : tty_(tty) { reader_.Feed(alreadyRead); }

Status FramedTty::Fail(Status status, std::string text) {
    lastError_ = std::move(text);
    open_ = false;
    return status;
}

Status FramedTty::Send(uint8_t transactionId, std::string_view payload, int timeoutMs) {
    if (!Open()) return Status::Closed;
    const Status status = tty_.Write(dlp::EncodeFrame(transactionId, payload), timeoutMs);
    return status == Status::Ok ? status : Fail(status, tty_.LastError());
}

Status FramedTty::Receive(dlp::Frame& frame, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (std::optional<dlp::Frame> next = reader_.Next()) {
            frame = std::move(*next);
            return Status::Ok;
        }
        if (reader_.Error() != dlp::FrameError::None) return Fail(Status::Garbage, dlp::FrameErrorText(reader_.Error()));
        if (!Open()) return Status::Closed;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Fail(Status::TimedOut, "no packet in time");
        std::string bytes;
        const Status read = tty_.Read(bytes, static_cast<int>(left));
        if (read == Status::TimedOut) return Fail(Status::TimedOut, "no packet in time");
        if (read != Status::Ok) return Fail(read, tty_.LastError());
        reader_.Feed(bytes);
    }
}

}  // namespace tty
