// A handheld memo longer than the record buffer (other handheld programs write memos up to 64 KB):
// it is read whole, reaches the desktop, is reported, and holds back no other record.
#include <gtest/gtest.h>

#include <algorithm>

#include "SyncFixture.h"

using namespace sync_test;
using synckit::SyncOp;

namespace {

class LongHandheldMemoTest : public SyncFixture {
protected:
    size_t CountLogged(const std::string& text) const {
        const std::vector<std::string> texts = LogTexts();
        return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
    }
};

const char kNotice[] = "   - The following Pilot memo is too long to be sent back to Pilot from the Desktop:";

TEST_F(LongHandheldMemoTest, IsReadWholeReportedOnceAndHoldsBackNothing) {
    const std::string longMemo = std::string(6000, 'z');
    for (int32_t syncType : {0, 1, 2}) {
        SCOPED_TRACE(syncType);
        Db().records.clear();
        std::filesystem::remove_all(prefix.DriveC() / "Users/Ann/memopad");
        prefix.MakeDir("drive_c/Users/Ann/memopad");
        const auto ids = StartInStep({"before"});
        const uint32_t id = AddHandheld(longMemo, kRecAttrDirty);
        AddHandheld("after", kRecAttrDirty);
        EditDesktopRow(ids[0], [](CMemoRecord& r) { r.SetMemo("before, edited"); r.SetStatus(kStatusModified); });

        EXPECT_EQ(Sync(syncType), 0);
        EXPECT_EQ(CompletionKind(), 20);
        EXPECT_EQ(CountLogged(kNotice), 1u);
        EXPECT_EQ(CountLogged("       " + std::string(70, 'z')), 1u);  // the memo, named by its start
        EXPECT_FALSE(Logged("   - Could not read the next Pilot record."));
        std::vector<std::string> desktop = DesktopTexts();
        std::sort(desktop.begin(), desktop.end());
        const std::string edited = syncType == 2 ? "before" : "before, edited";
        EXPECT_EQ(desktop, (std::vector<std::string>{"after", edited, longMemo}));
        EXPECT_EQ(HandheldRecord(id)->data, longMemo + '\0');  // left on the handheld as it was

        // The next fast sync runs clean: the memo is not offered again and forces no whole copy.
        log.Clear();
        handheld.ClearCalls();
        EXPECT_EQ(Sync(0), 0);
        EXPECT_EQ(CompletionKind(), 20);
        EXPECT_EQ(CountLogged(kNotice), 0u);
        EXPECT_EQ(CountCalls(SyncOp::PurgeAllRecs), 0u);
        EXPECT_EQ(HandheldRecord(id)->data, longMemo + '\0');
    }
}

}  // namespace
