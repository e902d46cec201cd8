// The handheld in a cradle: the serial link's protocol layers over a tty, or the network's framing
// over it as a USB handheld speaks.
#include <memory>

#include "HandheldLink.h"
#include "serial/Cmp.h"
#include "tty/FramedTty.h"
#include "tty/SerialLink.h"

namespace fs = std::filesystem;

namespace handheld {
namespace {

constexpr int kWriteTimeoutMs = 10000;

// The wake-up at 9600 bit/s, the rate the desktop prescribes, then one message per request and
// answer.
class SerialHandheldLink : public HandheldLink {
public:
    SerialHandheldLink(std::unique_ptr<tty::Tty> tty, uint32_t rateLimit, int timeoutMs)
        : tty_(std::move(tty)), channel_(*tty_), rateLimit_(rateLimit), timeoutMs_(timeoutMs) {}

    std::string Open() override {
        const std::string error = tty::OpenFromHandheld(channel_, *tty_, rateLimit_, timeoutMs_);
        return error.empty() ? error : "the HotSync broke off in the opening exchange: " + error;
    }
    std::optional<std::string> NextRequest(std::string& error) override {
        serial::PadpMessage message;
        if (channel_.Receive(message, timeoutMs_) != tty::Status::Ok) {
            error = "the HotSync broke off waiting for a request: " + channel_.LastError();
            return std::nullopt;
        }
        transaction_ = message.transactionId;
        return std::move(message.data);
    }
    std::string Answer(std::string_view payload) override {
        if (channel_.Send(payload, transaction_) == tty::Status::Ok) return {};
        return "the HotSync broke off sending an answer: " + channel_.LastError();
    }
    void SendGarbage() override { tty_->Write(Garbage(), kWriteTimeoutMs); }
    void KeepAlive() override { channel_.Tickle(transaction_); }
    void Close() override { tty_->Close(); }
    uint32_t Rate() const override { return tty_->Rate(); }

private:
    std::unique_ptr<tty::Tty> tty_;
    tty::SerialChannel channel_;
    uint32_t rateLimit_;
    int timeoutMs_;
    uint8_t transaction_ = serial::kWakeupTransactionId;
};

}  // namespace

HotSyncClientOutcome RunCradleHotSyncClient(const fs::path& folder, const CradleOptions& cradle,
                                            const HotSyncClientOptions& options) {
    return RunOverLink(folder, options, [&](std::string& error) -> std::unique_ptr<HandheldLink> {
        // A handheld starts at the link's first rate; a USB handheld's rate means nothing.
        std::unique_ptr<tty::Tty> line = tty::Tty::Open(cradle.port, serial::kInitialRate, error);
        if (!line) return nullptr;
        if (!cradle.usb) return std::make_unique<SerialHandheldLink>(std::move(line), cradle.rate, options.timeoutMs);
        tty::Tty& raw = *line;
        // The stream reads the tty it is given; the link keeps the tty open as long as itself.
        struct OwningFramedTty : tty::FramedTty {
            explicit OwningFramedTty(std::unique_ptr<tty::Tty> owned) : tty::FramedTty(*owned), tty(std::move(owned)) {}
            std::unique_ptr<tty::Tty> tty;
        };
        return FramedLink(std::make_unique<OwningFramedTty>(std::move(line)),
                          [&raw](std::string_view bytes) { raw.Write(bytes, kWriteTimeoutMs); }, options.timeoutMs);
    });
}

}  // namespace handheld
