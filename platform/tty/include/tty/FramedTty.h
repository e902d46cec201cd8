// The network's packet framing over a tty, as USB handhelds speak it through the kernel's handheld
// serial driver: the same packets as over TCP, carried by the tty instead.
#pragma once

#include <string>
#include <string_view>

#include "dlp/Frame.h"
#include "netsync/Socket.h"
#include "tty/Tty.h"

namespace tty {

class FramedTty : public netsync::PacketStream {
public:
    // alreadyRead: bytes read from the tty before (to tell the framing). The tty stays its owner's:
    // closing the stream leaves it open.
    explicit FramedTty(Tty& tty, std::string_view alreadyRead = {});

    Status Send(uint8_t transactionId, std::string_view payload, int timeoutMs) override;
    Status Receive(dlp::Frame& frame, int timeoutMs) override;
    const std::string& LastError() const override { return lastError_; }
    void Close() override { open_ = false; }
    bool Open() const override { return open_ && tty_.IsOpen(); }

private:
    Status Fail(Status status, std::string text);

    Tty& tty_;
    dlp::FrameReader reader_;
    bool open_ = true;
    std::string lastError_;
};

}  // namespace tty
