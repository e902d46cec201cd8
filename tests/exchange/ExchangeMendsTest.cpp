// Whole fast HotSyncs with mail, several in a row: the desktop keeps what mail brought to the
// handheld, a message the handheld had no room for arrives later, messages of the same minute as the
// newest one taken are not skipped, and the log of an exchange reads as it should.
#include "ExchangeFixture.h"

namespace {

using exchange_test::ExchangeFixture;
using scripted_mapi::Message;
using synckit::SyncOp;

class ExchangeMendsTest : public ExchangeFixture {
protected:
    // The subjects (headlines) of the incoming memos.
    std::vector<std::string> InboxHeadlines() {
        std::vector<std::string> headlines;
        for (const std::string& memo : InboxMemos()) headlines.push_back(memo.substr(0, memo.find('\n')));
        return headlines;
    }
};

// Mail arrives at every HotSync while memos are edited on both sides: the incoming memos become
// desktop rows with their handheld ids in the same HotSync, so no whole copy repairs the counts and
// nothing is lost on either side.
TEST_F(ExchangeMendsTest, IncomingMemosJoinTheDesktopInTheSameHotSync) {
    const uint32_t note = AddHandheld("a note");
    ASSERT_EQ(Sync(1), 0);
    std::vector<Message> waiting;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        waiting.push_back(Message("m" + std::to_string(round), "2026/12/0" + std::to_string(round) + " 09:30")
                              .Subject("Mail " + std::to_string(round)));
        EditHandheld(note, "a note, edit " + std::to_string(round));
        EditDesktop([&](CMemoTable& table) { sync_test::AppendRow(table, {0, kStatusAdded, false, "desk " + std::to_string(round)}); });
        Reconnect();
        HotSyncWith(waiting);
        EXPECT_EQ(CountCalls(SyncOp::PurgeAllRecs), 0u);
        EXPECT_EQ(CountCalls(SyncOp::ReadRecordByIndex), 0u);  // no whole copy either way
        EXPECT_EQ(InboxMemos().size(), static_cast<size_t>(round));
        ExpectSidesAgree();
    }
    std::vector<std::string> desktop = DesktopTexts();
    std::sort(desktop.begin(), desktop.end());
    const std::string date = "\r\nFrom: Ann Smith\r\nDate: 2026/12/0";
    EXPECT_EQ(desktop, (std::vector<std::string>{"Mail 1" + date + "1 09:30\r\n\r\nHi there.",
                                                 "Mail 2" + date + "2 09:30\r\n\r\nHi there.",
                                                 "Mail 3" + date + "3 09:30\r\n\r\nHi there.", "a note, edit 3",
                                                 "desk 1", "desk 2", "desk 3"}));
    for (const sync_test::Row& row : DesktopRows()) {
        if (row.text.rfind("Mail ", 0) != 0) continue;
        ASSERT_NE(HandheldRecord(row.id), nullptr);
        EXPECT_EQ(HandheldRecord(row.id)->category, exchange_test::kInbox);
    }
}

// A full handheld refuses the second memo of a two-memo message. The message's first memo is taken
// back, the stored time does not pass the message, and the next HotSync (after space was freed)
// brings it whole; the message taken before it, though later, is not taken twice.
TEST_F(ExchangeMendsTest, MessageRefusedByAFullHandheldArrivesAtTheNextHotSync) {
    const Message later = Message("later", "2026/12/01 10:00").Subject("Later");
    const Message refused = Message("refused", "2026/12/01 09:40").Subject("Refused").Text(std::string(5000, 'r'));
    const Message after = Message("after", "2026/12/01 09:50").Subject("After");
    // Writes: Later, Refused part 1, Refused part 2 (refused), the long log message's memo (refused).
    handheld.Faults().nthCallsOf = {{SyncOp::WriteRec, 3, kSyncErrMemoryFull}, {SyncOp::WriteRec, 4, kSyncErrMemoryFull}};
    HotSyncWith({later, refused, after});
    EXPECT_EQ(InboxHeadlines(), std::vector<std::string>{"Later"});
    EXPECT_EQ(StoredSetting("LastSyncTime"), "2026/12/01 09:40");
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                              "", "Tervano Mail: The Pilot is full. Free up some space and HotSync",
                              "again. (HotSync error 20)",
                              "Tervano Mail: Your Pilot is full.  Please free up some space and HotSync again.",
                              "Memo Pad"}));
    ExpectSidesAgree();

    for (int sync = 2; sync <= 3; ++sync) {
        SCOPED_TRACE("HotSync " + std::to_string(sync));
        Reconnect();
        HotSyncWith({later, refused, after});
        EXPECT_EQ(InboxHeadlines(), (std::vector<std::string>{"Later", "Refused (Part 1 of 2)", "Refused (Part 2 of 2)",
                                                              "After"}));
        EXPECT_EQ(StoredSetting("LastSyncTime"), "2026/12/01 09:50");
        ExpectSidesAgree();
    }
}

// With unread-only receiving and marking as read, a message whose memo the full handheld refused is
// still unread afterwards (it is marked read only once its memos are written), so the next HotSync
// finds it, although a later message taken meanwhile raised the stored time.
TEST_F(ExchangeMendsTest, RefusedMessageStaysUnreadUntilItsMemosAreWritten) {
    Settings("SendMail=0\r\nReceiveOnlyUnreadMessages=1\r\nMarkReceivedMessagesAsRead=1\r\n");
    const Message refused = Message("refused", "2026/12/01 09:40").Subject("Refused");
    const Message later = Message("later", "2026/12/01 10:00").Subject("Later");
    handheld.Faults().nthCallsOf = {{SyncOp::WriteRec, 1, kSyncErrMemoryFull}, {SyncOp::WriteRec, 2, kSyncErrMemoryFull}};
    HotSyncWith({refused});
    EXPECT_EQ(InboxHeadlines(), std::vector<std::string>{});
    EXPECT_EQ(provider.ReadIds(), std::vector<std::string>{});
    Reconnect();
    HotSyncWith({refused, later});
    EXPECT_EQ(InboxHeadlines(), (std::vector<std::string>{"Refused", "Later"}));
    EXPECT_EQ(provider.ReadIds(), (std::vector<std::string>{"refused", "later"}));
    Reconnect();
    HotSyncWith({refused, later});
    EXPECT_EQ(InboxHeadlines(), (std::vector<std::string>{"Refused", "Later"}));
    ExpectSidesAgree();
}

// The stored time has whole minutes. A message delivered in the same minute as the newest one taken,
// after that HotSync, still arrives; what was taken is not taken again.
TEST_F(ExchangeMendsTest, MessagesOfTheSameMinuteAsTheNewestTakenStillArrive) {
    const Message first = Message("first", "2026/12/01 09:30").Subject("First");
    const Message second = Message("second", "2026/12/01 09:30").Subject("Second");
    HotSyncWith({first});
    EXPECT_EQ(StoredSetting("LastSyncTime"), "2026/12/01 09:30");
    HotSyncWith({first, second});
    EXPECT_EQ(StoredSetting("LastSyncTime"), "2026/12/01 09:30");
    HotSyncWith({first, second});
    EXPECT_EQ(InboxHeadlines(), (std::vector<std::string>{"First", "Second"}));
    // The marks beside the time: the time they belong to, then one per message of that minute.
    const std::string marks = StoredSetting("LastSyncMessages");
    EXPECT_EQ(marks.substr(0, 17), "2026/12/01 09:30;");
    EXPECT_EQ(std::count(marks.begin(), marks.end(), ';'), 2);
    ExpectSidesAgree();
}

// A read that fails with 2 is tried again with the text as a file, and the pass keeps reading so. A
// message of the stored minute, taken before as text, is still known by its mark when it comes as a
// file, and is not taken twice.
TEST_F(ExchangeMendsTest, MessageOfTheStoredMinuteReadAsAFileIsNotTakenAgain) {
    const Message first = Message("first", "2026/12/01 09:30").Subject("First");
    HotSyncWith({first});
    provider.faults = {"MAPIReadMail 2 2"};  // the provider counts from its loading: the first read was call 1
    HotSyncWith({first});
    ASSERT_EQ(provider.CallsOf("MAPIReadMail").size(), 2u);
    EXPECT_NE(provider.CallsOf("MAPIReadMail")[1].find(" -> 0"), std::string::npos);
    EXPECT_EQ(InboxHeadlines(), std::vector<std::string>{"First"});
    EXPECT_TRUE(provider.TextFiles().empty());
}

// A LastSyncTime that some other program wrote keeps its plain meaning: a message of that very minute
// counts as taken. Marks start with the next raised time.
TEST_F(ExchangeMendsTest, LastSyncTimeWithoutMarksKeepsItsPlainMeaning) {
    Settings("SendMail=0\r\nLastSyncTime=2026/12/01 09:30\r\n");
    const Message at = Message("at", "2026/12/01 09:30").Subject("At");
    const Message after = Message("after", "2026/12/01 09:31").Subject("After");
    const Message sameAsAfter = Message("same", "2026/12/01 09:31").Subject("Same minute");
    HotSyncWith({at, after});
    EXPECT_EQ(InboxHeadlines(), std::vector<std::string>{"After"});
    HotSyncWith({at, after, sameAsAfter});
    EXPECT_EQ(InboxHeadlines(), (std::vector<std::string>{"After", "Same minute"}));

    // Marks of another LastSyncTime are not trusted either.
    Settings("SendMail=0\r\nLastSyncTime=2026/12/01 09:31\r\nLastSyncMessages=2026/12/01 09:00;2026/12/01 09:31=0000000000000000\r\n");
    HotSyncWith({at, after, sameAsAfter});
    EXPECT_EQ(InboxHeadlines(), (std::vector<std::string>{"After", "Same minute"}));
}

// A long log message reaches the handheld as a memo of the incoming category at every HotSync that
// logs it, and the desktop too.
TEST_F(ExchangeMendsTest, LongLogMessagesReachTheHandheldAtEveryHotSync) {
    Settings("SendMail=0\r\nInboxName=Post\r\n");
    const std::string text =
        "Tervano Mail: The Pilot has no category with the name set for incoming mail, so no mail was received. "
        "Create that category on the Pilot or change the name in Tervano Mail. (Mail error 5)";
    for (int sync = 1; sync <= 2; ++sync) {
        SCOPED_TRACE("HotSync " + std::to_string(sync));
        Reconnect();
        HotSyncWith({Message("m")});
        EXPECT_EQ(InboxMemos(), std::vector<std::string>(sync, text));
        EXPECT_EQ(LogTexts().size(), 5u);
        ExpectSidesAgree();
    }
}

// A failed mail exchange changes nothing about the memo sync: its result, its log entries and both
// sides come out as with mail switched off.
TEST_F(ExchangeMendsTest, FailedExchangeLeavesTheMemoSyncAsItWas) {
    const uint32_t id = AddHandheld("memo");
    ASSERT_EQ(Sync(1), 0);
    struct Case {
        const char* name;
        std::string settings;
        std::vector<std::string> faults;
        size_t mailEntries;
    };
    const Case cases[] = {
        {"mail off", "SendMail=0\r\nReceiveMail=0\r\n", {}, 0},
        {"logon refused", "SendMail=0\r\n", {"MAPILogon 1 3"}, 2},
        {"read failed", "SendMail=0\r\n", {"MAPIReadMail 1 17"}, 1},
        // (The provider counts calls from its loading: the first find was the read-failed round's.)
        {"find failed", "SendMail=0\r\n", {"MAPIFindNext 2 23"}, 2},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        Settings(c.settings);
        provider.faults = c.faults;
        EditHandheld(id, "memo " + std::to_string(round));
        EditDesktop([&](CMemoTable& table) { sync_test::AppendRow(table, {0, kStatusAdded, false, "desk " + std::to_string(round)}); });
        Reconnect();
        HotSyncWith({Message("m" + std::to_string(round), "2020/01/01 00:00")});
        const std::vector<std::string> texts = LogTexts();
        ASSERT_EQ(texts.size(), 2 + c.mailEntries);
        EXPECT_EQ(texts.front(), "");
        EXPECT_EQ(texts.back(), "Memo Pad");
        EXPECT_NE(std::find(DesktopTexts().begin(), DesktopTexts().end(), "memo " + std::to_string(round)),
                  DesktopTexts().end());
        EXPECT_NE(std::find(HandheldTexts().begin(), HandheldTexts().end(), "desk " + std::to_string(round)),
                  HandheldTexts().end());
        for (const std::string& memo : InboxMemos()) EXPECT_EQ(memo.rfind("Tervano Mail: ", 0), 0u);  // log memos only
        ExpectSidesAgree();
    }
}

// The HotSync log of a whole fast sync with mail: the start entry, the mail exchange's entries
// (prefixed, cut into entries of a readable length), the memo sync's own, the completion entry.
TEST_F(ExchangeMendsTest, LogOfAWholeExchange) {
    const uint32_t id = AddHandheld("shared memo");
    ASSERT_EQ(Sync(1), 0);
    EditHandheld(id, "shared memo, handheld");
    EditDesktopRow(id, [](CMemoRecord& r) { r.SetMemo("shared memo, desktop"); r.SetStatus(kStatusModified); });
    Settings("SendMail=1\r\n");
    // One message taken; then the provider's network fails, which ends the walk without failing the
    // pass, so the outgoing step runs: its one memo names a recipient the mail system does not know.
    handheld.AddRecord(Db(), std::string("Subject: Hi\nTo: nobody") + '\0', kRecAttrDirty, exchange_test::kOutbox);
    provider.faults = {"MAPIFindNext 2 23", "MAPISendMail 1 14"};
    Reconnect();
    HotSyncWith({Message("m1"), Message("m2")});
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                              "",
                              "Tervano Mail: The network failed. Check your network connection",
                              "and HotSync again. (MAPI error 23)",
                              "Tervano Mail: The outgoing memo \"Hi\" was not sent and stays in",
                              "the outgoing category for the next HotSync. A recipient is unknown",
                              "to the mail system. Check the names on the To:, Cc: and Bcc: lines.",
                              "(MAPI error 14)",
                              "   - The following record was modified on both Pilot and the Desktop:",
                              "       shared memo, handheld",
                              "     This record will be duplicated on each platform.",
                              "     Delete the unwanted record and HotSync again.",
                              "Memo Pad",
                          }));
    // The message, and the memo copies of the two long log messages.
    EXPECT_EQ(InboxMemos().size(), 3u);
    EXPECT_EQ(HandheldTextsIn(exchange_test::kOutbox), std::vector<std::string>{"Subject: Hi\nTo: nobody"});
    ExpectSidesAgree();
}

// With MaxMessageSize set a message becomes memos of up to 28672 bytes, longer than the usual
// 4480-byte record buffer. Such a memo must travel like any other: the outbox walk passes it and
// sends (and moves) a long outgoing memo after it; slow syncs and both whole copies keep it on both
// sides, also in a freshly loaded library, without reporting it as too long; a desktop edit of it
// reaches the handheld.
TEST_F(ExchangeMendsTest, MemosOfTheLargeLimitTravelLikeAnyOther) {
    Settings("MaxMessageSize=1\r\n");
    const Message big = Message("big", "2026/12/01 09:30").Subject("Big").Text(std::string(20000, 'b'));
    HotSyncWith({big});
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"", "Memo Pad"}));
    ASSERT_EQ(InboxMemos().size(), 1u);
    const std::string bigMemo = InboxMemos()[0];
    EXPECT_GT(bigMemo.size(), 20000u);
    ExpectSidesAgree();

    const std::string outgoing = "Long\nTo: bob\n\n" + std::string(6000, 'o');
    const uint32_t out = handheld.AddRecord(Db(), outgoing + '\0', kRecAttrDirty, exchange_test::kOutbox);
    Reconnect();
    HotSyncWith({big});
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"", "Memo Pad"}));
    EXPECT_EQ(provider.CallsOf("MAPISendMail").size(), 1u);
    ASSERT_NE(HandheldRecord(out), nullptr);
    EXPECT_EQ(HandheldRecord(out)->category, exchange_test::kSent);
    ExpectSidesAgree();

    for (int32_t syncType : {1, 2, 3}) {
        SCOPED_TRACE("sync type " + std::to_string(syncType));
        Mail() = MailState{};  // a library loaded afresh: no exchange has read the settings
        Reconnect();
        log.Clear();
        EXPECT_EQ(Sync(syncType), 0);
        EXPECT_EQ(LogTexts(), (std::vector<std::string>{"", "Memo Pad"}));
        EXPECT_EQ(InboxMemos(), std::vector<std::string>{bigMemo});
        EXPECT_EQ(HandheldTextsIn(exchange_test::kSent), std::vector<std::string>{outgoing});
        ExpectSidesAgree();
    }

    const uint32_t bigId = Db().records[0].category == exchange_test::kInbox ? Db().records[0].id : Db().records[1].id;
    EditDesktopRow(bigId, [&](CMemoRecord& r) { r.SetMemo(bigMemo + "\r\nRead."); r.SetStatus(kStatusModified); });
    Reconnect();
    HotSyncWith({big});
    EXPECT_EQ(CountCalls(SyncOp::PurgeAllRecs), 0u);
    EXPECT_EQ(InboxMemos(), std::vector<std::string>{bigMemo + "\nRead."});
    ExpectSidesAgree();
}

}  // namespace
