// The desktop table follows the handheld changes the mail exchange makes during a fast sync: new
// incoming memos, deleted and re-filed sent memos. A stand-in exchange makes the changes through the
// Sync Manager and reports them, the rest of the HotSync is the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "AppInfoBuilder.h"
#include "SyncFixture.h"
#include "synckit/SyncMgr.h"

using namespace sync_test;
using tervano::test::BuildAppInfo;

namespace {

constexpr uint8_t kInbox = 1;
constexpr uint8_t kOutbox = 2;
constexpr uint8_t kSent = 3;

// The memo session with the mail exchange replaced by the test's: it runs where the fast pass runs
// the exchange, before the handheld's modified records are read.
class ExchangeMonitor : public CMemoMonitor {
public:
    using Exchange = std::function<void(CSyncMonitor&)>;
    ExchangeMonitor(const HotSyncProperties& p, Exchange exchange)
        : CMemoMonitor(QuietProgress, p, ConduitModule()), exchange_(std::move(exchange)) {}
    int32_t FastSync() override {
        exchange_(*this);
        return CMemoMonitor::FastSync();
    }

private:
    Exchange exchange_;
};

class FollowHandheldTest : public SyncFixture {
protected:
    FollowHandheldTest() {
        Db().appInfo = BuildAppInfo({{0, 0, "Unfiled"}, {kInbox, 1, "Inbox"}, {kOutbox, 2, "Outbox"}, {kSent, 3, "Sent"}});
    }

    int32_t SyncWith(ExchangeMonitor::Exchange exchange) {
        ExchangeMonitor session(MemoProperties(0), std::move(exchange));
        return RunSession(session);
    }

    // What the exchange does, as the mail passes do it, each change reported to the session.
    static void WriteIncoming(CSyncMonitor& session, const std::string& text) {
        RawRecord raw{};
        ASSERT_EQ(AllocRecordBuffer(raw, kRecordBufferSize), 0);
        std::copy(text.begin(), text.end(), raw.buffer);
        raw.dbHandle = session.DatabaseHandle();
        raw.category = kInbox;
        raw.dataSize = static_cast<uint32_t>(text.size() + 1);
        ASSERT_EQ(SyncWriteRec(raw), 0);
        EXPECT_EQ(session.FollowNewHandheldRecord(raw), 0);
        FreeRecordBuffer(raw);
    }
    static void DeleteSent(CSyncMonitor& session, uint32_t id) {
        RawRecord raw{};
        raw.dbHandle = session.DatabaseHandle();
        raw.recordId = id;
        ASSERT_EQ(SyncDeleteRec(raw), 0);
        EXPECT_EQ(session.FollowDeletedHandheldRecord(id), 0);
    }
    static void MoveToSent(CSyncMonitor& session, uint32_t id) {
        RawRecord raw{};
        ASSERT_EQ(AllocRecordBuffer(raw, kRecordBufferSize), 0);
        raw.dbHandle = session.DatabaseHandle();
        raw.recordId = id;
        ASSERT_EQ(SyncReadRecordById(raw), 0);
        raw.category = kSent;
        ASSERT_EQ(SyncWriteRec(raw), 0);
        EXPECT_EQ(session.FollowRefiledHandheldRecord(raw), 0);
        FreeRecordBuffer(raw);
    }

    uint32_t AddOutboxMemo(const std::string& text) {
        return handheld.AddRecord(Db(), text + std::string(1, '\0'), kRecAttrDirty, kOutbox);
    }
    // Desktop rows with their categories.
    std::vector<std::pair<std::string, int32_t>> DesktopTextsAndCategories() {
        CMemoTable table;
        table.OpenFrom(kDesktopPath, 0);
        std::vector<std::pair<std::string, int32_t>> rows;
        CBaseIterator walk(table);
        CMemoRecord cursor(table, 0);
        for (int32_t found = walk.FindFirst(cursor, 0); found == 0; found = walk.FindNext(cursor, 0)) {
            std::string text;
            int32_t category = 0;
            cursor.GetMemo(text);
            cursor.GetCategoryId(category);
            rows.emplace_back(text, category);
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

// Sent memos leave and incoming ones arrive in the same sync, fewer arriving than leaving: the
// desktop table follows, so no whole copy runs and nothing is lost or comes back. Over several
// HotSyncs, with mail on each.
TEST_F(FollowHandheldTest, IncomingMemosStayAndSentOnesStayGoneOverSeveralSyncs) {
    StartInStep({"a note"});
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Three memos written in the outbox since the last sync, and taken to the desktop by it.
        const std::vector<uint32_t> sent = {AddOutboxMemo("to ann " + std::to_string(round)),
                                            AddOutboxMemo("to bob " + std::to_string(round)),
                                            AddOutboxMemo("to cy " + std::to_string(round))};
        ASSERT_EQ(Sync(0), 0);
        log.Clear();
        handheld.ClearCalls();

        ASSERT_EQ(SyncWith([&](CSyncMonitor& session) {
                      DeleteSent(session, sent[0]);
                      DeleteSent(session, sent[1]);
                      MoveToSent(session, sent[2]);
                      WriteIncoming(session, "Mail " + std::to_string(round) + "\nFrom: Dee\n\nhello");
                  }),
                  0);
        EXPECT_EQ(CompletionKind(), 20);
        EXPECT_EQ(CountCalls(synckit::SyncOp::PurgeAllRecs), 0u);  // no whole copy
        ExpectSidesAgree();
        log.Clear();
        handheld.ClearCalls();
    }
    auto rows = DesktopTextsAndCategories();
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {"Mail 1\r\nFrom: Dee\r\n\r\nhello", kInbox}, {"Mail 2\r\nFrom: Dee\r\n\r\nhello", kInbox},
        {"Mail 3\r\nFrom: Dee\r\n\r\nhello", kInbox}, {"a note", 0},
        {"to cy 1", kSent}, {"to cy 2", kSent}, {"to cy 3", kSent}};
    EXPECT_EQ(rows, expected);
    // A plain sync afterwards finds both sides in step.
    EXPECT_EQ(Sync(0), 0);
    EXPECT_EQ(CompletionKind(), 20);
    EXPECT_EQ(DesktopTextsAndCategories(), expected);
    EXPECT_EQ(CountCalls(synckit::SyncOp::WriteRec), 0u);
}

// A sent memo whose desktop row was edited meanwhile: the edit is not lost, it goes back to the
// handheld as a record deleted on one side and modified on the other does.
TEST_F(FollowHandheldTest, ADeletedSentMemoEditedOnTheDesktopKeepsTheEdit) {
    const std::vector<uint32_t> ids = StartInStep({"to ann: lunch?"});
    handheld.FindDatabase("MemoDB")->records[0].category = kOutbox;
    EditDesktopRow(ids[0], [](CMemoRecord& r) { r.SetMemo("to ann: lunch at noon?"); r.SetStatus(kStatusModified); });

    ASSERT_EQ(SyncWith([&](CSyncMonitor& session) { DeleteSent(session, ids[0]); }), 0);
    EXPECT_EQ(HandheldTexts(), std::vector<std::string>{"to ann: lunch at noon?"});
    EXPECT_EQ(DesktopTexts(), std::vector<std::string>{"to ann: lunch at noon?"});
    EXPECT_TRUE(Logged("   - The following record was modified on one platform and deleted on the other."));
    ExpectSidesAgree();
}

// A desktop row unchanged since the last sync leaves with its deleted handheld record, without a
// delete call of its own (which would fail and be logged).
TEST_F(FollowHandheldTest, ADeletedSentMemoLeavesTheDesktopWithoutAnotherHandheldCall) {
    const std::vector<uint32_t> ids = StartInStep({"to ann", "keep"});
    ASSERT_EQ(SyncWith([&](CSyncMonitor& session) { DeleteSent(session, ids[0]); }), 0);
    EXPECT_EQ(DesktopTexts(), std::vector<std::string>{"keep"});
    EXPECT_EQ(CountCalls(synckit::SyncOp::DeleteRec), 1u);  // the exchange's own
    EXPECT_EQ(LogTexts().size(), 2u) << "nothing logged between the start and the completion";
}

// A report without a desktop table or a convertible record changes nothing and says why.
TEST_F(FollowHandheldTest, FollowingWithoutTheTablesAnswersTheSessionsCodes) {
    CMemoMonitor session(QuietProgress, MemoProperties(0), ConduitModule());
    RawRecord raw{};
    EXPECT_EQ(session.FollowNewHandheldRecord(raw), kErrDesktopTable);
    EXPECT_EQ(session.FollowDeletedHandheldRecord(7), kErrDesktopTable);
    EXPECT_EQ(session.FollowRefiledHandheldRecord(raw), kErrDesktopTable);
}

}  // namespace
