// The handheld's HotSync: the request loop around SimulatedHandheld over any link, the device image
// loaded before and written back after, and the network's framing over TCP.
#include "handheld/HotSyncClient.h"

#include <chrono>
#include <ostream>
#include <set>
#include <system_error>
#include <thread>

#include "dlp/Dlp.h"
#include "HandheldLink.h"
#include "handheld/SimulatedHandheld.h"
#include "synckit/DeviceImage.h"
#include "synckit/PdbFile.h"

namespace fs = std::filesystem;

namespace handheld {
namespace {

constexpr int kConnectTimeoutMs = 10000;

std::string ReadWhole(const fs::path& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

// The header fields of each database file that a database list reports.
std::map<std::string, DatabaseHeader> ReadHeaders(const fs::path& folder) {
    std::map<std::string, DatabaseHeader> headers;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".pdb") continue;
        const synckit::PdbParseResult parsed = synckit::ParsePdb(ReadWhole(entry.path()));
        if (!parsed.database) continue;
        const synckit::PdbDatabase& db = *parsed.database;
        headers[db.name] = DatabaseHeader{db.version, db.modificationNumber, db.creationDate, db.modificationDate,
                                          db.backupDate};
    }
    return headers;
}

void Trace(std::ostream* trace, const char* direction, std::string_view payload) {
    if (trace == nullptr || payload.empty()) return;
    static const char* digits = "0123456789abcdef";
    *trace << direction << ' ' << dlp::CommandName(static_cast<uint8_t>(payload[0]) & ~dlp::kAnswerBit) << ' ';
    for (size_t i = 0; i < payload.size() && i < 64; ++i) {
        const auto c = static_cast<uint8_t>(payload[i]);
        *trace << digits[c >> 4] << digits[c & 15];
    }
    *trace << (payload.size() > 64 ? "...\n" : "\n");
}

// The opening exchange of the network's framing, then one packet per request and answer.
class NetworkLink : public HandheldLink {
public:
    NetworkLink(std::unique_ptr<netsync::PacketStream> stream, std::function<void(std::string_view)> raw, int timeoutMs)
        : stream_(std::move(stream)), raw_(std::move(raw)), timeoutMs_(timeoutMs) {}

    std::string Open() override {
        dlp::Frame frame;
        netsync::Status status = stream_->Send(1, dlp::OpeningPacket(dlp::kHandheldHello), timeoutMs_);
        if (status == netsync::Status::Ok) status = Await(frame, dlp::kDesktopHello);
        if (status == netsync::Status::Ok)
            status = stream_->Send(frame.transactionId, dlp::OpeningPacket(dlp::kHandheldHelloReply), timeoutMs_);
        if (status == netsync::Status::Ok) status = Await(frame, dlp::kDesktopReady);
        if (status == netsync::Status::Ok)
            status = stream_->Send(frame.transactionId, dlp::OpeningPacket(dlp::kHandheldReady), timeoutMs_);
        return status == netsync::Status::Ok ? std::string() : Broken("in the opening exchange", status);
    }
    std::optional<std::string> NextRequest(std::string& error) override {
        dlp::Frame frame;
        if (const netsync::Status status = stream_->Receive(frame, timeoutMs_); status != netsync::Status::Ok) {
            error = Broken("waiting for a request", status);
            return std::nullopt;
        }
        transaction_ = frame.transactionId;
        return std::move(frame.payload);
    }
    std::string Answer(std::string_view payload) override {
        const netsync::Status status = stream_->Send(transaction_, payload, timeoutMs_);
        return status == netsync::Status::Ok ? std::string() : Broken("sending an answer", status);
    }
    void SendGarbage() override { raw_(Garbage()); }
    void Close() override { stream_->Close(); }

private:
    netsync::Status Await(dlp::Frame& frame, uint8_t opening) {
        const netsync::Status status = stream_->Receive(frame, timeoutMs_);
        if (status == netsync::Status::Ok && !dlp::IsOpeningPacket(frame.payload, opening)) return netsync::Status::Garbage;
        return status;
    }
    std::string Broken(const char* during, netsync::Status status) const {
        return std::string("the HotSync broke off ") + during + ": " + netsync::StatusText(status) +
               (stream_->LastError().empty() ? "" : " (" + stream_->LastError() + ")");
    }

    std::unique_ptr<netsync::PacketStream> stream_;
    std::function<void(std::string_view)> raw_;
    int timeoutMs_;
    uint8_t transaction_ = 0;
};

// Busy for busyMs, telling the desktop so every keepAliveMs.
void StayBusy(HandheldLink& link, const HotSyncClientOptions& options) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.busyMs);
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - now, std::chrono::milliseconds(std::max(options.keepAliveMs, 1))));
        if (std::chrono::steady_clock::now() < until) link.KeepAlive();
    }
}

}  // namespace

std::string Garbage() { return std::string(20000, '\x07'); }

std::unique_ptr<HandheldLink> FramedLink(std::unique_ptr<netsync::PacketStream> stream,
                                         std::function<void(std::string_view)> raw, int timeoutMs) {
    return std::make_unique<NetworkLink>(std::move(stream), std::move(raw), timeoutMs);
}

HotSyncClientOutcome RunHotSyncClient(const fs::path& folder, const HotSyncClientOptions& options) {
    return RunOverLink(folder, options, [&](std::string& error) -> std::unique_ptr<HandheldLink> {
        std::unique_ptr<netsync::Connection> connection =
            netsync::Connection::Connect(options.desktop, kConnectTimeoutMs, error);
        if (!connection) return nullptr;
        netsync::Connection& raw = *connection;
        return FramedLink(std::move(connection), [&raw, &options](std::string_view bytes) {
            raw.SendBytes(bytes, options.timeoutMs);
        }, options.timeoutMs);
    });
}

HotSyncClientOutcome RunOverLink(const fs::path& folder, const HotSyncClientOptions& options, const LinkMaker& makeLink) {
    HotSyncClientOutcome outcome;
    synckit::MemoryHandheld memory;
    synckit::DeviceLoadResult loaded = synckit::DeviceImage::Load(folder, memory);
    if (!loaded.ok()) {
        outcome.error = "the device image is refused: " + loaded.error;
        return outcome;
    }
    synckit::DeviceImage& image = loaded.image;
    std::set<std::string> loadedNames;
    for (const synckit::HandheldDatabase& db : memory.Databases()) loadedNames.insert(db.name);
    SimulatedHandheld handheld(memory, image.Info(), ReadHeaders(folder));

    std::unique_ptr<HandheldLink> link = makeLink(outcome.error);
    if (!link) return outcome;

    // The opening exchange, then requests until the desktop ends the sync.
    std::string error = link->Open();
    outcome.rate = link->Rate();
    while (error.empty() && !handheld.Ended()) {
        std::optional<std::string> request = link->NextRequest(error);
        if (!request) break;
        Trace(options.trace, "<-", *request);
        if (options.breakAfterRequests >= 0 && static_cast<int64_t>(handheld.Requests()) >= options.breakAfterRequests) {
            if (options.breakOff == BreakOff::Garbage) link->SendGarbage();
            if (options.breakOff == BreakOff::Stall) {
                std::string ignored;
                while (link->NextRequest(ignored)) {
                }
            }
            error = "the handheld broke off the HotSync (as asked)";
            break;
        }
        const std::string answer = handheld.Answer(*request);
        if (static_cast<int64_t>(handheld.Requests()) == options.busyAtRequest) StayBusy(*link, options);
        Trace(options.trace, "->", answer);
        error = link->Answer(answer);
    }
    outcome.error = error;
    link->Close();
    outcome.requests = handheld.Requests();
    outcome.log = handheld.Log();
    outcome.endStatus = handheld.EndStatus();

    // The handheld keeps what was done, ended or not.
    const synckit::DeviceSaveResult saved = image.Save(folder, memory);
    if (!saved.ok()) {
        outcome.error = "the device image was not written back: " + saved.error;
        return outcome;
    }
    std::set<std::string> kept;
    for (const synckit::HandheldDatabase& db : memory.Databases()) kept.insert(db.name);
    for (const std::string& name : loadedNames) {
        std::error_code ec;
        if (kept.count(name) == 0 && !fs::remove(folder / (name + ".pdb"), ec) && ec)
            outcome.error = (folder / (name + ".pdb")).string() + ": cannot be removed: " + ec.message();
    }
    outcome.completed = handheld.Ended() && outcome.error.empty();
    return outcome;
}

}  // namespace handheld
