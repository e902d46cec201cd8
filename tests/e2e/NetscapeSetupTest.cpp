// `tervano setup --netscape DIR`: the built command writes Netscape's values into a temporary prefix,
// and the conduit then reads a folder in DIR, a folder outside the prefix, through them; and mail
// moves both ways through `tervano sync` in Netscape mode.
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
#include "synckit/DeviceImage.h"
#include "synckit/HotSyncLog.h"
#include "synckit/MemoryHandheld.h"
#include "synckit/SyncMgr.h"
#include "win/Profile.h"
#include "win/Time.h"

namespace fs = std::filesystem;

namespace {

int RunTervano(const std::vector<std::string>& args) {
    std::string line = TERVANO_EXE;
    for (const std::string& arg : args) line += " '" + arg + "'";
    line += " </dev/null >/dev/null 2>&1";
    const int raw = std::system(line.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

constexpr char kSettingsFile[] = "C:\\Program Files\\Tervano Mail\\tervano.ini";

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
    // Netscape mail is on, as the Maildir options turn Simple MAPI on.
    for (const char* key : {"NetscapeMail", "SendMail", "ReceiveMail"}) {
        EXPECT_EQ(win::GetPrivateProfileInt("mail10", key, -1, kSettingsFile), 1) << key;
    }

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
    // Both mail systems at once are refused, before anything is written.
    EXPECT_EQ(RunTervano({"setup", "--netscape", home.string(), "--user-name", "Bob", "--maildir",
                          (home / "Maildir").string()}),
              2);
    EXPECT_EQ(Setting("User", "User_Name"), "Ann Smith");
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Set up by `tervano setup --netscape` alone, mail moves both ways; the Outbox the user made private
// stays private, and the messages appended carry the local zone's offset in their Date.
TEST(NetscapeSetupTest, MailMovesThroughTervanoSync) {
    tervano::test::TempPrefix prefix;
    win::ScopedTimeZone zone("IST-5:30");  // inherited by the commands run
    const fs::path mail = prefix.MakeDir("elsewhere/mail");
    ASSERT_EQ(RunTervano({"setup", "--netscape", mail.string(), "--user-name", "Tester", "--user-addr",
                          "tester@example.com"}),
              0);
    ASSERT_TRUE(win::WritePrivateProfileString("mail10", "DeleteSentMessages", "1", kSettingsFile));
    std::ofstream(mail / "Outbox", std::ios::binary).flush();
    fs::permissions(mail / "Outbox", fs::perms::owner_read | fs::perms::owner_write);
    mailtest::StoredMessage message;
    message.subject = "Lunch?";
    message.body = "At noon?\r\n";
    mailtest::NetscapeFolderBuilder().Add(message).WriteTo(mail, "Inbox");

    const std::string dev = (prefix.Root() / "device").string();
    ASSERT_EQ(RunTervano({"handheld", "--device", dev, "init", "--user", "Tester"}), 0);
    for (const char* category : {"Inbox", "Outbox", "Sent"}) {
        ASSERT_EQ(RunTervano({"handheld", "--device", dev, "category", "add", category}), 0);
    }
    ASSERT_EQ(RunTervano({"sync", "--device", dev}), 0);  // the first HotSync is a slow one: no mail
    ASSERT_EQ(RunTervano({"handheld", "--device", dev, "add", "--category", "Outbox", "Re: Lunch?\nTo: ann@example.com\n\nYes."}),
              0);
    ASSERT_EQ(RunTervano({"sync", "--device", dev}), 0);
    ASSERT_EQ(RunTervano({"sync", "--device", dev}), 0);  // nothing comes twice

    const std::vector<std::string> sent = mailtest::SplitFolder(ReadAll(mail / "Outbox"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\r\nFrom: Tester <tester@example.com>\r\n"), std::string::npos);
    EXPECT_NE(sent[0].find("\r\nTo: ann@example.com\r\nSubject: Re: Lunch?\r\n"), std::string::npos);
    const size_t date = sent[0].find("\r\nDate: ");
    ASSERT_NE(date, std::string::npos);
    EXPECT_EQ(sent[0].substr(sent[0].find("\r\n", date + 2) - 6, 6), " +0530");
    EXPECT_EQ(fs::status(mail / "Outbox").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // The device image holds the incoming memo once, and no longer the sent one.
    synckit::MemoryHandheld handheld;
    ASSERT_TRUE(synckit::DeviceImage::Load(dev, handheld).ok());
    std::vector<std::string> texts;
    for (const synckit::HandheldRecord& r : handheld.FindDatabase("MemoDB")->records) {
        texts.push_back(r.data.substr(0, r.data.find('\n')));
    }
    EXPECT_EQ(texts, std::vector<std::string>{"Lunch?"});
}

}  // namespace
