// Registration with HotSync Manager: which ApplicationN the program takes, the values written when
// enabling and disabling, and every refusal with its result code.
#include "ConfigFixture.h"
#include "Registration.h"

namespace config_test {
namespace {

class RegistrationTest : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        app_ = std::make_unique<ApplicationClass>();  // receives the quit request
    }
    void AddOtherEntry(int index, const char* appName = "Expense") {
        SetRegistryString(win::HKEY_CURRENT_USER, kApplicationKey + std::to_string(index), "AppName", appName);
    }
    void DeleteEntry(int index) {
        ASSERT_EQ(win::RegDeleteKey(win::HKEY_CURRENT_USER, (kApplicationKey + std::to_string(index)).c_str()),
                  win::ERROR_SUCCESS);
    }
    bool EntryExists(int index) {
        win::HKEY key = nullptr;
        if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, (kApplicationKey + std::to_string(index)).c_str(), 0, win::KEY_READ,
                              &key) != win::ERROR_SUCCESS)
            return false;
        win::RegCloseKey(key);
        return true;
    }
    std::string UserRegistry() { return ReadFile(prefix_.Root() / "user.reg"); }
};

TEST_F(RegistrationTest, EnablingTakesTheFirstFreeEntryAndFindsItAgain) {
    for (int i = 0; i < 5; ++i) AddOtherEntry(i);
    EXPECT_EQ(RegisterConduit(true), kRegistered);
    EXPECT_EQ(EntryString(5, "Conduit"), "C:\\Program Files\\Tervano Mail\\tervano2.dll");
    const auto creator = QueryUserValue(kApplicationKey + std::string("5"), "Creator");
    ASSERT_TRUE(creator);
    EXPECT_EQ(creator->type, win::REG_DWORD);
    EXPECT_EQ(creator->bytes, std::string("\x6F\x6D\x65\x6D", 4));  // 'memo', little-endian
    EXPECT_EQ(EntryString(5, "Directory"), "memopad");
    EXPECT_EQ(EntryString(5, "File0"), "memopad.dat");
    EXPECT_EQ(EntryString(5, "Module"), "memopad.dll");
    EXPECT_EQ(EntryString(5, "Remote0"), "MemoDB");
    EXPECT_EQ(EntryString(5, "AppName"), "Tervano Mail v1");
    // The seven values in their order.
    const std::string text = UserRegistry();
    size_t last = text.find("Application5]");
    for (const char* name : {"\"Conduit\"", "\"Creator\"", "\"Directory\"", "\"File0\"", "\"Module\"", "\"Remote0\"", "\"AppName\""}) {
        const size_t at = text.find(name, last);
        EXPECT_NE(at, std::string::npos) << name;
        last = at;
    }
    // Other entries are only read.
    EXPECT_EQ(EntryString(0, "AppName"), "Expense");
    EXPECT_FALSE(EntryString(0, "Conduit"));

    EXPECT_EQ(RegisterConduit(true), kRegistered);
    EXPECT_FALSE(EntryExists(6));
}

TEST_F(RegistrationTest, AGapBelowTheEntryGetsASecondEntry) {
    for (int i = 0; i < 5; ++i) AddOtherEntry(i);
    ASSERT_EQ(RegisterConduit(true), kRegistered);
    DeleteEntry(2);
    EXPECT_EQ(RegisterConduit(false), kRegistered);
    EXPECT_EQ(EntryString(2, "AppName"), "Tervano Mail v1");
    EXPECT_EQ(EntryString(2, "Conduit"), "");
    EXPECT_EQ(EntryString(5, "Conduit"), "C:\\Program Files\\Tervano Mail\\tervano2.dll");
}

TEST_F(RegistrationTest, DisablingBlanksTheValuesButKeepsCreatorZeroAndTheName) {
    ASSERT_EQ(RegisterConduit(true), kRegistered);
    EXPECT_EQ(RegisterConduit(false), kRegistered);
    for (const char* blank : {"Conduit", "Directory", "File0", "Module", "Remote0"}) EXPECT_EQ(EntryString(0, blank), "") << blank;
    const auto creator = QueryUserValue(kApplicationKey + std::string("0"), "Creator");
    ASSERT_TRUE(creator);
    EXPECT_EQ(creator->type, win::REG_DWORD);
    EXPECT_EQ(creator->bytes, std::string(4, '\0'));
    EXPECT_EQ(EntryString(0, "AppName"), "Tervano Mail v1");
    EXPECT_FALSE(EntryExists(1));
}

TEST_F(RegistrationTest, TheInstallerChoosesTheConduitFile) {
    struct Case {
        const char* installer;  // null: the value is missing
        int32_t result;
        const char* conduit;  // null: nothing written
    } const cases[] = {
        {"instcond.dll", kRegistered, "C:\\Program Files\\Tervano Mail\\tervanom.dll"},
        {"inscn11.dll", kRegistered, "C:\\Program Files\\Tervano Mail\\tervano2.dll"},
        {"inscn20.dll", kRegistered, "C:\\Program Files\\Tervano Mail\\tervano2.dll"},
        {"INSTCOND.DLL", kUnknownInstaller, nullptr},
        {"C:\\Palm\\instcond.dll", kUnknownInstaller, nullptr},
        {"", kUnknownInstaller, nullptr},
        {nullptr, kUnknownInstaller, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installer != nullptr ? c.installer : "(missing)");
        if (EntryExists(0)) DeleteEntry(0);
        SetRegistryString(win::HKEY_CURRENT_USER, kHotSyncManagerKey, "InstallConduit", c.installer);
        EXPECT_EQ(RegisterConduit(true), c.result);
        if (c.conduit != nullptr) {
            EXPECT_EQ(EntryString(0, "Conduit"), c.conduit);
        } else {
            EXPECT_FALSE(EntryExists(0));
        }
    }
}

TEST_F(RegistrationTest, WithoutAppPathsTheConduitIsTheBareFileName) {
    ASSERT_EQ(win::RegDeleteKey(win::HKEY_LOCAL_MACHINE, kAppPathsKey), win::ERROR_SUCCESS);
    EXPECT_EQ(RegisterConduit(true), kRegistered);
    EXPECT_EQ(EntryString(0, "Conduit"), "tervano2.dll");
}

TEST_F(RegistrationTest, AllHundredTakenEndsTheProgramAndWritesNothing) {
    for (int i = 0; i < 100; ++i) AddOtherEntry(i, i % 2 ? "Expense" : "Tervano Mail v2");
    const std::string before = UserRegistry();
    EXPECT_EQ(RegisterConduit(true), kAllEntriesTaken);
    EXPECT_TRUE(App().QuitRequested());
    EXPECT_EQ(UserRegistry(), before);
    EXPECT_FALSE(EntryExists(100));
}

TEST_F(RegistrationTest, RefusalsGiveTheirCodes) {
    {
        SCOPED_TRACE("HotSync Manager key missing");
        ASSERT_EQ(win::RegDeleteKey(win::HKEY_CURRENT_USER, kHotSyncManagerKey), win::ERROR_SUCCESS);
        EXPECT_EQ(RegisterConduit(true), kNoHotSyncManager);
        EXPECT_FALSE(EntryExists(0));
        SetRegistryString(win::HKEY_CURRENT_USER, kHotSyncManagerKey, "InstallConduit", "inscn20.dll");
    }
    {
        SCOPED_TRACE("creation of the free entry refused");
        win::RegistryFault fault;
        fault.keyPath = "HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop\\Application0";
        fault.refuseCreate = true;
        win::ScopedRegistryFault refused(fault);
        EXPECT_EQ(RegisterConduit(true), kEntryNotCreated);
    }
    const char* const values[] = {"Conduit", "Creator", "Directory", "File0", "Module", "Remote0", "AppName"};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(values[i]);
        if (EntryExists(0)) DeleteEntry(0);
        win::RegistryFault fault;
        fault.keyPath = "HKEY_CURRENT_USER\\Software\\Palm Computing\\Pilot Desktop";
        fault.valueName = values[i];
        win::ScopedRegistryFault refused(fault);
        EXPECT_EQ(RegisterConduit(true), -(i + 1));
        // The values before the refused one stay written.
        for (int j = 0; j < 7; ++j)
            EXPECT_EQ(QueryUserValue(kApplicationKey + std::string("0"), values[j]).has_value(), j < i) << values[j];
    }
}

TEST_F(RegistrationTest, AConduitPathPastTheBufferIsRefusedBeforeAnythingIsWritten) {
    const std::string folder = "C:\\" + std::string(240, 'p') + "\\";  // 244 characters
    SetRegistryString(win::HKEY_LOCAL_MACHINE, kAppPathsKey, "Path", (folder + "x").c_str());
    EXPECT_EQ(RegisterConduit(true), -1);  // 244 + "tervano2.dll" = 256 characters
    EXPECT_FALSE(EntryExists(0));
    EXPECT_FALSE(QueryUserValue(kApplicationKey + std::string("0"), "Conduit"));
    // Disabling needs no path.
    EXPECT_EQ(RegisterConduit(false), kRegistered);
    EXPECT_EQ(EntryString(0, "Conduit"), "");
}

}  // namespace
}  // namespace config_test
