// The outbox through the conduit's entry point with the scripted provider: what is sent and how, what
// becomes of a sent memo, what each failure does, and that a sent memo is sent once over several
// HotSyncs while mail arrives, with the memo sync's result untouched.
#include "ExchangeFixture.h"
#include "mail/MailSettings.h"
#include "mail/SafeFormat.h"
#include "synckit/SyncMgr.h"

namespace {

using exchange_test::ExchangeFixture;
using exchange_test::kInbox;
using exchange_test::kOutbox;
using exchange_test::kSent;
using scripted_mapi::Message;
using synckit::SyncOp;
using Texts = std::vector<std::string>;

constexpr char kSendOnly[] = "ReceiveMail=0\r\n";

class OutboxExchangeTest : public ExchangeFixture {
protected:
    uint32_t AddOutgoing(const std::string& text, uint8_t category = kOutbox, uint8_t attributes = kRecAttrDirty) {
        return handheld.AddRecord(Db(), text + std::string(1, '\0'), attributes, category);
    }
    // A fast HotSync on a new connection; the memo sync must succeed whatever mail did.
    void SendingHotSync() {
        provider.Write();
        provider.ClearCalls();
        log.Clear();
        Reconnect();
        ASSERT_EQ(HotSync(), 0);
        EXPECT_EQ(CompletionKind(), 20);
        ExpectSidesAgree();
    }
    // The subjects MAPISendMail was called with in the last HotSync.
    Texts SentSubjects() const {
        Texts subjects;
        for (const std::string& call : provider.CallsOf("MAPISendMail")) {
            const size_t from = call.find("subject=") + 8;
            subjects.push_back(call.substr(from, call.find(" recips=") - from));
        }
        return subjects;
    }
    // Whether the log holds the string file's text for the code (as formatted, its entries rejoined).
    bool LoggedText(const char* section, int32_t code) const {
        const std::string text =
            mail::SafeFormat(std::string("Tervano Mail: ") + ReadStringFileText(section, std::to_string(code).c_str(), 256),
                             {code});
        std::string joined;
        for (const auto& e : log.Entries()) joined += e.text + " ";
        return joined.find(text) != std::string::npos;
    }
    uint8_t CategoryOf(uint32_t id) { return HandheldRecord(id) != nullptr ? HandheldRecord(id)->category : 0xFF; }
};

TEST_F(OutboxExchangeTest, MessageGoesOutByNameWithoutDialogAndTheMemoIsMoved) {
    Settings(kSendOnly);
    const uint32_t id = AddOutgoing("Lunch?\nTo: Ann Smith; bob@example.org \nCc: Cy\nBcc: Dee\n\nAt noon?\n-- E");
    SendingHotSync();
    EXPECT_EQ(provider.CallsOf("MAPISendMail"),
              Texts{"MAPISendMail flags=0x0 subject=Lunch? recips=1:Ann Smith,1:bob@example.org ,2:Cy,3:Dee "
                    "date=1996/03/21 12:00 msgflags=0x1 files=0 text=At noon?\\r\\n-- E -> 0"});
    // Logon, send and logoff only: nothing received.
    ASSERT_EQ(provider.Calls().size(), 3u);
    EXPECT_EQ(CategoryOf(id), kSent);
    EXPECT_EQ(LogTexts().size(), 2u) << "nothing logged between the start and the completion";
}

// The outbox pass reads the handheld by category, which moves the read position the memo sync
// reads the modified records from: the edits before, between and after the outgoing memos still
// reach the desktop, and only the outgoing memos' records were read for the outbox.
TEST_F(OutboxExchangeTest, HandheldEditsAroundTheOutgoingMemosStillReachTheDesktop) {
    Db().records.clear();
    const std::vector<uint32_t> ids = StartInStep({"first", "second", "third"});
    Settings(kSendOnly);
    EditHandheld(ids[0], "first, edited");
    AddOutgoing("To: ann\nSubject: one");
    EditHandheld(ids[1], "second, edited");
    AddOutgoing("To: bob\nSubject: two");
    EditHandheld(ids[2], "third, edited");
    SendingHotSync();
    EXPECT_EQ(SentSubjects(), (Texts{"one", "two"}));
    EXPECT_EQ(HandheldTextsIn(0), (Texts{"first, edited", "second, edited", "third, edited"}));
    EXPECT_EQ(CountCalls(SyncOp::ReadRecordByIndex), 0u);
    EXPECT_EQ(CountCalls(SyncOp::ReadNextRecInCategory), 3u);  // two memos and the end
    EXPECT_EQ(CountCalls(SyncOp::ResetRecordIndex), 1u);
}

TEST_F(OutboxExchangeTest, SentMemoIsDeletedMovedOrKeptOverTwoHotSyncs) {
    struct Case {
        const char* name;
        const char* settings;
        uint8_t after;  // the memo's category after the first HotSync; 0xFF: deleted
        Texts secondSends;
    };
    const Case cases[] = {
        {"delete", "DeleteSentMessages=1\r\nMoveSentMailToSent=0\r\n", 0xFF, {}},
        {"move", "MoveSentMailToSent=1\r\n", kSent, {}},
        {"both set: deleted, not moved", "DeleteSentMessages=1\r\nMoveSentMailToSent=1\r\n", 0xFF, {}},
        {"neither: kept and sent again", "MoveSentMailToSent=0\r\n", kOutbox, {"Hi"}},
        {"no category named SentName: kept and sent again", "SentName=Filed\r\n", kOutbox, {"Hi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings(std::string(kSendOnly) + c.settings);
        const uint32_t id = AddOutgoing("Subject: Hi\nTo: ann\n\nhello");
        SendingHotSync();
        EXPECT_EQ(SentSubjects(), Texts{"Hi"});
        EXPECT_EQ(CategoryOf(id), c.after);
        EXPECT_EQ(LoggedText("Mail", 4), std::string(c.name).rfind("no category", 0) == 0);
        SendingHotSync();
        EXPECT_EQ(SentSubjects(), c.secondSends);
        // Start the next case with an empty outbox.
        if (HandheldRecord(id) != nullptr) HandheldRecord(id)->category = kSent;
    }
}

TEST_F(OutboxExchangeTest, OnlyLiveMemosOfCategoriesBeginningWithTheOutboxNameAreSent) {
    // Two categories made on the handheld since the last HotSync (name-dirty, as the handheld marks them).
    Db().appInfo = tervano::test::BuildAppInfo({{0, 0, "Unfiled"}, {kInbox, 1, "Inbox"}, {kOutbox, 2, "Outbox"},
                                                {kSent, 3, "Sent"}, {4, 4, "Outbox2", true}, {5, 5, "MyOutbox", true}});
    Settings(kSendOnly);
    AddOutgoing("Subject: outbox\nTo: a");
    AddOutgoing("Subject: outbox2\nTo: a", 4);
    AddOutgoing("Subject: my outbox\nTo: a", 5);
    AddOutgoing("Subject: unfiled\nTo: a", 0);
    AddOutgoing("Subject: deleted\nTo: a", kOutbox, kRecAttrDeleted);
    AddOutgoing("Subject: archived\nTo: a", kOutbox, kRecAttrDeleted | kRecAttrArchived);
    SendingHotSync();
    EXPECT_EQ(SentSubjects(), (Texts{"outbox", "outbox2"}));
}

// A user who blanks the outgoing category's name in the configuration program must not mail out
// their whole Memo Pad: nothing is outgoing.
TEST_F(OutboxExchangeTest, EmptyOutboxNameSendsNothing) {
    Settings(std::string(kSendOnly) + "OutboxName=\r\n");
    AddOutgoing("Subject: outbox\nTo: a");
    AddOutgoing("Subject: unfiled\nTo: a", 0);
    SendingHotSync();
    EXPECT_EQ(SentSubjects(), Texts{});
    EXPECT_EQ(HandheldTextsIn(kOutbox).size(), 1u);
}

TEST_F(OutboxExchangeTest, MemoThatIsNotAMessageLeavesTheOutboxAfterOneExchange) {
    Settings(kSendOnly);
    const uint32_t id = AddOutgoing("Lunch?\n\nAt noon?");
    SendingHotSync();
    EXPECT_EQ(SentSubjects(), Texts{});
    EXPECT_TRUE(LoggedText("Mail", 1));
    EXPECT_EQ(CategoryOf(id), kSent);
    SendingHotSync();
    EXPECT_FALSE(LoggedText("Mail", 1));
}

TEST_F(OutboxExchangeTest, HundredAndOneMemosSendAllAndLeaveTheLastInTheOutbox) {
    Settings(kSendOnly);
    for (int i = 1; i <= 101; ++i) AddOutgoing("Subject: " + std::to_string(i) + "\nTo: a");
    SendingHotSync();
    EXPECT_EQ(SentSubjects().size(), 101u);
    EXPECT_TRUE(LoggedText("Mail", 2));
    EXPECT_TRUE(LoggedText("Mail", 11));
    EXPECT_EQ(HandheldTextsIn(kOutbox), Texts{"Subject: 101\nTo: a"});
    EXPECT_EQ(HandheldTextsIn(kSent).size(), 100u);
}

// A stuck memo: each HotSync's log names it and says what the mail system answered; the Inbox gets
// one memo of the failure, reading as the log does, until the memo or the failure changes.
TEST_F(OutboxExchangeTest, FailedSendNamesTheMemoOnceAndTheMemoIsSentAtTheNextHotSync) {
    Settings(kSendOnly);
    const uint32_t id = AddOutgoing("Subject: Lunch 100%d\nTo: nobody");
    for (int n = 1; n <= 3; ++n) provider.faults.push_back("MAPISendMail " + std::to_string(n) + " 2");
    const std::string failure =
        "Tervano Mail: The outgoing memo \"Lunch 100%d\" was not sent and stays in the outgoing category for the "
        "next HotSync. The mail system reported a failure. Check that your mail program works, then HotSync "
        "again. (MAPI error 2)";
    for (int hotSync = 1; hotSync <= 2; ++hotSync) {
        SCOPED_TRACE(hotSync);
        SendingHotSync();
        std::string joined;
        for (const std::string& text : LogTexts()) joined += text + " ";
        EXPECT_NE(joined.find("\"Lunch 100%d\" was not sent"), std::string::npos) << joined;
        EXPECT_NE(joined.find("The mail system reported a failure"), std::string::npos) << joined;
        EXPECT_EQ(joined.find("Pilot"), std::string::npos) << joined;
        EXPECT_EQ(CategoryOf(id), kOutbox);
        EXPECT_EQ(InboxMemos(), Texts{failure});
    }

    // The memo is changed and fails again: that failure is new.
    for (auto& r : Db().records) {
        if (r.id == id) {
            r.data = std::string("Subject: Lunch 100%d\nTo: somebody") + '\0';
            r.attributes |= kRecAttrDirty;
        }
    }
    SendingHotSync();
    EXPECT_EQ(InboxMemos(), (Texts{failure, failure}));

    provider.faults.clear();
    SendingHotSync();
    EXPECT_EQ(SentSubjects(), Texts{"Lunch 100%d"});
    EXPECT_EQ(CategoryOf(id), kSent);
}

TEST_F(OutboxExchangeTest, FailingDeleteStopsTheLaterDeletes) {
    Settings(std::string(kSendOnly) + "DeleteSentMessages=1\r\n");
    const uint32_t a = AddOutgoing("Subject: a\nTo: a");
    const uint32_t b = AddOutgoing("Subject: b\nTo: b");
    const uint32_t c = AddOutgoing("Subject: c\nTo: c");
    provider.Write();
    provider.ClearCalls();
    log.Clear();
    Reconnect();
    handheld.Faults().nthCallsOf.push_back({SyncOp::DeleteRec, 2, kSyncErrFailed});
    ASSERT_EQ(HotSync(), 0);
    EXPECT_EQ(CompletionKind(), 20);
    EXPECT_TRUE(LoggedText("HotSync", 1));
    EXPECT_EQ(HandheldRecord(a), nullptr);
    EXPECT_EQ(CategoryOf(b), kOutbox);
    EXPECT_EQ(CategoryOf(c), kOutbox);
    ExpectSidesAgree();
    // Both are sent again at the next HotSync (the memo whose delete failed once more).
    SendingHotSync();
    EXPECT_EQ(SentSubjects(), (Texts{"b", "c"}));
}

// A sent memo that already had a desktop row (written on the desktop, or synced while sending was
// off) is deleted or moved on the handheld; the desktop follows in the same HotSync. Otherwise the
// count repair copies the desktop back, the memo returns to the outbox and is sent again, and the
// incoming memos of the same HotSync are purged with the copy.
class SendOnceTest : public OutboxExchangeTest {
protected:
    void SendOnceOverSeveralHotSyncsWhileMailArrives(const std::string& mode) {
        Settings("SendMail=0\r\n");
        AddOutgoing("Subject: from the Pilot\nTo: ann");
        SendingHotSync();  // sending is off: the memo only reaches the desktop
        EditDesktop([](CMemoTable& table) {
            CMemoRecord row(table, 0);
            table.CreateRecord(row);
            row.SetMemo("Subject: from the desktop\r\nTo: bob");
            row.SetCategoryId(kOutbox);
            row.SetStatus(kStatusAdded);
        });
        Settings(mode);
        std::vector<Message> waiting;
        Texts sent;
        for (int round = 1; round <= 4; ++round) {
            SCOPED_TRACE("HotSync " + std::to_string(round));
            waiting.push_back(Message("m" + std::to_string(round), "2026/12/0" + std::to_string(round) + " 09:30")
                                  .Subject("Mail " + std::to_string(round)));
            provider.messages = waiting;
            SendingHotSync();
            EXPECT_EQ(CountCalls(SyncOp::PurgeAllRecs), 0u) << "no whole copy";
            EXPECT_EQ(HandheldTextsIn(kInbox).size(), static_cast<size_t>(round));
            const Texts subjects = SentSubjects();
            sent.insert(sent.end(), subjects.begin(), subjects.end());
        }
        // The desktop memo reaches the handheld in the first HotSync and goes out in the second.
        EXPECT_EQ(sent, (Texts{"from the Pilot", "from the desktop"}));
        EXPECT_EQ(HandheldTextsIn(kOutbox), Texts{});
    }
};

TEST_F(SendOnceTest, DeletedSentMemosStayGone) {
    SendOnceOverSeveralHotSyncsWhileMailArrives("DeleteSentMessages=1\r\n");
    EXPECT_EQ(HandheldTextsIn(kSent), Texts{});
}

TEST_F(SendOnceTest, MovedSentMemosStayInTheSentCategoryOnBothSides) {
    SendOnceOverSeveralHotSyncsWhileMailArrives("MoveSentMailToSent=1\r\n");
    EXPECT_EQ(HandheldTextsIn(kSent), (Texts{"Subject: from the Pilot\nTo: ann", "Subject: from the desktop\nTo: bob"}));
    for (const sync_test::Row& row : DesktopRows()) {
        if (row.text.rfind("Subject: from", 0) != 0) continue;
        EditDesktopRow(row.id, [](CMemoRecord& r) {
            int32_t category = 0;
            r.GetCategoryId(category);
            EXPECT_EQ(category, kSent);
        });
    }
}

// A HotSync whose connection breaks after the handheld took changes that only the desktop table
// records: the desktop file keeps them, so the next HotSync neither writes a desktop memo to the
// handheld a second time nor copies a sent and deleted memo back into the outgoing category. Each
// memo goes out once.
TEST_F(SendOnceTest, BrokenHotSyncSendsNoMemoTwice) {
    struct Case {
        const char* name;
        const char* settings;
        synckit::FaultPlan::NthCallOf fault;
    };
    const Case cases[] = {
        // Write 1 moves the sent memo, write 2 takes "one" to the handheld, write 3 breaks.
        {"broken while the desktop's memos are written", "", {SyncOp::WriteRec, 3, kSyncErrLinkLost}},
        {"broken after the exchange deleted the sent memo", "DeleteSentMessages=1\r\n",
         {SyncOp::ReadNextModifiedRec, 1, kSyncErrLinkLost}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Db().records.clear();
        std::filesystem::remove_all(prefix.DriveC() / "Users/Ann/memopad");
        prefix.MakeDir("drive_c/Users/Ann/memopad");
        StartInStep({});
        Settings("SendMail=0\r\n");
        AddOutgoing("Subject: from the Pilot\nTo: ann");
        SendingHotSync();  // sending is off: the memo only reaches the desktop
        EditDesktop([](CMemoTable& table) {
            for (const char* text : {"Subject: one\r\nTo: bob", "Subject: two\r\nTo: bob"}) {
                CMemoRecord row(table, 0);
                table.CreateRecord(row);
                row.SetMemo(text);
                row.SetCategoryId(kOutbox);
                row.SetStatus(kStatusAdded);
            }
        });
        Settings(c.settings);
        provider.Write();
        provider.ClearCalls();
        Reconnect();
        handheld.Faults().nthCallsOf = {c.fault};
        EXPECT_EQ(HotSync(), kSyncErrLinkLost);
        Texts sent = SentSubjects();
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE("HotSync " + std::to_string(round) + " after the broken one");
            SendingHotSync();
            const Texts subjects = SentSubjects();
            sent.insert(sent.end(), subjects.begin(), subjects.end());
        }
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(sent, (Texts{"from the Pilot", "one", "two"}));
        EXPECT_EQ(HandheldTextsIn(kOutbox), Texts{});
    }
}

}  // namespace
