// The application object, its message loops and the quit request.
#include "optima/Application.h"

#include <QEventLoop>

#include <algorithm>

namespace optima {

namespace {
WApplication* g_current = nullptr;
}

WApplication::WApplication() : previous_(g_current) { g_current = this; }

WApplication::~WApplication() {
    if (g_current == this) g_current = previous_;
}

WApplication* WApplication::Current() { return g_current; }

int WApplication::Execute() {
    if (StartEvent()) RunEvent();
    EndEvent();
    return exitStatus_;
}

void WApplication::RunMessageLoop() {
    QEventLoop loop;
    RunLoop(loop);
}

void WApplication::RunLoop(QEventLoop& loop) {
    if (quitRequested_) return;
    loops_.push_back(&loop);
    loop.exec();
    loops_.erase(std::find(loops_.begin(), loops_.end(), &loop));
}

void WApplication::PostQuit() {
    quitRequested_ = true;
    // exit() takes effect when control is back in the loop, after the current handler.
    for (QEventLoop* loop : loops_) loop->exit(0);
}

void PostQuitRequest() {
    if (WApplication* app = WApplication::Current()) app->PostQuit();
}

}  // namespace optima
