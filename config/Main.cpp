// tervano-config: the configuration program Tervano Mail. Chooses the mail system and the mail
// options that the conduit reads at the next HotSync, and registers the conduit with HotSync Manager.
#include <QApplication>
#include <QMessageBox>

#include <cstring>
#include <iostream>

#include "ApplicationClass.h"
#include "Helpers.h"

namespace {

constexpr char kUsage[] =
    "usage: tervano-config [--help | --version]\n"
    "\n"
    "Opens the Tervano Mail configuration window: the mail system, the options for sending and\n"
    "receiving mail, the most messages per HotSync and the names of the three handheld categories.\n"
    "OK saves them into tervano.ini in the program directory, where the conduit reads them at the\n"
    "next HotSync, and registers the conduit with HotSync Manager (or blanks its entry when neither\n"
    "sending nor receiving is ticked). Every start registers the conduit again.\n"
    "\n"
    "The prefix is $TERVANO_PREFIX, or ~/.tervano; `tervano setup` makes it. Started before that, the\n"
    "program says so and ends with exit status 1. The exit status is 0, or 255 when the window\n"
    "cannot be made. See tervano-config(1).\n";

// The program's one application object.
ApplicationClass theApplication;

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kUsage;
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "tervano-config " << TERVANO_VERSION << "\n";
            return 0;
        }
    }
    if (argc > 1) {
        std::cerr << "tervano-config: unexpected argument \"" << argv[1] << "\"\nTry 'tervano-config --help'.\n";
        return 2;
    }
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tervano Mail"));
    QApplication::setDesktopFileName(QStringLiteral("tervano-config"));
    // Started from the menu before `tervano setup`, the program has no texts and no settings file: it
    // says what to do, in a window, since nobody sees stderr there, and ends without registering.
    if (const std::string notSetUp = NotSetUpMessage(); !notSetUp.empty()) {
        std::cerr << "tervano-config: " << notSetUp << "\n";
        QMessageBox::information(nullptr, QStringLiteral("Tervano Mail"), QString::fromStdString(notSetUp));
        return 1;
    }
    return theApplication.Execute();
}
