// The network HotSync's commands: `tervano sync --listen` waits for handhelds, and
// `tervano handheld --device DIR hotsync` makes a device image HotSync as a handheld does.
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>

#include "Args.h"
#include "Commands.h"
#include "Memos.h"
#include "handheld/HotSyncClient.h"
#include "dlp/Messages.h"
#include "host/NetHotSync.h"
#include "host/SyncPlan.h"
#include "host/Text.h"
#include "host/UserPaths.h"

namespace tools {
namespace {

constexpr char kHandheldHotSyncUsage[] =
    "usage: tervano handheld --device DIR hotsync [HOST][:PORT] [--timeout SECONDS] [--trace]\n"
    "       tervano handheld --device DIR hotsync --port DEV [--usb] [--baud RATE] [--timeout SECONDS] [--trace]\n"
    "\n"
    "Makes the device image DIR act as a handheld: it connects to the desktop at HOST:PORT (default\n"
    "127.0.0.1:14238), answers every request as the handheld would, prints the entries the desktop\n"
    "adds to the handheld's HotSync log, and writes the image back when the desktop ends the sync\n"
    "(or keeps what was done before a break, as a real handheld does). --timeout is the longest\n"
    "wait for the desktop's next request (default 30); --trace shows each request and answer.\n"
    "With --port the handheld sits in a cradle on the tty DEV instead: over the serial link it\n"
    "wakes the desktop at 9600 bit/s offering rates up to --baud (default 115200) and goes on at the\n"
    "rate the desktop prescribes; with --usb it speaks the network's framing over the tty, as a USB\n"
    "handheld does.\n"
    "Exit status: 0 when the desktop ended the sync normally; 1 otherwise.\n";

constexpr char kListenUsage[] =
    "usage: tervano sync --listen [ADDR][:PORT] [--once] [--user NAME] [--sync TYPE]\n"
    "                    [--timeout SECONDS] [--wait SECONDS] [--quiet]\n"
    "\n"
    "Waits for handhelds to HotSync over the network, at ADDR:PORT (default 127.0.0.1:14238; an\n"
    "address other than the loopback only when given). Each handheld that connects gets the same\n"
    "HotSync as a device image with `tervano sync --device`: its own user (a user this desktop does\n"
    "not know yet only with --user NAME), fast or slow as for a device image unless --sync says, the\n"
    "log written to the handheld and to C:\\Pilot\\<user>\\HotSync.log. One line per HotSync; --once\n"
    "returns after the first. --timeout is the longest wait for a handheld's answer (default 60):\n"
    "a handheld that stalls longer, breaks off or sends garbage ends its HotSync with a connection\n"
    "failure. --wait is the longest wait for a handheld to connect (default: no limit).\n"
    "Exit status: with --once, 0 when the HotSync completed; 1 otherwise.\n";

// Parses the words as the command would, with the options of both its forms; nullopt when they do
// not parse (the command's own parser then says why).
std::optional<Args> ParseEither(int argc, char** argv, int first, const std::set<std::string>& valueOptions,
                                const std::set<std::string>& flagOptions) {
    std::string error;
    return ParseArgs(argc, argv, first, valueOptions, flagOptions, error);
}

}  // namespace

bool IsSyncListen(int argc, char** argv, int first) {
    const std::optional<Args> args =
        ParseEither(argc, argv, first, {"device", "user", "sync", "timeout", "wait"}, {"listen", "once", "quiet"});
    return args && args->Has("listen");
}

int RunSyncListen(int argc, char** argv, int first) {
    std::string error;
    const std::optional<Args> args =
        ParseArgs(argc, argv, first, {"user", "sync", "timeout", "wait"}, {"listen", "once", "quiet"}, error);
    if (!args) return UsageError("sync --listen", error);
    if (args->Has("help")) {
        std::cout << kListenUsage;
        return 0;
    }
    if (args->words.size() > 1) return UsageError("sync --listen", "unexpected word \"" + args->words[1] + "\"");
    host::ListenRequest request;
    if (!args->words.empty()) {
        std::optional<netsync::Endpoint> at = netsync::ParseEndpoint(args->words[0], &error);
        if (!at) return UsageError("sync --listen", error);
        request.at = *at;
    }
    if (std::string why = ParseServeOptions(*args, request); !why.empty()) return UsageError("sync --listen", why);
    // Before setup every HotSync would fail: say so at once (the HotSync service then tries again).
    if (error = PrefixNotSetUp(); !error.empty()) return Fail("sync", error);

    bool allCompleted = true;
    int count = 0;
    const std::string served = host::ServeHotSyncs(
        request,
        [&](const std::string& peer, const host::HotSyncOutcome& outcome) {
            allCompleted = ReportHotSync(++count, "from " + peer, outcome) && allCompleted;
        },
        [&](uint16_t port) {
            std::cout << "Waiting for handhelds at " << request.at.address << ":" << port << "\n" << std::flush;
        });
    if (!served.empty()) return Fail("sync", served);
    if (request.once && count == 0) return Fail("sync", "no handheld connected in time");
    return allCompleted ? 0 : 1;
}

bool IsHandheldHotSync(int argc, char** argv, int first) {
    // The memo verbs' options and this verb's: a memo whose text is "hotsync" stays a memo.
    const std::optional<Args> args = ParseEither(argc, argv, first,
                                                 {"device", "user", "file", "category", "rom", "timeout", "port", "baud"},
                                                 {"json", "all", "private", "trace", "usb"});
    return args && !args->words.empty() && args->words.front() == "hotsync";
}

int RunHandheldHotSync(int argc, char** argv, int first) {
    std::string error;
    const std::optional<Args> args = ParseArgs(argc, argv, first, {"device", "timeout", "port", "baud"}, {"trace", "usb"}, error);
    if (!args) return UsageError("handheld hotsync", error);
    if (args->Has("help")) {
        std::cout << kHandheldHotSyncUsage;
        return 0;
    }
    const std::optional<std::string> device = args->Option("device");
    if (!device) return UsageError("handheld hotsync", "--device DIR is needed");
    if (args->words.size() > 2) return UsageError("handheld hotsync", "unexpected word \"" + args->words[2] + "\"");
    handheld::HotSyncClientOptions options;
    handheld::CradleOptions cradle;
    const bool fromCradle = args->Option("port") || args->Has("usb") || args->Option("baud");
    if (fromCradle) {
        if (args->words.size() > 1) return UsageError("handheld hotsync", "a cradle HotSync takes no desktop address");
        if (std::string why = ParseHandheldCradle(*args, cradle); !why.empty()) return UsageError("handheld hotsync", why);
    } else if (args->words.size() == 2) {
        std::optional<netsync::Endpoint> desktop = netsync::ParseEndpoint(args->words[1], &error);
        if (!desktop) return UsageError("handheld hotsync", error);
        options.desktop = *desktop;
    }
    if (const std::optional<std::string> timeout = args->Option("timeout")) {
        const std::optional<int> seconds = ParseSeconds(*timeout);
        if (!seconds) return UsageError("handheld hotsync", "--timeout takes a number of seconds (1-86400)");
        options.timeoutMs = *seconds * 1000;
    }
    if (args->Has("trace")) options.trace = &std::cerr;

    // The image is the handheld's memory: no sync and no memo edit may touch it meanwhile.
    std::error_code ec;
    if (!std::filesystem::is_directory(*device, ec)) return Fail("handheld", MissingDeviceFolder(*device));
    host::FileLock lock;
    if (std::string busy = lock.TryFolder(*device); !busy.empty())
        return Fail("handheld", busy);
    const handheld::HotSyncClientOutcome outcome = fromCradle ? handheld::RunCradleHotSyncClient(*device, cradle, options)
                                                              : handheld::RunHotSyncClient(*device, options);
    for (const std::string& entry : outcome.log) std::cout << host::Cp1252ToUtf8(entry) << "\n";
    if (!outcome.completed) return Fail("handheld", outcome.error.empty() ? "the HotSync did not complete" : outcome.error);
    if (outcome.endStatus != dlp::kEndNormal)
        return Fail("handheld", "the desktop ended the HotSync with an error (status " + std::to_string(outcome.endStatus) + ")");
    std::cout << "HotSync with " << (fromCradle ? cradle.port : options.desktop.Text());
    if (outcome.rate != 0) std::cout << " at " << outcome.rate << " bit/s";
    std::cout << " completed (" << outcome.requests << " requests).\n";
    return 0;
}

std::string ParseServeOptions(const Args& args, host::ListenRequest& request) {
    request.user = args.OptionOr("user", "");
    if (const std::optional<std::string> type = args.Option("sync")) {
        request.syncType = host::ParseSyncTypeName(type->c_str());
        if (!request.syncType) return "unknown sync type \"" + *type + "\"";
    }
    for (const char* name : {"timeout", "wait"}) {
        if (const std::optional<std::string> text = args.Option(name)) {
            const std::optional<int> seconds = ParseSeconds(*text);
            if (!seconds) return std::string("--") + name + " takes a number of seconds (1-86400)";
            (std::string(name) == "timeout" ? request.answerTimeoutMs : request.waitTimeoutMs) = *seconds * 1000;
        }
    }
    request.once = args.Has("once");
    request.out = args.Has("quiet") ? nullptr : &std::cout;
    return {};
}

bool ReportHotSync(int count, const std::string& from, const host::HotSyncOutcome& outcome) {
    const bool completed = outcome.conduitRan && outcome.result == 0 && outcome.error.empty();
    std::cout << "HotSync " << count << " " << from;
    if (!outcome.user.empty()) std::cout << " (user \"" << outcome.user << "\")";
    if (outcome.skipped) std::cout << ": skipped, as chosen with `tervano configure`";
    else if (completed) std::cout << ": completed (" << host::SyncTypeName(outcome.syncType) << " sync)";
    else if (outcome.conduitRan && outcome.result != 0) std::cout << ": the conduit returned " << outcome.result;
    else std::cout << ": failed";
    if (!outcome.error.empty()) std::cout << ": " << outcome.error;
    std::cout << "\n" << std::flush;
    return completed || outcome.skipped;
}

std::optional<int> ParseSeconds(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int seconds = std::stoi(text);
    if (seconds < 1 || seconds > 86400) return std::nullopt;
    return seconds;
}

}  // namespace tools
