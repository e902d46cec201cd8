// The application class: the program's Start, Run and End events, its message loop and the quit
// request. A Qt application object (QApplication) must exist while they run.
#pragma once

#include <vector>

class QEventLoop;

namespace optima {

class WApplication {
public:
    // The newest application object becomes the current one (one per program; tests make their own).
    WApplication();
    virtual ~WApplication();
    WApplication(const WApplication&) = delete;
    WApplication& operator=(const WApplication&) = delete;

    static WApplication* Current();

    // Start; Run when Start succeeded; End. Returns the exit status.
    int Execute();

    // The events. Start returns false when the program cannot start (Run is then skipped); the
    // default Run is the message loop; the default Start and End do nothing.
    virtual bool StartEvent() { return true; }
    virtual void RunEvent() { RunMessageLoop(); }
    virtual void EndEvent() {}

    // Dispatches events until the quit request; returns at once when it was already made.
    void RunMessageLoop();

    // The quit request: every running loop (the main one and the modal loops of dialogs) ends once the
    // handler that made the request has returned; a loop started afterwards ends at once. The request
    // carries no status.
    void PostQuit();
    bool QuitRequested() const { return quitRequested_; }

    int ExitStatus() const { return exitStatus_; }
    void SetExitStatus(int status) { exitStatus_ = status; }

    // Runs the loop (a modal dialog's nested one, say) until its exit or the quit request; returns at
    // once when the request was already made.
    void RunLoop(QEventLoop& loop);

private:
    WApplication* previous_;
    std::vector<QEventLoop*> loops_;
    bool quitRequested_ = false;
    int exitStatus_ = 0;
};

// The quit request of the current application (nothing when there is none).
void PostQuitRequest();

}  // namespace optima
