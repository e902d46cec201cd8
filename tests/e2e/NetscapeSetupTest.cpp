// `tervano setup --netscape DIR`: the built command writes Netscape's values into a temporary prefix,
// and the conduit then reads a folder in DIR, a folder outside the prefix, through them; and mail
// moves both ways through `tervano sync` in Netscape mode, a long stored header and a handheld too
// full for a message included.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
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

// Runs the command; its output goes to outputFile when one is given.
int RunTervano(const std::vector<std::string>& args, const fs::path& outputFile = "/dev/null") {
    std::string line = TERVANO_EXE;
    for (const std::string& arg : args) line += " '" + arg + "'";
    line += " </dev/null >'" + outputFile.string() + "' 2>&1";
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

// Set up by `tervano setup --netscape MAIL` with the messages given in its Inbox folder, a device
// image (init takes initOptions) past its first (slow) HotSync; answers the image's folder.
std::string SetUpNetscapeDevice(const tervano::test::TempPrefix& prefix, const fs::path& mail,
                                const mailtest::NetscapeFolderBuilder& inbox,
                                const std::vector<std::string>& initOptions = {}) {
    EXPECT_EQ(RunTervano({"setup", "--netscape", mail.string(), "--user-name", "Tester", "--user-addr",
                          "tester@example.com"}),
              0);
    inbox.WriteTo(mail, "Inbox");
    const std::string dev = (prefix.Root() / "device").string();
    std::vector<std::string> init = {"handheld", "--device", dev, "init", "--user", "Tester"};
    init.insert(init.end(), initOptions.begin(), initOptions.end());
    EXPECT_EQ(RunTervano(init), 0);
    for (const char* category : {"Inbox", "Outbox", "Sent"}) {
        EXPECT_EQ(RunTervano({"handheld", "--device", dev, "category", "add", category}), 0);
    }
    EXPECT_EQ(RunTervano({"sync", "--device", dev}), 0);  // the first HotSync is a slow one: no mail
    return dev;
}

// The texts of every memo record in the device image, deleted ones too.
std::vector<std::string> MemoRecords(const std::string& dev) {
    synckit::MemoryHandheld handheld;
    EXPECT_TRUE(synckit::DeviceImage::Load(dev, handheld).ok());
    std::vector<std::string> texts;
    if (const auto* memos = handheld.FindDatabase("MemoDB")) {
        for (const synckit::HandheldRecord& r : memos->records) texts.push_back(r.data);
    }
    return texts;
}

size_t CountStartingWith(const std::vector<std::string>& texts, const std::string& start) {
    return static_cast<size_t>(
        std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(start, 0) == 0; }));
}

// Real mail carries kilobytes of Received: lines ahead of its other fields: a message whose 6 KB
// stored header is longer than a memo arrives, headlined by the Subject below those lines.
TEST(NetscapeSetupTest, MessageWithALongStoredHeaderArrives) {
    tervano::test::TempPrefix prefix;
    const fs::path mail = prefix.MakeDir("elsewhere/mail");
    std::string text = "From - Mon Oct 21 10:15:30 1996\r\n";
    for (int hop = 0; text.size() < 6 * 1024; ++hop) {
        text += "Received: from relay" + std::to_string(hop) + ".example.net (relay" + std::to_string(hop) +
                ".example.net [192.0.2." + std::to_string(hop % 250) + "])\r\n\tby mx.example.com with ESMTPS id " +
                std::to_string(100000 + hop) + "; Mon, 21 Oct 96 10:15:30 -0500\r\n";
    }
    text += "From: Ann Smith <ann@example.com>\r\nDate: Mon, 21 Oct 96 10:15:30 -0500\r\nSubject: Long way round\r\n"
            "To: Tester <tester@example.com>\r\n\r\nThe body after all those hops.\r\n";
    const std::string dev = SetUpNetscapeDevice(prefix, mail, mailtest::NetscapeFolderBuilder().AddText(text));

    const fs::path out = prefix.Root() / "out";
    ASSERT_EQ(RunTervano({"sync", "--device", dev}, out), 0) << ReadAll(out);
    const std::vector<std::string> memos = MemoRecords(dev);
    ASSERT_EQ(memos.size(), 1u) << ReadAll(out);
    EXPECT_EQ(memos[0].rfind("Long way round\nFrom: Ann Smith <ann@example.com>\n", 0), 0u) << memos[0];
    // The memo's header ends where the bytes first read end: what follows of the stored header is
    // read as body, ahead of the body itself.
    EXPECT_NE(memos[0].find("\nReceived: from relay"), std::string::npos) << memos[0];
    EXPECT_NE(memos[0].find("\nThe body after all those hops.\n"), std::string::npos) << memos[0];

    ASSERT_EQ(RunTervano({"sync", "--device", dev}), 0);
    EXPECT_EQ(MemoRecords(dev), memos);  // taken once
}

// On a handheld too small for it, a message split into memos is refused whole at one HotSync, its
// parts written so far deleted again; tried again at the next and then passed over, named in the
// log, so that the mail behind it arrives.
TEST(NetscapeSetupTest, MessageTooBigForTheHandheldIsPassedOverAtTheSecondHotSync) {
    tervano::test::TempPrefix prefix;
    const fs::path mail = prefix.MakeDir("elsewhere/mail");
    mailtest::StoredMessage big;
    big.subject = "Too big";
    big.body.clear();
    while (big.body.size() < 40000) big.body += "A line that fills the handheld.\r\n";
    mailtest::StoredMessage small;
    small.subject = "Behind it";
    small.date = "Mon, 21 Oct 96 10:16:30 -0500";
    const std::string dev =
        SetUpNetscapeDevice(prefix, mail, mailtest::NetscapeFolderBuilder().Add(big).Add(small), {"--capacity", "16"});

    const fs::path out = prefix.Root() / "out";
    const std::string passedOver = "The message \"Too big\" did not fit on the Pilot at";
    RunTervano({"sync", "--device", dev}, out);
    const std::string first = ReadAll(out);
    EXPECT_NE(first.find("The Pilot is full."), std::string::npos) << first;
    EXPECT_EQ(first.find(passedOver), std::string::npos) << first;  // tried again before passing over
    EXPECT_EQ(CountStartingWith(MemoRecords(dev), "Too big"), 0u) << first;
    EXPECT_EQ(CountStartingWith(MemoRecords(dev), "Behind it"), 0u);  // the pass stops at the refused message

    RunTervano({"sync", "--device", dev}, out);
    const std::string second = ReadAll(out);
    EXPECT_NE(second.find("The Pilot is full."), std::string::npos) << second;  // tried again
    EXPECT_NE(second.find(passedOver), std::string::npos) << second;
    const std::vector<std::string> memos = MemoRecords(dev);
    EXPECT_EQ(CountStartingWith(memos, "Too big"), 0u) << second;
    EXPECT_EQ(CountStartingWith(memos, "Behind it"), 1u) << second;
    RunTervano({"log"}, out);
    EXPECT_NE(ReadAll(out).find(passedOver), std::string::npos) << ReadAll(out);

    RunTervano({"sync", "--device", dev}, out);
    EXPECT_EQ(ReadAll(out).find("Too big"), std::string::npos) << ReadAll(out);  // not tried again
    EXPECT_EQ(MemoRecords(dev), memos);
}

}  // namespace
