// `tervano setup --netscape DIR`: the built command writes Netscape's values into a temporary prefix,
// and the conduit then reads a folder in DIR, a folder outside the prefix, through them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../mail/NetscapeFolderBuilder.h"
#include "TempPrefix.h"
#include "mail/MailSettings.h"
#include "mail/NetscapeFolder.h"
#include "synckit/Category.h"
#include "synckit/HotSyncLog.h"
#include "synckit/MemoryHandheld.h"
#include "synckit/SyncMgr.h"

namespace fs = std::filesystem;

namespace {

int RunTervano(const std::vector<std::string>& args) {
    std::string line = TERVANO_EXE;
    for (const std::string& arg : args) line += " '" + arg + "'";
    line += " >/dev/null 2>&1";
    const int raw = std::system(line.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string Setting(const char* subKey, const char* name) {
    std::string value;
    return ReadNetscapeSetting(subKey, name, value) ? value : "(missing)";
}

TEST(NetscapeSetupTest, PointsTheConduitAtAFolderOfTheUsersOwn) {
    tervano::test::TempPrefix prefix;
    const fs::path home = prefix.MakeDir("elsewhere/My Mail");  // not below drive C:
    ASSERT_EQ(RunTervano({"setup", "--netscape", home.string(), "--user-name", "Ann Smith", "--user-addr",
                          "ann@example.com", "--fcc", "C:\\Mail\\Sent"}),
              0);
    std::string windowsHome = "Z:" + home.string();
    for (char& c : windowsHome) c = c == '/' ? '\\' : c;
    EXPECT_EQ(Setting("Mail", "Mail Directory"), windowsHome);
    EXPECT_EQ(Setting("User", "User_Name"), "Ann Smith");
    EXPECT_EQ(Setting("User", "User_Addr"), "ann@example.com");
    EXPECT_EQ(Setting("Mail", "Default Fcc"), "C:\\Mail\\Sent");
    EXPECT_EQ(Setting("User", "Reply_To"), "(missing)");

    // The conduit finds a folder there.
    mailtest::StoredMessage message;
    message.subject = "Found";
    mailtest::NetscapeFolderBuilder().Add(message).WriteTo(home, "Inbox");
    Mail() = MailState{};
    Mail().settings.NetscapeFolderName = "Inbox";
    Mail().settings.OnlyReceiveNewMessages = false;
    // Every keyword is set: an empty one would match every header line.
    Mail().texts.FromKeyword = "From:";
    Mail().texts.DateKeyword = "Date:";
    Mail().texts.SubjectKeyword = "Subject:";
    Mail().texts.ToKeyword = "To:";
    Mail().texts.CcKeyword = "Cc:";
    Mail().texts.BccKeyword = "Bcc:";
    Mail().texts.DefaultInboxName = "Inbox";
    synckit::MemoryHandheld handheld;
    synckit::ScopedHandheld attach(handheld);
    synckit::HotSyncLog log;
    synckit::ScopedHotSyncLog attachLog(log);
    handheld.AddDatabase("MemoDB", 0x6d656d6f, 0x44415441);
    uint8_t db = 0;
    ASSERT_EQ(SyncOpenDB("MemoDB", 0, db, kOpenModeReadWrite), 0);
    CCategoryMgr categories;
    auto* inbox = new CCategory;
    inbox->SetIndex(1);
    inbox->SetName("Inbox");
    ASSERT_EQ(categories.Add(inbox), CAT_OK);
    EXPECT_EQ(ReceiveNetscapeMail(MailMemoTarget{&categories, db}), 0);
    ASSERT_EQ(handheld.FindDatabase("MemoDB")->records.size(), 1u);
    EXPECT_EQ(handheld.FindDatabase("MemoDB")->records[0].data.substr(0, 6), "Found\n");
    Mail() = MailState{};

    // Values without a mail directory are refused before anything is written.
    EXPECT_EQ(RunTervano({"setup", "--user-name", "Bob"}), 2);
    EXPECT_EQ(RunTervano({"setup", "--netscape", (home / "missing").string()}), 2);
    EXPECT_EQ(Setting("User", "User_Name"), "Ann Smith");
}

}  // namespace
