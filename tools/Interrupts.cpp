// The signal handlers: they only note the signal and raise the stop signal (a write to a pipe).
#include "Interrupts.h"

#include <csignal>
#include <iostream>

namespace tools {
namespace {

volatile std::sig_atomic_t gSignal = 0;
const netsync::StopSignal* gStop = nullptr;
struct sigaction gPrevious[2];
constexpr int kSignals[2] = {SIGINT, SIGTERM};

extern "C" void OnSignal(int signal) {
    gSignal = signal;
    if (gStop != nullptr) gStop->Raise();
}

}  // namespace

Interrupts::Interrupts() {
    gSignal = 0;
    gStop = &stop_;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &action, &gPrevious[i]);
}

Interrupts::~Interrupts() {
    for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
    gStop = nullptr;
}

int Interrupts::Signal() const { return gSignal; }

int ReportStopped(const Interrupts& interrupts) {
    std::cout << "Stopped by signal " << interrupts.Signal() << ".\n" << std::flush;
    return interrupts.ExitStatus();
}

}  // namespace tools
