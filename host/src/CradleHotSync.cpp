// The sync host's HotSync from a cradle: the tty opened at the link's first rate, the framing told
// from the first bytes, and the HotSync run over the serial link or the network's framing.
#include "host/CradleHotSync.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "netsync/PacketLink.h"
#include "tty/FramedTty.h"
#include "tty/SerialLink.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitSliceMs = 60000;   // the longest single wait for a handheld
constexpr int kReopenMs = 250;        // how often a tty that went away is looked for
constexpr int kSettleMs = 200;        // quiet after a HotSync before waiting for the next

HotSyncOutcome Failed(std::string why) {
    HotSyncOutcome outcome;
    outcome.error = std::move(why);
    return outcome;
}

// One HotSync on a tty whose first bytes told the framing. A handheld in a cradle is physically
// here: a HotSync that succeeds pairs it with this desktop.
HotSyncOutcome RunCradleHotSync(tty::Tty& line, serial::LineFraming framing, const std::string& first,
                                const CradleRequest& request, std::string& how) {
    const int timeoutMs = request.sync.answerTimeoutMs;
    if (framing == serial::LineFraming::Network) {
        how = "USB";
        netsync::PacketLink link(std::make_unique<tty::FramedTty>(line, first), timeoutMs);
        if (std::string opened = link.Open(); !opened.empty())
            return Failed("the handheld broke off the opening exchange (" + opened + ")");
        return RunTrustedHotSync(link, [&link] { return link.LastError(); }, request.sync);
    }
    tty::SerialLink link(line, timeoutMs, first);
    if (std::string opened = link.Open(request.rate); !opened.empty()) {
        how = "serial link";
        return Failed("the handheld broke off the opening exchange (" + opened + ")");
    }
    how = "serial link at " + std::to_string(link.Rate()) + " bit/s";
    return RunTrustedHotSync(link, [&link] { return link.LastError(); }, request.sync);
}

}  // namespace

std::string ServeCradleHotSyncs(const CradleRequest& request,
                                const std::function<void(const std::string& how, const HotSyncOutcome&)>& report,
                                const std::function<void()>& ready) {
    // The wait for a handheld starts afresh after each HotSync.
    const int waitMs = request.sync.waitTimeoutMs;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    const auto waitLeft = [&]() -> int {  // for the next wait; 0 once the wait ran out
        if (waitMs < 0) return kWaitSliceMs;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, kWaitSliceMs));
    };
    const netsync::StopSignal* stop = request.sync.stop;
    const auto stopped = [stop] { return stop != nullptr && stop->Raised(); };
    std::unique_ptr<tty::Tty> line;
    bool announced = false;
    while (!stopped()) {
        // A USB handheld's tty is there only while the handheld is attached: wait for it to
        // (re)appear. A serial port stays.
        if (!line || !line->IsOpen()) {
            line.reset();
            if (announced) std::this_thread::sleep_for(std::chrono::milliseconds(kReopenMs));
            std::error_code ec;
            while (announced && !std::filesystem::exists(request.port, ec)) {
                if (waitLeft() == 0 || stopped()) return {};
                std::this_thread::sleep_for(std::chrono::milliseconds(kReopenMs));
            }
            std::string error;
            line = tty::Tty::Open(request.port, serial::kInitialRate, error);
            if (!line) return error;
            line->SetStop(stop);
            if (!announced && ready) ready();
            announced = true;
        }
        // A handheld starts every HotSync at the link's first rate.
        if (line->Rate() != serial::kInitialRate && line->SetRate(serial::kInitialRate) != tty::Status::Ok) continue;
        std::string first;
        serial::LineFraming framing = serial::LineFraming::Undecided;
        while (framing == serial::LineFraming::Undecided && line->IsOpen()) {
            const int slice = waitLeft();
            if (slice == 0) return {};  // the wait ran out
            if (line->Read(first, slice) == tty::Status::Ok) framing = serial::DetectFraming(first);
        }
        if (!line->IsOpen()) continue;  // hung up (or stopped) before a HotSync began
        std::string how = "a line that carries neither framing";
        const HotSyncOutcome outcome =
            framing == serial::LineFraming::Neither
                ? Failed("the first " + std::to_string(first.size()) + " bytes are no handheld's")
                : RunCradleHotSync(*line, framing, first, request, how);
        report(how, outcome);
        if (request.sync.once) return {};
        // Whatever the handheld sent after the HotSync ended is no start of the next.
        std::string stale;
        while (line->IsOpen() && line->Read(stale, kSettleMs) == tty::Status::Ok) stale.clear();
        deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    }
    return {};
}

}  // namespace host
