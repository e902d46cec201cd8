// The `tervano` command: the sync host (HotSync Manager's stand-in) and the tools around it.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "Commands.h"

namespace {

constexpr char kUsage[] =
    "usage: tervano <command> [options]\n"
    "       tervano --help | --version\n"
    "\n"
    "Commands:\n"
    "  setup                      make or refresh the prefix ($TERVANO_PREFIX or ~/.tervano)\n"
    "  sync --device DIR          run a HotSync of the device image DIR\n"
    "  sync --listen [ADDR:PORT]  wait for handhelds to HotSync over the network\n"
    "  sync --port DEV            wait for handhelds to HotSync from a cradle on a tty\n"
    "  configure                  choose what the next HotSync does with the memos\n"
    "  log                        show the last HotSync's log\n"
    "  handheld --device DIR ...  read and edit the memos of a device image\n"
    "  desktop ...                read and edit the desktop memo file\n"
    "  demo                       run a whole HotSync on a sample device in a temporary prefix\n"
    "\n"
    "Run `tervano <command> --help` for a command's options; `man tervano` describes them all.\n";

// A usage error of the command line as a whole: one line, then where to look.
int UsageError(const std::string& problem) {
    std::cerr << "tervano: " << problem << "\nTry 'tervano --help'.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return UsageError("no command given");
    const char* command = argv[1];
    if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0 || std::strcmp(command, "help") == 0) {
        std::cout << kUsage;
        return 0;
    }
    if (std::strcmp(command, "--version") == 0) {
        std::cout << "tervano " << TERVANO_VERSION << "\n";
        return 0;
    }
    struct Entry {
        const char* name;
        int (*run)(int, char**, int);
    };
    constexpr Entry kCommands[] = {
        {"setup", tools::RunSetup},       {"sync", tools::RunSync},         {"configure", tools::RunConfigure},
        {"log", tools::RunLog},           {"handheld", tools::RunHandheld}, {"desktop", tools::RunDesktop},
        {"demo", tools::RunDemo},
    };
    for (const Entry& entry : kCommands) {
        if (std::strcmp(entry.name, command) != 0) continue;
        // Errors are returned, not thrown; one that is thrown all the same is named, not left to
        // end the process without a word.
        try {
            return entry.run(argc, argv, 2);
        } catch (const std::exception& e) {
            std::cout.flush();
            std::cerr << "tervano " << command << ": internal error: " << e.what() << "\n";
            return 70;
        }
    }
    return UsageError(std::string("unknown command \"") + command + "\"");
}
