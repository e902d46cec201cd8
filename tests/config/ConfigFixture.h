// A prefix set up as `tervano setup` leaves it for the configuration program: the App Paths entry of
// the program, its directory with the shipped string file, and HotSync Manager's key. Helpers read
// and write the settings file and the registry, start the program's form and find its controls.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "ApplicationClass.h"
#include "Form1.h"
#include "QtTestApp.h"
#include "TempPrefix.h"
#include "win/Profile.h"
#include "win/Registry.h"

namespace config_test {

namespace fs = std::filesystem;

inline constexpr char kAppPathsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tervano Mail.exe";
inline constexpr char kHotSyncManagerKey[] = "Software\\Palm Computing\\Pilot Desktop\\HotSync Manager";
inline constexpr char kApplicationKey[] = "Software\\Palm Computing\\Pilot Desktop\\Application";
inline constexpr char kProgramPath[] = "C:\\Program Files\\Tervano Mail\\Tervano Mail.exe";
inline constexpr char kProgramDirectory[] = "C:\\Program Files\\Tervano Mail\\";

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets a string value, creating the key; deleting the value when text is null.
inline void SetRegistryString(win::HKEY root, const std::string& path, const char* name, const char* text) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    if (text != nullptr) {
        win::RegSetValueEx(key, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text),
                           static_cast<win::DWORD>(std::char_traits<char>::length(text) + 1));
    } else {
        win::RegDeleteValue(key, name);
    }
    win::RegCloseKey(key);
}

// A value of HKEY_CURRENT_USER\path: its type and bytes, or nullopt when the key or value is missing.
struct RegistryValue {
    win::DWORD type;
    std::string bytes;
};
inline std::optional<RegistryValue> QueryUserValue(const std::string& path, const char* name) {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, path.c_str(), 0, win::KEY_READ, &key) != win::ERROR_SUCCESS)
        return std::nullopt;
    RegistryValue value{0, std::string(1024, '\0')};
    win::DWORD size = 1024;
    const win::LONG rc = win::RegQueryValueEx(key, name, nullptr, &value.type,
                                              reinterpret_cast<win::BYTE*>(value.bytes.data()), &size);
    win::RegCloseKey(key);
    if (rc != win::ERROR_SUCCESS) return std::nullopt;
    value.bytes.resize(size);
    return value;
}

// A string value of ApplicationN without its terminating zero; nullopt when missing.
inline std::optional<std::string> EntryString(int index, const char* name) {
    const auto value = QueryUserValue(kApplicationKey + std::to_string(index), name);
    if (!value || value->type != win::REG_SZ || value->bytes.empty()) return std::nullopt;
    return value->bytes.substr(0, value->bytes.size() - 1);
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        tervano::test::QtTestApp();
        programDir_ = prefix_.MakeDir("drive_c/Program Files/Tervano Mail");
        prefix_.MakeDir("drive_c/windows");
        SetRegistryString(win::HKEY_LOCAL_MACHINE, kAppPathsKey, "Path", kProgramPath);
        SetRegistryString(win::HKEY_CURRENT_USER, kHotSyncManagerKey, "InstallConduit", "inscn20.dll");
        WriteFile(programDir_ / "tervstr.ini", ReadFile(TERVANO_SHIPPED_STRING_FILE));
    }
    void TearDown() override {
        app_.reset();
        tervano::test::FlushDeletedWindows();
    }

    fs::path SettingsFile() const { return programDir_ / "tervano.ini"; }
    void WriteSettings(const std::string& text) { WriteFile(SettingsFile(), text); }
    // A key of [mail10] as the conduit would read it; nullopt when absent.
    std::optional<std::string> Setting(const char* key) const {
        char value[1024];
        const std::string path = SettingsFile().string();
        win::GetPrivateProfileString("mail10", key, "\x01", value, sizeof value, ("Z:" + path).c_str());
        if (std::string(value) == "\x01") return std::nullopt;
        return std::string(value);
    }

    // A new application object and its Start: the form is created, loaded and shown.
    Form1* StartForm() {
        app_.reset();
        app_ = std::make_unique<ApplicationClass>();
        EXPECT_TRUE(app_->StartEvent());
        return app_->MainForm();
    }
    ApplicationClass& App() { return *app_; }

    template <typename T = QWidget>
    T* Find(const char* name) {
        QWidget* window = app_->MainForm()->Widget();
        T* widget = window != nullptr ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QAbstractButton* Button(const char* name) { return Find<QAbstractButton>(name); }
    QLineEdit* Edit(const char* name) { return Find<QLineEdit>(name); }
    void Click(const char* name) {
        QAbstractButton* button = Button(name);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, 4));
    }

    // Clicks OK; inDialog runs while the settings-saved dialog is up and must end it (by its OK or
    // its close box). Fails when no dialog comes up.
    void SaveThen(const std::function<void(QWidget* dialog)>& inDialog) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->objectName() == "quitting" && window->isVisible()) {
                    seen = true;
                    inDialog(window);
                    return;
                }
            }
            optima::PostQuitRequest();  // so the test does not hang
        });
        Click("cb_ok");
        EXPECT_TRUE(seen) << "no settings-saved dialog";
    }
    // Saves and closes the dialog by its close box, so the form stays.
    void SaveAndCloseDialog() {
        SaveThen([](QWidget* dialog) { dialog->close(); });
    }

    tervano::test::TempPrefix prefix_;
    fs::path programDir_;
    std::unique_ptr<ApplicationClass> app_;
};

}  // namespace config_test
