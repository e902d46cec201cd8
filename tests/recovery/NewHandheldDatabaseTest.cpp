// A handheld whose memo database has no application-info block (removed and made again by the sync,
// or made by another program) is a handheld with no categories yet: the desktop's are kept and
// written to it, and every memo keeps its category on both sides.
#include <gtest/gtest.h>

#include "AppInfoBuilder.h"
#include "MemoSessionSupport.h"
#include "SyncFixture.h"

using namespace sync_test;
using tervano::test::CategoriesOf;
using tervano::test::CategoryFields;
using tervano::test::ParseAppInfo;
using Cats = std::vector<CategoryFields>;

namespace {

const Cats kDesktopCategories = {{0, 0, "Unfiled"}, {1, 1, "Business"}, {2, 2, "Personal"}};

class NewHandheldDatabaseTest : public SyncFixture {
protected:
    // The desktop file after earlier syncs: three categories and a memo filed in each of 1 and 2.
    void MakeDesktop() {
        CMemoTable table;
        tervano::test::AddCategories(*table.GetCategoryManager(), kDesktopCategories);
        for (int32_t category : {1, 2}) {
            CMemoRecord row(table, 0);
            ASSERT_EQ(table.CreateRecord(row), 0);
            row.SetRecordId(static_cast<uint32_t>(100 + category));
            row.SetCategoryId(category);
            row.SetMemo("memo in " + kDesktopCategories[static_cast<size_t>(category)].name);
        }
        ASSERT_EQ(table.SaveTo(kDesktopPath), 0);
    }
    bool AnyCategoryLoggedDeleted() const {
        for (const auto& entry : log.Entries())
            if (entry.text.find("has been deleted") != std::string::npos) return true;
        return false;
    }
};

TEST_F(NewHandheldDatabaseTest, DesktopCategoriesAreKeptAndWrittenToTheHandheld) {
    struct Case {
        const char* what;
        int32_t syncType;
        bool databaseRemoved;  // else: the database is there with the same memos, but no block
    };
    for (const Case& c : {Case{"removed, fast", 0, true}, Case{"removed, slow", 1, true},
                          Case{"no block, fast", 0, false}, Case{"no block, slow", 1, false}}) {
        SCOPED_TRACE(c.what);
        handheld.Databases().clear();
        log.Clear();
        MakeDesktop();
        if (!c.databaseRemoved) {
            synckit::HandheldDatabase& db = handheld.AddDatabase("MemoDB", session_test::kMemoCreator,
                                                                 session_test::kMemoType);
            for (int32_t category : {1, 2}) {
                handheld.AddRecord(db, "memo in " + kDesktopCategories[static_cast<size_t>(category)].name + '\0', 0,
                                   static_cast<uint8_t>(category));
                db.records.back().id = static_cast<uint32_t>(100 + category);
            }
        }

        EXPECT_EQ(Sync(c.syncType), 0);
        EXPECT_FALSE(AnyCategoryLoggedDeleted());

        CMemoTable desktop;
        ASSERT_EQ(desktop.OpenFrom(kDesktopPath, 0), 0);
        EXPECT_EQ(CategoriesOf(*desktop.GetCategoryManager()), kDesktopCategories);
        ASSERT_TRUE(Db().appInfo.has_value());
        EXPECT_EQ(ParseAppInfo(*Db().appInfo), kDesktopCategories);

        // Every memo is filed under its category on both sides.
        CBaseIterator walk(desktop);
        CMemoRecord row(desktop, 0);
        int rows = 0;
        for (int32_t found = walk.FindFirst(row, 0); found == 0; found = walk.FindNext(row, 0), ++rows) {
            std::string text;
            int32_t category = -1;
            row.GetMemo(text);
            row.GetCategoryId(category);
            EXPECT_EQ(text, "memo in " + kDesktopCategories[static_cast<size_t>(category)].name);
        }
        EXPECT_EQ(rows, 2);
        ASSERT_EQ(Db().records.size(), 2u);
        for (const auto& record : Db().records) {
            EXPECT_EQ(record.data.substr(0, record.data.find('\0')),
                      "memo in " + kDesktopCategories[record.category].name);
        }
    }
}

}  // namespace
