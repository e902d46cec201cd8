// Fuzz target: what the desktop reads from a cradle's line. The first bytes are told apart as the
// serial link or the network's framing; over the serial link the bytes arrive in pieces of sizes the
// input chooses, with the clock moving on between them, while the engine sends a request. Nothing
// may crash; every message taken fits the limit; whatever the engine writes is intact packets; a
// connection packet read back builds into the same bytes, and the desktop answers a wake-up with a
// rate both ends support.
#include <algorithm>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "serial/Cmp.h"
#include "serial/Padp.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint32_t desktopLimit = in.U32();
    const bool sending = in.Bool();
    const std::string line = in.Rest();
    const serial::LineFraming framing = serial::DetectFraming(line);
    FUZZ_CHECK(framing != serial::LineFraming::Neither || line.size() >= serial::kMaxUndecidedBytes);

    serial::PadpEngine engine(serial::PadpTiming{100, 3});
    serial::Millis now = 0;
    if (sending) FUZZ_CHECK(engine.Send(std::string(1500, 'r'), 1, now));
    std::string written;
    size_t at = 0;
    while (at < line.size() && !engine.Failed()) {
        const size_t piece = 1 + static_cast<uint8_t>(line[at]) % 64;
        engine.Receive(std::string_view(line).substr(at, piece), now);
        at += piece;
        now += 30;
        engine.Advance(now);
        written += engine.TakeOutput();
        while (std::optional<serial::PadpMessage> message = engine.TakeMessage()) {
            FUZZ_CHECK(!message->data.empty() && message->data.size() <= serial::kMaxMessage);
            if (std::optional<serial::CmpPacket> packet = serial::DecodeCmp(message->data)) {
                FUZZ_CHECK(serial::EncodeCmp(*packet) == message->data.substr(0, 4) + std::string(2, '\0') + message->data.substr(6));
                if (packet->type == serial::kCmpWakeup) {
                    const serial::CmpPacket answer = serial::AnswerWakeup(*packet, desktopLimit);
                    FUZZ_CHECK(answer.type == serial::kCmpAbort || serial::IsSupportedRate(answer.rate));
                    FUZZ_CHECK(answer.rate <= std::max(desktopLimit, serial::kInitialRate));
                }
            }
        }
    }
    // What the engine wrote (acknowledgements, resends) reads back as intact packets, nothing else.
    serial::SlpReader reader;
    reader.Feed(written);
    while (reader.Next()) {
    }
    FUZZ_CHECK(reader.Refused() == 0 && reader.Pending() == 0 && reader.NoiseSinceLastPacket() == 0);
    return 0;
}
