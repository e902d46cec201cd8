// Pictures of the configuration window and of the settings-saved dialog for the README, made by
// scripts/screenshots under Xvfb in a prefix set up by `tervano setup`.
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <iostream>

#include "ApplicationClass.h"
#include "Form1.h"

namespace {

bool Save(QWidget* window, const QString& path) {
    const bool saved = window->grab().save(path);
    std::cout << (saved ? "wrote " : "cannot write ") << path.toStdString() << "\n";
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: config_screenshots FOLDER\n";
        return 2;
    }
    QApplication qt(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    ApplicationClass app;
    if (!app.StartEvent()) return 1;
    bool ok = true;
    // Once the form is on the screen: its picture, then OK, then the dialog's picture and its close
    // box, then the end.
    QTimer::singleShot(500, [&] {
        QWidget* form = app.MainForm()->Widget();
        ok = Save(form, folder + "/config-window.png") && ok;
        QTimer::singleShot(500, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->objectName() == "quitting" && window->isVisible()) {
                    ok = Save(window, folder + "/config-saved.png") && ok;
                    window->close();
                }
            }
            app.PostQuit();
        });
        app.MainForm()->SaveSettings();
    });
    app.RunEvent();
    app.EndEvent();
    return ok ? 0 : 1;
}
