// Packet assembly over the serial link: a message is cut into fragments of at most 1024 bytes,
// each sent in a link packet and acknowledged by the other end before the next goes; a fragment
// without its acknowledgement in time is sent again, a few times, then the link is given up. A
// handheld busy with a long request sends keep-alive ("tickle") packets, which are never
// acknowledged. Pure code: the caller feeds bytes and the time, and writes out what the engine
// produces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/Slp.h"

namespace serial {

// Fragment types and flags.
inline constexpr uint8_t kPadpData = 1, kPadpAck = 2, kPadpTickle = 4, kPadpAbort = 8;
inline constexpr uint8_t kPadpFirst = 0x80, kPadpLast = 0x40, kPadpMemoryError = 0x20, kPadpLongForm = 0x10;
inline constexpr size_t kMaxFragmentData = 1024;
// The longest message taken: a record of 64 KiB with its argument wrappers, as on the network.
inline constexpr size_t kMaxMessage = 0x10000 + 1024;
// Messages received and not yet taken; a peer that sends more is not answering requests.
inline constexpr size_t kMaxQueuedMessages = 8;

// One fragment: type, flags, and a size field that holds the message's whole size in its first
// fragment, the fragment's offset in the others, and the acknowledged fragment's value in an
// acknowledgement. The field takes 2 bytes, or 4 in the long form (flag kPadpLongForm).
struct PadpFragment {
    uint8_t type = kPadpData;
    uint8_t flags = 0;
    uint32_t sizeOrOffset = 0;
    std::string data;
    bool operator==(const PadpFragment&) const = default;
};
std::string EncodeFragment(const PadpFragment& fragment);
// nullopt for a body shorter than its header or data longer than kMaxFragmentData.
std::optional<PadpFragment> DecodeFragment(std::string_view body);
// The data fragments of a message (1 to kMaxMessage bytes); the long form only above 65535 bytes.
std::vector<PadpFragment> SplitMessage(std::string_view message);

using Millis = int64_t;
inline constexpr Millis kNever = std::numeric_limits<Millis>::max();

struct PadpTiming {
    Millis ackWait = 2000;   // for each fragment's acknowledgement
    int retries = 10;        // sends of a fragment after the first before the link is given up
};

struct PadpMessage {
    uint8_t transactionId = 0;
    std::string data;
    bool operator==(const PadpMessage&) const = default;
};

class PadpEngine {
public:
    explicit PadpEngine(PadpTiming timing = {}) : timing_(timing) {}

    // Starts sending a message with its transaction id. false (nothing happens) while another
    // message is under way, after a failure, or for an empty message or one over kMaxMessage.
    bool Send(std::string_view message, uint8_t transactionId, Millis now);
    // Bytes that arrived from the line.
    void Receive(std::string_view bytes, Millis now);
    // The clock moved on: a fragment whose acknowledgement is overdue goes again, or the link fails.
    void Advance(Millis now);
    // A keep-alive packet for the other end.
    void Tickle(uint8_t transactionId);
    // Breaks the link off: an abort packet for the other end; the engine fails.
    void Abort(uint8_t transactionId, const std::string& why);

    // The bytes to write to the line, in order; taking them empties the queue.
    std::string TakeOutput();
    // The next whole message received, in order of arrival.
    std::optional<PadpMessage> TakeMessage();
    bool HasMessage() const { return !received_.empty(); }

    bool Sending() const { return !fragments_.empty(); }
    bool Failed() const { return !failure_.empty(); }
    const std::string& Failure() const { return failure_; }
    // When Advance has work next (kNever: nothing to wait for).
    Millis Deadline() const { return Sending() ? deadline_ : kNever; }
    // When the other end last sent an intact packet of ours (a keep-alive included); -1: never.
    Millis LastHeard() const { return lastHeard_; }
    // Bytes of noise since the last intact packet.
    size_t NoiseSinceLastPacket() const { return reader_.NoiseSinceLastPacket(); }

    struct Counts {
        size_t packetsOut = 0, bytesOut = 0, resent = 0, packetsIn = 0, bytesIn = 0, tickles = 0, passedOver = 0;
    };
    const Counts& Count() const { return counts_; }

private:
    void Emit(uint8_t transactionId, const PadpFragment& fragment);
    void OnPacket(const SlpPacket& packet, Millis now);
    void OnAck(uint8_t transactionId, const PadpFragment& ack, Millis now);
    void OnData(uint8_t transactionId, const PadpFragment& data);
    void SendNextFragment(Millis now);
    void Fail(std::string why);

    PadpTiming timing_;
    SlpReader reader_;
    std::string output_;
    std::deque<PadpMessage> received_;
    std::string failure_;
    Millis lastHeard_ = -1;
    Counts counts_;

    // The message under way: its fragments left (the front one awaits its acknowledgement).
    std::deque<PadpFragment> fragments_;
    uint8_t sendTransaction_ = 0;
    int sends_ = 0;                 // of the front fragment
    Millis deadline_ = kNever;

    // The message being assembled, and the last fragment acknowledged (a repeat of it is the other
    // end missing our acknowledgement: it is acknowledged again and not taken twice).
    std::optional<PadpMessage> assembling_;
    size_t expected_ = 0;
    struct Acknowledged {
        uint8_t transactionId;
        PadpFragment fragment;
        uint8_t flags;   // of the acknowledgement (the memory flag when it was refused)
    };
    std::optional<Acknowledged> lastAcked_;
};

}  // namespace serial
