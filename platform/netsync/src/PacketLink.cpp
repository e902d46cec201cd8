// Requests and answers over one connection, matched by transaction id.
#include "netsync/PacketLink.h"

#include <algorithm>

namespace netsync {

PacketLink::PacketLink(std::unique_ptr<PacketStream> connection, int timeoutMs)
    : connection_(std::move(connection)), timeoutMs_(timeoutMs) {}

int PacketLink::TimeoutMs() const {
    if (!deadline_) return timeoutMs_;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, timeoutMs_));
}

void PacketLink::Close() {
    if (connection_) connection_->Close();
}

std::optional<dlp::Frame> PacketLink::Await(const char* what) {
    dlp::Frame frame;
    const Status status = connection_->Receive(frame, TimeoutMs());
    if (status != Status::Ok) {
        lastError_ = std::string(what) + ": " + StatusText(status);
        return std::nullopt;
    }
    return frame;
}

std::string PacketLink::Open() {
    auto step = [&](uint8_t expected, const char* what) -> std::optional<dlp::Frame> {
        std::optional<dlp::Frame> frame = Await(what);
        if (frame && !dlp::IsOpeningPacket(frame->payload, expected)) {
            lastError_ = std::string(what) + ": the handheld sent something else";
            connection_->Close();
            return std::nullopt;
        }
        return frame;
    };
    std::optional<dlp::Frame> hello = step(dlp::kHandheldHello, "waiting for the handheld's hello");
    if (!hello) return lastError_;
    if (connection_->Send(hello->transactionId, dlp::OpeningPacket(dlp::kDesktopHello), TimeoutMs()) != Status::Ok)
        return lastError_ = "answering the hello: " + connection_->LastError();
    std::optional<dlp::Frame> reply = step(dlp::kHandheldHelloReply, "waiting for the handheld's reply");
    if (!reply) return lastError_;
    if (connection_->Send(reply->transactionId, dlp::OpeningPacket(dlp::kDesktopReady), TimeoutMs()) != Status::Ok)
        return lastError_ = "sending ready: " + connection_->LastError();
    if (!step(dlp::kHandheldReady, "waiting for the handheld to be ready")) return lastError_;
    nextTransaction_ = static_cast<uint8_t>(reply->transactionId + 1);
    return {};
}

std::optional<std::string> PacketLink::Exchange(std::string_view request) {
    if (!connection_->Open()) return std::nullopt;
    // Transaction ids run 1-254 and wrap; 0 and 255 are left out.
    if (nextTransaction_ == 0 || nextTransaction_ == 0xFF) nextTransaction_ = 1;
    const uint8_t transaction = nextTransaction_++;
    if (connection_->Send(transaction, request, TimeoutMs()) != Status::Ok) {
        lastError_ = "sending a request: " + connection_->LastError();
        return std::nullopt;
    }
    std::optional<dlp::Frame> answer = Await("waiting for an answer");
    if (!answer) return std::nullopt;
    if (answer->transactionId != transaction) {
        lastError_ = "an answer to another request";
        connection_->Close();
        return std::nullopt;
    }
    return std::move(answer->payload);
}

}  // namespace netsync
