// Fuzz target: what a handheld reads from a cradle's line, and a message of its own carried across.
// The line's bytes go to an engine in pieces (the clock moving on) while it sends an answer; each
// message taken is read as the desktop's initiation, whose rate a handheld follows only when it
// supports it. Then the input itself is sent as a message from one engine to another and must
// arrive whole and once. Nothing may crash.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "serial/Cmp.h"
#include "serial/Padp.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint32_t handheldLimit = in.U32();
    const std::string line = in.Rest();

    serial::PadpEngine handheld(serial::PadpTiming{100, 3});
    serial::Millis now = 0;
    FUZZ_CHECK(handheld.Send(std::string(2100, 'a'), 9, now));
    size_t at = 0;
    while (at < line.size() && !handheld.Failed()) {
        const size_t piece = 1 + static_cast<uint8_t>(line[at]) % 128;
        handheld.Receive(std::string_view(line).substr(at, piece), now);
        at += piece;
        now += 50;
        handheld.Advance(now);
        handheld.TakeOutput();
        while (std::optional<serial::PadpMessage> message = handheld.TakeMessage()) {
            FUZZ_CHECK(!message->data.empty() && message->data.size() <= serial::kMaxMessage);
            if (std::optional<serial::CmpPacket> init = serial::DecodeCmp(message->data)) {
                if (std::optional<uint32_t> rate = serial::RateAfterInit(*init, handheldLimit))
                    FUZZ_CHECK(*rate == serial::kInitialRate || (serial::IsSupportedRate(*rate) && *rate <= handheldLimit));
            }
        }
    }

    // The line's bytes as a message between two engines on a perfect line.
    if (line.empty() || line.size() > serial::kMaxMessage) return 0;
    serial::PadpEngine from, to;
    FUZZ_CHECK(from.Send(line, 42, 0));
    for (int round = 0; round < 200 && from.Sending(); ++round) {
        to.Receive(from.TakeOutput(), 0);
        from.Receive(to.TakeOutput(), 0);
    }
    FUZZ_CHECK(!from.Sending() && !from.Failed());
    const std::optional<serial::PadpMessage> got = to.TakeMessage();
    FUZZ_CHECK(got && got->transactionId == 42 && got->data == line);
    FUZZ_CHECK(!to.TakeMessage());
    return 0;
}
