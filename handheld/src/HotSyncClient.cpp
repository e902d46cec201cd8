// The handheld's HotSync over TCP: the socket loop around SimulatedHandheld, and the device image
// loaded before and written back after.
#include "handheld/HotSyncClient.h"

#include <ostream>
#include <set>
#include <system_error>

#include "dlp/Dlp.h"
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

}  // namespace

HotSyncClientOutcome RunHotSyncClient(const fs::path& folder, const HotSyncClientOptions& options) {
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

    std::string error;
    std::unique_ptr<netsync::Connection> link = netsync::Connection::Connect(options.desktop, kConnectTimeoutMs, error);
    if (!link) {
        outcome.error = error;
        return outcome;
    }

    // The opening exchange, then requests until the desktop ends the sync.
    auto broken = [&](const char* during, netsync::Status status) {
        outcome.error = std::string("the HotSync broke off ") + during + ": " + netsync::StatusText(status) +
                        (link->LastError().empty() ? "" : " (" + link->LastError() + ")");
    };
    dlp::Frame frame;
    netsync::Status status = link->Send(1, dlp::OpeningPacket(dlp::kHandheldHello), options.timeoutMs);
    if (status == netsync::Status::Ok) status = link->Receive(frame, options.timeoutMs);
    if (status == netsync::Status::Ok && !dlp::IsOpeningPacket(frame.payload, dlp::kDesktopHello)) status = netsync::Status::Garbage;
    if (status == netsync::Status::Ok)
        status = link->Send(frame.transactionId, dlp::OpeningPacket(dlp::kHandheldHelloReply), options.timeoutMs);
    if (status == netsync::Status::Ok) status = link->Receive(frame, options.timeoutMs);
    if (status == netsync::Status::Ok && !dlp::IsOpeningPacket(frame.payload, dlp::kDesktopReady)) status = netsync::Status::Garbage;
    if (status == netsync::Status::Ok)
        status = link->Send(frame.transactionId, dlp::OpeningPacket(dlp::kHandheldReady), options.timeoutMs);
    if (status != netsync::Status::Ok) broken("in the opening exchange", status);

    while (status == netsync::Status::Ok && !handheld.Ended()) {
        status = link->Receive(frame, options.timeoutMs);
        if (status != netsync::Status::Ok) {
            broken("waiting for a request", status);
            break;
        }
        Trace(options.trace, "<-", frame.payload);
        if (options.breakAfterRequests >= 0 && static_cast<int64_t>(handheld.Requests()) >= options.breakAfterRequests) {
            link->Close();
            outcome.error = "the handheld broke off the HotSync (as asked)";
            break;
        }
        const std::string answer = handheld.Answer(frame.payload);
        Trace(options.trace, "->", answer);
        status = link->Send(frame.transactionId, answer, options.timeoutMs);
        if (status != netsync::Status::Ok) broken("sending an answer", status);
    }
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
