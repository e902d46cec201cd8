// The packet assembly engine driven over a tty, and the two sides of the connection management
// exchange above it.
#include "tty/SerialLink.h"

#include <algorithm>
#include <chrono>

namespace tty {
namespace {

using serial::Millis;

constexpr int kWriteTimeoutMs = 10000;

Millis Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string RateText(uint32_t rate) { return std::to_string(rate) + " bit/s"; }

}  // namespace

SerialChannel::SerialChannel(Tty& tty, serial::PadpTiming timing, std::string_view alreadyRead)
    : tty_(tty), engine_(timing) {
    if (!alreadyRead.empty()) engine_.Receive(alreadyRead, Now());
}

Status SerialChannel::Fail(Status status, std::string text) {
    if (lastError_.empty()) lastError_ = std::move(text);
    return status;
}

Status SerialChannel::Pump(Want want, int stallMs) {
    const Millis start = Now();
    for (;;) {
        if (std::string out = engine_.TakeOutput(); !out.empty() && tty_.Write(out, kWriteTimeoutMs) != Status::Ok)
            return Fail(tty_.IsOpen() ? Status::Failed : Status::Closed, tty_.LastError());
        if (engine_.Failed()) return Fail(Status::Failed, engine_.Failure());
        if (want == Want::Acknowledged ? !engine_.Sending() : engine_.HasMessage()) return Status::Ok;
        if (engine_.NoiseSinceLastPacket() > kMaxNoiseBytes)
            return Fail(Status::Garbage, "more than " + std::to_string(kMaxNoiseBytes) + " bytes that are no packet");

        const Millis now = Now();
        Millis until = engine_.Deadline();
        if (want == Want::Message) {
            const Millis stall = std::max(start, engine_.LastHeard()) + stallMs;
            if (now >= stall) return Fail(Status::TimedOut, "nothing from the other end in time");
            until = std::min(until, stall);
        }
        std::string bytes;
        const Status read = tty_.Read(bytes, static_cast<int>(std::clamp<Millis>(until - now, 0, 60000)));
        if (read == Status::Ok) engine_.Receive(bytes, Now());
        else if (read != Status::TimedOut) return Fail(read, tty_.LastError());
        engine_.Advance(Now());
    }
}

Status SerialChannel::Send(std::string_view message, uint8_t transactionId) {
    if (!engine_.Send(message, transactionId, Now()))
        return Fail(Status::Failed, engine_.Failed() ? engine_.Failure() : "a message the link cannot carry");
    return Pump(Want::Acknowledged, 0);
}

Status SerialChannel::Receive(serial::PadpMessage& message, int stallMs) {
    const Status status = Pump(Want::Message, stallMs);
    if (status == Status::Ok) message = *engine_.TakeMessage();
    return status;
}

Status SerialChannel::Tickle(uint8_t transactionId) {
    engine_.Tickle(transactionId);
    return Pump(Want::Acknowledged, 0);
}

void SerialChannel::Abort(uint8_t transactionId, const std::string& why) {
    engine_.Abort(transactionId, why);
    tty_.Write(engine_.TakeOutput(), kWriteTimeoutMs);
    Fail(Status::Failed, why);
}

SerialLink::SerialLink(Tty& tty, int timeoutMs, std::string_view alreadyRead, serial::PadpTiming timing)
    : tty_(tty), channel_(tty, timing, alreadyRead), timeoutMs_(timeoutMs) {}

std::string SerialLink::Open(uint32_t rateLimit) {
    broken_ = true;
    serial::PadpMessage message;
    if (channel_.Receive(message, timeoutMs_) != Status::Ok)
        return lastError_ = "waiting for the handheld's wake-up: " + channel_.LastError();
    const std::optional<serial::CmpPacket> wakeup = serial::DecodeCmp(message.data);
    if (!wakeup || wakeup->type != serial::kCmpWakeup) {
        channel_.Abort(message.transactionId, "no wake-up");
        return lastError_ = "the handheld sent something else than a wake-up";
    }
    const serial::CmpPacket answer = serial::AnswerWakeup(*wakeup, rateLimit);
    if (channel_.Send(serial::EncodeCmp(answer), message.transactionId) != Status::Ok)
        return lastError_ = "answering the wake-up: " + channel_.LastError();
    if (answer.type == serial::kCmpAbort)
        return lastError_ = "the handheld speaks connection version " + std::to_string(wakeup->major) + "." +
                            std::to_string(wakeup->minor) + ", which this desktop does not";
    if (answer.rate != tty_.Rate() && tty_.SetRate(answer.rate) != Status::Ok)
        return lastError_ = "switching to " + RateText(answer.rate) + ": " + tty_.LastError();
    broken_ = false;
    return {};
}

std::optional<std::string> SerialLink::Exchange(std::string_view request) {
    if (broken_) return std::nullopt;
    // Transaction ids run 1-254 and wrap; 0 and 255 (the wake-up's) are left out.
    if (nextTransaction_ == 0 || nextTransaction_ == serial::kWakeupTransactionId) nextTransaction_ = 1;
    const uint8_t transaction = nextTransaction_++;
    broken_ = true;
    if (channel_.Send(request, transaction) != Status::Ok) {
        lastError_ = "sending a request: " + channel_.LastError();
        return std::nullopt;
    }
    serial::PadpMessage answer;
    if (const Status status = channel_.Receive(answer, timeoutMs_); status != Status::Ok) {
        lastError_ = "waiting for an answer: " + channel_.LastError();
        // A handheld that stalled or sent garbage may still listen: it hears the link is over.
        if (status == Status::TimedOut || status == Status::Garbage) channel_.Abort(transaction, lastError_);
        return std::nullopt;
    }
    if (answer.transactionId != transaction) {
        channel_.Abort(transaction, "an answer to another request");
        lastError_ = "an answer to another request";
        return std::nullopt;
    }
    broken_ = false;
    return std::move(answer.data);
}

void SerialLink::KeepAlive() {
    const Millis now = Now();
    if (broken_ || now - lastKeepAlive_ < kKeepAliveMs) return;
    lastKeepAlive_ = now;
    if (channel_.Tickle(static_cast<uint8_t>(nextTransaction_ - 1)) != Status::Ok) {
        broken_ = true;
        lastError_ = "sending a keep-alive: " + channel_.LastError();
    }
}

std::string OpenFromHandheld(SerialChannel& channel, Tty& tty, uint32_t rateLimit, int timeoutMs) {
    serial::CmpPacket wakeup;
    wakeup.rate = rateLimit;
    if (channel.Send(serial::EncodeCmp(wakeup), serial::kWakeupTransactionId) != Status::Ok)
        return "the desktop did not answer the wake-up: " + channel.LastError();
    serial::PadpMessage message;
    if (channel.Receive(message, timeoutMs) != Status::Ok)
        return "waiting for the desktop's initiation: " + channel.LastError();
    const std::optional<serial::CmpPacket> init = serial::DecodeCmp(message.data);
    if (init && init->type == serial::kCmpAbort)
        return std::string("the desktop broke off the connection") +
               ((init->flags & serial::kCmpAbortVersion) ? " (it speaks another version)" : "");
    if (!init || init->type != serial::kCmpInit) {
        channel.Abort(message.transactionId, "no initiation");
        return "the desktop sent something else than an initiation";
    }
    const std::optional<uint32_t> rate = serial::RateAfterInit(*init, rateLimit);
    if (!rate) {
        channel.Abort(message.transactionId, "a rate this handheld does not support");
        return "the desktop asked for " + RateText(init->rate) + ", which this handheld (up to " + RateText(rateLimit) +
               ") does not support";
    }
    if (*rate != tty.Rate() && tty.SetRate(*rate) != Status::Ok)
        return "switching to " + RateText(*rate) + ": " + tty.LastError();
    return {};
}

}  // namespace tty
