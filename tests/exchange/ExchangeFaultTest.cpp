// Faults at every handheld call of a fast HotSync with mail: for each call of a clean run the same
// HotSync is run again from the same start with that call answering "handheld full", or with the
// connection dropped from it on. The HotSyncs that follow (a slow one, as after any failed HotSync,
// then fast ones) must bring every message whole, none of them twice, and leave both sides in step.
#include <filesystem>
#include <map>

#include "ExchangeFixture.h"

namespace {

using exchange_test::ExchangeFixture;
using scripted_mapi::Message;

enum class Fault { kFull, kDrop };

class ExchangeFaultTest : public ExchangeFixture {
protected:
    // Empties the handheld, the desktop folder, the settings' times and the provider's read marks,
    // then brings one memo to both sides with a slow sync.
    void StartAfresh() {
        Db().records.clear();
        Reconnect();
        for (const auto& entry : std::filesystem::directory_iterator(prefix.DriveC() / "Users/Ann/memopad")) {
            std::filesystem::remove(entry.path());
        }
        Settings("SendMail=0\r\n");
        std::filesystem::remove(provider.Folder() / "scripted-mapi.read");
        Mail() = MailState{};
        AddHandheld("note", kRecAttrDirty);
        ASSERT_EQ(Sync(1), 0);
        provider.messages = {Message("one", "2026/12/01 09:30").Subject("One"),
                             Message("two", "2026/12/01 09:31").Subject("Two").Text(std::string(5000, 't')),
                             Message("three", "2026/12/01 09:32").Subject("Three")};
        provider.Write();
        Reconnect();
        log.Clear();
    }

    // How often each headline of an incoming memo is on the handheld.
    std::map<std::string, int> InboxHeadlineCounts() {
        std::map<std::string, int> counts;
        for (const std::string& memo : InboxMemos()) {
            if (memo.rfind("Tervano Mail: ", 0) == 0) continue;  // a long log message's copy
            ++counts[memo.substr(0, memo.find('\n'))];
        }
        return counts;
    }
};

TEST_F(ExchangeFaultTest, EveryHandheldCallFailingLosesNoMessageAndTakesNoneTwice) {
    StartAfresh();
    ASSERT_EQ(HotSync(), 0);
    const int64_t calls = handheld.CallCount();
    ASSERT_GT(calls, 10);
    const std::map<std::string, int> whole = {
        {"One", 1}, {"Two (Part 1 of 2)", 1}, {"Two (Part 2 of 2)", 1}, {"Three", 1}};
    ASSERT_EQ(InboxHeadlineCounts(), whole);

    int injected = 0;
    for (const Fault fault : {Fault::kFull, Fault::kDrop}) {
        for (int64_t n = 1; n <= calls; ++n) {
            SCOPED_TRACE(std::string(fault == Fault::kFull ? "handheld full" : "connection dropped") + " at call " +
                         std::to_string(n));
            StartAfresh();
            if (fault == Fault::kFull) {
                handheld.Faults().nthCalls = {{n, kSyncErrMemoryFull}};
            } else {
                handheld.Faults().dropConnectionAfter = n - 1;
            }
            HotSync();
            if (handheld.CallCount() >= n) ++injected;  // the faulted call was made

            // The HotSyncs that follow: a slow one after the failure, then fast ones with mail.
            Reconnect();
            ASSERT_EQ(Sync(1), 0);
            for (int again = 0; again < 2; ++again) {
                Reconnect();
                ASSERT_EQ(HotSync(), 0);
            }
            EXPECT_TRUE(provider.TextFiles().empty());
            // Every part of every message is there; one whose writing broke off with the connection
            // may have left an earlier part of itself behind, never a message taken whole twice.
            const std::map<std::string, int> counts = InboxHeadlineCounts();
            for (const auto& [headline, count] : whole) {
                EXPECT_GE(counts.count(headline) != 0 ? counts.at(headline) : 0, 1) << headline;
            }
            for (const auto& [headline, count] : counts) {
                EXPECT_TRUE(whole.count(headline) != 0) << headline;
                const bool leftoverPart = fault == Fault::kDrop && headline == "Two (Part 1 of 2)";
                EXPECT_LE(count, leftoverPart ? 2 : 1) << headline;
            }
            EXPECT_NE(std::find(HandheldTexts().begin(), HandheldTexts().end(), "note"), HandheldTexts().end());
            ExpectSidesAgree();
            if (HasFailure()) return;  // the first failing case tells the story
        }
    }
    EXPECT_EQ(injected, 2 * calls);
}

}  // namespace
