// What a fast HotSync with mail costs on the wire as the memo database grows: N memos in step on
// both sides, 1% of them changed on the handheld, one message waiting in the Netscape folder and one
// outgoing memo on the handheld. The conduit runs over DlpHandheld against the handheld simulator,
// joined in the process (the payloads are those a network HotSync carries), with the sync host's own
// requests around it; "by_index" is the same HotSync with a handheld that lacks the read of a
// category's records, so that the outbox pass reads every memo by index.
//
// Counters: requests (and each command's, req_<command>), the bytes of the payloads both ways, and
// the time the exchange would take, computed from them:
// - serial_s: a 115,200-baud serial cradle (10 bits a byte), 20 ms per round trip. Each payload
//   travels in fragments of at most 1,024 bytes, each with 16 bytes of packet header and checksum
//   and acknowledged by a packet of 16 bytes;
// - net_s: a network with 5 ms per round trip, moving 10 Mbit/s, each payload with its 6-byte frame
//   header.
#include <benchmark/benchmark.h>

#include <string>

#include "FastSyncScenario.h"
#include "dlp/Frame.h"
#include "handheld/SimulatedHandheld.h"
#include "synckit/DlpHandheld.h"

namespace {

using namespace bench;

constexpr double kSerialBytesPerSecond = 115200.0 / 10;
constexpr double kSerialRoundTrip = 0.020;
constexpr size_t kSerialFragment = 1024;
constexpr size_t kSerialPacketOverhead = 16;   // packet header and checksum of each fragment
constexpr size_t kSerialAckSize = 16;          // the acknowledgement of each fragment
constexpr double kNetworkBytesPerSecond = 10e6 / 8;
constexpr double kNetworkRoundTrip = 0.005;

// The simulator in the process. Without category reads it answers them as an old handheld does.
class SimulatorLink : public dlp::Link {
public:
    SimulatorLink(handheld::SimulatedHandheld& simulator, bool categoryReads)
        : simulator_(simulator), categoryReads_(categoryReads) {}
    std::optional<std::string> Exchange(std::string_view request) override {
        serialBytes += SerialBytes(request.size());
        std::string answer;
        if (!categoryReads_ && !request.empty() &&
            static_cast<uint8_t>(request[0]) == static_cast<uint8_t>(dlp::Command::ReadNextRecInCategory)) {
            answer = dlp::EncodeAnswer({static_cast<uint8_t>(dlp::Command::ReadNextRecInCategory),
                                        static_cast<uint16_t>(dlp::Error::NotSupported), {}});
        } else {
            answer = simulator_.Answer(request);
        }
        serialBytes += SerialBytes(answer.size());
        return answer;
    }
    // The bytes one payload takes on the serial line, its fragments' headers and acknowledgements
    // included.
    static size_t SerialBytes(size_t payload) {
        const size_t fragments = payload == 0 ? 1 : (payload + kSerialFragment - 1) / kSerialFragment;
        return payload + fragments * (kSerialPacketOverhead + kSerialAckSize);
    }
    size_t serialBytes = 0;

private:
    handheld::SimulatedHandheld& simulator_;
    bool categoryReads_;
};

// One fast HotSync of the scenario over the link, with the sync host's own requests around the
// conduit as a network HotSync makes them; the link's traffic and the serial line's bytes.
int32_t RunOverLink(FastSyncScenario& scenario, bool categoryReads, synckit::DlpHandheld::Traffic& traffic,
                    size_t& serialBytes) {
    scenario.Restore();
    synckit::DeviceInfo info;
    info.userName = "Ann";
    handheld::SimulatedHandheld simulator(scenario.Handheld(), info);
    SimulatorLink link(simulator, categoryReads);
    synckit::DlpHandheld remote(link);
    dlp::UserInfo user;
    int32_t result = remote.ReadUserInfo(user);
    if (result == 0) result = remote.OpenConduit();
    if (result == 0) {
        synckit::ScopedHandheld attach(remote);
        result = FastSyncScenario::Run(0);
    }
    std::string text;
    for (const synckit::LogEntry& entry : scenario.Log().Entries()) text += entry.text + '\n';
    remote.AddLogEntry(text.substr(0, 4000));
    dlp::UserInfoWrite write;
    write.modified = dlp::kUserModSyncPc | dlp::kUserModSyncDate;
    remote.WriteUserInfo(write);
    remote.EndOfSync(result == 0 ? dlp::kEndNormal : dlp::kEndOtherError);
    traffic = remote.LinkTraffic();
    serialBytes = link.serialBytes;
    return result;
}

void WirePerFastSync(benchmark::State& state, bool categoryReads) {
    FastSyncScenario scenario(static_cast<int>(state.range(0)), true, 1);
    synckit::DlpHandheld::Traffic traffic;
    size_t serialBytes = 0;
    for (auto _ : state) {
        if (RunOverLink(scenario, categoryReads, traffic, serialBytes) != 0) {
            state.SkipWithError("the sync failed");
            return;
        }
    }
    const double requests = static_cast<double>(traffic.requests);
    const double bytes = static_cast<double>(traffic.requestBytes + traffic.answerBytes);
    state.counters["requests"] = requests;
    state.counters["bytes"] = bytes;
    state.counters["serial_s"] = requests * kSerialRoundTrip + static_cast<double>(serialBytes) / kSerialBytesPerSecond;
    state.counters["net_s"] =
        requests * kNetworkRoundTrip + (bytes + 2 * requests * dlp::kFrameHeaderSize) / kNetworkBytesPerSecond;
    for (const auto& [command, count] : traffic.byCommand)
        state.counters[std::string("req_") + dlp::CommandName(command)] = static_cast<double>(count);
}

void BM_WirePerFastSyncWithMail(benchmark::State& state) { WirePerFastSync(state, true); }
void BM_WirePerFastSyncWithMail_by_index(benchmark::State& state) { WirePerFastSync(state, false); }

BENCHMARK(BM_WirePerFastSyncWithMail)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WirePerFastSyncWithMail_by_index)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
