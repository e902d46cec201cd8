// The serial protocol layers over a tty: a channel that sends and receives whole messages with the
// packet assembly engine, the desktop's side of a HotSync (the connection management exchange,
// then one request out and its answer back), and the handheld's opening of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dlp/Link.h"
#include "serial/Cmp.h"
#include "serial/Padp.h"
#include "tty/Tty.h"

namespace tty {

// More noise than this since the last intact packet ends a link: a line that carries only
// garbage is not waited on until the time limit.
inline constexpr size_t kMaxNoiseBytes = 16384;

class SerialChannel {
public:
    // alreadyRead: bytes read from the tty before the channel took it over (to tell the framing).
    explicit SerialChannel(Tty& tty, serial::PadpTiming timing = {}, std::string_view alreadyRead = {});

    // Sends a message and waits for its acknowledgement; the engine's resends and time-outs bound
    // the wait.
    Status Send(std::string_view message, uint8_t transactionId);
    // Waits for the next whole message. stallMs bounds the silence: an intact packet from the other
    // end (a keep-alive too) starts it again.
    Status Receive(serial::PadpMessage& message, int stallMs);
    // A keep-alive packet, written at once.
    Status Tickle(uint8_t transactionId);
    // Tells the other end the link is broken off, and fails the channel.
    void Abort(uint8_t transactionId, const std::string& why);

    const std::string& LastError() const { return lastError_; }
    const serial::PadpEngine& Engine() const { return engine_; }

private:
    enum class Want { Acknowledged, Message };
    Status Pump(Want want, int stallMs);
    Status Fail(Status status, std::string text);

    Tty& tty_;
    serial::PadpEngine engine_;
    std::string lastError_;
};

// The desktop's side of a serial HotSync.
class SerialLink : public dlp::Link {
public:
    // timeoutMs bounds every wait for the handheld; alreadyRead as for SerialChannel.
    SerialLink(Tty& tty, int timeoutMs, std::string_view alreadyRead = {}, serial::PadpTiming timing = {});

    // The handheld's wake-up (waited for within the time limit), this desktop's initiation at the
    // fastest rate both support up to rateLimit, and the switch to it. "" when done; otherwise
    // what went wrong (the link is then gone).
    std::string Open(uint32_t rateLimit);
    // A message that answers another request than the one sent ends the link.
    std::optional<std::string> Exchange(std::string_view request) override;
    // A keep-alive packet, at most one every kKeepAliveMs, so a handheld waiting for the next
    // request while the conduit works does not give up.
    void KeepAlive() override;
    static constexpr int kKeepAliveMs = 1000;

    const std::string& LastError() const { return lastError_; }
    const SerialChannel& Channel() const { return channel_; }
    // The rate agreed in the opening exchange.
    uint32_t Rate() const { return tty_.Rate(); }

private:
    Tty& tty_;
    SerialChannel channel_;
    int timeoutMs_;
    uint8_t nextTransaction_ = 1;
    serial::Millis lastKeepAlive_ = 0;
    bool broken_ = false;
    std::string lastError_;
};

// The handheld's side of the connection management exchange: the wake-up offering rateLimit,
// resent until the desktop acknowledges it; the desktop's initiation; the switch to its rate.
// "" when done; otherwise what went wrong.
std::string OpenFromHandheld(SerialChannel& channel, Tty& tty, uint32_t rateLimit, int timeoutMs);

}  // namespace tty
