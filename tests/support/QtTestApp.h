// The one Qt application object of a GUI test binary, made on first use on the offscreen platform
// (unless the environment names another), so the tests need no display.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

#include <cstdlib>

namespace tervano::test {

inline QApplication& QtTestApp() {
    static int argc = 1;
    static char name[] = "tervano-gui-test";
    static char* argv[] = {name, nullptr};
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Deletes the windows that were closed (their deletion waits for the event loop).
inline void FlushDeletedWindows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace tervano::test
