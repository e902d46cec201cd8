// A device image acting as a handheld in a network HotSync: it connects to a desktop, goes through
// the opening exchange, answers every request, and writes the image back afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "netsync/Socket.h"

namespace handheld {

struct HotSyncClientOptions {
    netsync::Endpoint desktop;
    int timeoutMs = 30000;            // the longest wait for the desktop's next packet
    std::ostream* trace = nullptr;    // each request and answer, by command name and bytes (null: not)
    // Test seam: after this many requests the handheld closes the connection without answering
    // the last one, the way a handheld taken out of reach does (negative: never).
    int64_t breakAfterRequests = -1;
};

struct HotSyncClientOutcome {
    std::string error;              // why the HotSync did not complete, or why the image was not kept
    bool completed = false;         // the desktop ended the sync and the image was written back
    uint16_t endStatus = 0;         // the desktop's end-of-sync status
    std::vector<std::string> log;   // the entries the desktop added to the handheld's HotSync log
    size_t requests = 0;
};

// Runs one HotSync of the device image in folder against the desktop. The image is loaded first
// (refused: nothing is sent, error names the file) and written back at the end, also after a
// broken-off sync, as a real handheld keeps whatever was done before the link broke; a database
// the desktop deleted loses its file.
HotSyncClientOutcome RunHotSyncClient(const std::filesystem::path& folder, const HotSyncClientOptions& options);

}  // namespace handheld
