// HotSyncs from a cradle: the sync host waits on a tty (a serial port, a USB handheld's tty, a pty)
// for a handheld to start one, tells from the first bytes whether it speaks the serial link's
// protocol layers or the network's framing (USB handhelds), and runs the same HotSync as over the
// network.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/NetHotSync.h"
#include "serial/Cmp.h"

namespace host {

struct CradleRequest {
    std::string port;                           // the tty
    uint32_t rate = serial::kFastestRate;       // the fastest rate this desktop asks for
    ListenRequest sync;                         // user, sync type, once, time limits, output (its address unused)
};

// Waits on the port and runs one HotSync per handheld that starts one, reporting each through
// report with how it came ("serial link at 57600 bit/s", "USB"); with once, returns after the first.
// "" when it ended as asked (once, the wait for a handheld ran out: the wait starts afresh after
// each HotSync, or request.sync.stop was raised: a HotSync under way ends as a failed one), else
// why the port could not be used. ready is called once the port is open.
std::string ServeCradleHotSyncs(const CradleRequest& request,
                                const std::function<void(const std::string& how, const HotSyncOutcome&)>& report,
                                const std::function<void()>& ready = {});

}  // namespace host
