// The cradle HotSync's commands: `tervano sync --port DEV` waits for handhelds on a tty, and the
// cradle options of `tervano handheld --device DIR hotsync`.
#include <cstdlib>
#include <iostream>

#include "Args.h"
#include "Commands.h"
#include "Interrupts.h"
#include "handheld/HotSyncClient.h"
#include "host/CradleHotSync.h"

namespace tools {
namespace {

constexpr char kPortUsage[] =
    "usage: tervano sync --port DEV [--baud RATE] [--once] [--user NAME] [--sync TYPE]\n"
    "                    [--timeout SECONDS] [--wait SECONDS] [--quiet]\n"
    "\n"
    "Waits for handhelds to HotSync from a cradle on the tty DEV: a serial port (/dev/ttyS0), a\n"
    "USB-to-serial adapter (/dev/ttyUSB0), a USB handheld's own tty (/dev/ttyUSB1, there while it\n"
    "syncs) or a pty. A serial handheld wakes the desktop at 9600 bit/s and both go on at the fastest\n"
    "rate both support, up to --baud (9600, 19200, 38400, 57600 or 115200; default 115200); a USB\n"
    "handheld, told from its first bytes, speaks the network's framing. PILOTPORT and PILOTRATE, as\n"
    "pilot-link's tools read them, stand in for --port and --baud. Each HotSync is the one a network\n"
    "HotSync gets (`tervano sync --listen --help`): the handheld's own user (a new one only with\n"
    "--user NAME), fast or slow unless --sync says, the log to the handheld and to HotSync.log. One\n"
    "line per HotSync; --once returns after the first. --timeout is the longest wait for a\n"
    "handheld's answer (default 60): a handheld that stalls longer, breaks off or sends garbage ends\n"
    "its HotSync with a connection failure. --wait is the longest wait for a handheld to begin\n"
    "(default: no limit). SIGINT or SIGTERM ends a HotSync under way as a failed one and exits\n"
    "130 or 143.\n"
    "Exit status: with --once, 0 when the HotSync completed; 1 otherwise.\n";

// A rate of the serial link, in bit/s.
std::optional<uint32_t> ParseRate(const std::string& text) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const auto rate = static_cast<uint32_t>(std::stoul(text));
    if (!serial::IsSupportedRate(rate)) return std::nullopt;
    return rate;
}

constexpr char kRates[] = "9600, 19200, 38400, 57600 or 115200";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

bool IsSyncPort(int argc, char** argv, int first) {
    std::string error;
    const std::optional<Args> args = ParseArgs(argc, argv, first, {"device", "user", "sync", "timeout", "wait", "port", "baud"},
                                               {"listen", "once", "quiet"}, error);
    if (!args) return false;
    return args->Option("port") || (!args->Option("device") && !args->Has("listen") && !Environment("PILOTPORT").empty());
}

int RunSyncPort(int argc, char** argv, int first) {
    std::string error;
    const std::optional<Args> args =
        ParseArgs(argc, argv, first, {"port", "baud", "user", "sync", "timeout", "wait"}, {"once", "quiet"}, error);
    if (!args) return UsageError("sync", error);
    if (args->Has("help")) {
        std::cout << kPortUsage;
        return 0;
    }
    if (!args->words.empty()) return UsageError("sync", "unexpected word \"" + args->words.front() + "\"");
    host::CradleRequest request;
    request.port = args->OptionOr("port", Environment("PILOTPORT"));
    if (request.port.empty()) return UsageError("sync", "--port DEV (or PILOTPORT) is needed");
    if (const std::optional<std::string> baud = args->Option("baud")) {
        const std::optional<uint32_t> rate = ParseRate(*baud);
        if (!rate) return UsageError("sync", std::string("--baud takes a rate of the serial link: ") + kRates);
        request.rate = *rate;
    } else if (const std::string fromEnvironment = Environment("PILOTRATE"); !fromEnvironment.empty()) {
        const std::optional<uint32_t> rate = ParseRate(fromEnvironment);
        if (!rate) return UsageError("sync", "PILOTRATE \"" + fromEnvironment + "\" is not a rate of the serial link: " + kRates);
        request.rate = *rate;
    }
    if (std::string why = ParseServeOptions(*args, request.sync); !why.empty()) return UsageError("sync", why);
    // Before setup every HotSync would fail: say so at once (the HotSync service then tries again).
    if (error = PrefixNotSetUp(); !error.empty()) return Fail("sync", error);

    Interrupts interrupts;
    request.sync.stop = &interrupts.Stop();
    bool allCompleted = true;
    int count = 0;
    const std::string served = host::ServeCradleHotSyncs(
        request,
        [&](const std::string& how, const host::HotSyncOutcome& outcome) {
            allCompleted = ReportHotSync(++count, "on " + request.port + " (" + how + ")", outcome) && allCompleted;
        },
        [&] { std::cout << "Waiting for handhelds on " << request.port << "\n" << std::flush; });
    if (!served.empty()) return Fail("sync", served);
    if (interrupts.Signal() != 0) return ReportStopped(interrupts);
    if (request.sync.once && count == 0) return Fail("sync", "no handheld began a HotSync in time");
    return allCompleted ? 0 : 1;
}

std::string ParseHandheldCradle(const Args& args, handheld::CradleOptions& cradle) {
    const std::optional<std::string> port = args.Option("port");
    if (!port || port->empty()) return "--usb and --baud go with --port DEV";
    cradle.port = *port;
    cradle.usb = args.Has("usb");
    if (const std::optional<std::string> baud = args.Option("baud")) {
        if (cradle.usb) return "--baud is for the serial link, not --usb";
        const std::optional<uint32_t> rate = ParseRate(*baud);
        if (!rate) return std::string("--baud takes a rate of the serial link: ") + kRates;
        cradle.rate = *rate;
    }
    return {};
}

}  // namespace tools
