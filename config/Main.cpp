// tervano-config: the configuration program Tervano Mail. Chooses the mail system and the mail
// options that the conduit reads at the next HotSync, and registers the conduit with HotSync Manager.
#include <QApplication>

#include <cstring>
#include <filesystem>
#include <iostream>

#include "ApplicationClass.h"
#include "win/Paths.h"

namespace {

constexpr char kUsage[] =
    "usage: tervano-config\n"
    "\n"
    "Opens the Tervano Mail configuration window: the mail system, the options for sending and\n"
    "receiving mail, the most messages per HotSync and the names of the three handheld categories.\n"
    "OK saves them into tervano.ini in the program directory, where the conduit reads them at the\n"
    "next HotSync, and registers the conduit with HotSync Manager (or blanks its entry when neither\n"
    "sending nor receiving is ticked). Every start registers the conduit again.\n"
    "\n"
    "The prefix is $TERVANO_PREFIX, or ~/.tervano; `tervano setup` makes it. The exit status is 0,\n"
    "or 255 when the window cannot be made.\n";

// The program's one application object.
ApplicationClass theApplication;

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kUsage;
            return 0;
        }
    }
    if (argc > 1) {
        std::cerr << "tervano-config: unexpected argument \"" << argv[1] << "\"\n\n" << kUsage;
        return 2;
    }
    std::error_code ec;
    if (!std::filesystem::exists(win::PrefixRoot(), ec))
        std::cerr << "tervano-config: the prefix " << win::PrefixRoot().string()
                  << " does not exist yet; run `tervano setup` first\n";
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tervano Mail"));
    QApplication::setDesktopFileName(QStringLiteral("tervano-config"));
    return theApplication.Execute();
}
