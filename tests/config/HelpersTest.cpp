// The program directory, the settings and string file paths, the [Setup] texts, the User's Guide
// command line and the bounds of every buffer they use.
#include <cstdlib>
#include <optional>

#include "ConfigFixture.h"
#include "Helpers.h"

namespace config_test {
namespace {

using HelpersTest = ConfigTest;

std::string ProgramDirectory() {
    char buffer[kPathBufferSize];
    GetProgramDirectory(buffer);
    return buffer;
}

TEST_F(HelpersTest, TheProgramDirectoryIsThePathCutAfterItsLastBackslash) {
    struct Case {
        const char* path;  // null: the value is missing
        const char* directory;
        const char* settings;
    } const cases[] = {
        {"C:\\Apps\\Mail\\", "C:\\Apps\\Mail\\", "C:\\Apps\\Mail\\tervano.ini"},
        {"C:\\Apps\\Mail", "C:\\Apps\\", "C:\\Apps\\tervano.ini"},
        {"Mail", "", "tervano.ini"},
        {"", "", "tervano.ini"},
        {nullptr, "", "tervano.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path != nullptr ? c.path : "(missing)");
        SetRegistryString(win::HKEY_LOCAL_MACHINE, kAppPathsKey, "Path", c.path);
        EXPECT_EQ(ProgramDirectory(), c.directory);
        BuildSettingsPath();
        EXPECT_STREQ(SettingsFilePath, c.settings);
    }
}

// A start before `tervano setup` (no App Paths entry, no prefix at all) has one message to show,
// which says to run it; a set-up prefix has none.
TEST_F(HelpersTest, BeforeSetupTheProgramHasOneMessageSayingToRunIt) {
    EXPECT_EQ(NotSetUpMessage(), "");
    SetRegistryString(win::HKEY_LOCAL_MACHINE, kAppPathsKey, "Path", nullptr);
    EXPECT_NE(NotSetUpMessage().find("Run \"tervano setup\""), std::string::npos) << NotSetUpMessage();
    tervano::test::TempPrefix empty;
    fs::remove_all(empty.Root());
    EXPECT_NE(NotSetUpMessage().find(empty.Root().string()), std::string::npos) << NotSetUpMessage();
    EXPECT_FALSE(fs::exists(empty.Root()));  // asking made nothing
}

TEST_F(HelpersTest, NoDirectoryWithoutFullAccessToAppPaths) {
    auto denied = win::DenyRegistryAccess(win::KEY_SET_VALUE, std::string("HKEY_LOCAL_MACHINE\\") + kAppPathsKey);
    EXPECT_EQ(ProgramDirectory(), "");
}

TEST_F(HelpersTest, PathsThatWouldPassTheBufferAreRefusedNotCut) {
    // Path = "C:\\" + letters + "\\x": letters + 5 characters; the directory letters + 4.
    struct Case {
        size_t letters;
        bool directory;  // the Path value accepted (else no directory, as when it is missing)
        bool settings;   // directory + "tervano.ini" kept (else left empty)
    } const cases[] = {
        {240, true, true},     // 244 + 11 = 255: fits exactly
        {241, true, false},    // 245 + 11 = 256: refused
        {250, true, false},    // a Path of 255 characters is still read
        {251, false, true},    // a Path of 256 characters is refused: a bare "tervano.ini"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letters);
        const std::string folder = "C:\\" + std::string(c.letters, 'f') + "\\";
        SetRegistryString(win::HKEY_LOCAL_MACHINE, kAppPathsKey, "Path", (folder + "x").c_str());
        const std::string directory = c.directory ? folder : "";
        EXPECT_EQ(ProgramDirectory(), directory);
        BuildSettingsPath();
        EXPECT_EQ(std::string(SettingsFilePath), c.settings ? directory + "tervano.ini" : "");
    }
}

TEST_F(HelpersTest, TheStringFileFollowsStringFileAppendedBehindTheDirectory) {
    BuildSettingsPath();
    BuildStringFilePath();
    EXPECT_STREQ(StringFilePath, "C:\\Program Files\\Tervano Mail\\tervstr.ini");
    WriteSettings("[mail10]\nStringFile=C:\\texts\\mine.ini\n");
    BuildStringFilePath();
    EXPECT_STREQ(StringFilePath, "C:\\Program Files\\Tervano Mail\\C:\\texts\\mine.ini");
    WriteSettings("[mail10]\nStringFile=" + std::string(230, 's') + "\n");
    BuildStringFilePath();
    EXPECT_STREQ(StringFilePath, "");
    EXPECT_EQ(LoadSetupString(1), "String not found!");
}

TEST_F(HelpersTest, SetupStringsAreReadByNumber) {
    WriteFile(programDir_ / "tervstr.ini", "[Setup]\n1=First\n2=\n[Other]\n3=Elsewhere\n");
    BuildSettingsPath();
    BuildStringFilePath();
    EXPECT_EQ(LoadSetupString(1), "First");
    EXPECT_EQ(LoadSetupString(2), "");
    EXPECT_EQ(LoadSetupString(3), "String not found!");
    EXPECT_EQ(LoadSetupString(-1), "String not found!");
}

TEST_F(HelpersTest, AsciiToIntReadsAsAtoiDoes) {
    struct Case {
        const char* text;
        int value;
    } const cases[] = {
        {"1", 1},         {"0", 0},          {"-1", -1},       {"  42", 42},    {"\t+7x", 7},
        {"1abc", 1},      {"yes", 0},        {"", 0},          {"- 5", 0},      {"0x10", 0},
        {"2147483647", 2147483647}, {"99999999999999999999", 2147483647}, {"-99999999999999999999", -2147483647 - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(AsciiToInt(c.text), c.value) << c.text;
}

// The user's guide command reaches the command interpreter named by ComSpec: a script in the prefix
// that records the command line it is given after "/c".
class UsersGuideTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        if (const char* old = std::getenv("ComSpec")) saved_ = old;
        const fs::path script = prefix_.MakeDir("drive_c/tools") / "record.sh";
        record_ = prefix_.Root() / "command.txt";
        WriteFile(script, "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > '" + record_.string() + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        ::setenv("ComSpec", "C:\\tools\\record.sh", 1);
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("ComSpec", saved_->c_str(), 1);
        } else {
            ::unsetenv("ComSpec");
        }
        ConfigTest::TearDown();
    }
    std::optional<std::string> Recorded() {
        if (!fs::exists(record_)) return std::nullopt;
        return ReadFile(record_);
    }

    fs::path record_;
    std::optional<std::string> saved_;
};

TEST_F(UsersGuideTest, TheCommandLineQuotesWordPadAndTheDocument) {
    OpenUsersGuide();
    EXPECT_EQ(Recorded(),
              "/c|\"C:\\Program Files\\Accessories\\WordPad\" \"C:\\Program Files\\Tervano Mail\\Tervano Mail.doc\"");
}

TEST_F(UsersGuideTest, TheButtonRunsItAndWithoutDirectoryTheDocumentIsBare) {
    SetRegistryString(win::HKEY_LOCAL_MACHINE, kAppPathsKey, "Path", nullptr);
    StartForm();
    Click("docbutton");
    EXPECT_EQ(Recorded(), "/c|\"C:\\Program Files\\Accessories\\WordPad\" \"Tervano Mail.doc\"");
    EXPECT_FALSE(App().QuitRequested());
}

TEST_F(UsersGuideTest, ACommandLinePastTheBufferIsNotRun) {
    // "C:\" + 194 + "\" is a directory of 198 characters: the document path (214) fits, the command
    // line (255) just fits; one letter more and it does not.
    for (size_t letters : {194u, 195u}) {
        SCOPED_TRACE(letters);
        fs::remove(record_);
        SetRegistryString(win::HKEY_LOCAL_MACHINE, kAppPathsKey, "Path",
                          ("C:\\" + std::string(letters, 'g') + "\\x").c_str());
        OpenUsersGuide();
        EXPECT_EQ(Recorded().has_value(), letters == 194u);
    }
}

}  // namespace
}  // namespace config_test
