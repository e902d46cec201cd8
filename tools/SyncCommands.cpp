// `tervano sync`, `tervano configure` and `tervano log`: the sync host's own commands.
#include <iostream>

#include "Args.h"
#include "Commands.h"
#include "Interrupts.h"
#include "Text.h"
#include "host/HotSync.h"
#include "host/SyncPlan.h"
#include "synckit/ActionDialog.h"

namespace tools {
namespace {

constexpr char kSyncUsage[] =
    "usage: tervano sync --device DIR [--user NAME] [--sync fast|slow|handheld-to-desktop|desktop-to-handheld]\n"
    "                    [--quiet]\n"
    "       tervano sync --listen [ADDR][:PORT] [--pair] [--allow CIDR[,CIDR...]] [--deadline SECONDS] ...\n"
    "                    (handhelds paired with this desktop HotSync over the network; --listen --help)\n"
    "       tervano sync --pair [--for SECONDS | --close]   (a pairing window for a running listener)\n"
    "       tervano sync --port DEV ...               (a handheld HotSyncs from a cradle; --port DEV --help)\n"
    "\n"
    "Runs a HotSync of the device image DIR with the memo conduit named in the registry.\n"
    "The user is the handheld's own (--user names it for a handheld that has none yet). Without\n"
    "--sync the sync is fast when the handheld last synced with this desktop and the desktop file\n"
    "exists, slow otherwise, unless `tervano configure` chose a whole copy. The log entries are\n"
    "printed as they come (--quiet: not) and appended to C:\\Pilot\\<user>\\HotSync.log. A HotSync\n"
    "that succeeds pairs the handheld with this desktop, so that it may also HotSync over the network.\n"
    "SIGINT or SIGTERM ends the HotSync as a failed one (exit status 130 or 143).\n"
    "Exit status: 0 when the conduit succeeded; 1 when it returned a code (printed) or the\n"
    "HotSync could not run.\n";

constexpr char kConfigureUsage[] =
    "usage: tervano configure [--user NAME]\n"
    "\n"
    "Shows the memo conduit's action dialog on the terminal and keeps the choice for the user:\n"
    "made the default, it stays until changed; otherwise it counts for the next HotSync only.\n"
    "Exit status 1 when the dialog is cancelled (nothing is changed).\n";

constexpr char kLogUsage[] =
    "usage: tervano log [--user NAME]\n"
    "\n"
    "Prints the log of the user's last HotSync (from C:\\Pilot\\<user>\\HotSync.log).\n";

}  // namespace

int RunSync(int argc, char** argv, int first) {
    if (IsSyncListen(argc, argv, first)) return RunSyncListen(argc, argv, first);
    if (IsSyncPort(argc, argv, first)) return RunSyncPort(argc, argv, first);
    std::string error;
    const std::optional<Args> args = ParseArgs(argc, argv, first, {"device", "user", "sync"}, {"quiet"}, error);
    if (!args) return UsageError("sync", error);
    if (args->Has("help")) {
        std::cout << kSyncUsage;
        return 0;
    }
    if (!args->words.empty()) return UsageError("sync", "unexpected word \"" + args->words.front() + "\"");
    const std::optional<std::string> device = args->Option("device");
    if (!device) return UsageError("sync", "--device DIR or --listen is needed");

    host::HotSyncRequest request;
    request.device = *device;
    request.user = args->OptionOr("user", "");
    if (const std::optional<std::string> type = args->Option("sync")) {
        request.syncType = host::ParseSyncTypeName(type->c_str());
        if (!request.syncType) return UsageError("sync", "unknown sync type \"" + *type + "\"");
    }
    request.out = args->Has("quiet") ? nullptr : &std::cout;
    request.progress = true;

    Interrupts interrupts;
    request.stop = &interrupts.Stop();
    const host::HotSyncOutcome outcome = host::RunHotSync(request);
    std::cout.flush();
    if (outcome.interrupted) {
        std::cerr << "tervano sync: interrupted by signal " << interrupts.Signal() << "\n";
        return interrupts.ExitStatus();
    }
    if (!outcome.conduitRan && !outcome.skipped) return Fail("sync", outcome.error);
    if (!outcome.error.empty()) Fail("sync", outcome.error);
    if (outcome.skipped) {
        std::cout << "HotSync skipped the memos, as chosen with `tervano configure`.\n";
        return outcome.error.empty() ? 0 : 1;
    }
    if (outcome.result != 0) {
        std::cerr << "tervano sync: the conduit returned " << outcome.result << "\n";
        return 1;
    }
    if (!args->Has("quiet")) std::cout << "HotSync completed (" << host::SyncTypeName(outcome.syncType) << " sync).\n";
    return outcome.error.empty() ? 0 : 1;
}

int RunConfigure(int argc, char** argv, int first) {
    std::string error;
    const std::optional<Args> args = ParseArgs(argc, argv, first, {"user"}, {}, error);
    if (!args) return UsageError("configure", error);
    if (args->Has("help")) {
        std::cout << kConfigureUsage;
        return 0;
    }
    if (!args->words.empty())
        return UsageError("configure", "unexpected word \"" + args->words.front() + "\"");
    if (error = PrefixNotSetUp(); !error.empty()) return Fail("configure", error);
    const std::string user = host::ResolveUser(args->OptionOr("user", ""), error);
    if (user.empty()) return Fail("configure", error);

    synckit::TerminalActionResponder terminal;
    synckit::ScopedActionDialogResponder responder(terminal);
    const host::ConfigureOutcome outcome = host::ConfigureFor(user);
    if (!outcome.error.empty()) return Fail("configure", outcome.error);
    if (outcome.result != 0) {
        std::cout << "Cancelled; nothing changed.\n";
        return 1;
    }
    std::cout << "The " << (outcome.preferenceKind == 1 ? "default" : "next HotSync") << " for user \""
              << user << "\": " << host::SyncTypeName(outcome.syncType) << ".\n";
    return 0;
}

int RunLog(int argc, char** argv, int first) {
    std::string error;
    const std::optional<Args> args = ParseArgs(argc, argv, first, {"user"}, {}, error);
    if (!args) return UsageError("log", error);
    if (args->Has("help")) {
        std::cout << kLogUsage;
        return 0;
    }
    if (!args->words.empty()) return UsageError("log", "unexpected word \"" + args->words.front() + "\"");
    if (error = PrefixNotSetUp(); !error.empty()) return Fail("log", error);
    const std::string user = host::ResolveUser(args->OptionOr("user", ""), error);
    if (user.empty()) return Fail("log", error);
    const std::optional<std::string> log = host::LastHotSyncLog(user);
    if (!log) return Fail("log", "no HotSync log for user \"" + user + "\" yet");
    std::cout << *log;
    return 0;
}

}  // namespace tools
