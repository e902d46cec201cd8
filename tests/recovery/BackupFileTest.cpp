// The desktop file's ".bak" copy: what a sync writes there, and when it leaves it alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "SyncFixture.h"

using namespace sync_test;

namespace {

class BackupFileTest : public SyncFixture {
protected:
    // A HotSync of the memo database with the desktop file C:\Users\Ann\memopad\<fileName>.
    int32_t SyncFile(int32_t syncType, const char* fileName) {
        HotSyncProperties p = MemoProperties(syncType);
        std::strcpy(p.desktopFileName, fileName);
        CMemoMonitor session(QuietProgress, p, ConduitModule());
        return RunSession(session);
    }
    std::vector<std::string> TextsOf(const std::string& windowsPath) {
        CMemoTable table;
        EXPECT_EQ(table.OpenFrom(windowsPath.c_str(), 0), 0) << windowsPath;
        std::vector<std::string> texts;
        for (const Row& row : RowsOf(table)) texts.push_back(row.text);
        std::sort(texts.begin(), texts.end());
        return texts;
    }
};

// A desktop file whose name ends in ".bak" (in any case) is its own backup path: the sync saves it
// and leaves it whole, rather than deleting it as its own backup and then failing to copy it.
TEST_F(BackupFileTest, DesktopFileNamedLikeItsBackupIsKept) {
    for (const char* name : {"memos.bak", "memos.BAK"}) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(prefix.DriveC() / "Users/Ann/memopad");
        prefix.MakeDir("drive_c/Users/Ann/memopad");
        Db().records.clear();
        log.Clear();
        const std::string path = std::string(kDesktopDir) + name;
        AddHandheld("from the handheld", kRecAttrDirty);

        EXPECT_EQ(SyncFile(1, name), 0);
        EXPECT_EQ(CompletionKind(), 20);
        EXPECT_EQ(TextsOf(path), (std::vector<std::string>{"from the handheld"}));

        // The next sync finds it and carries a desktop edit over.
        {
            CMemoTable table;
            ASSERT_EQ(table.OpenFrom(path.c_str(), 0), 0);
            AppendRow(table, {0, kStatusAdded, false, "from the desktop"});
            ASSERT_EQ(table.SaveTo(path.c_str()), 0);
        }
        EXPECT_EQ(SyncFile(0, name), 0);
        EXPECT_EQ(TextsOf(path), (std::vector<std::string>{"from the desktop", "from the handheld"}));
        EXPECT_EQ(HandheldTexts(), (std::vector<std::string>{"from the handheld", "from the desktop"}));
    }
}

}  // namespace
