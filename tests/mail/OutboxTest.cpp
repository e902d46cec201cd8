// The outbox pass on an open memo session and the in-memory handheld, with a recording send step:
// which memos are outgoing, what becomes of them after sending, and what each failure does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "AppInfoBuilder.h"
#include "MailFixture.h"
#include "MemoSessionSupport.h"
#include "mail/MailSettings.h"
#include "mail/Outbox.h"
#include "synckit/SyncMgr.h"

namespace {

using session_test::MemoProperties;
using synckit::SyncOp;
using tervano::test::BuildAppInfo;

enum : uint8_t { kUnfiled = 0, kOutbox = 1, kSent = 2, kOutbox2 = 3, kMyOutbox = 4, kInbox = 5 };

class OutboxTest : public session_test::SessionFixture {
protected:
    OutboxTest() {
        Mail() = MailState{};
        const std::filesystem::path dir = prefix.MakeDir("drive_c/Apps/Mail");
        std::ofstream(dir / "tervstr.ini", std::ios::binary) << mailtest::kOutboxStringFile;
        Mail().StringFilePath = "C:\\Apps\\Mail\\tervstr.ini";
        Mail().texts = mailtest::HeaderKeywords();
        Mail().settings.OutboxName = "Outbox";
        Mail().settings.SentName = "Sent";
        Mail().settings.InboxName = "Inbox";
        Db().appInfo = BuildAppInfo({{0, 1, "Unfiled"}, {1, 2, "Outbox"}, {2, 3, "Sent"}, {3, 4, "Outbox2"},
                                     {4, 5, "MyOutbox"}, {5, 6, "Inbox"}});
    }
    ~OutboxTest() override { Mail() = MailState{}; }

    synckit::HandheldDatabase& Db() { return *handheld.FindDatabase("MemoDB"); }
    uint32_t AddMemo(const std::string& text, uint8_t category = kOutbox, uint8_t attributes = 0) {
        return handheld.AddRecord(Db(), text + std::string(1, '\0'), attributes, category);
    }
    const synckit::HandheldRecord* Record(uint32_t id) {
        for (const auto& r : Db().records)
            if (r.id == id) return &r;
        return nullptr;
    }

    // One pass over a freshly opened session; the send step records each message's first
    // recipient and subject and answers sendResult.
    int32_t RunPass() {
        tervano::test::OpenMemoMonitor session(MemoProperties(0));
        session.Open();
        EXPECT_EQ(session.ReadHandheldCategories(), 0);
        log.Clear();
        handheld.ClearCalls();
        OutboxPass pass(session, [this](const OutgoingMessage& m) {
            sent.push_back(std::string(m.recipients[0].name) + "|" + m.subject);
            return !failSubject.empty() && failSubject == m.subject ? 14 : sendResult;
        });
        const int32_t result = pass.ProcessOutbox();
        applied = pass.AppliedActions();
        SyncCloseDB(session.DatabaseHandle());
        return result;
    }
    std::vector<std::string> LogTexts() const {
        std::vector<std::string> texts;
        for (const auto& e : log.Entries()) texts.push_back(e.text);
        return texts;
    }

    std::vector<std::string> sent;
    std::vector<SentMemoAction> applied;
    int32_t sendResult = 0;
    std::string failSubject;  // a message of this subject fails to send with 14
};

using Texts = std::vector<std::string>;

TEST_F(OutboxTest, SentMemoIsDeletedMovedOrLeftByTheSettings) {
    struct Case {
        const char* name;
        bool deleteSent, moveSent;
        bool present;         // still on the handheld after the pass
        uint8_t category;     // its category then
        int sendsInTwoPasses;
    };
    const Case cases[] = {
        {"delete", true, false, false, 0, 1},
        {"move", false, true, true, kSent, 1},
        {"both: deleted, not moved", true, true, false, 0, 1},
        {"neither: stays and is sent at every pass", false, false, true, kOutbox, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Db().records.clear();
        sent.clear();
        Mail().settings.DeleteSentMessages = c.deleteSent;
        Mail().settings.MoveSentMailToSent = c.moveSent;
        const uint32_t id = AddMemo("Lunch?\nTo: ann\n\nAt noon?", kOutbox, kRecAttrDirty | kRecAttrPrivate);
        AddMemo("To: bob\nnot outgoing", kUnfiled);

        EXPECT_EQ(RunPass(), 0);
        EXPECT_EQ(LogTexts(), Texts{});
        const synckit::HandheldRecord* r = Record(id);
        ASSERT_EQ(r != nullptr, c.present);
        if (r != nullptr) {
            EXPECT_EQ(r->category, c.category);
            // A move keeps the record's id, attributes and data.
            EXPECT_EQ(r->attributes, kRecAttrDirty | kRecAttrPrivate);
            EXPECT_EQ(r->data, std::string("Lunch?\nTo: ann\n\nAt noon?") + '\0');
        }
        EXPECT_EQ(RunPass(), 0);
        EXPECT_EQ(sent, Texts(c.sendsInTwoPasses, "ann|Lunch?"));
        EXPECT_EQ(Db().records.size(), c.present ? 2u : 1u);
    }
}

// The walk reads the records of the outgoing categories by category; a handheld that cannot (here
// one refusing every read by category) has every record read by index. Over layouts of outgoing
// categories, both walks send the same messages in the same order, queue and apply the same
// actions, write the same log and leave the same handheld, and the walk by category reads only the
// records of the outgoing categories, with one yield per record read.
TEST_F(OutboxTest, WalkByCategoryDoesWhatTheWalkByIndexDoes) {
    struct Memo {
        std::string text;
        uint8_t category;
        uint8_t attributes = 0;
    };
    struct Layout {
        const char* name;
        std::vector<Memo> memos;
        size_t outgoingRecords;  // records of the outgoing categories without the deleted bit
        bool deleteSent;
        std::string sentName;
        std::string failSubject;  // a message of this subject fails to send
    };
    std::vector<Layout> layouts = {
        {"one outgoing category among others",
         {{"To: a\nSubject: 1", kUnfiled}, {"To: a\nSubject: 2", kOutbox}, {"To: a\nSubject: 3", kInbox},
          {"To: a\nSubject: 4", kOutbox}},
         2, false, "Sent", ""},
        {"several outgoing categories interleaved",
         {{"To: a\nSubject: 1", kOutbox2}, {"To: a\nSubject: 2", kOutbox}, {"To: a\nSubject: 3", kUnfiled},
          {"To: a\nSubject: 4", kOutbox2}, {"To: a\nSubject: 5", kMyOutbox}, {"To: a\nSubject: 6", kOutbox},
          {"To: a\nSubject: 7", kOutbox2}},
         5, true, "Sent", ""},
        {"no outgoing memo", {{"To: a\nSubject: 1", kUnfiled}, {"To: a\nSubject: 2", kMyOutbox}}, 0, false, "Sent", ""},
        {"deleted and archived memos",
         {{"To: a\nSubject: deleted", kOutbox, kRecAttrDeleted},
          {"To: a\nSubject: archived", kOutbox, kRecAttrArchived | kRecAttrDeleted},
          {"To: a\nSubject: archived only", kOutbox2, kRecAttrArchived}, {"To: a\nSubject: live", kOutbox2},
          {"To: a\nSubject: live too", kOutbox, kRecAttrDirty}},
         3, false, "Sent", ""},
        {"the sent category named like the outbox",
         {{"To: a\nSubject: 1", kOutbox2}, {"To: a\nSubject: 2", kOutbox}, {"To: a\nSubject: 3", kOutbox2}},
         1, false, "Outbox2", ""},
        {"a memo that is no message, a failed send and a name only beginning like the outbox",
         {{"no recipient", kOutbox}, {"To: a\nSubject: fails", kOutbox2}, {"To: a\nSubject: mine", kMyOutbox},
          {"To: b\nSubject: goes", kOutbox}},
         3, true, "Sent", "fails"},
    };
    Layout full{"101 sendable memos in two outgoing categories", {}, 101, false, "Sent", ""};
    for (int i = 0; i < 101; ++i) full.memos.push_back({"To: n\nSubject: " + std::to_string(i), i % 3 ? kOutbox : kOutbox2});
    layouts.push_back(full);

    struct Outcome {
        Texts sent;
        std::vector<SentMemoAction> applied;
        Texts log;
        std::vector<std::tuple<uint32_t, uint8_t, uint8_t, std::string>> records;
    };
    auto walk = [&](const std::vector<synckit::HandheldRecord>& start, bool byCategory) {
        Db().records = start;
        sent.clear();
        if (!byCategory) handheld.Faults().everyCallOf = {{SyncOp::ReadNextRecInCategory, kSyncErrUnsupported}};
        EXPECT_EQ(RunPass(), 0);
        handheld.Faults().everyCallOf.clear();
        Outcome outcome{sent, applied, LogTexts(), {}};
        for (const auto& r : Db().records) outcome.records.emplace_back(r.id, r.attributes, r.category, r.data);
        return outcome;
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Mail().settings.DeleteSentMessages = layout.deleteSent;
        Mail().settings.MoveSentMailToSent = true;
        Mail().settings.SentName = layout.sentName;
        failSubject = layout.failSubject;
        Db().records.clear();
        for (const Memo& memo : layout.memos) AddMemo(memo.text, memo.category, memo.attributes);
        const std::vector<synckit::HandheldRecord> start = Db().records;

        const Outcome byIndex = walk(start, false);
        EXPECT_GT(handheld.CountCalls(SyncOp::ReadRecordByIndex), 0u) << "the walk by index ran";

        const Outcome byCategory = walk(start, true);
        EXPECT_EQ(byCategory.sent, byIndex.sent);
        EXPECT_EQ(byCategory.applied, byIndex.applied);
        EXPECT_EQ(byCategory.log, byIndex.log);
        EXPECT_EQ(byCategory.records, byIndex.records);
        EXPECT_EQ(handheld.CountCalls(SyncOp::ReadRecordByIndex), 0u);
        size_t delivered = 0, reads = 0;
        for (const synckit::RecordedCall& call : handheld.Calls()) {
            if (call.op != SyncOp::ReadNextRecInCategory) continue;
            ++reads;
            delivered += call.result == 0 ? 1 : 0;
        }
        EXPECT_EQ(delivered, layout.outgoingRecords);
        EXPECT_LE(reads, layout.outgoingRecords + 2) << "one read more per outgoing category";
        EXPECT_GE(handheld.CountCalls(SyncOp::YieldCycles), reads);
    }
}

// A faulty handheld that answers every read by category with the first memo again: the walk ends
// after as many reads as a database can hold records, with one end per category.
TEST_F(OutboxTest, HandheldThatNeverEndsACategoryDoesNotHoldTheWalkForever) {
    class Endless : public synckit::MemoryHandheld {
    public:
        int32_t ReadNextRecInCategory(RawRecord& record) override {
            ++reads;
            MemoryHandheld::ResetRecordIndex(record.dbHandle);
            return MemoryHandheld::ReadNextRecInCategory(record);
        }
        size_t reads = 0;
    } endless;
    synckit::HandheldDatabase& db = endless.AddDatabase("MemoDB", 0x6D656D6F, 0x44415441);
    db.appInfo = Db().appInfo;
    endless.AddRecord(db, std::string("no recipient") + '\0', 0, kOutbox);
    Mail().settings.SentName = "Outbox2";      // one outgoing category
    Mail().settings.MoveSentMailToSent = false;  // the memo, no message, stays where it is
    synckit::ScopedHandheld attach(endless);
    EXPECT_EQ(RunPass(), 0);
    EXPECT_EQ(endless.reads, 0x10000u + 16);
    EXPECT_EQ(LogTexts().size(), 0x10000u + 16) << "Mail 1 for every memo read";
}

TEST_F(OutboxTest, WithoutSentCategoryMemosStayAndAreSentAgain) {
    Db().appInfo = BuildAppInfo({{0, 1, "Unfiled"}, {1, 2, "Outbox"}});
    const uint32_t id = AddMemo("To: ann\nhello");
    EXPECT_EQ(RunPass(), 0);
    EXPECT_EQ(LogTexts(), Texts{"Tervano Mail: Mail 4"});
    EXPECT_EQ(Record(id)->category, kOutbox);
    EXPECT_EQ(RunPass(), 0);
    EXPECT_EQ(sent, (Texts{"ann|", "ann|"}));

    // Deleting still works without the sent category.
    Mail().settings.DeleteSentMessages = true;
    EXPECT_EQ(RunPass(), 0);
    EXPECT_EQ(LogTexts(), Texts{"Tervano Mail: Mail 4"});
    EXPECT_EQ(Record(id), nullptr);
}

TEST_F(OutboxTest, OnlyLiveMemosOfCategoriesBeginningWithTheOutboxNameAreSent) {
    AddMemo("To: a\nSubject: outbox");
    AddMemo("To: a\nSubject: outbox2", kOutbox2);
    AddMemo("To: a\nSubject: my outbox", kMyOutbox);
    AddMemo("To: a\nSubject: deleted", kOutbox, kRecAttrDeleted);
    AddMemo("To: a\nSubject: archived", kOutbox, kRecAttrArchived | kRecAttrDeleted);
    AddMemo("To: a\nSubject: no such category", 9);
    AddMemo("To: a\nSubject: after all others");
    Mail().settings.MoveSentMailToSent = false;
    EXPECT_EQ(RunPass(), 0);
    EXPECT_EQ(sent, (Texts{"a|outbox", "a|outbox2", "a|after all others"}));
    EXPECT_EQ(LogTexts(), Texts{});

    // The comparison is case-sensitive.
    sent.clear();
    Mail().settings.OutboxName = "outbox";
    EXPECT_EQ(RunPass(), 0);
    EXPECT_EQ(sent, Texts{});
}

// A sent category whose name begins with the outgoing name: memos moved there are not sent again.
TEST_F(OutboxTest, SentCategoryNamedLikeTheOutboxIsNotOutgoing) {
    Mail().settings.SentName = "Outbox2";
    const uint32_t id = AddMemo("To: a\nSubject: once");
    EXPECT_EQ(RunPass(), 0);
    EXPECT_EQ(Record(id)->category, kOutbox2);
    EXPECT_EQ(RunPass(), 0);
    EXPECT_EQ(sent, Texts{"a|once"});
}

// The sent category is passed over only when memos are moved into it and it is not the outgoing
// category itself; otherwise its memos are outgoing like those of any category named so.
TEST_F(OutboxTest, CategoryNamedAsTheSentOneIsOutgoingUnlessMovedMemosLandThere) {
    struct Case {
        const char* name;
        bool move;
        const char* sentName;
        uint8_t category;
        bool sent;
    };
    const Case cases[] = {
        {"moving on, sent category Outbox2", true, "Outbox2", kOutbox2, false},
        {"moving off, sent category Outbox2", false, "Outbox2", kOutbox2, true},
        {"moving on, sent category named as the outgoing one", true, "Outbox", kOutbox, true},
        {"moving off, sent category named as the outgoing one", false, "Outbox", kOutbox, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Db().records.clear();
        sent.clear();
        Mail().settings.MoveSentMailToSent = c.move;
        Mail().settings.SentName = c.sentName;
        AddMemo("To: a\nSubject: waiting", c.category);
        EXPECT_EQ(RunPass(), 0);
        EXPECT_EQ(sent, c.sent ? Texts{"a|waiting"} : Texts{});
    }
}

// A user who blanks the outgoing category's name must not mail out the whole Memo Pad.
TEST_F(OutboxTest, EmptyOutboxNameSendsNothingAndTouchesNothing) {
    AddMemo("To: a\nSubject: outbox");
    AddMemo("To: a\nSubject: unfiled", kUnfiled);
    Mail().settings.OutboxName = "";
    Mail().settings.DeleteSentMessages = true;
    EXPECT_EQ(RunPass(), 0);
    EXPECT_EQ(sent, Texts{});
    EXPECT_EQ(Db().records.size(), 2u);
    EXPECT_EQ(handheld.CountCalls(SyncOp::ReadRecordByIndex), 0u);
    EXPECT_EQ(handheld.CountCalls(SyncOp::ReadNextRecInCategory), 0u);
    EXPECT_EQ(LogTexts(), Texts{});
}

TEST_F(OutboxTest, MemoThatIsNotAMessageLeavesTheOutboxUnsentButIsNeverDeleted) {
    const uint32_t noRecipient = AddMemo("Lunch?\n\nAt noon?");
    const uint32_t elevenNames = AddMemo("To: 1;2;3;4;5;6;7;8;9;10;11\nhi");
    EXPECT_EQ(RunPass(), 0);
    EXPECT_EQ(sent, Texts{});
    EXPECT_EQ(LogTexts(), (Texts{"Tervano Mail: Mail 1", "Tervano Mail: Mail 1"}));
    EXPECT_EQ(Record(noRecipient)->category, kSent);
    EXPECT_EQ(Record(elevenNames)->category, kSent);

    // With deleting set the text would be lost unsent: it stays in the outbox instead (and the log
    // says so again at every exchange), while a sent memo beside it is deleted.
    Db().records.clear();
    Mail().settings.DeleteSentMessages = true;
    const uint32_t kept = AddMemo("Lunch?\n\nAt noon?");
    const uint32_t sentMemo = AddMemo("To: ann\nhi");
    EXPECT_EQ(RunPass(), 0);
    EXPECT_EQ(LogTexts(), Texts{"Tervano Mail: Mail 1"});
    ASSERT_NE(Record(kept), nullptr);
    EXPECT_EQ(Record(kept)->category, kSent);  // moved, since moving is on as well
    EXPECT_EQ(Record(sentMemo), nullptr);

    Mail().settings.MoveSentMailToSent = false;
    for (auto& r : Db().records)
        if (r.id == kept) r.category = kOutbox;
    EXPECT_EQ(RunPass(), 0);
    ASSERT_NE(Record(kept), nullptr);
    EXPECT_EQ(Record(kept)->category, kOutbox);
}

// The failure names the memo, its subject shown as written, and gives the mail system's text.
TEST_F(OutboxTest, FailedSendIsLoggedAndTheMemoStays) {
    const uint32_t id = AddMemo("To: ann\nSubject: 100%d sure");
    sendResult = 14;
    EXPECT_EQ(RunPass(), 0);
    EXPECT_EQ(LogTexts(), (Texts{"Tervano Mail: Unsent 100%d sure: Mapi 14"}));
    EXPECT_EQ(Record(id)->category, kOutbox);
    EXPECT_EQ(applied, std::vector<SentMemoAction>{});
}

TEST_F(OutboxTest, HundredAndOneSentMemosQueueAHundredAndLeaveTheLast) {
    std::vector<uint32_t> ids;
    for (int i = 0; i < 101; ++i) ids.push_back(AddMemo("To: n" + std::to_string(i) + "\nhi"));
    EXPECT_EQ(RunPass(), 0);
    EXPECT_EQ(sent.size(), 101u);
    EXPECT_EQ(LogTexts(), (Texts{"Tervano Mail: Mail 2", "Tervano Mail: Mail 11"}));
    EXPECT_EQ(applied.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(Record(ids[i])->category, kSent);
    EXPECT_EQ(Record(ids[100])->category, kOutbox);
}

// Records longer than the record buffer, written by other handheld programs: one in another category
// holds back no outgoing memo after it, and a long outgoing memo is sent and moved.
TEST_F(OutboxTest, RecordsLongerThanTheBufferHoldBackNoOutgoingMemo) {
    ASSERT_EQ(Mail().MemoLimit, kMemoLimitDefault);
    AddMemo(std::string(6000, 'n'), kUnfiled);
    const uint32_t longMemo = AddMemo("To: a\nSubject: long\n\n" + std::string(9000, 'b'));
    const uint32_t after = AddMemo("To: b\nSubject: after");
    EXPECT_EQ(RunPass(), 0);
    EXPECT_EQ(sent, (Texts{"a|long", "b|after"}));
    EXPECT_EQ(LogTexts(), Texts{});
    EXPECT_EQ(Record(longMemo)->category, kSent);
    EXPECT_EQ(Record(longMemo)->data.size(), 21u + 9000u + 1u);  // moved whole, NUL included
    EXPECT_EQ(Record(after)->category, kSent);
}

TEST_F(OutboxTest, WalkEndingEarlyStillAppliesWhatWasQueued) {
    const uint32_t first = AddMemo("To: a\nfirst");
    const uint32_t second = AddMemo("To: b\nsecond");
    // With two outgoing categories (Outbox and Outbox2) their records are listed first and then read
    // by id; the second of these reads fails.
    handheld.Faults().nthCallsOf.push_back({SyncOp::ReadRecordById, 2, 16385});
    EXPECT_EQ(RunPass(), 0);
    EXPECT_EQ(sent, Texts{"a|"});
    EXPECT_EQ(LogTexts(), Texts{"Tervano Mail: Mail 11"});
    EXPECT_EQ(Record(first)->category, kSent);
    EXPECT_EQ(Record(second)->category, kOutbox);
}

TEST_F(OutboxTest, FailingDeleteStopsTheLaterActions) {
    Mail().settings.DeleteSentMessages = true;
    const uint32_t a = AddMemo("To: a\n1");
    const uint32_t b = AddMemo("To: b\n2");
    const uint32_t c = AddMemo("To: c\n3");
    handheld.Faults().nthCallsOf.push_back({SyncOp::DeleteRec, 2, 16404});
    EXPECT_EQ(RunPass(), 16404);
    EXPECT_EQ(LogTexts(), Texts{"Tervano Mail: HotSync 20"});
    EXPECT_EQ(Record(a), nullptr);
    EXPECT_NE(Record(b), nullptr);
    EXPECT_NE(Record(c), nullptr);
    EXPECT_EQ(applied, (std::vector<SentMemoAction>{{a, kSentMemoDelete}}));
    EXPECT_EQ(handheld.CountCalls(SyncOp::DeleteRec), 2u);
}

TEST_F(OutboxTest, UnknownActionKindStopsTheActionsWithSuccess) {
    const uint32_t a = AddMemo("To: a\n1");
    tervano::test::OpenMemoMonitor session(MemoProperties(0));
    session.Open();
    log.Clear();
    OutboxPass pass(session, [](const OutgoingMessage&) { return 0; });
    EXPECT_EQ(pass.QueueSentMemoAction(a, 7), 0);
    EXPECT_EQ(pass.QueueSentMemoAction(a, kSentMemoDelete), 0);
    EXPECT_EQ(pass.ApplySentMemoActions(), 0);
    EXPECT_EQ(LogTexts(), Texts{"Tervano Mail: Mail 3"});
    EXPECT_NE(Record(a), nullptr);
    // The list is emptied: applying again does nothing.
    EXPECT_EQ(pass.ApplySentMemoActions(), 0);
    EXPECT_NE(Record(a), nullptr);
    SyncCloseDB(session.DatabaseHandle());
}

struct SendMailCall {
    mapi::LHANDLE session = 0;
    mapi::ULONG_PTR window = 99;
    std::string subject;
    mapi::FLAGS flags = 99;
    mapi::ULONG reserved = 99;
};
SendMailCall lastSendMail;

extern "C" mapi::ULONG RecordSendMail(mapi::LHANDLE session, mapi::ULONG_PTR window, mapi::lpMapiMessage message,
                                      mapi::FLAGS flags, mapi::ULONG reserved) {
    lastSendMail = {session, window, message->lpszSubject, flags, reserved};
    return mapi::MAPI_E_UNKNOWN_RECIPIENT;
}

TEST(MapiSendStep, SendsTheMessageInTheSessionWithoutDialog) {
    OutgoingMessage m;
    ASSERT_EQ(ParseOutgoingMemo(m, "Subject: Hi\r\nTo: ann\r\n", mailtest::HeaderKeywords()), 0);
    EXPECT_EQ(MapiSendStep(&RecordSendMail, 4711)(m), 14);
    EXPECT_EQ(lastSendMail.session, 4711u);
    EXPECT_EQ(lastSendMail.window, 0u);
    EXPECT_EQ(lastSendMail.subject, "Hi");
    EXPECT_EQ(lastSendMail.flags, 0u);
    EXPECT_EQ(lastSendMail.reserved, 0u);
}

}  // namespace
