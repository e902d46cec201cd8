// The `tervano` command's subcommands. Each takes the words after its own name, prints what it
// did to stdout and errors to stderr, and returns the exit status (0 success, 1 failure, 2 usage).
#pragma once

#include <iosfwd>
#include <optional>
#include <set>
#include <string>

namespace host {
struct HotSyncOutcome;
struct ListenRequest;
}
namespace handheld {
struct CradleOptions;
}

namespace tools {

int RunSetup(int argc, char** argv, int first);
int RunSync(int argc, char** argv, int first);
int RunConfigure(int argc, char** argv, int first);
int RunLog(int argc, char** argv, int first);
int RunHandheld(int argc, char** argv, int first);
int RunDesktop(int argc, char** argv, int first);
int RunDemo(int argc, char** argv, int first);
// `handheld --device DIR hotsync ...` (NetSyncCommands.cpp): RunHandheld hands the words over
// when IsHandheldHotSync finds the verb.
bool IsHandheldHotSync(int argc, char** argv, int first);
int RunHandheldHotSync(int argc, char** argv, int first);
// `sync --listen ...` (NetSyncCommands.cpp): RunSync hands the words over when IsSyncListen finds
// the option.
bool IsSyncListen(int argc, char** argv, int first);
int RunSyncListen(int argc, char** argv, int first);
// `sync --port DEV ...` (CradleCommands.cpp): RunSync hands the words over when IsSyncPort finds
// the option (or PILOTPORT with neither --device nor --listen).
bool IsSyncPort(int argc, char** argv, int first);
int RunSyncPort(int argc, char** argv, int first);
// The cradle options of `handheld --device DIR hotsync` (--port, --usb, --baud): "" when they are
// sound, else why not.
struct Args;
std::string ParseHandheldCradle(const Args& args, handheld::CradleOptions& cradle);
// The options of the commands that serve one HotSync after another (`--listen`, `--port`): --user,
// --sync, --timeout, --wait, --once, --quiet. "" when they are sound, else why not.
std::string ParseServeOptions(const Args& args, host::ListenRequest& request);
// One line for a HotSync the sync host served ("HotSync 2 from 127.0.0.1:40112 (user ...): ...");
// whether it completed (or was skipped as chosen).
bool ReportHotSync(int count, const std::string& from, const host::HotSyncOutcome& outcome);
// A number of seconds, 1-86400, for time limits; nullopt otherwise.
std::optional<int> ParseSeconds(const std::string& text);

// Makes or refreshes the prefix (win::PrefixRoot()); each step is reported to out. "" or what failed.
std::string SetUpPrefix(std::ostream& out);

struct Args;
// The options of `tervano setup` that set Netscape's registry values, and their writing: --netscape
// DIR gives the mail directory (its Windows path: C:\... inside the prefix's drive C:, Z:\...
// elsewhere); --user-name, --user-addr, --reply-to, --organization and --fcc the values of the
// outgoing messages; --netscape also turns Netscape mail on (sending and receiving) in the settings
// file. "" or what failed; CheckNetscapeArgs refuses options that cannot be written before anything is.
const std::set<std::string>& NetscapeSetupOptions();
std::string CheckNetscapeArgs(const Args& args);
std::string SetUpNetscape(const Args& args, std::ostream& out);

// "" once `tervano setup` has made the prefix (this desktop has its id); else the message saying to
// run it, for the commands that read or write the prefix's files.
std::string PrefixNotSetUp();

// Reports an error the way every subcommand does: "tervano <command>: <message>" on stderr.
int Fail(const std::string& command, const std::string& message, int status = 1);

}  // namespace tools
