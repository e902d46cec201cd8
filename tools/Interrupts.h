// SIGINT and SIGTERM for the commands that run HotSyncs: while an Interrupts object lives, either
// signal raises its stop signal instead of ending the process, so that a HotSync under way ends as
// a failed one and the command exits with 128 + the signal's number.
#pragma once

#include "netsync/Socket.h"

namespace tools {

class Interrupts {
public:
    Interrupts();   // installs the handlers (one object at a time)
    ~Interrupts();  // puts the previous handlers back
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    const netsync::StopSignal& Stop() const { return stop_; }
    // The signal that came (0: none).
    int Signal() const;
    // The exit status for it: 130 for SIGINT, 143 for SIGTERM.
    int ExitStatus() const { return 128 + Signal(); }

private:
    netsync::StopSignal stop_;
};

// Says that the signal stopped a listening command (one line on stdout) and gives its exit status.
int ReportStopped(const Interrupts& interrupts);

}  // namespace tools
