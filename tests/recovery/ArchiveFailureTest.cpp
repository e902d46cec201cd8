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

// A memo archived on the handheld, in a pass that stops before the handheld's purge (a failed read
// in a fast or slow sync or a handheld-to-desktop copy), stays on the handheld and is read again at
// the next sync: it reaches the archive file then, once.
TEST_F(ArchiveFailureTest, MemoArchivedOnTheHandheldIsArchivedOnceAfterAFailedRead) {
    struct Case {
        const char* what;
        int32_t syncType;
        SyncOp failingRead;
    };
    for (const Case& c : {Case{"fast", 0, SyncOp::ReadNextModifiedRec}, Case{"slow", 1, SyncOp::ReadRecordByIndex},
                          Case{"handheld to desktop", 2, SyncOp::ReadRecordByIndex}}) {
        SCOPED_TRACE(c.what);
        Db().records.clear();
        std::filesystem::remove_all(prefix.DriveC() / "Users/Ann/memopad");
        prefix.MakeDir("drive_c/Users/Ann/memopad");
        log.Clear();
        const auto ids = StartInStep({"archive me", "b", "c"});
        Reconnect();
        EditHandheld(ids[0], "archive me", kRecAttrArchived | kRecAttrDeleted | kRecAttrDirty);
        EditHandheld(ids[1], "b edited");
        handheld.Faults().nthCallsOf.push_back({c.failingRead, 2, kSyncErrFailed});
        EXPECT_EQ(Sync(c.syncType), kSyncErrFailed);

        Reconnect();
        EXPECT_EQ(Sync(c.syncType), 0);
        EXPECT_EQ(ArchiveTexts(), (std::vector<std::string>{"archive me"}));
        EXPECT_EQ(HandheldTexts(), (std::vector<std::string>{"b edited", "c"}));
    }
}

// A memo archived on the desktop reaches the archive file as soon as the handheld has purged its
// record; when the link breaks after that, the desktop file still records that it was archived,
// so the next sync does not archive it again.
TEST_F(ArchiveFailureTest, MemoArchivedOnTheDesktopIsArchivedOnceWhenTheLinkBreaksLater) {
    const auto ids = StartInStep({"archive me", "b"});
    EditDesktopRow(ids[0], [](CMemoRecord& r) { r.SetArchiveBit(1); r.SetStatus(kStatusModified); });
    EditDesktop([](CMemoTable& t) { AppendRow(t, {0, kStatusAdded, false, "new on the desktop"}); });
    Reconnect();
    handheld.Faults().nthCallsOf.push_back({SyncOp::WriteRec, 1, kSyncErrLinkLost});
    EXPECT_EQ(Sync(0), kSyncErrLinkLost);
    EXPECT_EQ(ArchiveTexts(), (std::vector<std::string>{"archive me"}));

    Reconnect();
    log.Clear();
    EXPECT_EQ(Sync(1), 0);
    EXPECT_EQ(ArchiveTexts(), (std::vector<std::string>{"archive me"}));
    EXPECT_FALSE(Logged("   - Could not delete the following record on Pilot:"));
    EXPECT_EQ(HandheldTexts(), (std::vector<std::string>{"b", "new on the desktop"}));
    EXPECT_EQ(DesktopTexts(), (std::vector<std::string>{"b", "new on the desktop"}));
}

}  // namespace
