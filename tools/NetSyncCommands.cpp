// The network HotSync's commands: `tervano sync --listen` waits for handhelds, and
// `tervano handheld --device DIR hotsync` makes a device image HotSync as a handheld does.
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>

#include "Args.h"
#include "Commands.h"
#include "Interrupts.h"
#include "Memos.h"
#include "handheld/HotSyncClient.h"
#include "dlp/Messages.h"
#include "host/NetHotSync.h"
#include "host/Pairing.h"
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
    "usage: tervano sync --listen [ADDR][:PORT] [--pair] [--allow CIDR[,CIDR...]] [--once] [--user NAME]\n"
    "                    [--sync TYPE] [--timeout SECONDS] [--deadline SECONDS] [--wait SECONDS]\n"
    "                    [--quiet]\n"
    "       tervano sync --pair [--for SECONDS | --close]\n"
    "\n"
    "Waits for handhelds to HotSync over the network, at ADDR:PORT (default 127.0.0.1:14238; ADDR an\n"
    "IPv4 or IPv6 address or a host name, an IPv6 address with a port in brackets: [::1]:14238).\n"
    "Only a handheld paired with this desktop may HotSync: one that synced a device image with\n"
    "`tervano sync --device`, or one paired over the network by --pair. Any other is refused before\n"
    "anything is read or written, and hears the same refusal whether its user exists or not.\n"
    "--pair pairs, for this run, every handheld that is not paired (a new one, or a reset one), and\n"
    "prints each; --user NAME names the user of a handheld without one, and with --pair pairs only\n"
    "that user's handheld. `tervano sync --pair` without --listen opens a pairing window in a\n"
    "listener already running: the first handheld that is not paired and connects within SECONDS\n"
    "(default 120) is paired; --close closes the window.\n"
    "--allow takes only connections from these addresses or blocks (192.168.1.0/24, fd00::/8); an\n"
    "address other than the loopback without --allow gets a warning. Connections are identified side\n"
    "by side, each within 10 seconds (a newer one pushing out the oldest beyond 16 from one address),\n"
    "and HotSync one at a time: slow or idle connections cannot hold a handheld out. --timeout is\n"
    "the longest wait for a handheld's answer (default 60), --deadline the longest a whole HotSync\n"
    "may take (default 1800); a handheld that stalls longer, breaks off or sends garbage ends its\n"
    "HotSync with a connection failure. Fast or slow as for a device image unless --sync says; the\n"
    "log goes to the handheld and to C:\\Pilot\\<user>\\HotSync.log. One line per connection; --once\n"
    "returns after the first.\n"
    "--wait is the longest wait for a handheld to connect (default: no limit). SIGINT or SIGTERM\n"
    "ends a HotSync under way as a failed one and exits 130 or 143.\n"
    "Exit status: with --once, 0 when the HotSync completed; 1 otherwise.\n";

constexpr char kNonLoopbackWarning[] =
    "without --allow: any address that reaches this port may connect. Pairing keeps handhelds that are\n"
    "not paired from syncing, but it does not hide the memos: the HotSync protocol carries them in\n"
    "clear, for anyone on the path to read, and while --pair runs any handheld that connects is\n"
    "paired. Limit who may connect with --allow or a firewall.";

constexpr int kDefaultPairingWindowSeconds = 120;

const std::set<std::string> kListenValueOptions = {"user", "sync", "timeout", "wait", "allow", "deadline", "for"};
const std::set<std::string> kListenFlagOptions = {"listen", "once", "quiet", "pair", "close"};

// Parses the words as the command would, with the options of both its forms; nullopt when they do
// not parse (the command's own parser then says why).
std::optional<Args> ParseEither(int argc, char** argv, int first, const std::set<std::string>& valueOptions,
                                const std::set<std::string>& flagOptions) {
    std::string error;
    return ParseArgs(argc, argv, first, valueOptions, flagOptions, error);
}

}  // namespace

bool IsSyncListen(int argc, char** argv, int first) {
    std::set<std::string> values = kListenValueOptions;
    values.insert("device");
    const std::optional<Args> args = ParseEither(argc, argv, first, values, kListenFlagOptions);
    return args && (args->Has("listen") || (args->Has("pair") && !args->Option("device")));
}

// `sync --pair` without --listen: the pairing window of a listener already running.
int RunPairingWindow(const Args& args) {
    if (!args.words.empty()) return UsageError("sync", "unexpected word \"" + args.words[0] + "\"");
    if (args.Has("close")) {
        if (std::string failed = host::ClosePairingWindow(); !failed.empty()) return Fail("sync", failed);
        std::cout << "The pairing window is closed.\n";
        return 0;
    }
    int seconds = kDefaultPairingWindowSeconds;
    if (const std::optional<std::string> text = args.Option("for")) {
        const std::optional<int> parsed = ParseSeconds(*text);
        if (!parsed) return UsageError("sync", "--for takes a number of seconds (1-86400)");
        seconds = *parsed;
    }
    if (std::string failed = host::OpenPairingWindow(seconds); !failed.empty()) return Fail("sync", failed);
    std::cout << "For " << seconds << " seconds, a running `tervano sync --listen` pairs the first handheld that is\n"
              << "not paired with this desktop and HotSyncs with it.\n";
    return 0;
}

int RunSyncListen(int argc, char** argv, int first) {
    std::string error;
    const std::optional<Args> args = ParseArgs(argc, argv, first, kListenValueOptions, kListenFlagOptions, error);
    if (!args) return UsageError("sync --listen", error);
    if (args->Has("help")) {
        std::cout << kListenUsage;
        return 0;
    }
    if (!args->Has("listen")) return RunPairingWindow(*args);
    if (args->Option("for") || args->Has("close"))
        return UsageError("sync --listen", "--for and --close open and close a pairing window: use them without --listen");
    if (args->words.size() > 1) return UsageError("sync --listen", "unexpected word \"" + args->words[1] + "\"");
    host::ListenRequest request;
    if (!args->words.empty()) {
        std::optional<netsync::Endpoint> at = netsync::ParseEndpoint(args->words[0], &error);
        if (!at) return UsageError("sync --listen", error);
        request.at = *at;
    }
    if (std::string why = ParseServeOptions(*args, request); !why.empty()) return UsageError("sync --listen", why);
    if (const std::optional<std::string> allow = args->Option("allow")) {
        size_t from = 0;
        for (;;) {
            const size_t comma = allow->find(',', from);
            const std::optional<netsync::Cidr> cidr = netsync::ParseCidr(allow->substr(from, comma - from), &error);
            if (!cidr) return UsageError("sync --listen", "--allow: " + error);
            request.allow.push_back(*cidr);
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    request.pair = args->Has("pair");
    // Before setup every HotSync would fail: say so at once (the HotSync service then tries again).
    if (error = PrefixNotSetUp(); !error.empty()) return Fail("sync", error);
    if (!netsync::IsLoopback(request.at) && request.allow.empty())
        std::cerr << "tervano sync: warning: listening on " << request.at.Text() << " " << kNonLoopbackWarning << "\n";

    Interrupts interrupts;
    request.stop = &interrupts.Stop();
    bool allCompleted = true;
    int count = 0;
    const std::string served = host::ServeHotSyncs(
        request,
        [&](const std::string& peer, const host::HotSyncOutcome& outcome) {
            allCompleted = ReportHotSync(++count, "from " + peer, outcome) && allCompleted;
        },
        [&](uint16_t port) {
            netsync::Endpoint shown = request.at;
            shown.port = port;
            std::cout << "Waiting for handhelds at " << shown.Text() << (request.pair ? " (pairing new handhelds)" : "")
                      << "\n" << std::flush;
        });
    if (!served.empty()) return Fail("sync", served);
    if (interrupts.Signal() != 0) return ReportStopped(interrupts);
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
    for (const std::string& entry : outcome.log) std::cout << host::EscapeControls(host::Cp1252ToUtf8(entry), true) << "\n";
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
    for (const char* name : {"timeout", "wait", "deadline"}) {
        if (const std::optional<std::string> text = args.Option(name)) {
            const std::optional<int> seconds = ParseSeconds(*text);
            if (!seconds) return std::string("--") + name + " takes a number of seconds (1-86400)";
            const std::string option = name;
            (option == "timeout" ? request.answerTimeoutMs : option == "wait" ? request.waitTimeoutMs : request.deadlineMs) =
                *seconds * 1000;
        }
    }
    request.once = args.Has("once");
    request.out = args.Has("quiet") ? nullptr : &std::cout;
    return {};
}

bool ReportHotSync(int count, const std::string& from, const host::HotSyncOutcome& outcome) {
    const bool completed = outcome.conduitRan && outcome.result == 0 && outcome.error.empty();
    std::string line = "HotSync " + std::to_string(count) + " " + from;
    if (!outcome.user.empty()) line += " (user \"" + outcome.user + "\")";
    if (outcome.skipped) line += ": skipped, as chosen with `tervano configure`";
    else if (completed) line += std::string(": completed (") + host::SyncTypeName(outcome.syncType) + " sync)";
    else if (outcome.conduitRan && outcome.result != 0) line += ": the conduit returned " + std::to_string(outcome.result);
    else if (!outcome.refused) line += ": failed";
    if (!outcome.error.empty()) line += ": " + outcome.error;
    if (outcome.paired) line += "; paired with this desktop";
    // The user name and the reasons come from the handheld: shown with their control characters escaped.
    std::cout << host::EscapeControls(line) << "\n" << std::flush;
    return completed || outcome.skipped;
}

std::optional<int> ParseSeconds(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int seconds = std::stoi(text);
    if (seconds < 1 || seconds > 86400) return std::nullopt;
    return seconds;
}

}  // namespace tools
