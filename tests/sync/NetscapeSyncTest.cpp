// Whole fast HotSyncs in Netscape mode: the real mail exchange takes the Netscape folder's messages
// into the handheld's incoming category and appends the outgoing memos to Netscape's Outbox, and the
// desktop file follows, over several HotSyncs with mail arriving on each.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../mail/NetscapeFixture.h"
#include "AppInfoBuilder.h"
#include "MailSetup.h"
#include "SyncFixture.h"
#include "mail/MailSettings.h"
#include "mail/TextMemo.h"

using namespace sync_test;
using tervano::test::BuildAppInfo;

namespace {

constexpr uint8_t kInbox = 1;
constexpr uint8_t kOutbox = 2;
constexpr uint8_t kSent = 3;

mailtest::StoredMessage Message(const std::string& subject, const std::string& date) {
    mailtest::StoredMessage m;
    m.subject = subject;
    m.date = date;
    m.body = "About " + subject + ".\r\n";
    return m;
}

class NetscapeSyncTest : public SyncFixture {
protected:
    NetscapeSyncTest() {
        Db().appInfo = BuildAppInfo({{0, 1, "Unfiled"}, {kInbox, 2, "Inbox"}, {kOutbox, 3, "Outbox"}, {kSent, 4, "Sent"}});
        tervano::test::InstallTervanoMail(prefix, "NetscapeMail=1\r\nDeleteSentMessages=1\r\n", mailtest::ShippedStringFile());
        mailtest::SetNetscapeValue("Mail", "Mail Directory", "C:\\Mail");
        mailDir_ = prefix.MakeDir("drive_c/Mail");
    }
    ~NetscapeSyncTest() override { Mail() = MailState{}; }

    void Arrive(const mailtest::StoredMessage& message) {
        inbox_.Add(message);
        inbox_.WriteTo(mailDir_, "Inbox");
    }
    // The headlines of the memos in the category, long log messages (also written as memos) left out.
    std::vector<std::string> HandheldHeadlines(uint8_t category) {
        std::vector<std::string> lines;
        for (const auto& r : Db().records) {
            if (r.category == category && r.data.rfind("Tervano Mail: ", 0) != 0) {
                lines.push_back(r.data.substr(0, r.data.find('\n')));
            }
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    std::vector<std::string> DesktopHeadlines() {
        std::vector<std::string> lines;
        for (const Row& row : DesktopRows()) {
            if (row.text.rfind("Tervano Mail: ", 0) != 0) lines.push_back(row.text.substr(0, row.text.find_first_of("\r\n")));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    std::string Settings() {
        std::ifstream in(prefix.DriveC() / "Apps/Mail/tervano.ini", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t OutboxMessages() {
        std::ifstream in(mailDir_ / "Outbox", std::ios::binary);
        return mailtest::SplitFolder(std::string(std::istreambuf_iterator<char>(in), {})).size();
    }

    std::filesystem::path mailDir_;
    mailtest::NetscapeFolderBuilder inbox_;
};

TEST_F(NetscapeSyncTest, MailMovesBothWaysAndTheDesktopFollows) {
    StartInStep({"a memo"});
    Arrive(Message("first", "Mon, 21 Oct 96 10:15:30 -0500"));
    handheld.AddRecord(Db(), std::string("Lunch?\nTo: bob@example.com\n\nAt noon?") + '\0', 0, kOutbox);
    std::ofstream(mailDir_ / "Outbox.snm", std::ios::binary) << mailtest::NetscapeFolderBuilder().Summary();

    EXPECT_EQ(Sync(0), 0);
    EXPECT_EQ(HandheldHeadlines(kInbox), std::vector<std::string>{"first"});
    EXPECT_EQ(HandheldHeadlines(kOutbox), std::vector<std::string>{});  // sent and deleted
    EXPECT_EQ(OutboxMessages(), 1u);
    EXPECT_FALSE(std::filesystem::exists(mailDir_ / "Outbox.snm"));
    EXPECT_EQ(DesktopHeadlines(), (std::vector<std::string>{"a memo", "first"}));
    EXPECT_NE(Settings().find("LastNetscapeSyncTime=1996/10/21 10:15"), std::string::npos);

    // The same folder again: nothing comes twice, although the stored time has no seconds.
    EXPECT_EQ(Sync(0), 0);
    EXPECT_EQ(HandheldHeadlines(kInbox), std::vector<std::string>{"first"});

    // A message of the same minute and a later one arrive.
    Arrive(Message("same minute", "Mon, 21 Oct 96 10:15:50 -0500"));
    Arrive(Message("later", "Tue, 22 Oct 96 09:00:00 -0500"));
    EXPECT_EQ(Sync(0), 0);
    EXPECT_EQ(HandheldHeadlines(kInbox), (std::vector<std::string>{"first", "later", "same minute"}));
    EXPECT_EQ(DesktopHeadlines(), (std::vector<std::string>{"a memo", "first", "later", "same minute"}));
    EXPECT_EQ(Db().records.size(), DesktopRows().size());
    EXPECT_EQ(OutboxMessages(), 1u);
}

// A folder whose summary file is missing gives no mail and says which file is missing; the outgoing
// memos still reach Netscape's Outbox, a file of its own.
TEST_F(NetscapeSyncTest, MissingSummaryIsReportedAndTheOutboxStillWritten) {
    StartInStep({"a memo"});
    Arrive(Message("first", "Mon, 21 Oct 96 10:15:30 -0500"));
    std::filesystem::remove(mailDir_ / "Inbox.snm");
    handheld.AddRecord(Db(), std::string("Lunch?\nTo: bob@example.com\n\nAt noon?") + '\0', 0, kOutbox);

    EXPECT_EQ(Sync(0), 0);  // the exchange's failure does not fail the sync
    const auto& entries = log.Entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const auto& e) { return e.text.find("(Mail error 17)") != std::string::npos; }));
    EXPECT_TRUE(Logged("C:\\Mail\\Inbox.snm"));  // the file, on a line of its own
    EXPECT_EQ(HandheldHeadlines(kInbox), std::vector<std::string>{});
    EXPECT_EQ(HandheldHeadlines(kOutbox), std::vector<std::string>{});  // sent and deleted
    EXPECT_EQ(OutboxMessages(), 1u);
}

// A full handheld refuses a message: it arrives at the next HotSync, and none comes twice.
TEST_F(NetscapeSyncTest, MessageRefusedByAFullHandheldArrivesLater) {
    StartInStep({"a memo"});
    Arrive(Message("first", "Mon, 21 Oct 96 10:00:00 -0500"));
    Arrive(Message("refused", "Mon, 21 Oct 96 10:00:20 -0500"));
    Arrive(Message("not reached", "Mon, 21 Oct 96 09:00:00 -0500"));
    handheld.Faults().nthCallsOf = {{synckit::SyncOp::WriteRec, 2, kSyncErrMemoryFull}};
    EXPECT_EQ(Sync(0), 0);  // the exchange's failure does not fail the sync
    EXPECT_EQ(HandheldHeadlines(kInbox), std::vector<std::string>{"first"});
    EXPECT_TRUE(Logged(kHandheldFullText));
    EXPECT_EQ(Db().records.size(), 3u);  // with the memo copy of the long log message

    Reconnect();
    EXPECT_EQ(Sync(0), 0);
    EXPECT_EQ(HandheldHeadlines(kInbox), (std::vector<std::string>{"first", "not reached", "refused"}));
    EXPECT_EQ(DesktopHeadlines(), (std::vector<std::string>{"a memo", "first", "not reached", "refused"}));
}

}  // namespace
