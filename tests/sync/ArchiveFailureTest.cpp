// Archiving that cannot finish: an archive file that cannot be read, and passes that stop before
// the handheld's purge. Each memo reaches its archive file once, and the sync goes on as a fast sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "SyncFixture.h"

using namespace sync_test;
using synckit::SyncOp;

namespace {

class ArchiveFailureTest : public SyncFixture {
protected:
    std::filesystem::path ArchiveFile() const { return prefix.DriveC() / "Users/Ann/memopad/Unfiled.MPA"; }
    size_t CountLogged(const std::string& text) const {
        const std::vector<std::string> texts = LogTexts();
        return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
    }
};

// An archive file that cannot be read keeps the memo waiting on the desktop, says so once with the
// file's name, and does not turn the sync into a whole copy to the handheld, sync after sync.
TEST_F(ArchiveFailureTest, UnreadableArchiveFileIsReportedOnceAndForcesNoWholeCopy) {
    const auto ids = StartInStep({"keep", "archive me"});
    { std::ofstream(ArchiveFile(), std::ios::binary) << "this is not an archive file"; }
    EditDesktopRow(ids[1], [](CMemoRecord& r) { r.SetArchiveBit(1); r.SetStatus(kStatusModified); });

    const std::string fileLine = "     Could not read the archive file C:\\Users\\Ann\\memopad\\Unfiled.MPA.";
    for (int sync = 0; sync < 2; ++sync) {
        SCOPED_TRACE(sync);
        log.Clear();
        handheld.ClearCalls();
        EXPECT_EQ(Sync(0), 0);
        EXPECT_EQ(CountLogged("   - Some or all of your deleted records were not archived."), 1u);
        EXPECT_EQ(CountLogged(fileLine), 1u);
        EXPECT_FALSE(Logged("   - Some Desktop records were not copied to Pilot. Your Pilot may be full."));
        EXPECT_EQ(CountCalls(SyncOp::PurgeAllRecs), 0u);  // no whole desktop-to-handheld copy
        EXPECT_EQ(HandheldTexts(), (std::vector<std::string>{"keep"}));
        bool waiting = false;
        for (const Row& row : DesktopRows()) waiting |= row.text == "archive me" && row.archived;
        EXPECT_TRUE(waiting);
    }

    // Once the file can be read again, the memo is archived and leaves the desktop.
    std::filesystem::remove(ArchiveFile());
    log.Clear();
    EXPECT_EQ(Sync(0), 0);
    EXPECT_EQ(CompletionKind(), 20);
    EXPECT_EQ(ArchiveTexts(), (std::vector<std::string>{"archive me"}));
    EXPECT_EQ(DesktopTexts(), (std::vector<std::string>{"keep"}));
}

}  // namespace
