// The outbox pass inside whole HotSyncs: a sent memo that already has a desktop row is sent once and
// stays deleted or re-filed on both sides, over several syncs; without deleting or moving it is sent
// at every sync. The pass runs where the fast pass runs the mail exchange, with a recording send step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../sync/SyncFixture.h"
#include "AppInfoBuilder.h"
#include "MailFixture.h"
#include "MailSetup.h"
#include "mail/MailSettings.h"
#include "mail/Outbox.h"
#include "synckit/SyncMgr.h"

using namespace sync_test;
using tervano::test::BuildAppInfo;

namespace {

constexpr uint8_t kOutbox = 1;
constexpr uint8_t kSent = 2;

// The memo session with the outbox pass run before the fast pass, on the installed settings, where
// the mail exchange runs; the exchange itself finds mail switched off.
class OutboxMonitor : public CMemoMonitor {
public:
    OutboxMonitor(const HotSyncProperties& p, OutboxSendStep send)
        : CMemoMonitor(QuietProgress, p, ConduitModule()), send_(std::move(send)) {}
    int32_t FastSync() override {
        EXPECT_EQ(ReadMailSettings(), 0);
        ProcessOutbox(*this, send_);
        return CMemoMonitor::FastSync();
    }

private:
    OutboxSendStep send_;
};

class OutboxSyncTest : public SyncFixture {
protected:
    OutboxSyncTest() {
        Mail() = MailState{};
        Db().appInfo = BuildAppInfo({{0, 1, "Unfiled"}, {kOutbox, 2, "Outbox"}, {kSent, 3, "Sent"}});
    }
    ~OutboxSyncTest() override { Mail() = MailState{}; }

    // One fast HotSync with the outbox pass; the subjects sent go to sent.
    int32_t SyncAndSend() {
        OutboxMonitor session(MemoProperties(0), [this](const OutgoingMessage& m) {
            sent.push_back(m.subject);
            return 0;
        });
        return RunSession(session);
    }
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
    std::vector<std::pair<std::string, int32_t>> HandheldTextsAndCategories() {
        std::vector<std::pair<std::string, int32_t>> records;
        for (const auto& r : Db().records) {
            std::string text = r.data.substr(0, r.data.find('\0'));
            // The desktop's line ends, for comparing both sides.
            for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
            records.emplace_back(text, r.category);
        }
        std::sort(records.begin(), records.end());
        return records;
    }

    std::vector<std::string> sent;
};

TEST_F(OutboxSyncTest, MemoWithADesktopRowIsSentOnceOverSeveralSyncs) {
    struct Case {
        const char* name;
        bool deleteSent, moveSent;
        int sendsInFourSyncs;
        std::vector<std::pair<std::string, int32_t>> after;  // on both sides
    };
    const std::string handheldMemo = "Subject: from the Pilot\r\nTo: ann\r\n\r\nhi";
    const std::string desktopMemo = "Subject: from the desktop\r\nTo: bob\r\n\r\nho";
    const Case cases[] = {
        {"delete", true, false, 1, {{"a note", 0}}},
        {"move", false, true, 1, {{"a note", 0}, {desktopMemo, kSent}, {handheldMemo, kSent}}},
        {"neither: sent at every sync", false, false, 4,
         {{"a note", 0}, {desktopMemo, kOutbox}, {handheldMemo, kOutbox}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Db().records.clear();
        std::filesystem::remove(DesktopFile());
        std::filesystem::remove(BackupFile());
        sent.clear();
        tervano::test::InstallTervanoMail(prefix,
                                          std::string("SendMail=0\r\nReceiveMail=0\r\nDeleteSentMessages=") +
                                              (c.deleteSent ? "1" : "0") + "\r\nMoveSentMailToSent=" +
                                              (c.moveSent ? "1" : "0") + "\r\n",
                                          mailtest::kOutboxStringFile);

        // A memo written on the Pilot and synced while sending was off, and one written on the desktop
        // in the outgoing category: both have desktop rows before they are sent.
        const std::vector<uint32_t> ids = StartInStep({"a note", "Subject: from the Pilot\nTo: ann\n\nhi"});
        Db().records[1].category = kOutbox;
        EditDesktopRow(ids[1], [](CMemoRecord& r) { r.SetCategoryId(kOutbox); });
        EditDesktop([&](CMemoTable& table) {
            CMemoRecord row(table, 0);
            table.CreateRecord(row);
            row.SetMemo(desktopMemo);
            row.SetCategoryId(kOutbox);
            row.SetStatus(kStatusAdded);
        });

        for (int round = 1; round <= 4; ++round) {
            SCOPED_TRACE("sync " + std::to_string(round));
            ASSERT_EQ(SyncAndSend(), 0);
            EXPECT_EQ(CompletionKind(), 20);
            EXPECT_EQ(CountCalls(synckit::SyncOp::PurgeAllRecs), 0u) << "no whole copy repairs the counts";
            EXPECT_EQ(DesktopTextsAndCategories(), HandheldTextsAndCategories());
            log.Clear();
            handheld.ClearCalls();
        }
        // The desktop memo reaches the handheld in the first sync and is sent from the second on.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "from the Pilot"), c.sendsInFourSyncs);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "from the desktop"), c.sendsInFourSyncs == 4 ? 3 : 1);
        auto after = c.after;
        std::sort(after.begin(), after.end());
        EXPECT_EQ(DesktopTextsAndCategories(), after);
    }
}

}  // namespace
