// Shared by the network tests: the built `tervano` command run to its end.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "HandheldTestSupport.h"
#include "dlp/Frame.h"
#include "netsync/Socket.h"

namespace network_test {

// Runs the built command with the current prefix; its exit status, and its output in out.
inline int Tervano(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::string line = TERVANO_EXE;
    for (const std::string& arg : args) {
        line += " '";
        for (char c : arg) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += "'";
    }
    // One file per call: tests run the command from several threads at once.
    static std::atomic<int> calls{0};
    const std::filesystem::path output = std::filesystem::temp_directory_path() /
                                         ("tervano-net-out-" + std::to_string(::getpid()) + "-" + std::to_string(calls++));
    line += " >'" + output.string() + "' 2>&1";
    const int raw = std::system(line.c_str());
    if (out != nullptr) *out = handheld_test::ReadFile(output);
    std::filesystem::remove(output);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A port of 127.0.0.1 that nothing listens on right now.
inline uint16_t FreePort() {
    std::string error;
    netsync::Endpoint any;
    any.port = 0;
    std::unique_ptr<netsync::Listener> probe = netsync::Listener::Listen(any, error);
    return probe ? probe->Port() : 0;
}

// Goes through the opening exchange as a handheld does; false when the desktop broke it off.
inline bool OpenAsHandheld(netsync::Connection& link) {
    dlp::Frame frame;
    return link.Send(1, dlp::OpeningPacket(dlp::kHandheldHello), 2000) == netsync::Status::Ok &&
           link.Receive(frame, 5000) == netsync::Status::Ok &&
           link.Send(frame.transactionId, dlp::OpeningPacket(dlp::kHandheldHelloReply), 2000) == netsync::Status::Ok &&
           link.Receive(frame, 5000) == netsync::Status::Ok &&
           link.Send(frame.transactionId, dlp::OpeningPacket(dlp::kHandheldReady), 2000) == netsync::Status::Ok;
}

}  // namespace network_test
