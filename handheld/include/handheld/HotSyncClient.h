// A device image acting as a handheld in a HotSync: over the network it connects to a desktop; in
// a cradle it speaks over a tty, the serial link's protocol layers or (as a USB handheld) the
// network's framing. It goes through the opening exchange, answers every request, and writes the
// image back afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "netsync/Socket.h"

namespace handheld {

// How a handheld breaks off in tests: it closes the link, sends bytes that are no packet, or falls
// silent until the desktop gives up.
enum class BreakOff { Close, Garbage, Stall };

struct HotSyncClientOptions {
    netsync::Endpoint desktop;
    int timeoutMs = 30000;            // the longest wait for the desktop's next packet
    std::ostream* trace = nullptr;    // each request and answer, by command name and bytes (null: not)
    // Test seams: after this many requests the handheld breaks off without answering the last one,
    // the way a handheld taken out of reach does (negative: never), in the way breakOff says.
    int64_t breakAfterRequests = -1;
    BreakOff breakOff = BreakOff::Close;
    // Before answering request busyAtRequest (counted from 1; negative: none) the handheld is busy
    // for busyMs, sending keep-alive packets every keepAliveMs over the serial link.
    int64_t busyAtRequest = -1;
    int busyMs = 0;
    int keepAliveMs = 3000;
};

// The handheld in a cradle.
struct CradleOptions {
    std::string port;                 // the tty
    bool usb = false;                 // the network's framing over the tty, as USB handhelds speak it
    uint32_t rate = 115200;           // the fastest rate this handheld offers over the serial link
};

struct HotSyncClientOutcome {
    std::string error;              // why the HotSync did not complete, or why the image was not kept
    bool completed = false;         // the desktop ended the sync and the image was written back
    uint16_t endStatus = 0;         // the desktop's end-of-sync status
    std::vector<std::string> log;   // the entries the desktop added to the handheld's HotSync log
    size_t requests = 0;
    uint32_t rate = 0;              // over the serial link: the rate the desktop chose
};

// Runs one HotSync of the device image in folder against the desktop. The image is loaded first
// (refused: nothing is sent, error names the file) and written back at the end, also after a
// broken-off sync, as a real handheld keeps whatever was done before the link broke; a database
// the desktop deleted loses its file.
HotSyncClientOutcome RunHotSyncClient(const std::filesystem::path& folder, const HotSyncClientOptions& options);
// The same from a cradle on cradle.port (options.desktop is not used).
HotSyncClientOutcome RunCradleHotSyncClient(const std::filesystem::path& folder, const CradleOptions& cradle,
                                            const HotSyncClientOptions& options);

}  // namespace handheld
