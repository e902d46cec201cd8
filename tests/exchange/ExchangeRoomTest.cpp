// Mail that does not fit, through whole HotSyncs in both mail systems: a huge message becomes at most
// sixteen memos and the mail behind it arrives; a message the full handheld refuses leaves none of its
// memos behind, is tried once more at the next HotSync and then passed over; a stored header longer
// than a memo does not lose its message; and more messages than fitted the marks of one minute before
// are each taken once.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "../mail/NetscapeFixture.h"
#include "ExchangeFixture.h"
#include "synckit/SyncMgr.h"

namespace {

using exchange_test::ExchangeFixture;
using synckit::SyncOp;
using Texts = std::vector<std::string>;

enum class MailSystem { kMapi, kNetscape };

struct Incoming {
    std::string subject;
    std::string text;
};

// Each test runs with the mail system of its parameter.
class ExchangeRoomTest : public ExchangeFixture, public ::testing::WithParamInterface<MailSystem> {
protected:
    ExchangeRoomTest() {
        mailtest::SetNetscapeValue("Mail", "Mail Directory", "C:\\Mail");
        mailDir_ = prefix.MakeDir("drive_c/Mail");
        Settings(GetParam() == MailSystem::kNetscape ? "SendMail=0\r\nNetscapeMail=1\r\n" : "SendMail=0\r\n");
    }

    // The messages waiting in the mail system in use, the nth received in minute 09:<start + n>, or
    // all in minute 09:30 (seconds apart in a Netscape folder) when sameMinute is set.
    void Deliver(const std::vector<Incoming>& mails, bool sameMinute = false) {
        provider.messages.clear();
        mailtest::NetscapeFolderBuilder folder;
        for (size_t n = 0; n < mails.size(); ++n) {
            const int minute = sameMinute ? 30 : 30 + static_cast<int>(n);
            char mapiDate[32];
            std::snprintf(mapiDate, sizeof mapiDate, "2026/12/01 09:%02d", minute);
            provider.messages.push_back(
                scripted_mapi::Message("m" + std::to_string(n), mapiDate).Subject(mails[n].subject).Text(mails[n].text));
            char storedDate[64];
            std::snprintf(storedDate, sizeof storedDate, "Tue, 01 Dec 2026 09:%02d:%02d +0000", minute,
                          sameMinute ? static_cast<int>(n % 60) : 0);
            mailtest::StoredMessage stored;
            stored.subject = mails[n].subject;
            stored.date = storedDate;
            stored.body = mails[n].text;
            folder.Add(stored);
        }
        provider.Write();
        folder.WriteTo(mailDir_, "Inbox");
    }

    // A fast HotSync on a new connection with the handheld's fault plan.
    void FastHotSync(const synckit::FaultPlan& faults = {}) {
        Reconnect();
        handheld.Faults() = faults;
        provider.ClearCalls();
        log.Clear();
        ASSERT_EQ(HotSync(), 0);
        EXPECT_EQ(CompletionKind(), 20);
    }
    std::string JoinedLog() const {
        std::string joined;
        for (const auto& entry : log.Entries()) joined += entry.text + " ";
        return joined;
    }
    Texts InboxHeadlines() {
        Texts headlines;
        for (const std::string& memo : InboxMemos()) headlines.push_back(memo.substr(0, memo.find('\n')));
        return headlines;
    }
    // Record writes from the nth of the sync on answer "handheld full".
    static synckit::FaultPlan FullFromWrite(int64_t n) {
        synckit::FaultPlan plan;
        for (int64_t k = n; k < n + 50; ++k) plan.nthCallsOf.push_back({SyncOp::WriteRec, k, kSyncErrMemoryFull});
        return plan;
    }

    std::filesystem::path mailDir_;
};

// 2 MB of text: sixteen memos, the last saying how much was left on the desktop, and the message
// behind it arrives in the same HotSync.
TEST_P(ExchangeRoomTest, HugeMessageBecomesSixteenMemosAndTheNextOneArrives) {
    const size_t size = 2 * 1024 * 1024;
    Deliver({{"Big", std::string(size, 'x')}, {"Small", "after it"}});
    FastHotSync();
    Texts expected;
    for (int p = 1; p <= 16; ++p) expected.push_back("Big (Part " + std::to_string(p) + " of 16)");
    expected.push_back("Small");
    ASSERT_EQ(InboxHeadlines(), expected);

    size_t written = 0;
    for (const std::string& memo : InboxMemos()) {
        EXPECT_LE(memo.size(), static_cast<size_t>(kMemoLimitDefault - 1));
        written += static_cast<size_t>(std::count(memo.begin(), memo.end(), 'x'));
    }
    EXPECT_GT(written, 15u * 3000u);
    const std::string last = InboxMemos()[15];
    const std::string note =
        "\n[" + std::to_string((size - written + 1023) / 1024) + " KB more of this message are only on the desktop.]";
    ASSERT_GT(last.size(), note.size());
    EXPECT_EQ(last.substr(last.size() - note.size()), note);
    ExpectSidesAgree();
}

// A full handheld refuses the second memo of a message: its first memo goes too and the pass stops.
// Given room at the next HotSync, the message arrives whole and once.
TEST_P(ExchangeRoomTest, MessageRefusedPartWayLeavesNoPartAndArrivesWholeOnce) {
    Deliver({{"Refused", std::string(5000, 'r')}, {"Behind", "after it"}});
    FastHotSync(FullFromWrite(2));
    EXPECT_EQ(InboxMemos(), Texts{});
    const Texts whole = {"Refused (Part 1 of 2)", "Refused (Part 2 of 2)", "Behind"};
    for (int again = 0; again < 2; ++again) {
        FastHotSync();
        EXPECT_EQ(InboxHeadlines(), whole);
    }
    ExpectSidesAgree();
}

// Refused at two HotSyncs, a message is passed over and named in the log, the message behind it
// arrives, and it is not tried after that.
TEST_P(ExchangeRoomTest, MessageRefusedTwiceIsPassedOverAndTheMailBehindItArrives) {
    Deliver({{"Refused", std::string(5000, 'r')}, {"Behind", "after it"}});
    FastHotSync(FullFromWrite(2));
    EXPECT_EQ(InboxMemos(), Texts{});
    // Full again: the message's first memo and the log's copy are refused, then there is room.
    synckit::FaultPlan again;
    again.nthCallsOf = {{SyncOp::WriteRec, 1, kSyncErrMemoryFull}, {SyncOp::WriteRec, 2, kSyncErrMemoryFull}};
    FastHotSync(again);
    EXPECT_EQ(InboxHeadlines(), Texts{"Behind"});
    EXPECT_NE(JoinedLog().find("\"Refused\" did not fit on the Pilot at two HotSyncs and was passed over"),
              std::string::npos)
        << JoinedLog();
    FastHotSync();
    EXPECT_EQ(InboxHeadlines(), Texts{"Behind"});
    ExpectSidesAgree();
}

// More messages in one minute than the marks kept before: every one is taken once.
TEST_P(ExchangeRoomTest, ManyMessagesOfOneMinuteAreEachTakenOnce) {
    std::vector<Incoming> mails;
    for (int n = 0; n < 420; ++n) mails.push_back({std::string("S").append(std::to_string(n)), "hi"});
    Deliver(mails, true);
    FastHotSync();
    EXPECT_EQ(InboxMemos().size(), 420u);
    FastHotSync();
    EXPECT_EQ(InboxMemos().size(), 420u);
}

INSTANTIATE_TEST_SUITE_P(MailSystems, ExchangeRoomTest, ::testing::Values(MailSystem::kMapi, MailSystem::kNetscape),
                         [](const ::testing::TestParamInfo<MailSystem>& info) {
                             return std::string(info.param == MailSystem::kNetscape ? "Netscape" : "SimpleMapi");
                         });

// Real mail carries kilobytes of Received: lines before its Date, From and Subject: the stored
// message arrives, its header beyond the first memo's bytes read as body.
class StoredHeaderTest : public ExchangeRoomTest {};

TEST_P(StoredHeaderTest, HeaderLongerThanAMemoStillArrives) {
    std::string text = "From - Tue Dec  1 09:30:00 2026\r\n";
    for (int hop = 0; hop < 60; ++hop) {
        text += "Received: from relay" + std::to_string(hop) +
                ".example.org (relay.example.org [192.0.2.1]) by mx.example.org with ESMTP id 4AB" +
                std::to_string(hop) + "\r\n";
    }
    ASSERT_GT(text.size(), 6000u);
    text += "From: Ann Smith <ann@example.com>\r\nDate: Tue, 01 Dec 2026 09:30:00 +0000\r\nSubject: Long header\r\n"
            "\r\nThe body.\r\n";
    mailtest::NetscapeFolderBuilder folder;
    folder.AddText(text);
    folder.WriteTo(mailDir_, "Inbox");
    FastHotSync();
    const Texts memos = InboxMemos();
    ASSERT_FALSE(memos.empty()) << JoinedLog();
    EXPECT_EQ(memos[0].substr(0, 11), "Long header");
    EXPECT_NE(memos.back().find("The body."), std::string::npos);
    EXPECT_EQ(StoredSetting("LastNetscapeSyncTime"), "2026/12/01 09:30");
    FastHotSync();
    EXPECT_EQ(InboxMemos(), memos);
    ExpectSidesAgree();
}

// Fields are read from the first 64 KB of a stored header: a header longer still gives a message
// without them, taken only when not only new messages are asked for, and cut at sixteen memos.
TEST_P(StoredHeaderTest, FieldsPastTheFirst64KbOfAHeaderAreNotRead) {
    Settings("SendMail=0\r\nNetscapeMail=1\r\nOnlyReceiveNewMessages=0\r\n");
    std::string text = "From - Tue Dec  1 09:30:00 2026\r\n";
    while (text.size() < 70 * 1024) text += "Received: from relay.example.org by mx.example.org with ESMTP\r\n";
    text += "Date: Tue, 01 Dec 2026 09:30:00 +0000\r\nSubject: Far down\r\n\r\nThe body.\r\n";
    mailtest::NetscapeFolderBuilder folder;
    folder.AddText(text);
    folder.WriteTo(mailDir_, "Inbox");
    FastHotSync();
    const Texts headlines = InboxHeadlines();
    ASSERT_EQ(headlines.size(), 16u) << JoinedLog();
    EXPECT_EQ(headlines[0], "(no subject) (Part 1 of 16)");
    EXPECT_NE(InboxMemos().back().find("KB more of this message are only on the desktop."), std::string::npos);
    EXPECT_EQ(StoredSetting("LastNetscapeSyncTime"), "");
}

INSTANTIATE_TEST_SUITE_P(Netscape, StoredHeaderTest, ::testing::Values(MailSystem::kNetscape));

}  // namespace
