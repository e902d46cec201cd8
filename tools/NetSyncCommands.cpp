// `tervano handheld --device DIR hotsync [HOST][:PORT]`: the device image HotSyncs with a desktop
// over the network, as a handheld set up for a network HotSync does.
#include <iostream>

#include "Args.h"
#include "Commands.h"
#include "handheld/HotSyncClient.h"
#include "host/Text.h"

namespace tools {
namespace {

constexpr char kHandheldHotSyncUsage[] =
    "usage: tervano handheld --device DIR hotsync [HOST][:PORT] [--timeout SECONDS] [--trace]\n"
    "\n"
    "Makes the device image DIR act as a handheld: it connects to the desktop at HOST:PORT (default\n"
    "127.0.0.1:14238), answers every request as the handheld would, prints the entries the desktop\n"
    "adds to the handheld's HotSync log, and writes the image back when the desktop ends the sync\n"
    "(or keeps what was done before a break, as a real handheld does). --timeout is the longest\n"
    "wait for the desktop's next request (default 30); --trace shows each request and answer.\n"
    "Exit status: 0 when the desktop ended the sync; 1 otherwise.\n";

}  // namespace

bool IsHandheldHotSync(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i)
        if (std::string(argv[i]) == "hotsync") return true;
    return false;
}

int RunHandheldHotSync(int argc, char** argv, int first) {
    std::string error;
    const std::optional<Args> args = ParseArgs(argc, argv, first, {"device", "timeout"}, {"trace"}, error);
    if (!args) return Fail("handheld", error + "\n" + kHandheldHotSyncUsage, 2);
    if (args->Has("help")) {
        std::cout << kHandheldHotSyncUsage;
        return 0;
    }
    const std::optional<std::string> device = args->Option("device");
    if (!device || args->words.empty() || args->words.front() != "hotsync" || args->words.size() > 2)
        return Fail("handheld", kHandheldHotSyncUsage, 2);
    handheld::HotSyncClientOptions options;
    if (args->words.size() == 2) {
        std::optional<netsync::Endpoint> desktop = netsync::ParseEndpoint(args->words[1], &error);
        if (!desktop) return Fail("handheld", error, 2);
        options.desktop = *desktop;
    }
    if (const std::optional<std::string> timeout = args->Option("timeout")) {
        const std::optional<int> seconds = ParseSeconds(*timeout);
        if (!seconds) return Fail("handheld", "--timeout takes a number of seconds (1-86400)", 2);
        options.timeoutMs = *seconds * 1000;
    }
    if (args->Has("trace")) options.trace = &std::cerr;

    const handheld::HotSyncClientOutcome outcome = handheld::RunHotSyncClient(*device, options);
    for (const std::string& entry : outcome.log) std::cout << host::Cp1252ToUtf8(entry) << "\n";
    if (!outcome.completed) return Fail("handheld", outcome.error.empty() ? "the HotSync did not complete" : outcome.error);
    std::cout << "HotSync with " << options.desktop.Text() << " completed (" << outcome.requests << " requests).\n";
    return 0;
}

std::optional<int> ParseSeconds(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int seconds = std::stoi(text);
    if (seconds < 1 || seconds > 86400) return std::nullopt;
    return seconds;
}

}  // namespace tools
