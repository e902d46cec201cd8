// Packet assembly: fragments out with acknowledgements and resends, fragments in assembled into
// messages, every size read from the line checked first.
#include "serial/Padp.h"

#include <algorithm>
#include <utility>

namespace serial {
namespace {

bool LongForm(uint8_t flags) { return (flags & kPadpLongForm) != 0; }

}  // namespace

std::string EncodeFragment(const PadpFragment& fragment) {
    std::string out;
    out.push_back(static_cast<char>(fragment.type));
    out.push_back(static_cast<char>(fragment.flags));
    if (LongForm(fragment.flags)) {
        out.push_back(static_cast<char>(fragment.sizeOrOffset >> 24));
        out.push_back(static_cast<char>(fragment.sizeOrOffset >> 16));
    }
    out.push_back(static_cast<char>(fragment.sizeOrOffset >> 8));
    out.push_back(static_cast<char>(fragment.sizeOrOffset));
    out += fragment.data;
    return out;
}

std::optional<PadpFragment> DecodeFragment(std::string_view body) {
    if (body.size() < 4) return std::nullopt;
    PadpFragment fragment;
    fragment.type = static_cast<uint8_t>(body[0]);
    fragment.flags = static_cast<uint8_t>(body[1]);
    const size_t header = LongForm(fragment.flags) ? 6 : 4;
    if (body.size() < header) return std::nullopt;
    for (size_t i = 2; i < header; ++i) fragment.sizeOrOffset = (fragment.sizeOrOffset << 8) | static_cast<uint8_t>(body[i]);
    if (body.size() - header > kMaxFragmentData) return std::nullopt;
    fragment.data = std::string(body.substr(header));
    return fragment;
}

std::vector<PadpFragment> SplitMessage(std::string_view message) {
    std::vector<PadpFragment> fragments;
    const uint8_t form = message.size() > 0xFFFF ? kPadpLongForm : 0;
    for (size_t offset = 0; offset < message.size(); offset += kMaxFragmentData) {
        PadpFragment fragment;
        fragment.flags = form;
        if (offset == 0) fragment.flags |= kPadpFirst;
        if (offset + kMaxFragmentData >= message.size()) fragment.flags |= kPadpLast;
        fragment.sizeOrOffset = static_cast<uint32_t>(offset == 0 ? message.size() : offset);
        fragment.data = std::string(message.substr(offset, kMaxFragmentData));
        fragments.push_back(std::move(fragment));
    }
    return fragments;
}

void PadpEngine::Emit(uint8_t transactionId, const PadpFragment& fragment) {
    const std::string packet = EncodeSlp(SlpPacket{kDlpSocket, kDlpSocket, kSlpTypePadp, transactionId, EncodeFragment(fragment)});
    output_ += packet;
    ++counts_.packetsOut;
    counts_.bytesOut += packet.size();
}

void PadpEngine::Fail(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
    fragments_.clear();
}

bool PadpEngine::Send(std::string_view message, uint8_t transactionId, Millis now) {
    if (Failed() || Sending() || message.empty() || message.size() > kMaxMessage) return false;
    for (PadpFragment& fragment : SplitMessage(message)) fragments_.push_back(std::move(fragment));
    sendTransaction_ = transactionId;
    SendNextFragment(now);
    return true;
}

void PadpEngine::SendNextFragment(Millis now) {
    if (fragments_.empty()) {
        deadline_ = kNever;
        return;
    }
    Emit(sendTransaction_, fragments_.front());
    sends_ = 1;
    deadline_ = now + timing_.ackWait;
}

void PadpEngine::Advance(Millis now) {
    if (!Sending() || now < deadline_) return;
    if (sends_ > timing_.retries) {
        Fail("no acknowledgement from the other end after " + std::to_string(sends_) + " sends");
        return;
    }
    Emit(sendTransaction_, fragments_.front());
    ++sends_;
    ++counts_.resent;
    deadline_ = now + timing_.ackWait;
}

void PadpEngine::Tickle(uint8_t transactionId) {
    if (!Failed()) Emit(transactionId, PadpFragment{kPadpTickle, 0, 0, {}});
}

void PadpEngine::Abort(uint8_t transactionId, const std::string& why) {
    if (!Failed()) Emit(transactionId, PadpFragment{kPadpAbort, 0, 0, {}});
    Fail(why);
}

std::string PadpEngine::TakeOutput() { return std::exchange(output_, {}); }

std::optional<PadpMessage> PadpEngine::TakeMessage() {
    if (received_.empty()) return std::nullopt;
    PadpMessage message = std::move(received_.front());
    received_.pop_front();
    return message;
}

void PadpEngine::Receive(std::string_view bytes, Millis now) {
    if (Failed()) return;
    counts_.bytesIn += bytes.size();
    reader_.Feed(bytes);
    while (std::optional<SlpPacket> packet = reader_.Next()) {
        OnPacket(*packet, now);
        if (Failed()) return;
    }
}

void PadpEngine::OnPacket(const SlpPacket& packet, Millis now) {
    std::optional<PadpFragment> fragment;
    if (packet.destination == kDlpSocket && packet.source == kDlpSocket && packet.type == kSlpTypePadp)
        fragment = DecodeFragment(packet.body);
    if (!fragment) {
        ++counts_.passedOver;  // the debugger's, a loop-back test, or no fragment at all
        return;
    }
    ++counts_.packetsIn;
    lastHeard_ = now;
    switch (fragment->type) {
    case kPadpAck: OnAck(packet.transactionId, *fragment, now); break;
    case kPadpData: OnData(packet.transactionId, *fragment); break;
    case kPadpTickle: ++counts_.tickles; break;
    case kPadpAbort: Fail("the other end broke off the connection"); break;
    default: ++counts_.passedOver; break;
    }
}

void PadpEngine::OnAck(uint8_t transactionId, const PadpFragment& ack, Millis now) {
    if (!Sending() || transactionId != sendTransaction_ || ack.sizeOrOffset != fragments_.front().sizeOrOffset) return;
    if (ack.flags & kPadpMemoryError) {
        Fail("the other end has no room for the message");
        return;
    }
    fragments_.pop_front();
    SendNextFragment(now);
}

void PadpEngine::OnData(uint8_t transactionId, const PadpFragment& data) {
    const auto acknowledge = [&](uint8_t flags) {
        Emit(transactionId, PadpFragment{kPadpAck, flags, data.sizeOrOffset, {}});
        lastAcked_ = Acknowledged{transactionId, data, flags};
    };
    if (lastAcked_ && lastAcked_->transactionId == transactionId && lastAcked_->fragment == data) {
        acknowledge(lastAcked_->flags);  // our acknowledgement went missing: the same again
        return;
    }
    // The answer's first fragment shows the request arrived whole, even if our last fragment's
    // acknowledgement was lost on the way.
    if ((data.flags & kPadpFirst) && fragments_.size() == 1 && transactionId == sendTransaction_) {
        fragments_.clear();
        deadline_ = kNever;
    }
    if (data.flags & kPadpFirst) {
        if (data.sizeOrOffset > kMaxMessage || data.sizeOrOffset == 0 || data.data.size() > data.sizeOrOffset) {
            assembling_.reset();
            acknowledge(static_cast<uint8_t>(data.flags | kPadpMemoryError));
            return;
        }
        assembling_ = PadpMessage{transactionId, {}};
        expected_ = data.sizeOrOffset;
        assembling_->data.reserve(expected_);
    } else if (!assembling_ || assembling_->transactionId != transactionId ||
               data.sizeOrOffset != assembling_->data.size() || data.data.size() > expected_ - assembling_->data.size()) {
        return;  // out of place: not acknowledged, so the other end sends again or gives up
    }
    const bool complete = assembling_->data.size() + data.data.size() == expected_;
    if (((data.flags & kPadpLast) != 0) != complete) {
        assembling_.reset();  // a last fragment that leaves the message short, or more than announced
        return;
    }
    if (complete && received_.size() >= kMaxQueuedMessages) {
        Fail("the other end sent more messages than it was asked for");
        return;
    }
    assembling_->data += data.data;
    acknowledge(data.flags);
    if (complete) {
        received_.push_back(std::move(*assembling_));
        assembling_.reset();
    }
}

}  // namespace serial
